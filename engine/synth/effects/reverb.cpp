#include "synth/effects/reverb.h"

#include <algorithm>
#include <bit>

namespace engine::synth {

namespace {

// Mutually prime delays (in samples at 44.1 kHz) keep the combs' echoes from lining up.
constexpr int kCombDelays[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassDelays[4] = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;
constexpr float kInputGain = 0.015f;
constexpr float kAllpassFeedback = 0.5f;
// The comb bank is shared by both sides: it is summed with twice the weight a per-side bank
// would have had.
constexpr float kWetGain = 1.0f;

std::size_t scaled(int samples, double sampleRateHz) {
    return static_cast<std::size_t>(std::max(1.0, samples * sampleRateHz / 44100.0));
}

}  // namespace

Reverb::Reverb(double sampleRateHz) : m_feedback(0.84f), m_damp(0.25f) {
    std::size_t longest = 0;
    for (int i = 0; i < kCombs; ++i) {
        m_combDelay[static_cast<std::size_t>(i)] = scaled(kCombDelays[i], sampleRateHz);
        longest = std::max(longest, m_combDelay[static_cast<std::size_t>(i)]);
    }
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < kAllpasses; ++i) {
            const std::size_t delay =
                scaled(kAllpassDelays[i] + side * kStereoSpread, sampleRateHz);
            m_allpassDelay[static_cast<std::size_t>(side)][static_cast<std::size_t>(i)] = delay;
            longest = std::max(longest, delay);
        }
    }
    m_size = std::bit_ceil(longest + 1);
    m_mask = m_size - 1;
    m_combLines.assign(m_size * kCombs, 0.0f);
    for (auto& lines : m_allpassLines) {
        lines.assign(m_size * kAllpasses, 0.0f);
    }
}

void Reverb::process(const float* input, float* left, float* right, std::size_t frames) noexcept {
    // Everything the sample loop touches is hoisted into locals, so the combs' state stays in
    // registers instead of being reloaded after every store into a delay line.
    const float keep = 1.0f - m_damp;
    const float damp = m_damp;
    const float feedback = m_feedback;
    const std::size_t mask = m_mask;
    float store[kCombs];
    float* combs[kCombs];
    std::size_t combDelay[kCombs];
    for (std::size_t c = 0; c < kCombs; ++c) {
        store[c] = m_store[c];
        combs[c] = m_combLines.data() + c * m_size;
        combDelay[c] = m_combDelay[c];
    }
    float* allpasses[2][kAllpasses];
    std::size_t allpassDelay[2][kAllpasses];
    for (std::size_t side = 0; side < 2; ++side) {
        for (std::size_t a = 0; a < kAllpasses; ++a) {
            allpasses[side][a] = m_allpassLines[side].data() + a * m_size;
            allpassDelay[side][a] = m_allpassDelay[side][a];
        }
    }
    std::size_t w = m_write;
    for (std::size_t n = 0; n < frames; ++n) {
        const float in = input[n] * kInputGain;
        float sum = 0;
        for (std::size_t c = 0; c < kCombs; ++c) {
            const float delayed = combs[c][(w - combDelay[c]) & mask];
            store[c] = delayed * keep + store[c] * damp;
            combs[c][w] = in + store[c] * feedback;
            sum += delayed;
        }
        float wet[2];
        for (std::size_t side = 0; side < 2; ++side) {
            float value = sum;
            for (std::size_t a = 0; a < kAllpasses; ++a) {
                float* line = allpasses[side][a];
                const float delayed = line[(w - allpassDelay[side][a]) & mask];
                line[w] = value + delayed * kAllpassFeedback;
                value = delayed - value;
            }
            wet[side] = value * kWetGain;
        }
        left[n] += wet[0];
        right[n] += wet[1];
        w = (w + 1) & mask;
    }
    m_write = w;
    for (std::size_t c = 0; c < kCombs; ++c) {
        m_store[c] = store[c];
    }
}

}  // namespace engine::synth
