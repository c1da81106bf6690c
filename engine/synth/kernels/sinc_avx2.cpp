// The sinc interpolation's loop for AVX2 and FMA: sincBlock()'s operations, eight lanes at once.
#include "synth/kernels/sinc_x86.h"

#if defined(ORVALIN_AVX2_PATHS)
namespace engine::synth::kernels {

namespace {

// The dot product of one output's taps, in eight lanes, as sincBlock() sums it: `Chunks` chunks
// of eight taps, or the band's own count when it is zero.
template <int Chunks>
__attribute__((target("avx2,fma"))) inline __m256 dotLanes(const SincBand& band, const float* taps,
                                                           std::uint64_t pos) noexcept {
    const SincPhase at = sincPhase(band, taps, pos);
    // A nonzero `Chunks` must equal the band's own count. It is then a constant, so the loop below
    // can unroll completely.
    const int chunks = Chunks > 0 ? Chunks : band.taps / kSincLanes;
    const __m256 u = _mm256_set1_ps(at.u);
    // Two running sums let two chains of fused adds overlap instead of each waiting for the last.
    // Which chunk goes to which sum is part of the result, since float addition rounds differently
    // in another order.
    __m256 even = _mm256_setzero_ps(), odd = _mm256_setzero_ps();
    int k = 0;
#pragma GCC unroll 16
    for (int c = 0; c + 2 <= chunks; c += 2, k += 2 * kSincLanes) {
        const __m256 a0 = _mm256_loadu_ps(at.c0 + k), a1 = _mm256_loadu_ps(at.c1 + k);
        const __m256 b0 = _mm256_loadu_ps(at.c0 + k + kSincLanes),
                     b1 = _mm256_loadu_ps(at.c1 + k + kSincLanes);
        // The weight is a0 + u * (a1 - a0). Both steps are fused and round once, so a separate
        // multiply and add would change the last bits.
        even = _mm256_fmadd_ps(_mm256_loadu_ps(at.x + k),
                               _mm256_fmadd_ps(u, _mm256_sub_ps(a1, a0), a0), even);
        odd = _mm256_fmadd_ps(_mm256_loadu_ps(at.x + k + kSincLanes),
                              _mm256_fmadd_ps(u, _mm256_sub_ps(b1, b0), b0), odd);
    }
    // With five chunks the loop takes 0 to 3 and leaves k at 32. Chunk 4 is an even one, so it
    // joins `even`.
    if (chunks % 2 != 0) {
        const __m256 a0 = _mm256_loadu_ps(at.c0 + k), a1 = _mm256_loadu_ps(at.c1 + k);
        even = _mm256_fmadd_ps(_mm256_loadu_ps(at.x + k),
                               _mm256_fmadd_ps(u, _mm256_sub_ps(a1, a0), a0), even);
    }
    return _mm256_add_ps(even, odd);
}

// Nineteen frames make two groups of eight and three single outputs.
template <int Chunks>
__attribute__((target("avx2,fma"))) void sincLoopAvx2(const SincBand& band,
                                                      const float* __restrict taps,
                                                      std::uint64_t pos, std::uint64_t inc,
                                                      float* __restrict out, int frames) noexcept {
    int j = 0;
    for (; j + 8 <= frames; j += 8) {
        __m256 lanes[8];
        // `pos` moves on with each output and carries into the next group and the tail. The
        // addition is integer, so no rounding builds up.
        for (int k = 0; k < 8; ++k, pos += inc) {
            lanes[k] = dotLanes<Chunks>(band, taps, pos);
        }
        storeEightSums(lanes, out + j);
    }
    // oneSum() adds the lanes in the same tree as storeEightSums(), so an output is the same
    // whichever path makes it.
    for (; j < frames; ++j, pos += inc) {
        out[j] = oneSum(dotLanes<Chunks>(band, taps, pos));
    }
}

}  // namespace

// The caller must supply `band.taps` floats from the last output's first tap on. The chunk count
// is chosen once per call, outside the loops.
__attribute__((target("avx2,fma"))) void sincBlockAvx2(const SincBand& band,
                                                       const float* __restrict taps,
                                                       std::uint64_t pos, std::uint64_t inc,
                                                       float* __restrict out, int frames) noexcept {
    // The bands up to twice the output's rate, which nearly every voice reads, unrolled.
    switch (band.taps / kSincLanes) {
        case 4:
            return sincLoopAvx2<4>(band, taps, pos, inc, out, frames);
        case 5:
            return sincLoopAvx2<5>(band, taps, pos, inc, out, frames);
        case 6:
            return sincLoopAvx2<6>(band, taps, pos, inc, out, frames);
        case 7:
            return sincLoopAvx2<7>(band, taps, pos, inc, out, frames);
        case 8:
            return sincLoopAvx2<8>(band, taps, pos, inc, out, frames);
        // Wider bands, up to 256 taps or 32 chunks, read their count at run time.
        default:
            return sincLoopAvx2<0>(band, taps, pos, inc, out, frames);
    }
}

}  // namespace engine::synth::kernels
#endif
