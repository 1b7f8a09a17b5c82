// The program's start and end as the host hands them over: the command line
// and what happens after the last message; and the processors it may use.
#pragma once

// The arguments after the program's name, as Shift-JIS bytes: argv itself on
// a host that passes the bytes as typed; on Windows the command line taken in
// UTF-16 (blanks and tabs separate, double quotes group) and converted to code
// page 932, whatever code page the system runs under. Sets *args to the
// arguments and returns their count; returns -1 after the message of a
// character that has no Shift-JIS form.
int programArguments(int argc, char** argv, char*** args);

// Called once, after the last message. Where the program's console window is
// its own (on Windows, a log dropped on Kanvex.exe or a double click: no
// other process is attached to the console), it shows the closing prompt and
// waits for a key, so that the window does not close before the result is
// read. Never when started from a shell, a script or a pipe. A run that
// ends by exit() after programArguments gets the same end; later calls do
// nothing.
void programEnd();

// The processors this process may run on, as its affinity (taskset, start
// /affinity) allows; at least 1.
int usableProcessors();
