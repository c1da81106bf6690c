// Fuzz target for the MIDI reader, the render driver and the synthesizer together: any bytes
// that read as a Standard MIDI File are rendered against a small fixed bank for at most two
// seconds of audio. Every output sample must be finite and bounded.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "midi/smf_reader.h"
#include "output/sink.h"
#include "render/render_driver.h"
#include "soundfont_builder.h"
#include "synth/synthesizer.h"

namespace {

using engine::sf2::Gen;
using testsupport::gen;

constexpr double kSampleRateHz = 22050.0;
constexpr std::uint64_t kMaxFrames = 2 * 22050;
// Far above anything the bank can reach, far below what a runaway voice or effect reaches.
constexpr float kBound = 1e4f;

// Every melodic program plays a looped sine with a vibrato and a filter the modulation wheel
// opens, split at middle C onto a stereo pair; bank 128 program 0 is a short unlooped click.
std::shared_ptr<const engine::sf2::SoundFont> bank() {
    testsupport::SoundFontBuilder b;
    testsupport::SampleSpec sine;
    sine.frames = testsupport::sineFrames(50, 2000);
    sine.loopStart = 100;
    sine.loopEnd = 1900;
    const int looped = b.addSample(sine);
    testsupport::SampleSpec left = sine;
    left.type = engine::sf2::sample_type::kLeft;
    left.link = looped + 2;
    testsupport::SampleSpec right = sine;
    right.type = engine::sf2::sample_type::kRight;
    right.link = looped + 1;
    b.addSample(left);
    b.addSample(right);
    testsupport::SampleSpec click;
    click.frames = testsupport::sineFrames(20, 300);
    const int drum = b.addSample(click);
    const engine::sf2::Modulator wheelOpensFilter{
        engine::sf2::source::kCc | 1, static_cast<std::uint16_t>(Gen::InitialFilterFc), 2400, 0, 0};
    const int melodic = b.addInstrument(
        {"melodic",
         {{{gen(Gen::VibLfoToPitch, 20), gen(Gen::InitialFilterFc, 6000),
            gen(Gen::InitialFilterQ, 100), gen(Gen::ReleaseVolEnv, -2400)},
           {wheelOpensFilter},
           -1},
          {{testsupport::keyRange(0, 59), gen(Gen::SampleModes, 1)}, {}, looped},
          {{testsupport::keyRange(60, 127), gen(Gen::SampleModes, 1), gen(Gen::Pan, -500)},
           {},
           looped + 1},
          {{testsupport::keyRange(60, 127), gen(Gen::SampleModes, 1), gen(Gen::Pan, 500)},
           {},
           looped + 2}}});
    const int kit = b.addInstrument({"kit", {{{gen(Gen::ExclusiveClass, 1)}, {}, drum}}});
    for (int program = 0; program < 128; ++program) {
        b.addPreset({"melodic", 0, program, {{{}, {}, melodic}}});
    }
    b.addPreset({"kit", 128, 0, {{{}, {}, kit}}});
    return b.load();
}

class CheckingSink final : public engine::output::Sink {
  public:
    explicit CheckingSink(std::atomic<bool>& stop) : m_stop(stop) {}
    double sampleRateHz() const noexcept override { return kSampleRateHz; }
    void write(const float* left, const float* right, std::size_t frames) override {
        for (std::size_t i = 0; i < frames; ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i]) ||
                std::fabs(left[i]) > kBound || std::fabs(right[i]) > kBound) {
                __builtin_trap();
            }
        }
        m_frames += frames;
        if (m_frames >= kMaxFrames) {
            m_stop.store(true);
        }
    }
    void finish() override {}
    std::string describe() const override { return "checks"; }

  private:
    std::atomic<bool>& m_stop;
    std::uint64_t m_frames = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto font = bank();
    engine::midi::Sequence sequence;
    try {
        sequence = engine::midi::parseSmf({data, size}, "fuzz.mid");
    } catch (const engine::common::LoadError&) {
        return 0;
    }
    engine::synth::SynthOptions options;
    options.sampleRateHz = kSampleRateHz;
    options.polyphony = 64;
    // Every other input with a helper thread, so that the two-stage rendering (the effects and
    // the sink beside the voices) is exercised too, and every other pair of sizes through the
    // band-limited interpolation (everywhere, or where voices read fast); the same input always
    // takes the same path.
    options.threads = 1 + static_cast<int>(size % 2);
    constexpr engine::synth::Interpolation kPaths[] = {engine::synth::Interpolation::Sinc,
                                                       engine::synth::Interpolation::Cubic,
                                                       engine::synth::Interpolation::Auto};
    options.interpolation = kPaths[size / 2 % 3];
    engine::synth::Synthesizer synth({font}, options);
    engine::render::TargetFor<engine::synth::Synthesizer> target(synth);
    std::atomic<bool> stop{false};
    CheckingSink sink(stop);
    engine::render::RenderOptions renderOptions;
    renderOptions.stop = &stop;
    renderOptions.maxTailSeconds = 1.0;
    engine::render::renderSequence(sequence, target, sink, renderOptions);
    return 0;
}
