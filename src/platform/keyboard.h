// Console keyboard, polled without waiting.
//
// Keys come from a terminal only: standard input when it is one, otherwise
// the controlling terminal while the process is in its foreground. A byte of
// a pipe or a file is never a key, and with no terminal no key is read.
// keyboardBegin switches the terminal's echo and line buffering off (Ctrl-C
// still interrupts); the terminal is restored by keyboardEnd, at exit, and
// before the process ends by any signal whose default action ends it.
#pragma once

// Chooses the terminal keys come from, once; called before any file is
// opened, so that no input file can take the keyboard's place. When
// standardInputIsData, standard input is the log: it is never the keyboard,
// and a terminal there means no key at all. Later calls change nothing.
// Without this call, the first use chooses as with false.
void keyboardChooseSource(bool standardInputIsData);

// Prepares the keyboard for polling. Safe to call more than once. The signals
// whose default action ends the process, except those the caller ignores or
// this process already handles, get a handler that restores the terminal and
// then ends the process by the same signal.
void keyboardBegin();

// Restores the terminal settings saved by keyboardBegin. Safe to call always.
void keyboardEnd();

// True when a keystroke is waiting. The first call always asks the system;
// later calls ask it at most every few milliseconds and otherwise answer false,
// so that polling once per line costs no measurable time. Right after a key
// was read the next call asks at once (up to 15 keys in a row), so that keys
// typed together, an Escape among them, are all seen by one check.
bool keyboardHit();

// Reads one waiting keystroke without echo: its byte value, or -1 when none.
// On a terminal, a cursor or function key (Escape followed at once by "[" or
// "O" and the rest of its sequence) is read whole and gives 0, not Escape.
int keyboardRead();
