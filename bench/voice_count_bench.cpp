// How many voices real music keeps busy: every openttd-openmsx file rendered in process with
// Debian's General MIDI SoundFont (effects on, output discarded). Reports, per file, the mean
// and peak number of sounding voices over the render (sampled every 64 frames) and the
// real-time factor of the synthesizer alone, with one rendering thread and with one per core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/smf_reader.h"
#include "output/sink.h"
#include "render/render_driver.h"
#include "sf2/soundfont.h"
#include "synth/synthesizer.h"

namespace {

namespace fs = std::filesystem;

const fs::path kMusicDir = "/usr/share/games/openttd/baseset/openmsx";
const fs::path kGmBank = "/usr/share/sounds/sf2/sf_GMbank.sf2";

// Renders through the synthesizer in 64-frame steps, counting its voices at each.
class CountingTarget final : public engine::render::Target {
  public:
    explicit CountingTarget(engine::synth::Synthesizer& synth) : m_synth(synth) {}
    void shortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
        m_synth.shortMessage(status, data1, data2);
    }
    void sysEx(std::span<const std::uint8_t> data) override { m_synth.sysEx(data); }
    void render(float* left, float* right, std::size_t frames) override {
        for (std::size_t done = 0; done < frames;) {
            const std::size_t step = std::min<std::size_t>(64, frames - done);
            m_synth.render(left + done, right + done, step);
            const int voices = m_synth.activeVoiceCount();
            m_sum += static_cast<double>(voices);
            m_peak = std::max(m_peak, voices);
            ++m_steps;
            done += step;
        }
    }
    bool isAudible() const override { return m_synth.isAudible(); }

    double mean() const { return m_steps > 0 ? m_sum / static_cast<double>(m_steps) : 0.0; }
    int peak() const { return m_peak; }

  private:
    engine::synth::Synthesizer& m_synth;
    double m_sum = 0;
    int m_peak = 0;
    std::uint64_t m_steps = 0;
};

class NullSink final : public engine::output::Sink {
  public:
    double sampleRateHz() const noexcept override { return 44100.0; }
    void write(const float*, const float*, std::size_t frames) override { written += frames; }
    void finish() override {}
    std::string describe() const override { return "nothing"; }
    std::uint64_t written = 0;
};

void voiceCount(benchmark::State& state, const fs::path& file, int threads) {
    const auto bank = engine::sf2::SoundFont::open(kGmBank);
    const auto sequence = engine::midi::readSmf(file);
    double mean = 0, seconds = 0;
    int peak = 0;
    for (auto _ : state) {
        engine::synth::SynthOptions options;
        options.threads = threads;
        engine::synth::Synthesizer synth({bank}, options);
        CountingTarget target(synth);
        NullSink sink;
        const auto start = std::chrono::steady_clock::now();
        engine::render::renderSequence(sequence, target, sink);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        mean = target.mean();
        peak = target.peak();
        state.counters["music_s"] = static_cast<double>(sink.written) / 44100.0;
    }
    state.counters["mean_voices"] = mean;
    state.counters["peak_voices"] = peak;
    state.counters["realtime_x"] = state.counters["music_s"] / seconds;
}

const bool kRegistered = [] {
    std::error_code error;
    if (!fs::exists(kGmBank, error)) {
        return false;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kMusicDir, error)) {
        if (entry.path().extension() == ".mid") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (const int threads : {1, cores}) {
        for (const auto& file : files) {
            const std::string name =
                "voices/" + file.stem().string() + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(
                name.c_str(),
                [file, threads](benchmark::State& state) { voiceCount(state, file, threads); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
        if (cores == 1) {
            break;
        }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
