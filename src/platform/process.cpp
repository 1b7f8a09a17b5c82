/*
 * Passes argv on without copying it, and takes the processor count from the first source that
 * answers: test override, affinity mask, online processors.
 */
#include "platform/process.h"

#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "platform/platform_testing.h"

int programArguments(int argc, char** argv, char*** args) {
  *args = argc > 0 ? argv + 1 : argv;
  // With argc 0 there is no name to skip; the count stays 0, since -1 reports failure.
  return argc > 0 ? argc - 1 : 0;
}

// A program here runs in the terminal it was started from.
void programEnd() {}

namespace {
int processorsForTest = 0;
}  // namespace

void setUsableProcessorsForTest(int count) { processorsForTest = count; }

int usableProcessors() {
  if (processorsForTest > 0) return processorsForTest;
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  // Linux gets here too when the kernel's mask outgrows cpu_set_t and sched_getaffinity fails.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}
