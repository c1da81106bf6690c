// One sounding sample: interpolated playback with loops, both envelopes, both LFOs, the
// resonant low-pass filter, attenuation, pan and effect sends. Slow-changing state is updated
// once per control period (control()); render() is the hot loop and branches only on state
// that was settled at the control point.
#pragma once

#include <cstdint>
#include <span>

#include "sf2/soundfont.h"
#include "synth/channel.h"
#include "synth/envelope.h"
#include "synth/lfo.h"
#include "synth/lowpass.h"

namespace engine::synth {

// Samples per control period: envelopes, LFOs, pitch and filter change at this rate, anchored
// to absolute sample counts so that output never depends on the render block size.
inline constexpr int kControlPeriod = 64;

struct VoiceStart {
    const sf2::SoundFont* font = nullptr;
    const sf2::Region* region = nullptr;
    sf2::SampleView sample;
    int channel = 0;
    int key = 60;
    int velocity = 100;
    std::uint64_t noteId = 0;
    bool forcePan = false;  // the other half of a stereo pair, placed hard left or right
    float pan = 0;
    // A releasing voice whose gain falls below this no longer sounds (below the output's
    // last bit after the mix's headroom).
    float silenceGain = 0;
};

// Weights for filtering eight outputs at a time, derived from the coefficients when they change.
struct FilterTable {
    bool ready = false;  // false where the eight-output filter is not used
    float response[16];
    float fromX1[8], fromX2[8], fromY1[8], fromY2[8];
};

class Voice {
  public:
    bool active() const noexcept { return m_active; }
    // Sets the voice up; the first control() follows before it renders.
    void start(const VoiceStart& start, const ChannelState& channel, double outputRateHz) noexcept;
    // Re-evaluates modulators after a controller, pressure or pitch wheel change.
    void updateModulators(const ChannelState& channel) noexcept;

    void release() noexcept { m_releasePending = true; }
    // Ends the voice within a few milliseconds (exclusive class, all sound off).
    void quickRelease() noexcept;
    // Ends the voice at once.
    void stop() noexcept { m_active = false; }

    // Settles the next `samples` (at most kControlPeriod) at a control point.
    void control(int samples) noexcept;
    // Adds the `frames` after the control point to the period's buses at `offset`.
    void render(int offset, int frames, float* left, float* right, float* reverb,
                float* chorus) noexcept;

    // Loudness used to choose a voice to steal: the current amplitude, released voices halved.
    float loudness() const noexcept;

    int channel = 0;
    int key = 0;
    std::uint64_t noteId = 0;
    int exclusiveClass = 0;
    bool keyDown = true;     // note-off not yet received
    bool sustained = false;  // note-off received while the sustain pedal was down
    bool sostenuto = false;  // held by the sostenuto pedal

  private:
    void computeDerived(const ChannelState& channel) noexcept;
    template <bool k24>
    int interpolate(float* out, int frames) noexcept;
    float fetch(std::int64_t index, bool looping) const noexcept;

    bool m_active = false;
    bool m_ending = false;
    bool m_releasePending = false;
    bool m_released = false;

    // Sample and position (32.32 fixed point frames from pcm16).
    const std::uint8_t* m_pcm = nullptr;
    const std::uint8_t* m_lsb = nullptr;
    std::int64_t m_start = 0;
    std::int64_t m_end = 0;
    std::int64_t m_loopStart = 0;
    std::int64_t m_loopEnd = 0;
    int m_loopMode = 0;
    std::uint64_t m_pos = 0;
    std::uint64_t m_inc = 0;
    double m_sampleRatio = 1;  // sample rate over output rate
    double m_outputRateHz = 44100;
    float m_rawScale = 1.0f / 32768.0f;

    // Generators after modulation.
    const sf2::Modulator* m_mods = nullptr;
    std::size_t m_modCount = 0;
    const sf2::Region* m_region = nullptr;
    float m_gen[sf2::kGenCount] = {};
    int m_noteKey = 60;  // key for pitch and key-based modulators (may be fixed)
    int m_noteVelocity = 100;
    int m_rootKey = 60;
    int m_correctionCents = 0;
    bool m_forcePan = false;
    float m_forcedPan = 0;
    bool m_soft = false;

    // Derived from the generators.
    double m_pitchCents = 0;
    float m_attenuationGain = 1;
    float m_fcCents = 13500;
    float m_qCentibels = 0;
    float m_gainLeft = 0.7f;
    float m_gainRight = 0.7f;
    float m_reverbSend = 0;
    float m_chorusSend = 0;

    Envelope m_volEnv;
    Envelope m_modEnv;
    Lfo m_modLfo;
    Lfo m_vibLfo;

    // Filter: direct form I, coefficients settled at control points.
    bool m_filterOn = false;
    float m_lastFcCents = -1;
    float m_lastQ = -1;
    double m_q = 0.7071;
    LowpassCoefficients m_coef;
    FilterTable m_table;
    float m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;

    // Amplitude ramp over the current control period.
    float m_amp = 0;
    float m_ampStart = 0;
    float m_ampStep = 0;
    double m_lastPitchCents = -1.0e9;
    float m_lastFallen = -1.0f;  // the volume envelope's fall behind m_fallenGain
    float m_fallenGain = 1.0f;
    float m_silenceGain = 0;
};

}  // namespace engine::synth
