// The sums the sinc interpolation's AVX2 and AVX-512 loops share: each output's eight lanes
// summed by sincBlock()'s tree (pairs, then pairs of pairs, then the two halves).
#pragma once

#include "synth/kernels/sinc.h"

#if defined(ORVALIN_AVX2_PATHS)
namespace engine::synth::kernels {

// Eight outputs at once, output k from lanes[k].
__attribute__((target("avx2,fma"))) inline void storeEightSums(const __m256 (&lanes)[8],
                                                               float* out) noexcept {
    const __m256 pairs0 = _mm256_hadd_ps(lanes[0], lanes[1]);
    const __m256 pairs1 = _mm256_hadd_ps(lanes[2], lanes[3]);
    const __m256 pairs2 = _mm256_hadd_ps(lanes[4], lanes[5]);
    const __m256 pairs3 = _mm256_hadd_ps(lanes[6], lanes[7]);
    const __m256 quads0 = _mm256_hadd_ps(pairs0, pairs1);
    const __m256 quads1 = _mm256_hadd_ps(pairs2, pairs3);
    _mm256_storeu_ps(out, _mm256_add_ps(_mm256_permute2f128_ps(quads0, quads1, 0x20),
                                        _mm256_permute2f128_ps(quads0, quads1, 0x31)));
}

// One output.
__attribute__((target("avx2,fma"))) inline float oneSum(__m256 lanes) noexcept {
    const __m256 pairs = _mm256_hadd_ps(lanes, lanes);
    const __m256 quads = _mm256_hadd_ps(pairs, pairs);
    return _mm_cvtss_f32(
        _mm_add_ss(_mm256_castps256_ps128(quads), _mm256_extractf128_ps(quads, 1)));
}

}  // namespace engine::synth::kernels
#endif
