// Starting, capturing, waiting for and ending the engine.

#include "player/engine_runner.h"

#include "ui/delay.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace player {
namespace {

// The engine's report comes within its first few milliseconds; half a second leaves it room on a
// loaded machine.
constexpr qint32 kCaptureDelayMs = 500;
// Each poll is a whole scan of the process table, and the end of an engine is noticed up to about
// this much late.
constexpr qint32 kPollIntervalMs = 100;

QString playOption() {
    return QStringLiteral("-Od");
}

// The first line that begins with "error: ": the engine prints each error as a line of its own.
std::optional<QString> firstErrorLine(const QByteArray& text) {
    QByteArray lines = text;
    // CRLF is folded first, as the other order would turn each CRLF into two line ends. A lone
    // carriage return also ends a line, so an error printed after one still starts a line.
    lines.replace("\r\n", "\n").replace('\r', '\n');
    for (const QByteArray& line : lines.split('\n')) {
        if (line.startsWith("error: ")) {
            return QString::fromUtf8(line);
        }
    }
    return std::nullopt;
}

// The engine's report lines: each missing SoundFont by name, the fall back, then each SoundFont
// it loaded with its path and, in parentheses, its own name.
constexpr char kNotFound[] = "SoundFont not found: ";
// Matched as a prefix, so whatever the engine adds after these words does not matter.
constexpr char kFallingBack[] = "no SoundFont of timidity.cfg could be loaded; falling back";
constexpr char kLoaded[] = "SoundFont: ";
// The line of a conversion that has written its file: "Wrote FILE (1:23.4)".
constexpr char kWrote[] = "Wrote ";

std::optional<double> secondsIn(const QByteArray& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return std::max(value, 0.0);
}

}  // namespace

// Splits at the first blank: "@position 12.5" becomes the word "@position" and the rest "12.5". An
// unknown word or a malformed value gives nullopt, which startControlled skips.
std::optional<EngineReport> parseEngineReport(const QByteArray& line) {
    const qsizetype blank = line.indexOf(' ');
    const QByteArray word = line.left(blank < 0 ? line.size() : blank);
    const QByteArray rest = blank < 0 ? QByteArray() : line.mid(blank + 1);
    using Kind = EngineReport::Kind;
    if (word == "@length" || word == "@position") {
        const auto seconds = secondsIn(rest);
        if (!seconds) {
            return std::nullopt;
        }
        return EngineReport{word == "@length" ? Kind::Length : Kind::Position, *seconds, {}};
    }
    if (word == "@state" && (rest == "playing" || rest == "paused")) {
        return EngineReport{rest == "playing" ? Kind::Playing : Kind::Paused, 0.0, {}};
    }
    // Empty text is a valid report here: "@lyric" alone gives a Lyric with an empty string.
    if (word == "@title" || word == "@lyric" || word == "@marker") {
        const Kind kind = word == "@title"   ? Kind::Title
                          : word == "@lyric" ? Kind::Lyric
                                             : Kind::Marker;
        return EngineReport{kind, 0.0, QString::fromUtf8(rest)};
    }
    if (word == "@syllable") {
        // The text is all after the blank that ends the time, its own blanks included.
        const qsizetype end = rest.indexOf(' ');
        // For "@syllable 12.5  la" the rest is "12.5  la", end is 4 and the text is " la", its
        // leading blank kept. Without a blank end is -1, and with no time before it 0; both are
        // refused.
        const auto seconds = end > 0 ? secondsIn(rest.left(end)) : std::nullopt;
        if (!seconds || end + 1 >= rest.size()) {
            return std::nullopt;
        }
        return EngineReport{Kind::Syllable, *seconds, QString::fromUtf8(rest.mid(end + 1))};
    }
    if (line == "@line") {
        return EngineReport{Kind::Line, 0.0, {}};
    }
    if (line == "@end") {
        return EngineReport{Kind::End, 0.0, {}};
    }
    return std::nullopt;
}

// What the reading of a run's reports shares with the run, which may move.
struct EngineRun::Reports {
    bool ended = false;
};

EngineRun::EngineRun(std::unique_ptr<platform::ChildProcess> child)
    : m_child(std::move(child)), m_reports(std::make_shared<Reports>()) {}
EngineRun::~EngineRun() = default;
// The report handler refers to the shared Reports, not to the run's address, so it stays valid
// across a move. The moved-from run has no child left and must not be used.
EngineRun::EngineRun(EngineRun&&) noexcept = default;
EngineRun& EngineRun::operator=(EngineRun&&) noexcept = default;

// The wait comes first because capture() takes only what has already arrived. It works once per
// run, and only for one started with captured output; otherwise the result is empty.
QByteArray EngineRun::captureFirstHalfSecond() {
    ui::delay(kCaptureDelayMs);
    return m_child->capture();
}

std::optional<QString> EngineRun::errorLine() {
    // On a captured run the output part stays empty until captureFirstHalfSecond was called.
    // Reading the error pipe here can also deliver waiting reports, so onReport may run inside
    // this call.
    const platform::ChildProcess::Printed printed = m_child->printed();
    if (auto line = firstErrorLine(printed.output)) {
        return line;
    }
    return firstErrorLine(printed.errors);
}

std::optional<QString> EngineRun::writtenFile() {
    QByteArray text = m_child->printed().output;
    text.replace("\r\n", "\n").replace('\r', '\n');
    for (const QByteArray& line : text.split('\n')) {
        constexpr qsizetype start = sizeof kWrote - 1;
        // The last " (" is taken because the file name may hold one too: in "Wrote a (b).wav
        // (1:23.4)" start is 6 and end 15, giving "a (b).wav".
        const qsizetype end = line.lastIndexOf(" (");
        if (line.startsWith(kWrote) && end > start) {
            return QString::fromUtf8(line.mid(start, end - start));
        }
    }
    return std::nullopt;
}

// The line end finishes the command. The result is not passed on: a run made by start() has no
// command channel, so there its commands go nowhere.
void EngineRun::send(const QByteArray& command) {
    m_child->send(command + '\n');
}

void EngineRun::pause() {
    send(QByteArrayLiteral("pause"));
}

void EngineRun::resume() {
    send(QByteArrayLiteral("resume"));
}

void EngineRun::seek(double seconds) {
    // Fixed notation with three decimals, never an exponent: 12.3456 is sent as "seek 12.346", and
    // -2 as "seek 0.000".
    send(QByteArrayLiteral("seek ") + QByteArray::number(std::max(seconds, 0.0), 'f', 3));
}

void EngineRun::setTempo(int percent) {
    send(QByteArrayLiteral("tempo ") + QByteArray::number(percent));
}

void EngineRun::setTranspose(int semitones) {
    send(QByteArrayLiteral("transpose ") + QByteArray::number(semitones));
}

// Turns true only through an "@end" report, so it stays false for runs made by start(), whose
// reports are not read.
bool EngineRun::ended() const {
    return m_reports->ended;
}

// Start and search must use the same entry, or running() and stopAll() would miss the engines. It
// names no single run: every marked engine of the user counts.
QByteArray EngineRunner::mark() {
    return QByteArrayLiteral("ORVALIN_PLAYER_ENGINE=1");
}

// Missing names are returned only when the fall back line and, after it, a loaded SoundFont were
// seen; a SoundFont loaded before the fall back is passed over.
std::optional<SoundFontFallback> EngineRun::soundFontFallback() {
    QByteArray text = m_child->printed().output;
    text.replace("\r\n", "\n").replace('\r', '\n');
    SoundFontFallback fallback;
    bool fellBack = false;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(kNotFound)) {
            fallback.missing.append(QString::fromUtf8(line.mid(qstrlen(kNotFound))));
        } else if (line.startsWith(kFallingBack)) {
            fellBack = true;
        } else if (fellBack && line.startsWith(kLoaded)) {
            const QByteArray loaded = line.mid(qstrlen(kLoaded));
            // Searching for the quote as well keeps parentheses in the path: `/sf/a (b).sf2
            // ("Grand")` gives `/sf/a (b).sf2`.
            const qsizetype ownName = loaded.lastIndexOf(" (\"");
            fallback.playing = QString::fromUtf8(ownName < 0 ? loaded : loaded.left(ownName));
            return fallback;
        }
    }
    return std::nullopt;
}

EngineRunner::EngineRunner()
    : m_folder(QCoreApplication::applicationDirPath() + u'/'),
      m_imageName(QStringLiteral(ORVALIN_ENGINE_NAME)) {}

// The folder must end with a slash, as the two are simply joined. The image name must be the
// executable's real file name, since the search compares it with the resolved path.
void EngineRunner::setEngine(const QString& folder, const QString& imageName) {
    m_folder = folder;
    m_imageName = imageName;
}

QString EngineRunner::commandLine(const QString& midiFile, const QString& option) const {
    return commandLine(midiFile, QStringList{option});
}

// For messages only: the child gets its arguments as a list, so quotes inside a name are not
// escaped here.
QString EngineRunner::commandLine(const QString& midiFile, const QStringList& options) const {
    QString line = m_folder + m_imageName + QStringLiteral(" \"") + midiFile + u'"';
    for (const QString& option : options) {
        line += option.contains(u' ') ? QStringLiteral(" \"") + option + u'"' : u' ' + option;
    }
    return line;
}

EngineRun EngineRunner::start(const QString& midiFile, const QString& option, Output output) const {
    return start(midiFile, QStringList{option}, output);
}

EngineRun EngineRunner::start(const QString& midiFile, const QStringList& options,
                              Output output) const {
    return EngineRun(platform::ChildProcess::start(
        m_folder + m_imageName, QStringList{midiFile} + options,
        output == Output::Capture ? platform::ChildProcess::Output::Capture
                                  : platform::ChildProcess::Output::Drain,
        commandLine(midiFile, options), mark()));
}

EngineRun EngineRunner::startControlled(const QString& midiFile, const PlaySettings& settings,
                                        std::function<void(const EngineReport&)> onReport) const {
    QStringList options{playOption(), QStringLiteral("--remote")};
    if (settings.tempoPercent != 100) {
        options << QStringLiteral("--tempo=%1").arg(settings.tempoPercent);
    }
    if (settings.transposeSemitones != 0) {
        options << QStringLiteral("--transpose=%1").arg(settings.transposeSemitones);
    }
    EngineRun run(platform::ChildProcess::start(
        m_folder + m_imageName, QStringList{midiFile} + options,
        platform::ChildProcess::Output::Capture, commandLine(midiFile, options), mark(),
        platform::ChildProcess::Input::Commands));
    // Set before control returns to the event loop, so no early report is missed.
    run.m_child->routeErrorLines('@', [reports = std::weak_ptr<EngineRun::Reports>(run.m_reports),
                                       onReport = std::move(onReport)](const QByteArray& line) {
        const auto report = parseEngineReport(line);
        if (!report) {
            return;
        }
        // Set before onReport is called, so a handler of End already finds ended() true.
        if (const auto shared = reports.lock(); shared && report->kind == EngineReport::Kind::End) {
            shared->ended = true;
        }
        if (onReport) {
            onReport(*report);
        }
    });
    return run;
}

// Start returns only after the engine's exec, so a fresh engine is counted at once.
bool EngineRunner::running() const {
    return platform::processRunning(m_imageName, mark());
}

void EngineRunner::waitWhileRunning() const {
    while (running()) {
        ui::delay(kPollIntervalMs);
    }
}

// Returns before the engines are gone; waitWhileRunning() waits for that. A killed engine sends no
// further "@end".
void EngineRunner::stopAll() const {
    platform::killProcesses(m_imageName, mark());
}

}  // namespace player
