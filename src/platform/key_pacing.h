// The keystrokes of a test and the pacing of keyboard polls, shared by the
// POSIX and the Windows keyboards. Used only inside src/platform.
#pragma once

// True while a test's keystrokes are served instead of the keyboard.
bool keysScripted();
// True when a keystroke of the test is left.
bool scriptedKeyLeft();
// The next keystroke of the test as a byte value, or -1 when none is left.
int nextScriptedKey();

// True when the keyboard may be polled now (nanoseconds of a monotonic
// clock), and then counts the poll: the first poll always, later ones only
// when the spacing has passed or a key just taken lets the burst go on.
bool pollAllowed(long long nowNanoseconds);
// A key was taken from the keyboard: while the burst lasts, the next poll
// asks at once.
void keyTaken();
