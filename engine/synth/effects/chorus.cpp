#include "synth/effects/chorus.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace engine::synth {

namespace {

constexpr double kBaseDelaySeconds = 0.013;
constexpr double kDepthSeconds = 0.004;
constexpr double kRateHz = 0.4;
// Each side returns its swept tap at twice the send: Controller 93 at its top (a send of
// 20 % through the default modulator) then gives a detuned copy 8 dB under the dry sound, a
// clear chorus; a bank's typical quarter send alone gives 6 dB under.
constexpr float kWetGain = 2.0f;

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
    // The delay is positive and shorter than the line: read behind the write position.
    const double back = static_cast<double>(m_line.size()) - delaySamples;
    const auto whole = static_cast<std::size_t>(back);
    const auto frac = static_cast<float>(back - static_cast<double>(whole));
    const std::size_t i = (m_write + whole) & m_mask;
    return m_line[i] + (m_line[(i + 1) & m_mask] - m_line[i]) * frac;
}

void Chorus::process(const float* input, float* left, float* right, std::size_t frames) noexcept {
    for (std::size_t n = 0; n < frames; ++n) {
        // A line that has held nothing but silence for its whole length gives silence: skip
        // the taps, keep the sweep and the write position moving.
        m_silentRun = input[n] == 0.0f ? m_silentRun + 1 : 0;
        m_line[m_write] = input[n];
        if (m_silentRun > m_line.size()) {
            m_write = (m_write + 1) & m_mask;
            const double c = m_cos * m_rotCos - m_sin * m_rotSin;
            m_sin = m_sin * m_rotCos + m_cos * m_rotSin;
            m_cos = c;
            continue;
        }
        left[n] += kWetGain * tap(m_baseDelay + m_depth * m_sin);
        right[n] += kWetGain * tap(m_baseDelay + m_depth * m_cos);
        m_write = (m_write + 1) & m_mask;
        const double c = m_cos * m_rotCos - m_sin * m_rotSin;
        m_sin = m_sin * m_rotCos + m_cos * m_rotSin;
        m_cos = c;
    }
}

}  // namespace engine::synth
