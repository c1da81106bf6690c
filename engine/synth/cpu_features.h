// What the processor running us can do, checked once. The hot loops have AVX2 and AVX-512
// versions that are chosen at run time, so one build runs on any x86-64 and uses the vector
// units it finds.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVALIN_AVX2_PATHS 1
#endif

namespace engine::synth {

// The widest of the engine's vector paths. Each gives the same samples as the one below it
// where its comment says so; the plain code may differ from them in the last bits.
enum class VectorLevel { Plain, Avx2, Avx512 };

// The widest level both the processor and limitVectorLevel() allow.
VectorLevel vectorLevel() noexcept;

// Keeps the engine's own vector paths to `level` at most from here on, so that tests can
// compare the paths' output on one machine. Set it before rendering.
void limitVectorLevel(VectorLevel level) noexcept;

// AVX2 together with FMA (x86-64-v3): every vector path here may use both.
inline bool hasAvx2() noexcept {
    return vectorLevel() >= VectorLevel::Avx2;
}

// AVX-512 with its 256-bit forms (AVX512VL), besides AVX2 and FMA.
inline bool hasAvx512() noexcept {
    return vectorLevel() >= VectorLevel::Avx512;
}

}  // namespace engine::synth
