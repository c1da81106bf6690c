#include "synth/effects/chorus.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "synth/cpu_features.h"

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
    // Room for the longest delay and a whole run between anchors (see m_runsAtOnce).
    const auto needed = static_cast<std::size_t>(m_baseDelay + m_depth) + kAnchorSamples + 8;
    m_line.assign(std::bit_ceil(needed), 0.0f);
    m_mask = m_line.size() - 1;
    // A whole run can be written before its taps are read when no tap reaches a sample of the
    // run written after its own: the shortest delay is longer than a sample. (None reaches
    // round the line into the run: the line has room for the longest delay and a run.)
    m_runsAtOnce = m_baseDelay - m_depth > 2.0;
}

float Chorus::tap(double delaySamples, std::size_t write) const noexcept {
    // The delay is positive and shorter than the line: read behind the write position.
    const double back = static_cast<double>(m_line.size()) - delaySamples;
    const auto whole = static_cast<std::size_t>(back);
    const auto frac = static_cast<float>(back - static_cast<double>(whole));
    const std::size_t i = (write + whole) & m_mask;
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

#if defined(ORVALIN_AVX2_PATHS)
// One run between anchors with AVX2: the run's input is written into the line first, then the
// taps are read eight samples at a time. Along a run the sweep moves each tap by well under a
// sample, so its whole part takes at most two neighbouring values and the taps of eight
// samples come from three overlapping loads. Every sample's arithmetic is tap()'s, in the same
// order and precision (no fused multiply-add), so the result is the same to the bit. Returns
// false, having changed nothing, where a tap's whole part moves further or the reads would
// wrap round the line; the caller then takes the run sample by sample.
__attribute__((target("avx2"))) bool Chorus::sweepRun(const float* input, float* left, float* right,
                                                      std::size_t run, double k,
                                                      const std::array<double, 2>& base,
                                                      const std::array<double, 2>& slope) noexcept {
    const auto size = static_cast<double>(m_line.size());
    const double lastK = k + static_cast<double>(run - 1);
    std::array<std::size_t, 2> start{};
    std::array<std::int32_t, 2> lowest{};
    for (std::size_t side = 0; side < 2; ++side) {
        const auto first = static_cast<std::size_t>(size - (base[side] + slope[side] * k));
        const auto last = static_cast<std::size_t>(size - (base[side] + slope[side] * lastK));
        const std::size_t low = std::min(first, last);
        if (std::max(first, last) - low > 1) {
            return false;
        }
        start[side] = (m_write + low) & m_mask;
        lowest[side] = static_cast<std::int32_t>(low);
        if (start[side] + run + 2 > m_line.size()) {
            return false;
        }
    }
    std::size_t trailingZeros = 0;
    for (std::size_t n = 0; n < run; ++n) {
        m_line[(m_write + n) & m_mask] = input[n];
        trailingZeros = input[n] == 0.0f ? trailingZeros + 1 : 0;
    }
    m_silentRun = trailingZeros == run ? m_silentRun + run : trailingZeros;

    float* const outputs[2] = {left, right};
    const __m256d vsize = _mm256_set1_pd(size);
    const __m256d laneLow = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    const __m256d laneHigh = _mm256_setr_pd(4.0, 5.0, 6.0, 7.0);
    const __m256 wet = _mm256_set1_ps(kWetGain);
    const __m256i one = _mm256_set1_epi32(1);
    std::size_t n = 0;
    for (; n + 8 <= run; n += 8) {
        const __m256d kn = _mm256_set1_pd(k + static_cast<double>(n));
        for (std::size_t side = 0; side < 2; ++side) {
            const __m256d vbase = _mm256_set1_pd(base[side]);
            const __m256d vslope = _mm256_set1_pd(slope[side]);
            const __m256d backLow = _mm256_sub_pd(
                vsize, _mm256_add_pd(vbase, _mm256_mul_pd(vslope, _mm256_add_pd(kn, laneLow))));
            const __m256d backHigh = _mm256_sub_pd(
                vsize, _mm256_add_pd(vbase, _mm256_mul_pd(vslope, _mm256_add_pd(kn, laneHigh))));
            const __m256d wholeLow = _mm256_round_pd(backLow, _MM_FROUND_TO_ZERO);
            const __m256d wholeHigh = _mm256_round_pd(backHigh, _MM_FROUND_TO_ZERO);
            const __m256 frac = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(backHigh, wholeHigh)),
                                                _mm256_cvtpd_ps(_mm256_sub_pd(backLow, wholeLow)));
            const __m256i whole =
                _mm256_set_m128i(_mm256_cvttpd_epi32(wholeHigh), _mm256_cvttpd_epi32(wholeLow));
            const __m256 later = _mm256_castsi256_ps(
                _mm256_cmpeq_epi32(_mm256_sub_epi32(whole, _mm256_set1_epi32(lowest[side])), one));
            const float* at = m_line.data() + start[side] + n;
            const __m256 v0 = _mm256_loadu_ps(at);
            const __m256 v1 = _mm256_loadu_ps(at + 1);
            const __m256 v2 = _mm256_loadu_ps(at + 2);
            const __m256 a = _mm256_blendv_ps(v0, v1, later);
            const __m256 b = _mm256_blendv_ps(v1, v2, later);
            const __m256 tapped = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), frac));
            float* out = outputs[side] + n;
            _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), _mm256_mul_ps(wet, tapped)));
        }
    }
    // The rest, as the scalar loop reads it (the write position is the sample's own).
    for (; n < run; ++n) {
        const double kk = k + static_cast<double>(n);
        const std::size_t write = (m_write + n) & m_mask;
        left[n] += kWetGain * tap(base[0] + slope[0] * kk, write);
        right[n] += kWetGain * tap(base[1] + slope[1] * kk, write);
    }
    m_write = (m_write + run) & m_mask;
    return true;
}
#endif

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
#if defined(ORVALIN_AVX2_PATHS)
        if (m_runsAtOnce && hasAvx2() &&
            sweepRun(input + n, left + n, right + n, run, k, {baseLeft, baseRight},
                     {slopeLeft, slopeRight})) {
            n += run;
            m_index += run;
            continue;
        }
#endif
        for (std::size_t end = n + run; n < end; ++n, k += 1.0) {
            m_silentRun = input[n] == 0.0f ? m_silentRun + 1 : 0;
            m_line[m_write] = input[n];
            left[n] += kWetGain * tap(baseLeft + slopeLeft * k, m_write);
            right[n] += kWetGain * tap(baseRight + slopeRight * k, m_write);
            m_write = (m_write + 1) & m_mask;
        }
        m_index += run;
    }
}

}  // namespace engine::synth
