// The run driver: reads the command line, names and opens the files, runs the
// conversion and reports the result.
#pragma once

// Runs Kanvex on the command-line words args[0, count) (the program's own
// name excluded). Returns the exit status: 0 when the run completed or the
// usage text was shown, 1 after any error message, a read or write failure,
// or an abort.
int runKanvex(int count, const char* const* args);

// Writes the 23 lines of the usage text to standard output.
void printUsage();
