#include "synth/effects/chorus.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace engine::synth {

namespace {

constexpr double kBaseDelaySeconds = 0.013;
constexpr double kDepthSeconds = 0.004;
constexpr double kRateHz = 0.4;
constexpr float kWetGain = 0.5f;

}  // namespace

Chorus::Chorus(double sampleRateHz)
    : m_baseDelay(kBaseDelaySeconds * sampleRateHz),
      m_depth(kDepthSeconds * sampleRateHz),
      m_rotCos(std::cos(2.0 * std::numbers::pi * kRateHz / sampleRateHz)),
      m_rotSin(std::sin(2.0 * std::numbers::pi * kRateHz / sampleRateHz)) {
    const auto needed = static_cast<std::size_t>(m_baseDelay + m_depth) + 4;
    m_line.assign(std::bit_ceil(needed), 0.0f);
    m_mask = m_line.size() - 1;
}

float Chorus::tap(double delaySamples) const noexcept {
    const double position = static_cast<double>(m_write) - delaySamples;
    const double floorPos = std::floor(position);
    const auto frac = static_cast<float>(position - floorPos);
    const auto i = static_cast<std::size_t>(static_cast<long long>(floorPos) +
                                            static_cast<long long>(m_line.size())) &
                   m_mask;
    return m_line[i] + (m_line[(i + 1) & m_mask] - m_line[i]) * frac;
}

void Chorus::process(const float* input, float* left, float* right, std::size_t frames) noexcept {
    for (std::size_t n = 0; n < frames; ++n) {
        m_line[m_write] = input[n];
        left[n] += kWetGain * tap(m_baseDelay + m_depth * m_sin);
        right[n] += kWetGain * tap(m_baseDelay + m_depth * m_cos);
        m_write = (m_write + 1) & m_mask;
        const double c = m_cos * m_rotCos - m_sin * m_rotSin;
        m_sin = m_sin * m_rotCos + m_cos * m_rotSin;
        m_cos = c;
    }
}

}  // namespace engine::synth
