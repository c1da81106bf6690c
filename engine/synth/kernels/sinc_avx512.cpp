// The sinc interpolation's loop for AVX-512: sixteen taps at once, the even chunks of eight in
// the lower half and the odd ones in the upper, which sincBlockAvx2() sums apart in the same
// order; the same samples.
#include "synth/kernels/sinc_x86.h"

#if defined(ORVALIN_AVX2_PATHS)
namespace engine::synth::kernels {

// GCC 12's AVX-512 intrinsics pass an undefined vector as the unused merge source, which its
// -Wmaybe-uninitialized takes for a read of an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

__attribute__((target("avx2,fma,avx512f,avx512vl"))) inline __m256 dotLanes(
    const SincBand& band, const float* taps, std::uint64_t pos) noexcept {
    const SincPhase at = sincPhase(band, taps, pos);
    const __m512 u = _mm512_set1_ps(at.u);
    __m512 sum = _mm512_setzero_ps();
    for (int c = 0; c < band.taps; c += 2 * kSincLanes) {
        const __m512 a0 = _mm512_loadu_ps(at.c0 + c), a1 = _mm512_loadu_ps(at.c1 + c);
        sum = _mm512_fmadd_ps(_mm512_loadu_ps(at.x + c),
                              _mm512_fmadd_ps(u, _mm512_sub_ps(a1, a0), a0), sum);
    }
    return _mm256_add_ps(_mm512_castps512_ps256(sum),
                         _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(sum), 1)));
}

}  // namespace

__attribute__((target("avx2,fma,avx512f,avx512vl"))) void sincBlockAvx512(
    const SincBand& band, const float* __restrict taps, std::uint64_t pos, std::uint64_t inc,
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
#pragma GCC diagnostic pop

}  // namespace engine::synth::kernels
#endif
