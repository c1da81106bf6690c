// The voice loop in isolation: 32 held notes of a looped sine with the low-pass filter, the
// envelopes and the LFOs running, effects off. Reports the time per voice-sample
// (interpolation, envelope, filter, pan and mix).
#include <benchmark/benchmark.h>

#include <vector>

#include "soundfont_builder.h"
#include "synth/synthesizer.h"

namespace {

using engine::sf2::Gen;

constexpr int kVoices = 32;
constexpr std::size_t kBlock = 4096;

void voiceLoop(benchmark::State& state, bool filter) {
    tests::SineFontOptions options;
    options.gens = {tests::gen(Gen::FreqVibLfo, 0), tests::gen(Gen::VibLfoToPitch, 10),
                    tests::gen(Gen::DecayModEnv, 2000), tests::gen(Gen::SustainModEnv, 500)};
    if (filter) {
        options.gens.push_back(tests::gen(Gen::InitialFilterFc, 9000));
        options.gens.push_back(tests::gen(Gen::InitialFilterQ, 60));
        options.gens.push_back(tests::gen(Gen::ModEnvToFilterFc, 1200));
    } else {
        // Replaces the default velocity-to-cutoff modulator so that the filter stays open.
        using namespace engine::sf2::source;
        options.mods = {{kVelocity | kNegative,
                         static_cast<std::uint16_t>(engine::sf2::index(Gen::InitialFilterFc)), 0, 0,
                         0}};
    }
    engine::synth::SynthOptions synthOptions;
    synthOptions.reverb = false;
    synthOptions.chorus = false;
    engine::synth::Synthesizer synth({tests::sineFont(options).load()}, synthOptions);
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

void VoiceLoopWithFilter(benchmark::State& state) {
    voiceLoop(state, true);
}
void VoiceLoopFilterOpen(benchmark::State& state) {
    voiceLoop(state, false);
}

BENCHMARK(VoiceLoopWithFilter);
BENCHMARK(VoiceLoopFilterOpen);

}  // namespace

BENCHMARK_MAIN();
