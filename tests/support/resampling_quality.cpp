/*
 * Builds looped test tones, renders them through the synthesizer and measures from the spectrum
 * how far unwanted energy lies under the wanted. The two font makers share loopedFont, and
 * heldNote turns a loaded font into samples. purityDb and aliasingDb differ only in the test they
 * hand to dbUnder, which sorts the bins of powerSpectrum into wanted and unwanted. The measures
 * throw when given fewer than kMeasureFrames samples.
 */
#include "resampling_quality.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace testsupport {

namespace {

using Complex = std::complex<double>;

// Leakage more than 5.5 bins (7.4 Hz) from a tone under 130 dB.
constexpr double kKaiserBeta = 17.0;

// Power series of the modified Bessel function I0, each term made from the one before. At x = 17
// the terms grow up to k = 8 and shrink from k = 9, so the relative cutoff cannot stop the sum
// early.
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200 && term > 1e-21 * sum; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

testsupport::SoundFontBuilder loopedFont(std::vector<std::int16_t> frames, std::uint32_t loopStart,
                                         std::uint32_t loopEnd,
                                         std::uint32_t sampleRateHz = 44100) {
    testsupport::SoundFontBuilder builder;
    testsupport::SampleSpec sample;
    sample.name = "tone";
    sample.frames = std::move(frames);
    sample.loopStart = loopStart;
    sample.loopEnd = loopEnd;
    sample.originalKey = 69;
    sample.sampleRateHz = sampleRateHz;
    const int s = builder.addSample(sample);
    // Sample mode 1 loops for as long as the voice sounds, so the tone outlasts its stored frames.
    const int instrument = builder.addInstrument(
        {"tone", {{{testsupport::gen(engine::sf2::Gen::SampleModes, 1)}, {}, s}}});
    builder.addPreset({"tone", 0, 0, {{{}, {}, instrument}}});
    return builder;
}

// The power spectrum (bins 0 to n/2) of the first kMeasureFrames of `x` under `window`, by an
// iterative radix-2 transform.
std::vector<double> powerSpectrum(std::span<const float> x, Window window) {
    const std::size_t n = kMeasureFrames;
    if (x.size() < n) {
        throw std::invalid_argument("fewer frames than a measure takes");
    }
    std::vector<Complex> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1.0);
        double w = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
        if (window == Window::Kaiser) {
            const double r = 2.0 * static_cast<double>(i) / (n - 1.0) - 1.0;
            // `r` runs from -1 to 1 across the window; the clamp keeps rounding at the ends from
            // putting a negative number under the root.
            w = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) /
                besselI0(kKaiserBeta);
        }
        a[i] = w * static_cast<double>(x[i]);
    }
    // Reorders the input by reversed index bits, which the in-place passes below need. `j` counts
    // up from the top bit down: with n = 8, i = 1 pairs with 4 and i = 3 with 6. Swapping only
    // when i < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    // Each pass merges neighbouring transforms of half the length, so both inputs are read before
    // either is overwritten.
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const Complex step = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(length));
        for (std::size_t start = 0; start < n; start += length) {
            Complex w = 1.0;
            for (std::size_t k = 0; k < length / 2; ++k, w *= step) {
                const Complex even = a[start + k];
                const Complex odd = a[start + k + length / 2] * w;
                a[start + k] = even + odd;
                a[start + k + length / 2] = even - odd;
            }
        }
    }
    // Real input mirrors its upper bins, so half of them plus the middle one suffice. The power is
    // left unscaled because only ratios are taken from it.
    std::vector<double> power(n / 2 + 1);
    for (std::size_t k = 0; k < power.size(); ++k) {
        power[k] = std::norm(a[k]);
    }
    return power;
}

// Energy of the bins `near` picks over the energy of the others, as dB under.
template <class Near>
double dbUnder(std::span<const float> x, double sampleRateHz, Window window, Near near) {
    const std::vector<double> power = powerSpectrum(x, window);
    double inside = 0.0, outside = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        const double hz = static_cast<double>(k) * sampleRateHz / kMeasureFrames;
        (near(hz) ? inside : outside) += power[k];
    }
    return 10.0 * std::log10(inside / outside);
}

}  // namespace

testsupport::SoundFontBuilder loopedSineFont() {
    // 101 periods, of which the loop from 100 to 10000 holds 99; a whole period on each side
    // continues the wave across the loop points.
    std::vector<std::int16_t> frames(10100);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i] = static_cast<std::int16_t>(std::lround(
            32767.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 100.0)));
    }
    return loopedFont(std::move(frames), 100, 10000);
}

testsupport::SoundFontBuilder sawtoothFont(std::uint32_t sampleRateHz) {
    constexpr std::size_t kPeriod = 441;
    std::vector<double> period(kPeriod);
    double peak = 0.0;
    for (std::size_t i = 0; i < kPeriod; ++i) {
        // Harmonic 200 stays under the 220.5 that a period of 441 frames can hold, so the stored
        // wave has no aliasing of its own.
        for (int h = 1; h <= 200; ++h) {
            period[i] +=
                std::sin(2.0 * std::numbers::pi * h * static_cast<double>(i) / kPeriod) / h;
        }
        peak = std::max(peak, std::abs(period[i]));
    }
    std::vector<std::int16_t> frames(22 * kPeriod);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i] = static_cast<std::int16_t>(std::lround(32000.0 * period[i % kPeriod] / peak));
    }
    return loopedFont(std::move(frames), kPeriod, 21 * kPeriod, sampleRateHz);
}

std::vector<float> heldNote(const std::shared_ptr<const engine::sf2::SoundFont>& font, int key,
                            engine::synth::Interpolation interpolation) {
    engine::synth::SynthOptions options;
    options.reverb = false;
    options.chorus = false;
    options.interpolation = interpolation;
    engine::synth::Synthesizer synth({font}, options);
    synth.shortMessage(0x90, static_cast<std::uint8_t>(key), 127);
    // The first tenth of a second is rendered and then dropped, which keeps the note's start out
    // of the measure. No note-off is sent, so the key stays down throughout.
    const std::size_t lead = static_cast<std::size_t>(options.sampleRateHz / 10.0);
    std::vector<float> left(lead + kMeasureFrames), right(left.size());
    synth.render(left.data(), right.data(), left.size());
    left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(lead));
    return left;
}

double purityDb(std::span<const float> x, double hz, double sampleRateHz, Window window) {
    // The tone's own harmonics lie outside this band and count against it.
    return dbUnder(x, sampleRateHz, window, [hz](double f) { return std::abs(f - hz) <= 40.0; });
}

double aliasingDb(std::span<const float> x, double hz, double sampleRateHz, Window window) {
    return dbUnder(x, sampleRateHz, window, [hz](double f) {
        // The nearest harmonic, but at least the first, so that energy near 0 Hz counts as
        // unwanted. With hz = 100, 304 Hz is 4 Hz from the third harmonic and inside, while 30 Hz
        // is 70 Hz from the first and outside.
        const double harmonic = std::max(1.0, std::round(f / hz));
        return std::abs(f - harmonic * hz) <= 8.0;
    });
}

}  // namespace testsupport
