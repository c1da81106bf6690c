#pragma once
// The player window: the current MIDI file, Play, Stop, Pause, Repeat, Auto Play, the files of
// the current folder, tempo and key, the conversions, the console and the SoundFont menu. It
// drives the engine through an EngineRunner and shows what the runner reports (position, state,
// lyrics); running engines are those the platform's probe finds under the engine's image name
// among the current user's live processes, carrying the mark a player gives its engines.

#include "player/engine_runner.h"

#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

namespace about {
class AboutWindow;
}
namespace soundfonts {
class SoundFontListWindow;
}

namespace player {

namespace Ui {
class PlayerWindow;
}

enum class PlaybackStatus { Stopped, Playing, Paused };

class PlayerWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit PlayerWindow(QWidget* parent = nullptr);
    ~PlayerWindow() override;
    PlayerWindow(const PlayerWindow&) = delete;
    PlayerWindow& operator=(const PlayerWindow&) = delete;

    // The engine's folder (ending in '/') and image name; by default the program's own folder
    // and timidity.exe. Tests run a fake engine under a name of their own.
    void setEngine(const QString& folder, const QString& imageName);

    // The windows that "Advanced..." and "About" show; the caller keeps ownership.
    void setOtherWindows(soundfonts::SoundFontListWindow* soundFontList, about::AboutWindow* about);

    // The file that Play and the conversions work on.
    QString midiFileName() const { return m_midiFileName; }
    // The user's settings: Auto Play mirrors its check mark; the Repeat mark is also the flag
    // that keeps Play's loop going, which Stop clears while the setting stays.
    bool autoPlay() const { return m_autoPlay; }
    bool repeatMode() const { return m_repeatMode; }

    // True while a process of ours runs the engine image.
    bool engineRunning() const;

    // Opens the files as a drop does, then plays the first as the Play command does, whatever
    // Auto Play says: the files the program was started with.
    void openAndPlay(const QStringList& fileNames);

    // What plays, for the desktop's media controls as for the window itself. The status is
    // Playing or Paused from Play's start until its last repetition ends; the position is in
    // the music's own seconds, the length 0 until the engine has told it; the title is the
    // file's own title, else its name.
    PlaybackStatus playbackStatus() const { return m_status; }
    double positionSeconds() const { return m_positionSeconds; }
    double lengthSeconds() const { return m_lengthSeconds; }
    QString title() const;
    QString currentFile() const { return m_midiFileName; }
    // Whether Next (step 1) or Previous (step -1) has a file to go to.
    bool hasNeighbour(int step) const;

  public slots:
    // The commands as the window's controls give them; play() also resumes a paused file. Each
    // returns at once: playing runs from the event loop, as a click's handler would.
    void play();
    void pause();
    void resume();
    void playPause();
    void stop();
    // The MIDI file after or before the current one in its folder, by name; playing goes on
    // with it.
    void next();
    void previous();
    // Jumps to this time of the music, clamped to the song; nothing unless a file plays.
    void seek(double seconds);

  signals:
    void created();
    void closing();
    void filesDropped(const QStringList& fileNames);

    void playbackStatusChanged(player::PlaybackStatus status);
    // The file, its title or its length changed.
    void trackChanged();
    // The position jumped (a seek), rather than moved on with the music.
    void seeked(double seconds);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private slots:
    void onCreated();
    void onClosing();
    void onFilesDropped(const QStringList& fileNames);
    void onOpenTriggered();
    void onPlayClicked();
    void onStopClicked();
    void onConvertClicked();
    void onConvertTriggered();
    void onConvertToTriggered();
    void onConversionNoticeLinkActivated(const QString& link);
    void onAutoPlayTriggered();
    void onRepeatTriggered();
    void onShowConsoleTriggered();
    void onExitTriggered();
    void onMicrosoftGsTriggered();
    void onTimidiGsTriggered();
    void onSelectCustomSoundFontTriggered();
    void onAdvancedTriggered();
    void onHelpTriggered();
    void onAboutTriggered();
    void onPauseClicked();
    void onPlayNextFileTriggered();
    void onFasterTriggered();
    void onSlowerTriggered();
    void onTransposeUpTriggered();
    void onTransposeDownTriggered();
    void onNormalPlaybackTriggered();
    void onPositionReleased();
    void onPositionAction(int action);

  private:
    // How one run of the engine ended: its music played to the end, it was ended (Stop, another
    // file), or it reported a failure.
    enum class Outcome { Ended, Stopped, Failed };

    // The SoundFont menu's states: which item carries the mark; Custom also names its SoundFont.
    enum class SoundFontState { MicrosoftGS, TiMidiGS, Custom, Advanced };
    void setSoundFontState(SoundFontState state, const QString& customName = QString());
    // Sets the SoundFont menu from timidity.cfg; the last step of the creation handler.
    void detectSoundFont();
    // Rewrites timidity.cfg naming one SoundFont.
    void writeSoundFont(const QString& name);

    // A drop's steps: the first name becomes the current file; with playAtOnce, it is played
    // once, after any running engine has been ended.
    void openDropped(const QStringList& fileNames, bool playAtOnce);
    // Sizes the window so that the client area beneath the menu bar is this high.
    void setClientHeight(int height);

    // The Play command's steps: any running engine ended, the Play and Stop controls switched,
    // the file played again while the Repeat mark is set, the controls switched back.
    void playWithRepeat();
    // Plays the current file to the audio device; returns when no engine process is left.
    Outcome playOnce();
    // Plays the current file, then goes on while the Repeat mark is set (when repeat is true),
    // with the file another was switched to, or with the folder's next file when the option
    // says so and the music ended by itself.
    void playLoop(bool repeat);
    void onEngineReport(int runId, const EngineReport& report);
    void setStatus(PlaybackStatus status);
    // A file became the current one: the navigation controls follow, the title is forgotten.
    void fileChosen();
    // Next and Previous: the folder's MIDI file in that direction, played at once while
    // playing.
    void step(int direction);
    void showPosition();
    void changePlayback(int tempoPercent, int transposeSemitones);
    // Ends every engine process, without waiting, and clears the Repeat mark.
    void stopEngines();
    // The conversions: the button lets go of the engine at once, the menu items capture its
    // first output first; with a target, the engine writes there, in the format its extension
    // names, else beside the MIDI file as WAV. A conversion that wrote its file says where.
    void convert(bool captureOutput, const QString& target = QString());
    // Shows, beside the Convert button, the file a conversion wrote, as a link to its folder.
    void showConversionNotice(const QString& file);

    // After an engine this window started has ended: shows the line in which it reported a
    // failure, if it printed one, and says whether it did.
    bool reportEngineFailure(EngineRun& run);
    // Tells the user, once for each case, that the engine plays another SoundFont than the
    // menu's because it could load none of timidity.cfg.
    void reportSoundFontFallback(EngineRun& run);

    void showFileName(const QString& name);
    void setConsoleLines(const QByteArray& text);

    std::unique_ptr<Ui::PlayerWindow> m_ui;
    // The run that plays now, if any, and the number that tells its reports from a run's before.
    EngineRun* m_run = nullptr;
    int m_runId = 0;
    int m_lastRunId = 0;
    // Next or Previous ended the run to play another file.
    bool m_switchFile = false;
    PlaySettings m_playback;
    soundfonts::SoundFontListWindow* m_soundFontList = nullptr;
    about::AboutWindow* m_about = nullptr;
    EngineRunner m_engine;
    PlaybackStatus m_status = PlaybackStatus::Stopped;
    double m_positionSeconds = 0.0;
    double m_lengthSeconds = 0.0;
    QString m_title;
    QString m_midiFileName;
    bool m_autoPlay = false;
    bool m_repeatMode = false;
    QSet<QString> m_fallbacksReported;
    int m_clientHeight = 0;
};

}  // namespace player
