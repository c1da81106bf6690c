// The SoundFont 2.04 LFOs: a triangle that starts at zero and rises after its delay
// (generators 21-24). Advanced by sample counts at control rate.
#pragma once

namespace engine::synth {

class Lfo {
  public:
    void start(double delaySamples, double cyclesPerSample) noexcept {
        m_delay = delaySamples;
        m_step = cyclesPerSample;
        m_phase = 0;
    }

    void advance(double samples) noexcept {
        if (m_delay > 0) {
            const double used = samples < m_delay ? samples : m_delay;
            m_delay -= used;
            samples -= used;
        }
        m_phase += samples * m_step;
        m_phase -= static_cast<double>(static_cast<long long>(m_phase));
    }

    // -1..1
    float value() const noexcept {
        const double p = m_phase;
        const double v = p < 0.25 ? 4 * p : (p < 0.75 ? 2 - 4 * p : 4 * p - 4);
        return static_cast<float>(v);
    }

  private:
    double m_delay = 0;
    double m_step = 0;
    double m_phase = 0;
};

}  // namespace engine::synth
