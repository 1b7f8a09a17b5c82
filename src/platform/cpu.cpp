#include "platform/cpu.h"

#include "platform/platform_testing.h"

namespace {

// The paths from the most wanted to the least; portable comes last and runs
// everywhere.
constexpr VectorPath kPreference[] = {VectorPath::avx512, VectorPath::avx2,
                                      VectorPath::portable};
static_assert(sizeof kPreference / sizeof kPreference[0] == kVectorPaths, "every path ranked");

bool processorRuns(VectorPath path) {
  switch (path) {
    case VectorPath::portable:
      return true;
    case VectorPath::avx512:
#if KANVEX_WIDE
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
    case VectorPath::avx2:
#if KANVEX_WIDE
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
  }
  return false;
}

// What the processor runs, asked once: bit k for the path of value k.
unsigned supportedPaths() {
  static const unsigned supported = [] {
    unsigned bits = 0;
    for (int k = 0; k < kVectorPaths; ++k) {
      if (processorRuns(static_cast<VectorPath>(k))) bits |= 1u << k;
    }
    return bits;
  }();
  return supported;
}

VectorPath bestPath() {
  static const VectorPath best = [] {
    for (const VectorPath path : kPreference) {
      if (vectorPathSupported(path)) return path;
    }
    return VectorPath::portable;
  }();
  return best;
}

// The path of the run: the best one from the start of the program, or the
// one a test or benchmark chose.
VectorPath current = bestPath();

}  // namespace

VectorPath vectorPath() { return current; }

bool vectorPathSupported(VectorPath path) {
  return (supportedPaths() >> static_cast<unsigned>(path) & 1u) != 0;
}

const char* vectorPathName(VectorPath path) {
  switch (path) {
    case VectorPath::portable:
      return "portable";
    case VectorPath::avx512:
      return "avx512";
    case VectorPath::avx2:
      return "avx2";
  }
  return "unknown";
}

bool useVectorPath(VectorPath path) {
  if (!vectorPathSupported(path)) return false;
  current = path;
  return true;
}

void useBestVectorPath() { current = bestPath(); }
