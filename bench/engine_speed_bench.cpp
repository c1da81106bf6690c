// The engine as the player runs it, one process per file: the real-time factor over Debian's
// openttd-openmsx music with Debian's General MIDI SoundFont, and, with a 150 MB SoundFont built
// in the set-up, the time to the first printed line, the time to the render's start and the
// peak memory of the process. Beside it, the same music as one batch run.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "midi_writer.h"
#include "soundfont_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kMusicDir = "/usr/share/games/openttd/baseset/openmsx";
const fs::path kGmBank = "/usr/share/sounds/sf2/sf_GMbank.sf2";

struct Run {
    double firstLineSeconds = -1.0;  // from the start to the first line on stdout
    double markerSeconds = -1.0;     // from the start to the line holding `marker`
    double totalSeconds = 0.0;
    double cpuSeconds = 0.0;  // user and system time of the engine, all its threads
    long peakKilobytes = 0;
    int exitCode = -1;
};

// Starts `command` in `folder`, timing what it prints; waits for its end.
Run runProgram(std::vector<std::string> command, const fs::path& folder,
               const std::string& marker) {
    Run run;
    const auto start = Clock::now();
    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    testsupport::ChildProcess child(std::move(command), {.folder = folder});
    if (child.waitForOutput("\n")) {
        run.firstLineSeconds = since();
    }
    if (!marker.empty() && child.waitForOutput(marker)) {
        run.markerSeconds = since();
    }
    const auto outcome = child.finish();
    run.totalSeconds = since();
    run.peakKilobytes = outcome.peakKilobytes;
    run.cpuSeconds = outcome.cpuSeconds;
    run.exitCode = outcome.exitCode;
    return run;
}

Run runEngine(const fs::path& folder, const std::vector<std::string>& arguments,
              const std::string& marker) {
    return runProgram(testsupport::engineCommand(arguments), folder, marker);
}

double wavSeconds(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return 0.0;
    }
    sf_close(file);
    return static_cast<double>(info.frames) / info.samplerate;
}

fs::path scratchFolder(const std::string& name) {
    const fs::path folder =
        fs::temp_directory_path() / ("orvalin-bench-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void writeConfig(const fs::path& folder, const fs::path& soundFont) {
    testsupport::writeText(folder / "timidity.cfg",
                           "dir .\r\ndir .\r\n\r\nsoundfont " + soundFont.string() + "\r\n\r\n");
}

// Seconds of audio per second of wall time, start-up included, reverb and chorus on, one
// process per file. Arg: threads sharing each file (-j), 0 for the default (one per core).
void BM_RealTimeFactorOpenMsx(benchmark::State& state) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kMusicDir, error)) {
        if (entry.path().extension() == ".mid") {
            files.push_back(entry.path());
        }
    }
    if (files.empty() || !fs::exists(kGmBank)) {
        state.SkipWithError("needs openttd-openmsx and csound-soundfont");
        return;
    }
    const fs::path folder = scratchFolder("rtf");
    writeConfig(folder, kGmBank);
    double audioSeconds = 0.0;
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    long peakKilobytes = 0;
    for (auto _ : state) {
        for (const auto& file : files) {
            std::vector<std::string> arguments = {file.string(), "-o", "out.wav", "-q"};
            if (state.range(0) > 0) {
                arguments.push_back("-j" + std::to_string(state.range(0)));
            }
            const Run run = runEngine(folder, arguments, "");
            if (run.exitCode != 0) {
                state.SkipWithError(("engine failed on " + file.string()).c_str());
                return;
            }
            wallSeconds += run.totalSeconds;
            cpuSeconds += run.cpuSeconds;
            audioSeconds += wavSeconds(folder / "out.wav");
            peakKilobytes = std::max(peakKilobytes, run.peakKilobytes);
        }
    }
    fs::remove_all(folder);
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["audio_s"] = audioSeconds / static_cast<double>(state.iterations());
    state.counters["realtime_factor"] = audioSeconds / wallSeconds;
    // Audio per second of processor time: the cost of the work, whatever else the machine runs.
    state.counters["audio_per_cpu_s"] = audioSeconds / cpuSeconds;
    state.counters["peak_MB"] = static_cast<double>(peakKilobytes) / 1024.0;
}
BENCHMARK(BM_RealTimeFactorOpenMsx)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The same music converted by one process: all files on the command line, converted beside
// links to them in a scratch folder. Arg: files at a time (-j), 0 for the default (one per core).
void BM_BatchOpenMsx(benchmark::State& state) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kMusicDir, error)) {
        if (entry.path().extension() == ".mid") {
            files.push_back(entry.path());
        }
    }
    if (files.empty() || !fs::exists(kGmBank)) {
        state.SkipWithError("needs openttd-openmsx and csound-soundfont");
        return;
    }
    const fs::path folder = scratchFolder("batch");
    writeConfig(folder, kGmBank);
    std::vector<std::string> arguments = {"-Ow", "-q"};
    if (state.range(0) > 0) {
        arguments.push_back("-j" + std::to_string(state.range(0)));
    }
    for (const auto& file : files) {
        fs::create_symlink(file, folder / file.filename());
        arguments.push_back(file.filename().string());
    }
    double audioSeconds = 0.0;
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    long peakKilobytes = 0;
    for (auto _ : state) {
        const Run run = runEngine(folder, arguments, "");
        if (run.exitCode != 0) {
            state.SkipWithError("the batch failed");
            return;
        }
        wallSeconds += run.totalSeconds;
        cpuSeconds += run.cpuSeconds;
        peakKilobytes = std::max(peakKilobytes, run.peakKilobytes);
        for (const auto& file : files) {
            fs::path wav = folder / file.filename();
            wav.replace_extension(".wav");
            audioSeconds += wavSeconds(wav);
        }
    }
    fs::remove_all(folder);
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["audio_s"] = audioSeconds / static_cast<double>(state.iterations());
    state.counters["realtime_factor"] = audioSeconds / wallSeconds;
    // Audio per second of processor time: the cost of the work, whatever else the machine runs.
    state.counters["audio_per_cpu_s"] = audioSeconds / cpuSeconds;
    state.counters["peak_MB"] = static_cast<double>(peakKilobytes) / 1024.0;
}
BENCHMARK(BM_BatchOpenMsx)
    ->ArgName("jobs")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A 150 MB bank: one preset whose sample is 75 million 16-bit frames of sine.
void BM_StartupWithLargeSoundFont(benchmark::State& state) {
    const fs::path folder = scratchFolder("startup");
    {
        testsupport::SoundFontBuilder builder;
        testsupport::SampleSpec sample;
        sample.frames = testsupport::sineFrames(100.0, 75'000'000, 0.5);
        sample.loopStart = 200;
        sample.loopEnd = 74'999'800;
        const int index = builder.addSample(std::move(sample));
        testsupport::ZoneSpec zone;
        zone.link = index;
        zone.gens.push_back(testsupport::gen(engine::sf2::Gen::SampleModes, 1));
        const int instrument = builder.addInstrument({"big", {zone}});
        builder.addPreset({"big", 0, 0, {{{}, {}, instrument}}});
        builder.write(folder / "big.sf2");
    }
    writeConfig(folder, folder / "big.sf2");
    testsupport::TrackBuilder track;
    for (int key = 48; key < 72; ++key) {
        track.noteOn(0, 0, key, 100).noteOff(24, 0, key);
    }
    track.end();
    testsupport::writeFile(folder / "song.mid", testsupport::smfFile(0, 96, {track}));

    double firstLine = 0.0;
    double renderStart = 0.0;
    long peakKilobytes = 0;
    for (auto _ : state) {
        const Run run = runEngine(folder, {"song.mid", "-Ow"}, "Output:");
        if (run.exitCode != 0) {
            state.SkipWithError("engine failed");
            break;
        }
        firstLine += run.firstLineSeconds;
        renderStart += run.markerSeconds;
        peakKilobytes = std::max(peakKilobytes, run.peakKilobytes);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["bank_MB"] =
        static_cast<double>(fs::file_size(folder / "big.sf2")) / (1024.0 * 1024.0);
    state.counters["first_line_ms"] = 1000.0 * firstLine / runs;
    state.counters["render_start_ms"] = 1000.0 * renderStart / runs;
    state.counters["peak_MB"] = static_cast<double>(peakKilobytes) / 1024.0;
    fs::remove_all(folder);
}
BENCHMARK(BM_StartupWithLargeSoundFont)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// For comparison: starting a process that prints one line and exits (the machine's floor).
void BM_StartupFloorEcho(benchmark::State& state) {
    double firstLine = 0.0;
    for (auto _ : state) {
        const Run run = runProgram({"/bin/echo", "line"}, {}, "");
        firstLine += run.firstLineSeconds;
    }
    state.counters["first_line_ms"] = 1000.0 * firstLine / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartupFloorEcho)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
