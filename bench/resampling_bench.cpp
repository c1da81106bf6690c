// How cleanly voices resample, for each interpolation: a looped full-scale sine of 100 frames a
// period held at every key from two octaves under its root to three above (how far all energy
// more than 40 Hz from the fundamental lies under it, Blackman window, 32 768 points), and a
// sawtooth of 441 frames a period with harmonics 1 to 200 transposed up one, two and three
// octaves (how far all energy more than 8 Hz from the played pitch's harmonics lies under
// them). Float output at 44.1 kHz, effects off; each figure is printed beside its target, with
// the size of the band-limited interpolation's tables. The Blackman window's own leakage is a
// floor under both measures (exact tones measure 65 dB for the aliases and 98 to 115 dB for
// the sine), so each is also taken under a Kaiser window that leaks 130 dB under.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "resampling_quality.h"
#include "synth/kernels/sinc.h"

namespace {

using engine::synth::Interpolation;
using testsupport::Window;

struct Figures {
    double worstPurityDb[2] = {1e9, 1e9};  // under Blackman, under Kaiser
    int worstPurityKey[2] = {};
    double aliasingDb[2][3] = {};
};
std::map<std::string, Figures> g_figures;
constexpr Window kWindows[2] = {Window::Blackman, Window::Kaiser};
constexpr const char* kWindowNames[2] = {"Blackman", "Kaiser"};

constexpr double kSampleRateHz = 44100.0;

void resampling(benchmark::State& state, Interpolation interpolation, const char* name) {
    const auto sine = testsupport::loopedSineFont().load();
    const auto sawtooth = testsupport::sawtoothFont().load();
    Figures f;
    for (auto _ : state) {
        for (int key = 69 - 24; key <= 69 + 36; ++key) {
            const double hz = 441.0 * std::exp2((key - 69) / 12.0);
            const std::vector<float> note = testsupport::heldNote(sine, key, interpolation);
            for (int w = 0; w < 2; ++w) {
                const double db = testsupport::purityDb(note, hz, kSampleRateHz, kWindows[w]);
                if (db < f.worstPurityDb[w]) {
                    f.worstPurityDb[w] = db;
                    f.worstPurityKey[w] = key;
                }
            }
        }
        for (int octave = 1; octave <= 3; ++octave) {
            const std::vector<float> note =
                testsupport::heldNote(sawtooth, 69 + 12 * octave, interpolation);
            for (int w = 0; w < 2; ++w) {
                f.aliasingDb[w][octave - 1] = testsupport::aliasingDb(
                    note, 100.0 * std::exp2(octave), kSampleRateHz, kWindows[w]);
            }
        }
    }
    state.counters["worst_purity_dB"] = f.worstPurityDb[0];
    for (int octave = 1; octave <= 3; ++octave) {
        state.counters["aliasing_dB_up_" + std::to_string(octave)] = f.aliasingDb[0][octave - 1];
    }
    g_figures[name] = f;
}

void printTargets() {
    const auto row = [](const char* what, double value, const char* target, bool met) {
        std::printf("  %-44s %8.1f   %-18s %s\n", what, value, target, met ? "met" : "MISSED");
    };
    for (const auto& [name, f] : g_figures) {
        for (int w = 0; w < 2; ++w) {
            std::printf("\n%s interpolation, %s window\n", name.c_str(), kWindowNames[w]);
            const std::string purity =
                "sine, worst key (" + std::to_string(f.worstPurityKey[w]) + "), dB under";
            row(purity.c_str(), f.worstPurityDb[w], "at least 96", f.worstPurityDb[w] >= 96.0);
            for (int octave = 1; octave <= 3; ++octave) {
                const std::string what =
                    "sawtooth up " + std::to_string(octave) + " octave(s), aliases dB under";
                row(what.c_str(), f.aliasingDb[w][octave - 1], "at least 80",
                    f.aliasingDb[w][octave - 1] >= 80.0);
            }
        }
    }
    std::printf("\nBand-limited interpolation's tables: %.2f MB\n",
                static_cast<double>(engine::synth::kernels::SincTables::instance().bytes()) /
                    (1024.0 * 1024.0));
}

}  // namespace

BENCHMARK_CAPTURE(resampling, Cubic, Interpolation::Cubic, "cubic")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(resampling, Sinc, Interpolation::Sinc, "sinc")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(resampling, Auto, Interpolation::Auto, "auto (default)")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTargets();
    return 0;
}
