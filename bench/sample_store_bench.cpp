// A bank's cost before and while the music plays: opening Debian's General MIDI banks (what
// every engine process pays before its first note), and reading every sample they hold (SF3
// samples are Ogg Vorbis streams decoded on first use, their decoder setups shared).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "sf2/soundfont.h"

namespace {

const char* const kSf2 = "/usr/share/sounds/sf2/sf_GMbank.sf2";
const char* const kSf3 = "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3";

void OpenBank(benchmark::State& state, const char* path) {
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("bank not installed");
        return;
    }
    for (auto _ : state) {
        const auto font = engine::sf2::SoundFont::open(path);
        benchmark::DoNotOptimize(font->presets().size());
    }
}

void ReadEverySample(benchmark::State& state, const char* path) {
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("bank not installed");
        return;
    }
    std::uint64_t frames = 0;
    for (auto _ : state) {
        const auto font = engine::sf2::SoundFont::open(path);
        frames = 0;
        for (std::uint32_t i = 0; i < font->samples().size(); ++i) {
            frames += font->sample(i).frames;
        }
        benchmark::DoNotOptimize(frames);
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["frames_per_second"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(OpenBank, csound_sf2, kSf2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenBank, fluidr3mono_sf3, kSf3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadEverySample, csound_sf2, kSf2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadEverySample, fluidr3mono_sf3, kSf3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
