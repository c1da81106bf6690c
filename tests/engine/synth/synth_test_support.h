// Measurements on rendered audio for the synthesizer tests: frequency, level, sine fit.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "soundfont_builder.h"
#include "synth/cpu_features.h"
#include "synth/synthesizer.h"

namespace testsupport::synth {

constexpr double kRate = 44100.0;

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// The engine's vector paths limited to a level for a scope; available() says whether this
// processor has that level at all.
class VectorLimit {
  public:
    explicit VectorLimit(engine::synth::VectorLevel level) : m_level(level) {
        engine::synth::limitVectorLevel(level);
    }
    ~VectorLimit() { engine::synth::limitVectorLevel(engine::synth::VectorLevel::Avx512); }
    VectorLimit(const VectorLimit&) = delete;
    VectorLimit& operator=(const VectorLimit&) = delete;
    bool available() const { return engine::synth::vectorLevel() == m_level; }

  private:
    engine::synth::VectorLevel m_level;
};

inline constexpr engine::synth::VectorLevel kVectorLevels[] = {engine::synth::VectorLevel::Avx512,
                                                               engine::synth::VectorLevel::Avx2,
                                                               engine::synth::VectorLevel::Plain};

inline const char* levelName(engine::synth::VectorLevel level) {
    switch (level) {
        case engine::synth::VectorLevel::Avx512:
            return "AVX-512";
        case engine::synth::VectorLevel::Avx2:
            return "AVX2";
        case engine::synth::VectorLevel::Plain:
            break;
    }
    return "plain";
}

// Runs body(level) once on every vector path this processor has, the engine kept to it.
template <class Body>
void onEveryVectorPath(Body&& body) {
    for (const engine::synth::VectorLevel level : kVectorLevels) {
        const VectorLimit limit(level);
        if (limit.available()) {
            SCOPED_TRACE(levelName(level));
            body(level);
        }
    }
}

inline engine::synth::SynthOptions dryOptions() {
    engine::synth::SynthOptions options;
    options.reverb = false;
    options.chorus = false;
    return options;
}

inline std::unique_ptr<engine::synth::Synthesizer> makeSynth(
    std::shared_ptr<const engine::sf2::SoundFont> font,
    const engine::synth::SynthOptions& options = dryOptions()) {
    return std::make_unique<engine::synth::Synthesizer>(
        std::vector<std::shared_ptr<const engine::sf2::SoundFont>>{std::move(font)}, options);
}

inline Stereo render(engine::synth::Synthesizer& synth, std::size_t frames) {
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    synth.render(out.left.data(), out.right.data(), frames);
    return out;
}

inline std::size_t frames(double seconds) {
    return static_cast<std::size_t>(seconds * kRate);
}

// Frequency from the positive-going zero crossings (linearly interpolated) of a steady tone.
inline double frequencyHz(std::span<const float> x) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t =
                static_cast<double>(i - 1) + static_cast<double>(-x[i - 1] / (x[i] - x[i - 1]));
            if (first < 0) {
                first = t;
            }
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0;
    }
    return (crossings - 1) / (last - first) * kRate;
}

inline double cents(double measuredHz, double expectedHz) {
    return 1200.0 * std::log2(measuredHz / expectedHz);
}

inline double rms(std::span<const float> x) {
    double sum = 0;
    for (float v : x) {
        sum += static_cast<double>(v) * static_cast<double>(v);
    }
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

inline double db(double ratio) {
    return 20.0 * std::log10(ratio);
}

// Signal to noise and distortion of a sine of known frequency: the least-squares fit of
// a sine, a cosine and an offset is the signal, the rest noise and distortion.
inline double sinadDb(std::span<const float> x, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / kRate;
    // Normal equations for [sin, cos, 1].
    double m[3][3] = {}, r[3] = {};
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double b[3] = {std::sin(w * static_cast<double>(i)),
                             std::cos(w * static_cast<double>(i)), 1.0};
        for (int a = 0; a < 3; ++a) {
            for (int c = 0; c < 3; ++c) {
                m[a][c] += b[a] * b[c];
            }
            r[a] += b[a] * static_cast<double>(x[i]);
        }
    }
    // Gaussian elimination.
    for (int p = 0; p < 3; ++p) {
        for (int q = p + 1; q < 3; ++q) {
            const double f = m[q][p] / m[p][p];
            for (int c = 0; c < 3; ++c) {
                m[q][c] -= f * m[p][c];
            }
            r[q] -= f * r[p];
        }
    }
    double k[3];
    for (int p = 2; p >= 0; --p) {
        double s = r[p];
        for (int c = p + 1; c < 3; ++c) {
            s -= m[p][c] * k[c];
        }
        k[p] = s / m[p][p];
    }
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double fit = k[0] * std::sin(w * static_cast<double>(i)) +
                           k[1] * std::cos(w * static_cast<double>(i)) + k[2];
        signal += fit * fit;
        const double e = static_cast<double>(x[i]) - fit;
        noise += e * e;
    }
    return 10.0 * std::log10(signal / noise);
}

// The largest deviation from the least-squares sine of `hz`, relative to its amplitude:
// a single wrong sample shows here where it would drown in a SINAD figure.
inline double largestDeviation(std::span<const float> x, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / kRate;
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double sn = std::sin(w * static_cast<double>(i));
        const double cs = std::cos(w * static_cast<double>(i));
        ss += sn * sn;
        sc += sn * cs;
        cc += cs * cs;
        xs += static_cast<double>(x[i]) * sn;
        xc += static_cast<double>(x[i]) * cs;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double largest = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double fit =
            a * std::sin(w * static_cast<double>(i)) + b * std::cos(w * static_cast<double>(i));
        largest = std::max(largest, std::abs(static_cast<double>(x[i]) - fit));
    }
    return largest / std::hypot(a, b);
}

// Amplitude of the component at `hz` (Goertzel over the whole span).
inline double amplitudeAt(std::span<const float> x, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / kRate;
    double re = 0, im = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        re += static_cast<double>(x[i]) * std::cos(w * static_cast<double>(i));
        im += static_cast<double>(x[i]) * std::sin(w * static_cast<double>(i));
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(x.size());
}

// Peak level in consecutive windows, as an envelope.
inline std::vector<double> envelope(std::span<const float> x, std::size_t window) {
    std::vector<double> out;
    for (std::size_t i = 0; i + window <= x.size(); i += window) {
        double peak = 0;
        for (std::size_t j = i; j < i + window; ++j) {
            peak = std::max(peak, std::abs(static_cast<double>(x[j])));
        }
        out.push_back(peak);
    }
    return out;
}

}  // namespace testsupport::synth
