// The control channel end to end (--remote): the built engine plays a generated song on SDL's
// file-writing audio driver (paced like a device) while the test writes commands to its
// standard input and reads the reports from its standard error.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "midi_writer.h"
#include "soundfont_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::TrackBuilder;

struct Report {
    Clock::time_point at;
    std::string line;
};

// The engine with its three standard streams on pipes; standard error read line by line as it
// arrives, standard output kept whole.
class RemoteEngine {
  public:
    RemoteEngine(const std::vector<std::string>& arguments, const fs::path& folder,
                 const fs::path& rawAudio) {
        int in[2];
        int out[2];
        int err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
            throw std::runtime_error("pipe");
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
                ::close(fd);
            }
            if (::chdir(folder.c_str()) != 0) {
                ::_exit(126);
            }
            ::setenv("SDL_AUDIODRIVER", "disk", 1);
            ::setenv("SDL_DISKAUDIOFILE", rawAudio.c_str(), 1);
            std::string program = ENGINE_EXE;
            std::vector<std::string> copies = arguments;
            std::vector<char*> argv{program.data()};
            for (auto& argument : copies) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_in = in[1];
        m_reader = std::thread([this, outFd = out[0], errFd = err[0]] { read(outFd, errFd); });
    }
    ~RemoteEngine() {
        closeInput();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_reader.join();
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput() {
        if (m_in >= 0) {
            ::close(m_in);
            m_in = -1;
        }
    }

    // Waits up to `seconds` for a report line after the first `from` that satisfies `match`;
    // its index, or -1.
    int waitFor(const std::function<bool(const std::string&)>& match, std::size_t from = 0,
                double seconds = 10.0) {
        std::unique_lock lock(m_mutex);
        int found = -1;
        m_arrived.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            for (std::size_t i = from; i < m_reports.size(); ++i) {
                if (match(m_reports[i].line)) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return m_ended;
        });
        return found;
    }
    int waitForLine(const std::string& line, std::size_t from = 0) {
        return waitFor([&](const std::string& text) { return text == line; }, from);
    }

    std::vector<Report> reports() {
        const std::lock_guard lock(m_mutex);
        return m_reports;
    }

    // Waits for the end; the exit code, or 128 + a signal.
    int finish() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string output() {
        m_reader.join();
        m_reader = std::thread([] {});
        return m_output;
    }

  private:
    void read(int outFd, int errFd) {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        std::string partial;
        for (int open = 2; open > 0;) {
            if (::poll(fds, 2, -1) < 0) {
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) {
                    continue;
                }
                char buffer[4096];
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                    continue;
                }
                if (i == 0) {
                    m_output.append(buffer, static_cast<std::size_t>(got));
                    continue;
                }
                partial.append(buffer, static_cast<std::size_t>(got));
                const std::lock_guard lock(m_mutex);
                for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                    m_reports.push_back({Clock::now(), partial.substr(0, end)});
                    partial.erase(0, end + 1);
                }
                m_arrived.notify_all();
            }
        }
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        m_arrived.notify_all();
    }

    pid_t m_pid = -1;
    int m_in = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Report> m_reports;
    bool m_ended = false;
    std::string m_output;
};

double positionIn(const std::string& line) {
    return line.rfind("@position ", 0) == 0 ? std::stod(line.substr(10)) : -1.0;
}
bool isPosition(const std::string& line) {
    return line.rfind("@position ", 0) == 0;
}

class Remote : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("orvalin-remote-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        tests::sineFont().write(m_dir / "sine.sf2");
        testsupport::writeText(m_dir / "timidity.cfg", "soundfont sine.sf2\n");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

// Position reports advance at least ten times a second, hold while paused, jump on a seek
// made while paused, and go on from there; the audio written is as long as what was played.
TEST_F(Remote, PositionAdvancesHoldsWhilePausedAndJumpsOnSeek) {
    // A4 held for six seconds (120 beats per minute, 96 ticks a beat).
    TrackBuilder track;
    track.meta(0, 0x03, {'T', 'u', 'n', 'e'}).noteOn(0, 0, 69, 100).noteOff(1152, 0, 69).end();
    testsupport::writeFile(m_dir / "song.mid", testsupport::smfFile(0, 96, {track}));
    const fs::path raw = m_dir / "device.raw";
    RemoteEngine engine({"song.mid", "-Od", "--remote", "--no-reverb", "--no-chorus"}, m_dir, raw);

    const int length = engine.waitForLine("@length 6.000");
    ASSERT_GE(length, 0);
    const int title = engine.waitForLine("@title Tune");
    const int playing = engine.waitForLine("@state playing");
    const int first = engine.waitFor(isPosition);
    ASSERT_GE(first, 0);
    EXPECT_LT(length, first);
    EXPECT_LT(title, first);
    EXPECT_LT(playing, first);

    // One second of music, then a pause.
    const int late =
        engine.waitFor([](const std::string& line) { return positionIn(line) >= 1.0; });
    ASSERT_GE(late, 0);
    engine.send("pause");
    const int paused = engine.waitForLine("@state paused", static_cast<std::size_t>(late));
    ASSERT_GE(paused, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    engine.send("seek 4.5");
    const int seeked = engine.waitForLine("@position 4.500", static_cast<std::size_t>(paused));
    ASSERT_GE(seeked, 0);
    engine.send("resume");
    ASSERT_GE(engine.waitForLine("@state playing", static_cast<std::size_t>(seeked)), 0);
    ASSERT_GE(engine.waitForLine("@end", static_cast<std::size_t>(seeked)), 0);
    EXPECT_EQ(engine.finish(), 0);
    EXPECT_EQ(engine.output().find('@'), std::string::npos);

    const auto reports = engine.reports();
    // While playing: at least ten a second, never going back.
    std::vector<Report> before(reports.begin() + first, reports.begin() + late + 1);
    const double playedSeconds =
        std::chrono::duration<double>(before.back().at - before.front().at).count();
    EXPECT_GE(static_cast<double>(before.size() - 1), 10.0 * playedSeconds * 0.95);
    for (std::size_t i = 1; i < before.size(); ++i) {
        EXPECT_GE(positionIn(before[i].line), positionIn(before[i - 1].line));
    }
    // While paused: the same position, said once.
    double pausedAt = -1.0;
    int pausedReports = 0;
    for (int i = late + 1; i < seeked; ++i) {
        if (isPosition(reports[static_cast<std::size_t>(i)].line)) {
            const double position = positionIn(reports[static_cast<std::size_t>(i)].line);
            if (pausedAt >= 0.0 && i > paused) {
                EXPECT_EQ(position, pausedAt);
            }
            pausedAt = position;
            pausedReports += i > paused ? 1 : 0;
        }
    }
    EXPECT_LE(pausedReports, 1);
    EXPECT_GE(pausedAt, 1.0);
    EXPECT_LT(pausedAt, 2.0);
    // After the seek: from 4.5 on to the length.
    double last = 4.5;
    for (std::size_t i = static_cast<std::size_t>(seeked); i < reports.size(); ++i) {
        if (isPosition(reports[i].line)) {
            EXPECT_GE(positionIn(reports[i].line), last);
            last = positionIn(reports[i].line);
        }
    }
    EXPECT_DOUBLE_EQ(last, 6.0);
    EXPECT_EQ(reports.back().line, "@end");
    // The device got what was played, up to the pause and the last 1.5 s (and silence while
    // paused, and the tail), not the three seconds skipped.
    const double deviceSeconds =
        static_cast<double>(fs::file_size(raw)) / (44100.0 * 2 * sizeof(float));
    EXPECT_GT(deviceSeconds, pausedAt + 1.5);
    EXPECT_LT(deviceSeconds, 4.5);
}

// Lyrics as they are sung; malformed commands and the end of standard input change nothing.
TEST_F(Remote, LyricsAndMarkersArriveAndClosedInputLetsItPlay) {
    TrackBuilder track;
    track.noteOn(0, 0, 60, 100)
        .meta(48, 0x06, {'V', 'e', 'r', 's', 'e'})
        .meta(48, 0x05, {'H', 'e', 'l', 0x07, 'l', 'o'})
        .noteOff(96, 0, 60)
        .end();
    testsupport::writeFile(m_dir / "song.mid", testsupport::smfFile(0, 96, {track}));
    RemoteEngine engine({"song.mid", "-Od", "--remote"}, m_dir, m_dir / "device.raw");
    engine.send("seek");
    engine.send("tempo fast");
    engine.send("jump 3");
    engine.closeInput();
    ASSERT_GE(engine.waitForLine("@end"), 0);
    EXPECT_EQ(engine.finish(), 0);
    std::vector<std::string> texts;
    for (const auto& report : engine.reports()) {
        if (report.line.rfind("@lyric", 0) == 0 || report.line.rfind("@marker", 0) == 0) {
            texts.push_back(report.line);
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"@marker Verse", "@lyric Hel lo"}));
}

// Texts as a file holds them: each a delta time (96 ticks a beat at 120 beats per minute, so
// 48 ticks are 0.25 s) and its bytes.
struct TimedText {
    std::uint32_t delta;
    int type;
    std::string bytes;
};

struct LinesCase {
    const char* name;
    const char* wordsTrackName;
    std::vector<TimedText> texts;
    std::vector<std::string> expected;
};

// The words in lines come before the music, each syllable with its time and its own blanks,
// from the karaoke marks, from CR or LF, or parted at pauses; any byte of a text stays inside
// its syllable.
TEST_F(Remote, WordsComeInLinesBeforeTheMusic) {
    const std::vector<LinesCase> cases = {
        {"karaoke text events in a track of any name",
         "Melody 2",
         {{0, 0x01, "@KMIDI KARAOKE FILE"},
          {0, 0x01, "@TTwinkle"},
          {48, 0x01, "\\Twin"},
          {48, 0x01, "kle "},
          {48, 0x01, "star"},
          {48, 0x01, "/"},
          {0, 0x01, " how"},
          {48, 0x01, " I"},
          {48, 0x01, "/Won"},
          {48, 0x01, "der"}},
         {"@line", "@syllable 0.250 Twin", "@syllable 0.500 kle ", "@syllable 0.750 star", "@line",
          "@syllable 1.000  how", "@syllable 1.250  I", "@line", "@syllable 1.500 Won",
          "@syllable 1.750 der"}},
        {"lyric events ending lines with CR or LF; other texts aside",
         "",
         {{0, 0x01, "/not sung"},
          {48, 0x05, "Hap"},
          {48, 0x05, "py "},
          {48, 0x05, "day\r"},
          {48, 0x05, "\nTo "},
          {48, 0x05, "you"},
          {0, 0x05, "\r\n"},
          {48, 0x05, "/Dear"}},
         {"@line", "@syllable 0.250 Hap", "@syllable 0.500 py ", "@syllable 0.750 day", "@line",
          "@syllable 1.000 To ", "@syllable 1.250 you", "@line", "@syllable 1.500 Dear"}},
        {"lyric events without marks or blanks: a word each, lines at pauses",
         "",
         {{48, 0x05, "Row"}, {48, 0x05, "your"}, {384, 0x05, "boat"}, {48, 0x05, "gently"}},
         {"@line", "@syllable 0.250 Row ", "@syllable 0.500 your ", "@line",
          "@syllable 2.500 boat ", "@syllable 2.750 gently"}},
        {"hostile bytes",
         "",
         {{48, 0x05,
           "a\x07"
           "b\x1b[2J"},
          {48, 0x05, "caf\xe9\n@end "},
          {48, 0x05, "@line"},
          {48, 0x05, std::string("x\0y", 3)},
          {48, 0x05, "\xff\xfe"}},
         {"@line", "@syllable 0.250 a b [2J", "@syllable 0.500 caf\xc3\xa9 @end ",
          "@syllable 0.750 @line", "@syllable 1.000 x y", "@syllable 1.250 \xc3\xbf\xc3\xbe"}},
    };
    for (const LinesCase& test : cases) {
        SCOPED_TRACE(test.name);
        TrackBuilder music;
        music.noteOn(0, 0, 60, 100).noteOff(960, 0, 60).end();
        TrackBuilder words;
        if (*test.wordsTrackName != '\0') {
            const std::string name = test.wordsTrackName;
            words.meta(0, 0x03, testsupport::Bytes(name.begin(), name.end()));
        }
        for (const TimedText& text : test.texts) {
            words.meta(text.delta, text.type,
                       testsupport::Bytes(text.bytes.begin(), text.bytes.end()));
        }
        words.end();
        testsupport::writeFile(m_dir / "song.mid", testsupport::smfFile(1, 96, {music, words}));
        RemoteEngine engine({"song.mid", "-Od", "--remote"}, m_dir, m_dir / "device.raw");
        ASSERT_GE(engine.waitForLine("@state playing"), 0);
        std::vector<std::string> lines;
        for (const auto& report : engine.reports()) {
            if (report.line == "@state playing") {
                break;
            }
            if (report.line.rfind("@line", 0) == 0 || report.line.rfind("@syllable", 0) == 0) {
                lines.push_back(report.line);
            }
        }
        EXPECT_EQ(lines, test.expected);
    }
}

}  // namespace
