/*
 * Carries a text protocol between a front end and the render, one line a message. Inbound, a
 * detached thread gathers bytes from standard input into lines, parses each and pushes the
 * resulting commands to a queue shared with the render. Outbound, the static reporting functions
 * format their values and pass them to one writer on standard error. The two directions share no
 * state, so reports need no RemoteControl object.
 */
#include "cli/remote.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>

namespace engine::cli {

namespace {

// Longer lines are no command: they are skipped to their end without being kept.
constexpr std::size_t kMaxLineBytes = 256;

// Matches "WORD NUMBER" and returns the number. The length test comes first, so that
// line[word.size()] exists, and the blank after the word keeps "seekx 5" from matching "seek".
// Extra blanks around the number are dropped.
std::optional<double> numberAfter(std::string_view line, std::string_view word) {
    if (line.size() <= word.size() + 1 || line.substr(0, word.size()) != word ||
        line[word.size()] != ' ') {
        return std::nullopt;
    }
    std::string_view text = line.substr(word.size() + 1);
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    // from_chars takes no leading plus, so "transpose +3" needs it removed here.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The fixed format refuses exponents: "1e3" stops at the e and fails the end test. "inf" and
    // "nan" do parse and are caught by isfinite.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Reads standard input with read(2), not stdio: a thread blocked in stdio holds the stream's
// lock, which the process's exit would then wait for.
void readCommands(std::shared_ptr<render::CommandQueue> commands) {
    // Both outlive a single read, since a command may arrive in pieces: "pau" and then "se\n"
    // still make "pause".
    std::string line;
    bool skipping = false;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of input or a lasting error ends the thread. Text not yet closed by a newline is
        // dropped.
        if (got <= 0) {
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                if (!skipping) {
                    if (const auto command = parseRemoteCommand(line)) {
                        commands->push(*command);
                    }
                }
                line.clear();
                skipping = false;
            } else if (!skipping) {
                line.push_back(c);
                // Byte 257 switches to skipping, which bounds the memory a line can take; the next
                // newline switches back.
                if (line.size() > kMaxLineBytes) {
                    line.clear();
                    skipping = true;
                }
            }
        }
    }
}

// One write per line, so that a line is never split by another writer of standard error.
void say(std::string line) {
    for (char& c : line) {
        // A newline inside a title or lyric would otherwise start a line of its own. The cast
        // matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and turn
        // into blanks.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    line.push_back('\n');
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;  // a reader that went away loses the line
        }
        // A short write leaves the rest of the line for the next turn of the loop.
        done += static_cast<std::size_t>(wrote);
    }
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::max(value, 0.0));
    return text;
}

}  // namespace

std::optional<render::Command> parseRemoteCommand(std::string_view line) {
    // Lets lines ending in CR LF work; the reader splits at the LF only.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    using Kind = render::Command::Kind;
    if (line == "pause") {
        return render::Command{Kind::Pause, 0.0};
    }
    if (line == "resume") {
        return render::Command{Kind::Resume, 0.0};
    }
    if (const auto value = numberAfter(line, "seek")) {
        return render::Command{Kind::Seek, *value};
    }
    if (const auto value = numberAfter(line, "tempo")) {
        return render::Command{Kind::Tempo, *value};
    }
    if (const auto value = numberAfter(line, "transpose")) {
        // Whole semitones only.
        if (*value != std::trunc(*value)) {
            return std::nullopt;
        }
        return render::Command{Kind::Transpose, *value};
    }
    return std::nullopt;
}

RemoteControl::RemoteControl() : m_commands(std::make_shared<render::CommandQueue>()) {
    // The queue already exists, as members are initialised before the body runs. Create one object
    // only: a second would start a second reader, and the two would split the input between them.
    std::thread(readCommands, m_commands).detach();
}

void RemoteControl::sayLength(double value) {
    say("@length " + seconds(value));
}

void RemoteControl::sayTitle(const std::string& title) {
    say("@title " + title);
}

void RemoteControl::sayLines(const std::vector<midi::Syllable>& syllables) {
    for (const midi::Syllable& syllable : syllables) {
        // A syllable that starts no line continues the one before. One that starts a line at 1.5 s
        // gives "@line" and then "@syllable 1.500 " with its text.
        if (syllable.startsLine) {
            say("@line");
        }
        say("@syllable " + seconds(syllable.seconds) + ' ' + syllable.text);
    }
}

void RemoteControl::sayPosition(double value) {
    say("@position " + seconds(value));
}

void RemoteControl::sayState(bool paused) {
    say(paused ? "@state paused" : "@state playing");
}

void RemoteControl::sayText(const midi::TextEvent& text) {
    say((text.kind == midi::TextKind::Lyric ? "@lyric " : "@marker ") + text.text);
}

void RemoteControl::sayEnd() {
    say("@end");
}

}  // namespace engine::cli
