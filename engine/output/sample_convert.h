// Float to integer sample conversion for file output: a soft limiter so that loud passages
// saturate smoothly instead of hard-clipping, and triangular (TPDF) dither so that quiet ones
// keep no quantisation pattern.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/vector_clones.h"

// The conversion loops are also built for AVX2, rounding as the baseline build does: the same
// codes on every processor.

namespace engine::output {

inline constexpr float kLimiterKnee = 0.9f;

// Identity up to the knee, then a tanh curve that meets it with the same slope and approaches
// full scale only asymptotically.
inline float softLimit(float x) noexcept {
    constexpr float knee = kLimiterKnee;
    constexpr float room = 1.0f - knee;
    const float magnitude = std::fabs(x);
    if (magnitude <= knee) {
        return x;  // the common case: one comparison
    }
    if (!(magnitude < 1e30f)) {
        return 0.0f;  // NaN or infinity: silence rather than a full-scale click
    }
    const float limited = knee + room * std::tanh((magnitude - knee) / room);
    return x < 0.0f ? -limited : limited;
}

// Triangular dither of plus or minus one step: the sum of two uniform values. Values come from
// sixteen independent xorshift32 generators stepped side by side (so the compiler vectorises
// them) and are handed out in order from a buffer, so a render's dither sequence does not depend
// on how it is split into blocks.
class TpdfDither {
  public:
    TpdfDither() noexcept {
        // Distinct, non-zero seeds; a fixed set keeps renders reproducible.
        std::uint32_t seed = 0x9E3779B9u;
        for (auto& lane : m_lanes) {
            seed = seed * 747796405u + 2891336453u;
            lane = (seed ^ (seed >> 16)) | 1u;
        }
    }

    float next() noexcept {
        if (m_used == kBuffered) {
            refill();
        }
        return m_values[m_used++];
    }

    // Copies the next `count` values to `out`.
    void take(float* out, std::size_t count) noexcept {
        while (count > 0) {
            if (m_used == kBuffered) {
                refill();
            }
            const std::size_t n = std::min(count, kBuffered - m_used);
            std::copy_n(m_values + m_used, n, out);
            m_used += n;
            out += n;
            count -= n;
        }
    }

  private:
    static constexpr std::size_t kLanes = 16;
    static constexpr std::size_t kBuffered = 256;

    static float uniform(std::uint32_t& state) noexcept {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(static_cast<std::int32_t>(state >> 8)) * (1.0f / 16777216.0f);
    }

    ORVALIN_SAME_RESULT_CLONES void refill() noexcept {
        for (std::size_t row = 0; row < kBuffered; row += kLanes) {
            for (std::size_t lane = 0; lane < kLanes; ++lane) {
                std::uint32_t state = m_lanes[lane];
                const float first = uniform(state);
                const float second = uniform(state);
                m_lanes[lane] = state;
                m_values[row + lane] = first + second - 1.0f;
            }
        }
        m_used = 0;
    }

    std::uint32_t m_lanes[kLanes];
    float m_values[kBuffered];
    std::size_t m_used = kBuffered;
};

// `steps` is the largest code (32767 for 16 bits); one step is kept free for the dither, so the
// limited, dithered value never needs clamping.
inline std::int32_t quantizeWith(float x, float steps, float noise) noexcept {
    const float scaled = softLimit(x) * (steps - 1.0f) + noise;
    // Round half away from zero; |scaled| stays below `steps`, the clamp is only a guard.
    const auto rounded = static_cast<std::int32_t>(scaled + std::copysign(0.5f, scaled));
    const auto limit = static_cast<std::int32_t>(steps);
    return rounded > limit ? limit : (rounded < -limit ? -limit : rounded);
}

inline std::int32_t quantize(float x, float steps, TpdfDither& dither) noexcept {
    return quantizeWith(x, steps, dither.next());
}

// Quantizes `frames` stereo frames into interleaved codes, each multiplied by `scale` (libsndfile
// takes 24-bit samples at 32-bit full scale). The same codes as quantize() sample by sample.
template <typename Code>
ORVALIN_SAME_RESULT_CLONES void quantizeInterleaved(const float* left, const float* right,
                                                    std::size_t frames, float steps, Code scale,
                                                    TpdfDither& dither, Code* out) noexcept {
    constexpr std::size_t kChunk = 128;
    float noise[2 * kChunk];
    while (frames > 0) {
        const std::size_t n = std::min(frames, kChunk);
        dither.take(noise, 2 * n);
        // Below the limiter's knee (the usual case) the limiter is the identity and the
        // rounded value is within range, so neither needs a branch and the loop vectorises.
        bool belowKnee = true;
        for (std::size_t i = 0; i < n; ++i) {
            belowKnee &= std::fabs(left[i]) <= kLimiterKnee;
            belowKnee &= std::fabs(right[i]) <= kLimiterKnee;
        }
        if (belowKnee) {
            const float gain = steps - 1.0f;
            for (std::size_t i = 0; i < n; ++i) {
                const float l = left[i] * gain + noise[2 * i];
                const float r = right[i] * gain + noise[2 * i + 1];
                out[2 * i] = static_cast<Code>(
                    static_cast<std::int32_t>(l + std::copysign(0.5f, l)) * scale);
                out[2 * i + 1] = static_cast<Code>(
                    static_cast<std::int32_t>(r + std::copysign(0.5f, r)) * scale);
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                out[2 * i] = static_cast<Code>(quantizeWith(left[i], steps, noise[2 * i]) * scale);
                out[2 * i + 1] =
                    static_cast<Code>(quantizeWith(right[i], steps, noise[2 * i + 1]) * scale);
            }
        }
        left += n;
        right += n;
        out += 2 * n;
        frames -= n;
    }
}

}  // namespace engine::output
