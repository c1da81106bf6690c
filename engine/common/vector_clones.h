// Loops built twice, for baseline x86-64 and for a vector extension, the copy chosen once when
// the program loads (GCC's function multiversioning).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// AVX2 alone, without fused multiply-add: every step rounds as in the baseline build, so both
// copies give the same samples to the bit.
#define ORVALIN_SAME_RESULT_CLONES __attribute__((target_clones("avx2", "default")))
// x86-64-v3 (AVX2 with fused multiply-add): the compiler may fuse, so the copies may differ in
// the last bits.
#define ORVALIN_FMA_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ORVALIN_SAME_RESULT_CLONES
#define ORVALIN_FMA_CLONES
#endif
