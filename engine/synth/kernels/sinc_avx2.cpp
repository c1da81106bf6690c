// The sinc interpolation's loop for AVX2 and FMA: sincBlock()'s operations, eight lanes at once.
#include "synth/kernels/sinc_x86.h"

#if defined(ORVALIN_AVX2_PATHS)
namespace engine::synth::kernels {

namespace {

// The dot product of one output's taps, in eight lanes: even chunks of eight taps in one
// accumulator and odd ones in another, as sincBlock() sums them.
__attribute__((target("avx2,fma"))) inline __m256 dotLanes(const SincBand& band, const float* taps,
                                                           std::uint64_t pos) noexcept {
    const SincPhase at = sincPhase(band, taps, pos);
    const __m256 u = _mm256_set1_ps(at.u);
    __m256 even = _mm256_setzero_ps(), odd = _mm256_setzero_ps();
    for (int c = 0; c < band.taps; c += 2 * kSincLanes) {
        const __m256 a0 = _mm256_loadu_ps(at.c0 + c), a1 = _mm256_loadu_ps(at.c1 + c);
        const __m256 b0 = _mm256_loadu_ps(at.c0 + c + kSincLanes),
                     b1 = _mm256_loadu_ps(at.c1 + c + kSincLanes);
        even = _mm256_fmadd_ps(_mm256_loadu_ps(at.x + c),
                               _mm256_fmadd_ps(u, _mm256_sub_ps(a1, a0), a0), even);
        odd = _mm256_fmadd_ps(_mm256_loadu_ps(at.x + c + kSincLanes),
                              _mm256_fmadd_ps(u, _mm256_sub_ps(b1, b0), b0), odd);
    }
    return _mm256_add_ps(even, odd);
}

}  // namespace

__attribute__((target("avx2,fma"))) void sincBlockAvx2(const SincBand& band,
                                                       const float* __restrict taps,
                                                       std::uint64_t pos, std::uint64_t inc,
                                                       float* __restrict out, int frames) noexcept {
    int j = 0;
    for (; j + 8 <= frames; j += 8) {
        __m256 lanes[8];
        for (int k = 0; k < 8; ++k, pos += inc) {
            lanes[k] = dotLanes(band, taps, pos);
        }
        storeEightSums(lanes, out + j);
    }
    for (; j < frames; ++j, pos += inc) {
        out[j] = oneSum(dotLanes(band, taps, pos));
    }
}

}  // namespace engine::synth::kernels
#endif
