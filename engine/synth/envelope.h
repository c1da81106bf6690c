// The SoundFont 2.04 envelope (section 8.1.2, generators 25-40): delay, attack, hold, decay,
// sustain, release. Advanced in whole control periods by sample counts, so its state at any
// sample depends only on the note's timing, never on how rendering was split into blocks.
#pragma once

#include <algorithm>
#include <cmath>

namespace engine::synth {

struct EnvelopeTimes {
    float delaySamples = 0;
    float attackSamples = 0;
    float holdSamples = 0;
    float decaySamples = 1;    // time to fall the whole range (100 dB, or 100 %)
    float sustainLevel = 0;    // fraction of the whole range fallen at sustain
    float releaseSamples = 1;  // time to fall the whole range
};

class Envelope {
  public:
    enum class Stage { Delay, Attack, Hold, Decay, Sustain, Release, Done };

    void start(const EnvelopeTimes& times) noexcept {
        m_times = times;
        m_stage = Stage::Delay;
        m_elapsed = 0;
        m_attack = 0;
        m_fallen = 0;
    }

    // Enters release from wherever the envelope is; `fallenFromAttack` converts a level
    // reached during delay or attack into the envelope's fallen measure.
    template <typename FromAttack>
    void release(float releaseSamples, FromAttack fallenFromAttack) noexcept {
        if (m_stage == Stage::Release || m_stage == Stage::Done) {
            m_times.releaseSamples = std::min(m_times.releaseSamples, releaseSamples);
            return;
        }
        if (m_stage == Stage::Delay || m_stage == Stage::Attack) {
            m_fallen = fallenFromAttack(m_attack);
        }
        m_times.releaseSamples = releaseSamples;
        m_stage = Stage::Release;
    }

    // Moves the envelope `samples` forward, crossing as many stages as that takes.
    void advance(float samples, float doneAt) noexcept {
        while (samples > 0 && m_stage != Stage::Done) {
            switch (m_stage) {
                case Stage::Delay:
                    samples = spend(samples, m_times.delaySamples, Stage::Attack);
                    break;
                case Stage::Attack:
                    samples = spend(samples, m_times.attackSamples, Stage::Hold);
                    m_attack = m_stage == Stage::Attack
                                   ? m_elapsed / std::max(m_times.attackSamples, 1.0f)
                                   : 1.0f;
                    break;
                case Stage::Hold:
                    samples = spend(samples, m_times.holdSamples, Stage::Decay);
                    break;
                case Stage::Decay: {
                    const float rate = 1.0f / std::max(m_times.decaySamples, 1.0f);
                    const float needed = (m_times.sustainLevel - m_fallen) / rate;
                    if (samples >= needed) {
                        m_fallen = m_times.sustainLevel;
                        m_stage = Stage::Sustain;
                        samples -= std::max(needed, 0.0f);
                    } else {
                        m_fallen += samples * rate;
                        samples = 0;
                    }
                    break;
                }
                case Stage::Sustain:
                    samples = 0;
                    break;
                case Stage::Release:
                    m_fallen += samples / std::max(m_times.releaseSamples, 1.0f);
                    samples = 0;
                    break;
                case Stage::Done:
                    break;
            }
        }
        if (m_stage == Stage::Release && m_fallen >= doneAt) {
            m_stage = Stage::Done;
        }
    }

    Stage stage() const noexcept { return m_stage; }
    bool inAttackPart() const noexcept {
        return m_stage == Stage::Delay || m_stage == Stage::Attack;
    }
    float attackLevel() const noexcept { return m_stage == Stage::Delay ? 0.0f : m_attack; }
    // How far the envelope has fallen from its peak, as a fraction of the whole range.
    float fallen() const noexcept { return m_fallen; }

  private:
    float spend(float samples, float length, Stage next) noexcept {
        const float left = length - m_elapsed;
        if (samples < left) {
            m_elapsed += samples;
            return 0;
        }
        m_elapsed = 0;
        m_stage = next;
        if (next == Stage::Hold) {
            m_attack = 1.0f;
        }
        return samples - std::max(left, 0.0f);
    }

    EnvelopeTimes m_times;
    Stage m_stage = Stage::Done;
    float m_elapsed = 0;
    float m_attack = 0;
    float m_fallen = 0;
};

}  // namespace engine::synth
