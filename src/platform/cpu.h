// What the processor offers beyond the baseline the program is built for, and
// which of the byte loops' paths the run takes.
#pragma once

// KANVEX_WIDE is 1 where the program is built for x86-64 with GCC or Clang:
// then functions marked KANVEX_WIDE_TARGET are compiled for the 512-bit byte
// instructions (AVX-512 F, BW, VBMI and VBMI2), BMI2 and POPCNT, and may be
// called only while vectorPath() is VectorPath::avx512.
// Functions marked KANVEX_AVX2_TARGET are compiled for AVX2, BMI, BMI2 and
// POPCNT, and may be called only while vectorPath() is VectorPath::avx2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KANVEX_WIDE 1
#define KANVEX_WIDE_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#define KANVEX_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))
#else
#define KANVEX_WIDE 0
#define KANVEX_WIDE_TARGET
#define KANVEX_AVX2_TARGET
#endif

// The instruction sets that the byte loops (the normaliser, the read
// stream's line-end joining) have a path for. portable runs everywhere; a
// module without a path of its own for a set takes its portable one.
enum class VectorPath : unsigned char {
  portable,
  avx512,  // KANVEX_WIDE_TARGET: AVX-512 F, BW, VBMI, VBMI2, BMI2, POPCNT
  avx2,    // KANVEX_AVX2_TARGET: AVX2, BMI, BMI2, POPCNT (x86-64 since 2013)
};

// Number of VectorPath values, for loops over every path.
inline constexpr int kVectorPaths = 3;

// The path every byte loop takes in this run: the best one the processor
// supports, unless a test or benchmark chose another (useVectorPath in
// platform_testing.h). The processor is asked once.
VectorPath vectorPath();
