#include "synth/effects/reverb.h"

#include <algorithm>

namespace engine::synth {

namespace {

// Mutually prime delays (in samples at 44.1 kHz) keep the combs' echoes from lining up.
constexpr int kCombDelays[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassDelays[4] = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;
constexpr float kInputGain = 0.015f;
constexpr float kAllpassFeedback = 0.5f;

std::size_t scaled(int samples, double sampleRateHz) {
    return static_cast<std::size_t>(std::max(1.0, samples * sampleRateHz / 44100.0));
}

}  // namespace

Reverb::Reverb(double sampleRateHz) : m_feedback(0.84f), m_damp(0.25f) {
    for (int side = 0; side < 2; ++side) {
        const int spread = side * kStereoSpread;
        for (int i = 0; i < 8; ++i) {
            m_combs[side][i].buffer.assign(scaled(kCombDelays[i] + spread, sampleRateHz), 0.0f);
        }
        for (int i = 0; i < 4; ++i) {
            m_allpasses[side][i].buffer.assign(scaled(kAllpassDelays[i] + spread, sampleRateHz),
                                               0.0f);
        }
    }
}

void Reverb::process(const float* input, float* left, float* right, std::size_t frames) noexcept {
    float* outputs[2] = {left, right};
    for (int side = 0; side < 2; ++side) {
        float* out = outputs[side];
        for (std::size_t n = 0; n < frames; ++n) {
            const float in = input[n] * kInputGain;
            float sum = 0;
            for (Comb& comb : m_combs[side]) {
                const float delayed = comb.buffer[comb.index];
                comb.store = delayed * (1.0f - m_damp) + comb.store * m_damp;
                comb.buffer[comb.index] = in + comb.store * m_feedback;
                if (++comb.index == comb.buffer.size()) {
                    comb.index = 0;
                }
                sum += delayed;
            }
            for (Allpass& allpass : m_allpasses[side]) {
                const float delayed = allpass.buffer[allpass.index];
                allpass.buffer[allpass.index] = sum + delayed * kAllpassFeedback;
                if (++allpass.index == allpass.buffer.size()) {
                    allpass.index = 0;
                }
                sum = delayed - sum;
            }
            out[n] += sum;
        }
    }
}

}  // namespace engine::synth
