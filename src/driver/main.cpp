/*
 * Runs the driver between platform setup and programEnd.
 */
#include "driver/driver.h"
#include "platform/files.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  openClosedStandardFiles();
  char** args;
  const int count = programArguments(argc, argv, &args);
  // A negative count skips the run and yields 1.
  const int status = count < 0 ? 1 : runKanvex(count, args);
  programEnd();
  return status;
}
