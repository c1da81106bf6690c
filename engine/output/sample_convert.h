// Float to integer sample conversion for file output: a soft limiter so that loud passages
// saturate smoothly instead of hard-clipping, and triangular (TPDF) dither so that quiet ones
// keep no quantisation pattern.
#pragma once

#include <cmath>
#include <cstdint>

namespace engine::output {

// Identity up to the knee, then a tanh curve that meets it with the same slope and approaches
// full scale only asymptotically.
inline float softLimit(float x) noexcept {
    constexpr float knee = 0.9f;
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

// Triangular dither of plus or minus one step: the sum of two uniform values.
class TpdfDither {
  public:
    float next() noexcept { return uniform() + uniform() - 1.0f; }

  private:
    float uniform() noexcept {
        // xorshift32: cheap, and a fixed seed keeps renders reproducible.
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return static_cast<float>(m_state >> 8) * (1.0f / 16777216.0f);
    }

    std::uint32_t m_state = 0x9E3779B9u;
};

// `steps` is the largest code (32767 for 16 bits); one step is kept free for the dither, so the
// limited, dithered value never needs clamping.
inline std::int32_t quantize(float x, float steps, TpdfDither& dither) noexcept {
    const float scaled = softLimit(x) * (steps - 1.0f) + dither.next();
    // Round half away from zero; |scaled| stays below `steps`, the clamp is only a guard.
    const auto rounded = static_cast<std::int32_t>(scaled + std::copysign(0.5f, scaled));
    const auto limit = static_cast<std::int32_t>(steps);
    return rounded > limit ? limit : (rounded < -limit ? -limit : rounded);
}

}  // namespace engine::output
