#include "synth/effects/chorus.h"

#include <algorithm>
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
// The sweep's phasor is set from the sample index every this many samples (a power of two).
constexpr std::uint64_t kAnchorSamples = 64;

}  // namespace

Chorus::Chorus(double sampleRateHz)
    : m_baseDelay(kBaseDelaySeconds * sampleRateHz),
      m_depth(kDepthSeconds * sampleRateHz),
      m_radiansPerSample(2.0 * std::numbers::pi * kRateHz / sampleRateHz) {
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

void Chorus::placeSweep() noexcept {
    const std::uint64_t anchor = m_index & ~(kAnchorSamples - 1);
    const auto phaseAt = [this](std::uint64_t index) {
        return std::fmod(m_radiansPerSample * static_cast<double>(index), 2.0 * std::numbers::pi);
    };
    if (anchor == m_anchor + kAnchorSamples) {
        m_sin0 = m_sin1;
        m_cos0 = m_cos1;
    } else {
        m_sin0 = std::sin(phaseAt(anchor));
        m_cos0 = std::cos(phaseAt(anchor));
    }
    m_sin1 = std::sin(phaseAt(anchor + kAnchorSamples));
    m_cos1 = std::cos(phaseAt(anchor + kAnchorSamples));
    m_anchor = anchor;
}

void Chorus::process(const float* input, float* left, float* right, std::size_t frames) noexcept {
    constexpr double kPerSample = 1.0 / static_cast<double>(kAnchorSamples);
    std::size_t n = 0;
    while (n < frames) {
        if (m_silentRun > m_line.size()) {
            // The line holds nothing but silence, so the taps give silence until the input
            // turns: skip to there, keeping the line (all zeros) as it is.
            std::size_t quiet = n;
            while (quiet < frames && input[quiet] == 0.0f) {
                ++quiet;
            }
            m_write = (m_write + (quiet - n)) & m_mask;
            m_index += quiet - n;
            n = quiet;
            if (n == frames) {
                break;
            }
            m_silentRun = 0;
        }
        if ((m_index & ~(kAnchorSamples - 1)) != m_anchor) {
            placeSweep();
        }
        // Up to the next anchor.
        const std::size_t toAnchor =
            static_cast<std::size_t>(kAnchorSamples - (m_index & (kAnchorSamples - 1)));
        const std::size_t run = std::min(frames - n, toAnchor);
        const double baseLeft = m_baseDelay + m_depth * m_sin0;
        const double baseRight = m_baseDelay + m_depth * m_cos0;
        const double slopeLeft = m_depth * (m_sin1 - m_sin0) * kPerSample;
        const double slopeRight = m_depth * (m_cos1 - m_cos0) * kPerSample;
        auto k = static_cast<double>(m_index & (kAnchorSamples - 1));
        for (std::size_t end = n + run; n < end; ++n, k += 1.0) {
            m_silentRun = input[n] == 0.0f ? m_silentRun + 1 : 0;
            m_line[m_write] = input[n];
            left[n] += kWetGain * tap(baseLeft + slopeLeft * k);
            right[n] += kWetGain * tap(baseRight + slopeRight * k);
            m_write = (m_write + 1) & m_mask;
        }
        m_index += run;
    }
}

}  // namespace engine::synth
