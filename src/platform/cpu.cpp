#include "platform/cpu.h"

namespace {

bool askProcessor() {
#if KANVEX_WIDE
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

// Cleared by a test that wants the portable paths.
bool allowed = true;

}  // namespace

bool cpuHasWideBytes() {
  static const bool answer = askProcessor();
  return answer && allowed;
}

void allowWideBytes(bool allow) { allowed = allow; }
