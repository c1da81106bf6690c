// What the processor running us can do, checked once. The hot loops have AVX2 versions that
// are chosen at run time, so one build runs on any x86-64 and uses the vector units it finds.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVALIN_AVX2_PATHS 1
#endif

namespace engine::synth {

#if defined(ORVALIN_AVX2_PATHS)
// AVX2 together with FMA (x86-64-v3): every vector path here may use both.
inline bool hasAvx2() noexcept {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
#endif

}  // namespace engine::synth
