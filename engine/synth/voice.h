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
#include "synth/fast_math.h"
#include "synth/kernels/filter.h"
#include "synth/kernels/interpolation.h"
#include "synth/kernels/sinc.h"
#include "synth/lfo.h"
#include "synth/lowpass.h"

namespace engine::synth {

// Samples per control period: envelopes, LFOs, pitch and filter change at this rate, anchored
// to absolute sample counts so that output never depends on the render block size.
inline constexpr int kControlPeriod = 64;
// The length of a voice's unrolled copy of a short loop (see Voice::m_unrolledPcm).
inline constexpr int kUnrolledFrames = 512;
// Taps the band-limited interpolation reads at once: a period's outputs at the widest band's
// top speed, or fewer outputs at a time beyond it.
inline constexpr int kSincTapCapacity = 2048;
// A voice evaluates at most this many modulators (the bank's ten defaults included).
inline constexpr std::size_t kMaxVoiceModulators = 128;
// Controller numbers for updateModulators(): 0..127 are CCs, 128 + n general source n.
inline constexpr int kAllSources = -1;
inline constexpr int kTuningOnly = -2;
// The controller number of a modulator source (0..255).
constexpr int modulatorSource(std::uint16_t source) noexcept {
    return sf2::source::isCc(source) ? sf2::source::index(source)
                                     : 128 + sf2::source::index(source);
}

struct VoiceStart {
    const sf2::SoundFont* font = nullptr;
    const sf2::Region* region = nullptr;
    const sf2::Preset* preset = nullptr;
    sf2::SampleView sample;
    int channel = 0;
    int key = 60;
    // The key the zones were chosen for, which sets the pitch: `key` unless the kit lays the
    // file's sounds out on other keys.
    int zoneKey = 60;
    int velocity = 100;
    std::uint64_t noteId = 0;
    // The right half of a valid stereo pair sounding with this left half: its zone and sample
    // set the pitch of both, so the two halves stay in step (SoundFont 2.04, section 7.10).
    const sf2::Region* pitchRegion = nullptr;
    sf2::SampleView pitchSample;
    const CutoffTable* cutoffs = nullptr;  // for the output rate
    // The band-limited interpolation's kernels, or none for the four-point interpolation; and
    // whether it also reads a sample slower than its stored rate (else the four-point one does).
    const kernels::SincTables* sinc = nullptr;
    bool sincWhenSlower = true;
    // Portamento: the note starts this many cents away and glides to its own pitch.
    double glideCents = 0;
    double glideSeconds = 0;
    // Fraction of the zones' initialAttenuation that is applied (see SynthOptions).
    float attenuationScale = 0.4f;
    // A releasing voice whose gain falls below this no longer sounds (below the output's
    // last bit after the mix's headroom).
    float silenceGain = 0;
};

class Voice {
  public:
    bool active() const noexcept { return m_phase != Phase::Off; }
    // Sets the voice up; the first control() follows before it renders.
    void start(const VoiceStart& start, const ChannelState& channel, double outputRateHz) noexcept;
    // Re-evaluates the modulators fed by `controller` (see modulatorSource()) after it changed;
    // kAllSources re-evaluates them all, kTuningOnly none (the channel's tuning changed).
    void updateModulators(const ChannelState& channel, int controller) noexcept;

    // Note-off: the envelopes release from the next control point.
    void release() noexcept {
        if (m_phase == Phase::Playing) {
            m_phase = Phase::ReleaseDue;
        }
    }
    // Ends the voice within a few milliseconds (exclusive class, all sound off, stealing).
    void quickRelease() noexcept;
    // True once quickRelease() was called: the voice is fading out and counts as gone.
    bool fading() const noexcept {
        return m_phase == Phase::Fading || m_phase == Phase::LastPeriodFading;
    }
    // Ends the voice at once.
    void stop() noexcept { m_phase = Phase::Off; }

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
    const sf2::Preset* preset = nullptr;  // exclusive classes act within one preset
    bool keyDown = true;                  // note-off not yet received
    bool sustained = false;               // note-off received while the sustain pedal was down
    bool sostenuto = false;               // held by the sostenuto pedal

  private:
    // Where the voice is in its life: a note-off or a quick release moves it on at once or at
    // the next control point, which also ends it once it has fallen silent.
    enum class Phase : std::uint8_t {
        Off,               // a free slot
        Playing,           // the key is down, or a pedal holds the note
        ReleaseDue,        // note-off: the envelopes release at the next control point
        Released,          // the envelopes are releasing
        Fading,            // quickly released: ends within milliseconds and counts as gone
        LastPeriod,        // silent: ramps to zero over this period, then ends
        LastPeriodFading,  // the same, counted as gone
    };

    double modulatorValue(const sf2::Modulator& mod, const ChannelState& channel) const noexcept;
    // Clamps the generators whose bit is set in `which` (bit n: generator n).
    void settleGenerators(const ChannelState& channel, std::uint64_t which) noexcept;
    void computeDerived(const ChannelState& channel) noexcept;
    template <bool k24>
    int interpolate(float* out, int frames) noexcept;
    float fetch(std::int64_t index, bool looping) const noexcept;
    // The band-limited interpolation: outputs up to the end of an unlooped sample, as
    // interpolate() makes them.
    int interpolateSinc(float* out, int frames) noexcept;
    // `count` taps from `first` as the voice hears its sample: through the loop where it loops,
    // the loop's end behind its start once it has wrapped, silence outside the sample.
    void fillTaps(std::int64_t first, int count, float* out) const noexcept;
    // A looping voice past its loop's end goes back by whole loops.
    void wrapIntoLoop() noexcept;
    // `frames` outputs of 16-bit `pcm` from `pos`, every tap known to lie before `end`.
    void interpolateRun(const std::uint8_t* pcm, std::int64_t end, std::uint64_t& pos, float* out,
                        int frames) const noexcept;
    void unrollLoop() noexcept;
    void endLoopOnRelease() noexcept;
    // Moves through the sample as render() would, without producing sound.
    void skip(int frames) noexcept;

    Phase m_phase = Phase::Off;

    // Sample and position (32.32 fixed point frames from pcm16).
    const std::uint8_t* m_pcm = nullptr;
    const std::uint8_t* m_lsb = nullptr;
    std::int64_t m_start = 0;
    std::int64_t m_end = 0;
    std::int64_t m_loopStart = 0;
    std::int64_t m_loopEnd = 0;
    int m_loopMode = 0;      // 0 (none), 1 (continuous), or 3 until the release, then 0
    bool m_wrapped = false;  // the loop has been crossed: taps before its start come from its end
    std::uint64_t m_pos = 0;
    std::uint64_t m_inc = 0;
    double m_sampleRatio = 1;  // sample rate over output rate
    double m_outputRateHz = 44100;
    float m_rawScale = 1.0f / 32768.0f;

    // Generators: the zone's values, each modulator's current contribution, their sums per
    // generator, and the result clamped to the generator's range.
    const sf2::Modulator* m_mods = nullptr;
    std::size_t m_modCount = 0;
    float m_base[sf2::kGenCount] = {};
    double m_modSum[sf2::kGenCount] = {};
    double m_modValue[kMaxVoiceModulators] = {};
    std::uint64_t m_sourceMask[4] = {};  // controllers that feed a modulator of this voice
    float m_gen[sf2::kGenCount] = {};
    int m_noteKey = 60;  // key for pitch and key-based modulators (may be fixed)
    int m_noteVelocity = 100;
    int m_rootKey = 60;
    int m_correctionCents = 0;
    bool m_soft = false;

    // Portamento still to go, falling linearly to zero over the glide.
    double m_glideCents = 0;
    double m_glideSamples = 0;
    double m_glideLeft = 0;

    // Derived from the generators.
    double m_pitchCents = 0;
    float m_attenuationGain = 1;
    float m_fcCents = 13500;
    float m_qCentibels = 0;
    float m_lastPan = 0;
    float m_gainLeft = 0.7f;
    float m_gainRight = 0.7f;
    float m_reverbSend = 0;
    float m_chorusSend = 0;

    Envelope m_volEnv;
    Envelope m_modEnv;
    Lfo m_modLfo;
    Lfo m_vibLfo;

    // The filter (direct form I): its state from period to period, and the coefficients and
    // weights settled at control points with the cutoff and resonance they were derived for.
    // A note starts it afresh: off, at rest, nothing derived.
    struct Filter {
        bool on = false;
        kernels::FilterState state{0, 0, 0, 0};
        float lastIn1 = 0, lastIn2 = 0;  // the last two unfiltered samples while it is off
        float fcCents = -1.0e6f;
        float qCentibels = -1;
        double q = 0.7071;
        double passBandGain = 1.0;
        LowpassCoefficients coef;
        kernels::FilterTable table;
        kernels::WideFilterTable wideTable;
    };
    // The amplitude over the current control period, from `start` by `step` a sample to `end`;
    // a note starts silent.
    struct AmpRamp {
        float start = 0;
        float step = 0;
        float end = 0;
    };
    // What a control point leaves for the next: the inputs of the conversions that are redone
    // only when they move, and the level that tells whether the voice sleeps. A note starts
    // with none.
    struct ControlMemory {
        double pitchCents = -1.0e9;  // that m_inc was derived from
        float fallen = -1.0f;        // the volume envelope's fall that fallenGain was derived from
        float fallenGain = 1.0f;
        float level = 1.0f;
        bool dormant = false;  // below the output's last bit for this period: skipped
    };

    const CutoffTable* m_cutoffs = nullptr;
    // The processor's vector paths, chosen when the voice starts.
    kernels::WindowLoop m_windows = nullptr;
    // The band-limited interpolation (when chosen): its loop and the band for the current step.
    const kernels::SincTables* m_sincTables = nullptr;
    bool m_sincWhenSlower = true;
    const kernels::SincBand* m_sincBand = nullptr;
    kernels::SincLoop m_sincLoop = nullptr;
    // The sixteen-output filter; where there is one, the eight-output filter runs too.
    kernels::WideFilterLoop m_wideFilter = nullptr;
    Filter m_filter;

    AmpRamp m_ramp;
    ControlMemory m_memory;
    float m_silenceGain = 0;
    float m_resonancePeak = 1;

    // A short loop of 16-bit data written out several times over, from the sample before its
    // start (as the voice hears it once it has wrapped): a voice inside it renders whole
    // periods from here with the vector loops instead of taking its few samples at each
    // crossing one by one. Last, so that the fields used every period stay together.
    bool m_unrolled = false;
    std::uint8_t m_unrolledPcm[2 * kUnrolledFrames];
};

}  // namespace engine::synth
