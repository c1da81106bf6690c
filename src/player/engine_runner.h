#pragma once
// The engine's control, without a window: starts the engine on a MIDI file, takes what it
// printed in its first half second, waits while an engine runs, ends the running engines, and
// finds the line in which a run reported its failure. A run that plays under control takes
// commands (pause, seek, tempo, key) and hands on the engine's reports as they come. Every wait
// goes through ui::delay, so the windows stay responsive and their handlers run nested inside it.
// The engines it starts carry the players' mark; the probe and the stop see only engines with that
// mark, so an engine the user runs from a terminal is neither waited for nor ended.

#include "platform/process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace player {

// One line the engine reports while it plays under control: "@length SECONDS", "@title TEXT",
// "@line", "@syllable SECONDS TEXT" (TEXT with its blanks), "@state playing|paused",
// "@position SECONDS", "@lyric TEXT", "@marker TEXT", "@end".
struct EngineReport {
    enum class Kind {
        Length,
        Title,
        Line,
        Syllable,
        Playing,
        Paused,
        Position,
        Lyric,
        Marker,
        End
    };
    Kind kind = Kind::End;
    double seconds = 0.0;
    QString text;
};

// The report in one line, or nothing for a line that is none (unknown word, a number that is
// not one): an engine newer than the player may say more.
std::optional<EngineReport> parseEngineReport(const QByteArray& line);

// How a controlled run plays: speed in percent of the file's tempo, transposition in semitones.
struct PlaySettings {
    int tempoPercent = 100;
    int transposeSemitones = 0;
};

// The engine's report that none of the SoundFonts of timidity.cfg could be loaded and it took the
// system's General MIDI SoundFont instead.
struct SoundFontFallback {
    // The names it did not find, as timidity.cfg gives them; empty when they were found but
    // could not be loaded.
    QStringList missing;
    // The SoundFont it plays with.
    QString playing;
};

// One start of the engine. Releasing it never ends the engine: what the engine prints from then
// on is read and discarded until it ends.
class EngineRun {
  public:
    explicit EngineRun(std::unique_ptr<platform::ChildProcess> child);
    ~EngineRun();
    EngineRun(EngineRun&&) noexcept;
    EngineRun& operator=(EngineRun&&) noexcept;

    // Waits half a second, then returns what the engine has printed by then, without waiting for
    // more. Empty for a run whose output is only drained.
    QByteArray captureFirstHalfSecond();

    // Once the engine has ended: the first line in which it reported a failure ("error: ..."),
    // on its standard output first, then on its standard error.
    std::optional<QString> errorLine();

    // Once the engine has ended: the file that it wrote, as its last report line names it
    // ("Wrote FILE (1:23.4)"); nothing when it wrote none (it failed or was ended).
    std::optional<QString> writtenFile();

    // From what the engine has printed so far: its fall back to the system's SoundFont, if it
    // made one.
    std::optional<SoundFontFallback> soundFontFallback();

    // Commands to a controlled run; nothing for one that is not, or has ended.
    void pause();
    void resume();
    void seek(double seconds);
    void setTempo(int percent);
    void setTranspose(int semitones);

    // True once a controlled run has said that its music ended, rather than being ended.
    bool ended() const;

  private:
    friend class EngineRunner;
    struct Reports;

    void send(const QByteArray& command);

    std::unique_ptr<platform::ChildProcess> m_child;
    std::shared_ptr<Reports> m_reports;
};

class EngineRunner {
  public:
    // Whether a run's first output is captured (Play, the menu conversion) or only drained.
    enum class Output { Capture, Drain };

    // The environment entry that marks an engine a player started.
    static QByteArray mark();

    // The engine beside the program, under its own image name.
    EngineRunner();

    // The engine's folder (ending in '/') and image name. Tests run a fake engine under a name
    // of their own.
    void setEngine(const QString& folder, const QString& imageName);
    QString imageName() const { return m_imageName; }

    // The readable command line of a run, as error messages show it: the folder unquoted, the
    // file quoted.
    QString commandLine(const QString& midiFile, const QString& option) const;
    // The same with several options; one holding a blank is quoted.
    QString commandLine(const QString& midiFile, const QStringList& options) const;

    // Starts the engine with the file and the option as two arguments, returning as soon as it
    // runs. Throws platform::EProcess naming the command line when it cannot start.
    EngineRun start(const QString& midiFile, const QString& option, Output output) const;
    // The same with several options after the file, each one argument.
    EngineRun start(const QString& midiFile, const QStringList& options, Output output) const;

    // Plays the file on the audio device under control: the play command with "--remote" and
    // the settings that differ from the file's own added, its first output captured. Each
    // report goes to onReport as it arrives, from the event loop, while the run lives; none
    // reaches the captured output or the error line.
    EngineRun startControlled(const QString& midiFile, const PlaySettings& settings,
                              std::function<void(const EngineReport&)> onReport) const;

    // True while an engine that a player started runs, whichever run started it.
    bool running() const;
    // Waits while an engine runs: tests at once, then every 100 ms.
    void waitWhileRunning() const;
    // Ends every running engine that a player started, without waiting for them to go.
    void stopAll() const;

  private:
    QString m_folder;
    QString m_imageName;
};

}  // namespace player
