#pragma once
// The player window: the current MIDI file, Play, Stop, Repeat, Auto Play, the conversions, the
// console and the SoundFont menu. It drives the engine through an EngineRunner and shows what
// the runner reports; running engines are those the platform's probe finds under the engine's
// image name among the current user's live processes, carrying the mark a player gives its
// engines.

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

  signals:
    void created();
    void closing();
    void filesDropped(const QStringList& fileNames);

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

  private:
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
    // Plays the current file to the audio device; returns when no engine process is left, false
    // when the engine reported a failure.
    bool play();
    // Ends every engine process, without waiting, and clears the Repeat mark.
    void stop();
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
    soundfonts::SoundFontListWindow* m_soundFontList = nullptr;
    about::AboutWindow* m_about = nullptr;
    EngineRunner m_engine;
    QString m_midiFileName;
    bool m_autoPlay = false;
    bool m_repeatMode = false;
    QSet<QString> m_fallbacksReported;
    int m_clientHeight = 0;
};

}  // namespace player
