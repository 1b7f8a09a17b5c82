// What the processor offers beyond the baseline the program is built for.
#pragma once

// KANVEX_WIDE is 1 where the program is built for x86-64 with GCC or Clang:
// then functions marked KANVEX_WIDE_TARGET are compiled for the 512-bit byte
// instructions (AVX-512 F, BW, VBMI and VBMI2), BMI2 and POPCNT, and may be
// called only when cpuHasWideBytes() says the processor has them.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KANVEX_WIDE 1
#define KANVEX_WIDE_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#else
#define KANVEX_WIDE 0
#define KANVEX_WIDE_TARGET
#endif

// True when the processor has what KANVEX_WIDE_TARGET functions use. Always
// false when KANVEX_WIDE is 0. Asks the processor once.
bool cpuHasWideBytes();

// Test seam: false makes cpuHasWideBytes answer false, so that the portable
// paths run; true (the default) gives the processor's answer again.
void allowWideBytes(bool allowed);
