#include "platform/process.h"

int programArguments(int argc, char** argv, char*** args) {
  *args = argc > 0 ? argv + 1 : argv;
  return argc > 0 ? argc - 1 : 0;
}

// A program here runs in the terminal it was started from.
void programEnd() {}
