// Band-limited interpolation of sample data: a Kaiser-windowed sinc read from polyphase tables,
// one table per band of read speeds so that a voice reading faster than the output is low-passed
// under the output's Nyquist frequency before it is resampled. One output is a dot product of
// consecutive float taps with coefficients interpolated linearly between two phases; the plain,
// AVX2 and AVX-512 loops do the same operations in the same order and give the same samples.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "synth/cpu_features.h"

namespace engine::synth::kernels {

// Taps of the kernel at or below the output's rate, and the widest band's stretch: a voice
// reading more than kSincMaxStretch samples per output uses the widest band, which low-passes
// at kSincMaxStretch times its read speed and lets what lies above fold back.
inline constexpr int kSincBaseTaps = 32;
inline constexpr double kSincMaxStretch = 8.0;
// Bands per octave of read speed above the output's rate.
inline constexpr int kSincBandsPerOctave = 4;
inline constexpr int kSincBands = 13;  // 1 to 8 in quarter octaves
// Lanes of the dot product; every band's taps are a whole number of chunks of this many.
inline constexpr int kSincLanes = 8;

// The kernel for one band: `taps` coefficients for each of 2^phaseBits + 1 phases (the last is
// the first shifted by a tap, so that every phase has a next one to interpolate towards), rows
// `stride` floats apart so that each starts on a cache line. Phase p holds the weights of the
// taps for an output p / 2^phaseBits of a sample past the tap taps / 2 - 1.
struct SincBand {
    const float* coefficients = nullptr;
    int taps = 0;
    int stride = 0;
    int phaseBits = 0;
};

// The bands' kernels, built once on first use (allocates; call it before rendering).
class SincTables {
  public:
    static const SincTables& instance();
    // The band for a voice reading `increment` (32.32) samples per output.
    const SincBand& band(std::uint64_t increment) const noexcept;
    // Taps of the widest band: the most any output reads.
    static constexpr int maxTaps() noexcept { return 256; }
    std::size_t bytes() const noexcept { return m_floats * sizeof(float); }

  private:
    struct AlignedFree {
        void operator()(float* p) const noexcept;
    };
    SincTables();
    std::unique_ptr<float[], AlignedFree> m_storage;
    std::size_t m_floats = 0;
    std::array<SincBand, kSincBands> m_bands;
    // The smallest increment of each band above the first, in 32.32.
    std::array<std::uint64_t, kSincBands> m_lowestIncrement{};
};

// Where an output's taps and coefficients are: its first tap, its two phases' rows and how far
// it lies from the first towards the second.
struct SincPhase {
    const float* x;
    const float* c0;
    const float* c1;
    float u;
};

inline SincPhase sincPhase(const SincBand& band, const float* taps, std::uint64_t pos) noexcept {
    const auto fraction = static_cast<std::uint32_t>(pos);
    const float* c0 =
        band.coefficients + static_cast<std::size_t>(fraction >> (32 - band.phaseBits)) *
                                static_cast<std::size_t>(band.stride);
    return {
        taps + (pos >> 32), c0, c0 + band.stride,
        static_cast<float>(static_cast<std::uint32_t>(fraction << band.phaseBits) >> 8) * 0x1p-24f};
}

// Interpolates `frames` outputs from float taps: output j lies at `pos + j * inc` (32.32), its
// first tap at taps[(pos + j * inc) >> 32] and its phase the fraction. Chunks of eight taps are
// summed alternately into two sets of lanes (even chunks, odd chunks), then the sets together,
// then the lanes by pairs; every loop keeps this order, so all give the same samples.
using SincLoop = void (*)(const SincBand& band, const float* __restrict taps, std::uint64_t pos,
                          std::uint64_t inc, float* __restrict out, int frames) noexcept;

void sincBlock(const SincBand& band, const float* __restrict taps, std::uint64_t pos,
               std::uint64_t inc, float* __restrict out, int frames) noexcept;

#if defined(ORVALIN_AVX2_PATHS)
__attribute__((target("avx2,fma"))) void sincBlockAvx2(const SincBand& band,
                                                       const float* __restrict taps,
                                                       std::uint64_t pos, std::uint64_t inc,
                                                       float* __restrict out, int frames) noexcept;
__attribute__((target("avx2,fma,avx512f,avx512vl"))) void sincBlockAvx512(
    const SincBand& band, const float* __restrict taps, std::uint64_t pos, std::uint64_t inc,
    float* __restrict out, int frames) noexcept;
#endif

// `count` samples from `first` of 16-bit data `pcm` (with `lsb`, the low bytes of 24-bit data,
// unless null) as floats, in steps of the data's last bit.
void widenSamples(const std::uint8_t* pcm, const std::uint8_t* lsb, std::int64_t first, int count,
                  float* __restrict out) noexcept;

// The loop for this processor.
SincLoop sincLoop() noexcept;

}  // namespace engine::synth::kernels
