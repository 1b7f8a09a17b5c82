// Console keyboard, polled without waiting.
//
// When standard input is a terminal, keyboardBegin switches off echo and line
// buffering (Ctrl-C still interrupts) and the terminal is restored by
// keyboardEnd, at exit and when the process is ended by a signal. When standard
// input is a pipe or a file, bytes waiting on it count as keystrokes; its end,
// or a closed standard input, means no key.
#pragma once

// Prepares the keyboard for polling. Safe to call more than once.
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
