// The SoundFont synthesizer: takes MIDI messages, renders stereo float audio.
//
// Contract used by the render driver; the synth folder owns the details. Rendering is
// sample-accurate and block-size independent: render(a + b) produces the same samples as
// render(a) followed by render(b). render() never allocates, locks or does I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sf2/soundfont.h"

namespace engine::synth {

// How voices read their samples between the stored frames.
enum class Interpolation {
    // Four-point Lagrange: cheap, but images and aliases of bright samples are heard.
    Cubic,
    // A windowed sinc band-limited to the output's rate: clean at every pitch.
    Sinc,
    // The windowed sinc where a voice reads its sample faster than the output, where the
    // four-point interpolation folds bright notes back into an inharmonic buzz; the four-point
    // one where it reads slower, which costs a fraction of the sinc's time. At the stored rate
    // both play the frames as stored.
    Auto,
};

struct SynthOptions {
    double sampleRateHz = 44100.0;
    int polyphony = 256;
    bool reverb = true;
    bool chorus = true;
    float gain = 1.0f;  // linear master gain on top of the built-in headroom
    // Threads that render voices; 0: one per processor core. The output is the same
    // whatever the number. One by default: sharing gives the same samples sooner for more
    // processor time, which pays only where the caller is waiting for them (a conversion),
    // not where an audio device sets the pace.
    int threads = 1;
    // How much of a zone's initialAttenuation is applied. Banks in circulation were voiced on
    // sound-card synthesizers that apply 40 % of it, so that is what makes their instruments
    // sit against each other as their authors heard them; 1 reads the value literally.
    float attenuationScale = kVoicedAttenuationScale;
    static constexpr float kVoicedAttenuationScale = 0.4f;
    // Band-limited wherever anything would fold back, at little more than the four-point
    // interpolation's cost; the sinc everywhere costs about twice the processor time on real
    // music (see the README).
    Interpolation interpolation = Interpolation::Auto;
};

class Synthesizer {
  public:
    // Voices update their envelopes and modulators every this many frames from the first.
    static constexpr std::size_t kControlPeriodFrames = 64;

    // `soundFonts` in priority order: the first bank that has a preset wins.
    Synthesizer(std::vector<std::shared_ptr<const sf2::SoundFont>> soundFonts,
                const SynthOptions& options);
    ~Synthesizer();
    Synthesizer(const Synthesizer&) = delete;
    Synthesizer& operator=(const Synthesizer&) = delete;

    // A channel voice or mode message: status byte (0x80..0xEF) and its data bytes.
    void shortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;
    // A system-exclusive message: the bytes after 0xF0, with or without the closing 0xF7.
    void sysEx(std::span<const std::uint8_t> data) noexcept;

    // Overwrites `frames` samples of each channel.
    void render(float* left, float* right, std::size_t frames) noexcept;

    // Rendering in two stages for offline conversion, so that the effects and output of one
    // block can run on another thread (see runBeside()) while the voices of the next render:
    // renderVoices() appends the voices of the next frames to one of two slots, and
    // renderEffects() turns all that a slot holds into output and empties it, the slots in the
    // order their voices were rendered. The output is render()'s, sample for sample.
    // prepareStages() sizes each slot (it allocates; call it before rendering).
    void prepareStages(std::size_t framesPerSlot);
    void renderVoices(int slot, std::size_t frames) noexcept;
    std::size_t renderEffects(int slot, float* left, float* right) noexcept;
    // Threads rendering voices, the caller's included.
    int threads() const noexcept;

    // Work to run beside rendering, such as the effects and writing of the block before the
    // one being rendered: a helper thread takes it when it has no voices to render, else the
    // caller runs it in waitBeside(). One at a time: waitBeside() returns once it has run.
    void runBeside(void (*job)(void*), void* context) noexcept;
    void waitBeside() noexcept;

    // True while a voice sounds or an effect tail is still above the silence threshold.
    bool isAudible() const noexcept;
    int activeVoiceCount() const noexcept;
    // Notes not started because more voices began in one control period than there are
    // slots for (the polyphony and the slots where stolen voices fade out).
    std::uint64_t droppedNotes() const noexcept;
    // True while `channel` (0..15) plays a rhythm kit.
    bool isRhythmChannel(int channel) const noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace engine::synth
