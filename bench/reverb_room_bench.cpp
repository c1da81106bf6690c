// The reverb as a room: the engine renders an 8-sample click with CC91 at 127 into float WAV at
// 44.1 kHz, with and without its reverb (chorus off in both), and the difference is measured:
// pre-delay, level, spectral peaks, L/R correlation (overall and in each octave), mono fold-down
// loss, octave-band decay times and echo density, each printed beside its target. --engine=PATH
// measures another build of the engine (the default is the one built beside this program).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "midi_writer.h"
#include "room_acoustics.h"
#include "wav_reader.h"

namespace {

namespace fs = std::filesystem;

std::string g_engine = ENGINE_EXE;
std::optional<testsupport::RoomFigures> g_figures;

bool runEngine(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = arguments;
    command.insert(command.begin(), g_engine);
    return testsupport::ChildProcess::run(std::move(command),
                                          {.output = testsupport::Stream::Inherit})
               .exitCode == 0;
}

// The click a quarter of a second in, on a control point of the synthesizer (441 ticks a
// quarter note at 120 bpm make a tick 50 frames at 44.1 kHz: tick 224 is frame 11 200, 175
// control periods of 64), then eight seconds for the tail.
testsupport::Bytes clickMidi() {
    testsupport::TrackBuilder track;
    track.controller(0, 0, 91, 127)
        .controller(0, 0, 93, 0)
        .noteOn(224, 0, 60, 127)
        .noteOff(50, 0, 60)
        .end(7056);
    return testsupport::smfFile(0, 441, {track});
}

void BM_ReverbOnAClick(benchmark::State& state) {
    const fs::path folder =
        fs::temp_directory_path() / ("orvalin-reverb-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    testsupport::clickFont().write(folder / "click.sf2");
    testsupport::writeText(folder / "timidity.cfg",
                           "soundfont " + (folder / "click.sf2").string() + "\n");
    testsupport::writeFile(folder / "click.mid", clickMidi());
    const auto render = [&](const char* output, bool reverb) {
        std::vector<std::string> arguments = {(folder / "click.mid").string(),
                                              "-c",
                                              (folder / "timidity.cfg").string(),
                                              "-o",
                                              (folder / output).string(),
                                              "--format",
                                              "float",
                                              "-s",
                                              "44100",
                                              "--no-chorus",
                                              "-q"};
        if (!reverb) {
            arguments.push_back("--no-reverb");
        }
        return runEngine(arguments);
    };
    for (auto _ : state) {
        if (!render("wet.wav", true) || !render("dry.wav", false)) {
            state.SkipWithError(("the engine failed: " + g_engine).c_str());
            break;
        }
        // No output, no click, no reverb, or too short a render: said, not thrown.
        try {
            const testsupport::WavData with = testsupport::readWav(folder / "wet.wav");
            const testsupport::WavData dry = testsupport::readWav(folder / "dry.wav");
            const std::size_t frames = std::min(with.frames(), dry.frames());
            std::vector<float> wetLeft(frames), wetRight(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                wetLeft[i] = with.left[i] - dry.left[i];
                wetRight[i] = with.right[i] - dry.right[i];
            }
            g_figures = testsupport::measureRoom(std::span(dry.left).first(frames),
                                                 std::span(dry.right).first(frames), wetLeft,
                                                 wetRight, dry.sampleRateHz);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    fs::remove_all(folder);
    if (g_figures) {
        state.counters["predelay_ms"] = g_figures->predelayMs;
        state.counters["wet_level_dB"] = g_figures->wetLevelDb;
        state.counters["peaks"] = g_figures->spectralPeaks;
        state.counters["lr_correlation"] = g_figures->correlation;
        state.counters["mono_loss_dB"] = g_figures->monoLossDb;
        state.counters["lowest_octave_correlation"] = g_figures->lowestOctaveCorrelation;
        state.counters["rt60_1k_s"] = g_figures->rt60At1kHzS;
        state.counters["rt60_4k_s"] = g_figures->rt60At4kHzS;
        state.counters["rt60_8k_s"] = g_figures->rt60At8kHzS;
        state.counters["density_full_ms"] = g_figures->echoDensityFullMs;
        state.counters["density_after_30ms"] = g_figures->echoDensityAfter30Ms;
    }
}
BENCHMARK(BM_ReverbOnAClick)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The previous reverb's wet level on this click, which the new one is to exceed by about 5 dB.
constexpr double kPreviousWetLevelDb = -19.3;

void printTargets(const testsupport::RoomFigures& f) {
    const auto row = [](const char* what, double value, const char* target, bool met) {
        std::printf("  %-34s %9.3f   %-30s %s\n", what, value, target, met ? "met" : "MISSED");
    };
    std::printf("\nReverb on an 8-sample click, CC91 127 (%s)\n", g_engine.c_str());
    row("pre-delay (ms)", f.predelayMs, "tens of ms", f.predelayMs >= 10 && f.predelayMs < 100);
    row("wet level over the dry click (dB)", f.wetLevelDb, "-14.3 +-1 (5 dB over -19.3)",
        std::abs(f.wetLevelDb - (kPreviousWetLevelDb + 5.0)) <= 1.0);
    row("spectral peaks 200 Hz-5 kHz", f.spectralPeaks, "at most 10", f.spectralPeaks <= 10);
    row("L/R correlation", f.correlation, "+0.2 to +0.8",
        f.correlation >= 0.2 && f.correlation <= 0.8);
    row("lost when folded to mono (dB)", f.monoLossDb, "at most 2.2", f.monoLossDb <= 2.2);
    row("L/R correlation, lowest octave", f.lowestOctaveCorrelation, "never in opposite phase: > 0",
        f.lowestOctaveCorrelation > 0.0);
    row("RT60, 1 kHz octave (s)", f.rt60At1kHzS, "0.8-2.0",
        f.rt60At1kHzS >= 0.8 && f.rt60At1kHzS <= 2.0);
    row("RT60, 4 kHz octave (s)", f.rt60At4kHzS, "under the 1 kHz figure",
        f.rt60At4kHzS < f.rt60At1kHzS);
    row("RT60, 8 kHz octave (s)", f.rt60At8kHzS, "under the 1 kHz figure",
        f.rt60At8kHzS < f.rt60At1kHzS);
    row("echo density full after (ms)", f.echoDensityFullMs, "within 30",
        f.echoDensityFullMs <= 30);
    row("echo density 30-300 ms", f.echoDensityAfter30Ms, "full: at least 0.95",
        f.echoDensityAfter30Ms >= 0.95);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--engine=", 9) == 0) {
            g_engine = argv[i] + 9;
        } else {
            std::fprintf(stderr, "unknown argument %s (--engine=PATH names the engine)\n", argv[i]);
            return 2;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_figures) {
        printTargets(*g_figures);
    }
    return 0;
}
