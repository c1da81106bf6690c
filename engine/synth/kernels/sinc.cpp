#include "synth/kernels/sinc.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "common/vector_clones.h"

namespace engine::synth::kernels {

namespace {

// The kernel's cutoff (half its gain) at the output's rate, in cycles per sample, and its Kaiser
// window's shape. The Kaiser window gives the narrowest transition for a given stopband; this
// one puts the transition between 0.33 and 0.5 cycles, so a band-limited kernel stretched to a
// voice's read speed leaves nothing above the output's Nyquist frequency to fold back, and its
// far stopband, where a steady tone's images fall, lies more than 100 dB down.
constexpr double kCutoff = 0.41;
constexpr double kKaiserBeta = 10.0;
// Phases of the first octave of bands. Linear interpolation between phases errs by an eighth of
// the kernel's curvature over the phase step squared: at this many, summed over every tap of a
// full-scale input, under one 16-bit step. A band stretched s times is s times smoother and
// needs s times fewer.
constexpr int kBasePhaseBits = 9;

// The power series of I0, summed to double precision. Every coefficient of every band takes
// one, at start-up: the divisions are taken out of the series into a table of reciprocal
// squares, so that no term waits on one.
double besselI0(double x) {
    static constexpr auto kInverseSquares = [] {
        std::array<double, 64> inverse{};
        for (std::size_t k = 0; k < inverse.size(); ++k) {
            inverse[k] = 1.0 / (static_cast<double>(k + 1) * static_cast<double>(k + 1));
        }
        return inverse;
    }();
    const double quarterSquare = 0.25 * x * x;
    double sum = 1.0, term = 1.0;
    for (std::size_t k = 0; k < kInverseSquares.size() && term > 1e-17 * sum; ++k) {
        term *= quarterSquare * kInverseSquares[k];
        sum += term;
    }
    return sum;
}

// Floats to a cache line: every row starts on one, so that no load of a row straddles two.
constexpr int kRowAlignment = 16;

int roundUp(int value, int step) {
    return (value + step - 1) / step * step;
}

// The tree every loop sums a dot product's eight lanes by.
inline float sumLanes(const float (&lane)[kSincLanes]) noexcept {
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) +
           ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

}  // namespace

void SincTables::AlignedFree::operator()(float* p) const noexcept {
    ::operator delete[](p, std::align_val_t{kRowAlignment * sizeof(float)});
}

const SincTables& SincTables::instance() {
    static const SincTables tables;
    return tables;
}

SincTables::SincTables() {
    std::array<int, kSincBands> offsets{};
    std::size_t total = 0;
    for (int b = 0; b < kSincBands; ++b) {
        const double stretch = std::exp2(static_cast<double>(b) / kSincBandsPerOctave);
        SincBand& band = m_bands[static_cast<std::size_t>(b)];
        band.taps = roundUp(static_cast<int>(std::ceil(kSincBaseTaps * stretch)), kSincLanes);
        band.stride = roundUp(band.taps, kRowAlignment);
        band.phaseBits = kBasePhaseBits - b / kSincBandsPerOctave;
        offsets[static_cast<std::size_t>(b)] = static_cast<int>(total);
        total += static_cast<std::size_t>(band.stride) * ((std::size_t{1} << band.phaseBits) + 1);
        m_lowestIncrement[static_cast<std::size_t>(b)] =
            b == 0
                ? 0
                : static_cast<std::uint64_t>(
                      std::exp2(static_cast<double>(b - 1) / kSincBandsPerOctave) * 4294967296.0) +
                      1;
    }
    m_floats = total;
    m_storage.reset(new (std::align_val_t{kRowAlignment * sizeof(float)}) float[total]());
    for (int b = 0; b < kSincBands; ++b) {
        SincBand& band = m_bands[static_cast<std::size_t>(b)];
        const double stretch = std::exp2(static_cast<double>(b) / kSincBandsPerOctave);
        const double cutoff = kCutoff / stretch;
        const int half = band.taps / 2;
        const int phases = 1 << band.phaseBits;
        float* row = m_storage.get() + offsets[static_cast<std::size_t>(b)];
        band.coefficients = row;
        // The kernel is even, and every tap of every phase lies a whole number of phase steps
        // from the output: one value for each such distance serves both sides of every row.
        const double windowScale = 1.0 / besselI0(kKaiserBeta);
        std::vector<double> kernel(static_cast<std::size_t>(half * phases) + 1);
        for (std::size_t m = 0; m < kernel.size(); ++m) {
            const double t = static_cast<double>(m) / phases;
            const double x = t / half;
            const double window =
                x >= 1.0 ? 0.0 : besselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) * windowScale;
            const double arg = 2.0 * std::numbers::pi * cutoff * t;
            const double sinc = m == 0 ? 1.0 : std::sin(arg) / arg;
            kernel[m] = 2.0 * cutoff * sinc * window;
        }
        std::vector<double> weights(static_cast<std::size_t>(band.taps));
        for (int p = 0; p <= phases; ++p, row += band.stride) {
            double sum = 0.0;
            for (int k = 0; k < band.taps; ++k) {
                // From the output's position to the tap's, in phase steps.
                const int steps = (k - (half - 1)) * phases - p;
                weights[static_cast<std::size_t>(k)] =
                    kernel[static_cast<std::size_t>(std::abs(steps))];
                sum += weights[static_cast<std::size_t>(k)];
            }
            // Every phase passes a constant unchanged, so a steady level has no ripple at the
            // rate the phases turn.
            for (int k = 0; k < band.taps; ++k) {
                row[k] = static_cast<float>(weights[static_cast<std::size_t>(k)] / sum);
            }
        }
    }
}

const SincBand& SincTables::band(std::uint64_t increment) const noexcept {
    std::size_t b = 0;
    while (b + 1 < m_bands.size() && increment >= m_lowestIncrement[b + 1]) {
        ++b;
    }
    return m_bands[b];
}

// Built for baseline x86-64 and for x86-64-v3; fused multiply-adds in both (std::fma is exact
// wherever it runs), so both give the vector loops' samples.
ORVALIN_FMA_CLONES
void sincBlock(const SincBand& band, const float* __restrict taps, std::uint64_t pos,
               std::uint64_t inc, float* __restrict out, int frames) noexcept {
    for (int j = 0; j < frames; ++j, pos += inc) {
        const SincPhase at = sincPhase(band, taps, pos);
        float even[kSincLanes] = {}, odd[kSincLanes] = {};
        for (int c = 0; c < band.taps; c += kSincLanes) {
            float* sum = (c / kSincLanes) % 2 == 0 ? even : odd;
            for (int l = 0; l < kSincLanes; ++l) {
                const int k = c + l;
                sum[l] = std::fma(at.x[k], std::fma(at.u, at.c1[k] - at.c0[k], at.c0[k]), sum[l]);
            }
        }
        float lane[kSincLanes];
        for (int l = 0; l < kSincLanes; ++l) {
            lane[l] = even[l] + odd[l];
        }
        out[j] = sumLanes(lane);
    }
}

ORVALIN_SAME_RESULT_CLONES
void widenSamples(const std::uint8_t* pcm, const std::uint8_t* lsb, std::int64_t first, int count,
                  float* __restrict out) noexcept {
    const std::uint8_t* bytes = pcm + 2 * first;
    if (lsb == nullptr) {
        for (int i = 0; i < count; ++i) {
            std::int16_t v;
            std::memcpy(&v, bytes + 2 * i, 2);
            out[i] = static_cast<float>(v);
        }
        return;
    }
    const std::uint8_t* low = lsb + first;
    for (int i = 0; i < count; ++i) {
        std::int16_t v;
        std::memcpy(&v, bytes + 2 * i, 2);
        out[i] = static_cast<float>(v) * 256.0f + static_cast<float>(low[i]);
    }
}

SincLoop sincLoop() noexcept {
#if defined(ORVALIN_AVX2_PATHS)
    if (hasAvx512()) {
        return &sincBlockAvx512;
    }
    if (hasAvx2()) {
        return &sincBlockAvx2;
    }
#endif
    return &sincBlock;
}

}  // namespace engine::synth::kernels
