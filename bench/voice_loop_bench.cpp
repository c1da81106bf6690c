// The voice loop in isolation: 32 held notes of a looped sine with the low-pass filter, the
// envelopes and the LFOs running, effects off. Reports the time per voice-sample
// (interpolation, envelope, filter, pan and mix). The filter's cutoff rests once the modulation
// envelope reaches its sustain, or keeps moving (a modulation LFO on it), so that the filter's
// weights are derived again at every control point, as banks whose envelopes sweep the cutoff
// through a note's release make them.
#include <benchmark/benchmark.h>

#include <vector>

#include "soundfont_builder.h"
#include "synth/synthesizer.h"

namespace {

using engine::sf2::Gen;

constexpr int kVoices = 32;
constexpr std::size_t kBlock = 4096;

enum class Cutoff { Open, Resting, Moving };

void voiceLoop(benchmark::State& state, Cutoff cutoff, engine::synth::Interpolation interpolation) {
    testsupport::SineFontOptions options;
    options.gens = {testsupport::gen(Gen::FreqVibLfo, 0), testsupport::gen(Gen::VibLfoToPitch, 10),
                    testsupport::gen(Gen::DecayModEnv, 2000),
                    testsupport::gen(Gen::SustainModEnv, 500)};
    if (cutoff != Cutoff::Open) {
        options.gens.push_back(testsupport::gen(Gen::InitialFilterFc, 9000));
        options.gens.push_back(testsupport::gen(Gen::InitialFilterQ, 60));
        options.gens.push_back(testsupport::gen(Gen::ModEnvToFilterFc, 1200));
    }
    if (cutoff == Cutoff::Moving) {
        options.gens.push_back(testsupport::gen(Gen::FreqModLfo, 0));  // 8.18 Hz
        options.gens.push_back(testsupport::gen(Gen::ModLfoToFilterFc, 600));
    } else if (cutoff == Cutoff::Open) {
        // Replaces the default velocity-to-cutoff modulator so that the filter stays open.
        using namespace engine::sf2::source;
        options.mods = {{kVelocity | kNegative,
                         static_cast<std::uint16_t>(engine::sf2::index(Gen::InitialFilterFc)), 0, 0,
                         0}};
    }
    engine::synth::SynthOptions synthOptions;
    synthOptions.reverb = false;
    synthOptions.chorus = false;
    synthOptions.interpolation = interpolation;
    engine::synth::Synthesizer synth({testsupport::sineFont(options).load()}, synthOptions);
    for (int i = 0; i < kVoices; ++i) {
        synth.shortMessage(0x90, static_cast<std::uint8_t>(40 + i), 100);
    }
    std::vector<float> left(kBlock), right(kBlock);
    synth.render(left.data(), right.data(), kBlock);  // past the attack
    if (synth.activeVoiceCount() != kVoices) {
        state.SkipWithError("voices ended early");
        return;
    }
    for (auto _ : state) {
        synth.render(left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["voice_sample"] = benchmark::Counter(
        static_cast<double>(kBlock) * kVoices,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

using engine::synth::Interpolation;
BENCHMARK_CAPTURE(voiceLoop, WithFilter, Cutoff::Resting, Interpolation::Sinc);
BENCHMARK_CAPTURE(voiceLoop, WithMovingFilter, Cutoff::Moving, Interpolation::Sinc);
BENCHMARK_CAPTURE(voiceLoop, FilterOpen, Cutoff::Open, Interpolation::Sinc);
BENCHMARK_CAPTURE(voiceLoop, WithFilterCubic, Cutoff::Resting, Interpolation::Cubic);
BENCHMARK_CAPTURE(voiceLoop, FilterOpenCubic, Cutoff::Open, Interpolation::Cubic);
BENCHMARK_CAPTURE(voiceLoop, FilterOpenAuto, Cutoff::Open, Interpolation::Auto);

// A controller message against a full channel: 256 voices whose zone carries 60 modulators
// from other controllers. Only modulators fed by the changed controller are evaluated again,
// so the message costs little more than a look at each voice.
void ControllerMessage(benchmark::State& state) {
    testsupport::SineFontOptions options;
    for (std::uint16_t cc = 1; cc <= 60; ++cc) {
        if (cc == 6 || cc == 7) {
            continue;
        }
        options.mods.push_back(
            {static_cast<std::uint16_t>(engine::sf2::source::kCc | cc),
             static_cast<std::uint16_t>(engine::sf2::index(Gen::InitialFilterFc)), -10,
             engine::sf2::source::kNone, 0});
    }
    engine::synth::SynthOptions synthOptions;
    synthOptions.reverb = false;
    synthOptions.chorus = false;
    engine::synth::Synthesizer synth({testsupport::sineFont(options).load()}, synthOptions);
    for (int i = 0; i < 256; ++i) {
        synth.shortMessage(0x90, static_cast<std::uint8_t>(i % 128), 100);
    }
    std::uint8_t value = 0;
    for (auto _ : state) {
        synth.shortMessage(0xB0, 7, value);  // volume: one default modulator per voice
        value = static_cast<std::uint8_t>((value + 1) & 0x7F);
    }
}

// A storm of notes: 100 000 note-ons at one instant against a preset of 64 layered zones, and
// the second of music after it, at the polyphony given. The voices started in one control
// period are bounded by the slots, and a free slot is found without a look at every voice.
void NoteStorm(benchmark::State& state) {
    testsupport::SoundFontBuilder b;
    testsupport::SampleSpec sine;
    sine.frames = testsupport::sineFrames(100, 8900);
    sine.loopStart = 200;
    sine.loopEnd = 8800;
    const int sample = b.addSample(sine);
    testsupport::InstrumentSpec layers{"layers", {}};
    for (int zone = 0; zone < 64; ++zone) {
        layers.zones.push_back(
            {{testsupport::gen(Gen::SampleModes, 1), testsupport::gen(Gen::FineTune, zone)},
             {},
             sample});
    }
    b.addPreset({"layers", 0, 0, {{{}, {}, b.addInstrument(layers)}}});
    const auto bank = b.load();
    engine::synth::SynthOptions synthOptions;
    synthOptions.reverb = false;
    synthOptions.chorus = false;
    synthOptions.polyphony = static_cast<int>(state.range(0));
    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state) {
        engine::synth::Synthesizer synth({bank}, synthOptions);
        for (int n = 0; n < 100'000; ++n) {
            synth.shortMessage(static_cast<std::uint8_t>(0x90 | (n % 16 == 9 ? 0 : n % 16)),
                               static_cast<std::uint8_t>(20 + n % 80), 100);
        }
        for (std::size_t done = 0; done < 44100; done += kBlock) {
            synth.render(left.data(), right.data(), kBlock);
        }
        benchmark::DoNotOptimize(left.data());
    }
}

BENCHMARK(ControllerMessage);
BENCHMARK(NoteStorm)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
