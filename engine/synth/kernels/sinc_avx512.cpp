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

template <int Chunks>
__attribute__((target("avx2,fma,avx512f,avx512vl"))) inline __m256 dotLanes(
    const SincBand& band, const float* taps, std::uint64_t pos) noexcept {
    const SincPhase at = sincPhase(band, taps, pos);
    const int chunks = Chunks > 0 ? Chunks : band.taps / kSincLanes;
    const __m512 u = _mm512_set1_ps(at.u);
    __m512 sum = _mm512_setzero_ps();
    int k = 0;
#pragma GCC unroll 16
    for (int c = 0; c + 2 <= chunks; c += 2, k += 2 * kSincLanes) {
        const __m512 a0 = _mm512_loadu_ps(at.c0 + k), a1 = _mm512_loadu_ps(at.c1 + k);
        sum = _mm512_fmadd_ps(_mm512_loadu_ps(at.x + k),
                              _mm512_fmadd_ps(u, _mm512_sub_ps(a1, a0), a0), sum);
    }
    __m256 even = _mm512_castps512_ps256(sum);
    if (chunks % 2 != 0) {
        // The last even chunk, alone.
        const __m256 a0 = _mm256_loadu_ps(at.c0 + k), a1 = _mm256_loadu_ps(at.c1 + k);
        even = _mm256_fmadd_ps(
            _mm256_loadu_ps(at.x + k),
            _mm256_fmadd_ps(_mm512_castps512_ps256(u), _mm256_sub_ps(a1, a0), a0), even);
    }
    return _mm256_add_ps(even, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(sum), 1)));
}

template <int Chunks>
__attribute__((target("avx2,fma,avx512f,avx512vl"))) void sincLoopAvx512(
    const SincBand& band, const float* __restrict taps, std::uint64_t pos, std::uint64_t inc,
    float* __restrict out, int frames) noexcept {
    int j = 0;
    for (; j + 8 <= frames; j += 8) {
        __m256 lanes[8];
        for (int k = 0; k < 8; ++k, pos += inc) {
            lanes[k] = dotLanes<Chunks>(band, taps, pos);
        }
        storeEightSums(lanes, out + j);
    }
    for (; j < frames; ++j, pos += inc) {
        out[j] = oneSum(dotLanes<Chunks>(band, taps, pos));
    }
}

}  // namespace

__attribute__((target("avx2,fma,avx512f,avx512vl"))) void sincBlockAvx512(
    const SincBand& band, const float* __restrict taps, std::uint64_t pos, std::uint64_t inc,
    float* __restrict out, int frames) noexcept {
    // The bands up to twice the output's rate, which nearly every voice reads, unrolled.
    switch (band.taps / kSincLanes) {
        case 4:
            return sincLoopAvx512<4>(band, taps, pos, inc, out, frames);
        case 5:
            return sincLoopAvx512<5>(band, taps, pos, inc, out, frames);
        case 6:
            return sincLoopAvx512<6>(band, taps, pos, inc, out, frames);
        case 7:
            return sincLoopAvx512<7>(band, taps, pos, inc, out, frames);
        case 8:
            return sincLoopAvx512<8>(band, taps, pos, inc, out, frames);
        default:
            return sincLoopAvx512<0>(band, taps, pos, inc, out, frames);
    }
}
#pragma GCC diagnostic pop

}  // namespace engine::synth::kernels
#endif
