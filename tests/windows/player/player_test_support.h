#pragma once
// Test support for the player window: its controls, a fake engine under an image name of the
// test's own, and dialogs that tests answer.

#include "ui/dialogs.h"
#include "ui/lyrics_view.h"
#include "ui/open_dialog.h"
#include "window_controls.h"

#include <QAction>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <deque>
#include <optional>

namespace testsupport {

// The player window's controls, found by the names its layout gives them.
struct PlayerControls {
    explicit PlayerControls(const QWidget& window);

    QLabel* fileLabel;
    QPushButton* playButton;
    QPushButton* stopButton;
    QPushButton* convertButton;
    QPlainTextEdit* consoleMemo;
    ui::OpenDialog* openMidiDialog;
    ui::OpenDialog* openSoundFontDialog;
    QMenuBar* mainMenu;
    QAction* openAction;
    QAction* playAction;
    QAction* stopAction;
    QAction* convertAction;
    QAction* autoPlayAction;
    QAction* repeatAction;
    QAction* showConsoleAction;
    QAction* exitAction;
    QAction* microsoftGsAction;
    QAction* timidiGsAction;
    QAction* customSoundFontAction;
    QAction* selectCustomSoundFontAction;
    QAction* advancedAction;
    QAction* helpAction;
    QAction* aboutAction;
    // The playback controls.
    QSlider* positionSlider;
    QLabel* timeLabel;
    ui::LyricsView* lyricsView;
    QPushButton* pauseButton;
    QPushButton* previousButton;
    QPushButton* nextButton;
    QLabel* playbackLabel;
    QAction* pauseAction;
    QAction* previousAction;
    QAction* nextAction;
    QAction* playNextFileAction;
    QAction* fasterAction;
    QAction* slowerAction;
    QAction* transposeUpAction;
    QAction* transposeDownAction;
    QAction* normalPlaybackAction;
};

// A copy of the fake engine in a private folder, named "fake-<pid>-<n>.exe" unless the test
// chooses a name. A copy, not a symlink: /proc/PID/exe of a symlinked program names its target.
class FakeEngine {
  public:
    explicit FakeEngine(const QString& imageName = QString());
    ~FakeEngine();

    QString folder() const { return m_dir.path() + u'/'; }
    QString imageName() const { return m_imageName; }
    QString path() const { return folder() + m_imageName; }

    // Sets what the next started engines do (through the environment they inherit).
    void behave(int runMs, const QByteArray& text = {}, qint64 bytes = 0, int exitCode = 0);
    // Further output of the next started engines, until the next behave(): text on standard
    // error at once, and text on standard output at the end of the run.
    void alsoPrint(const QByteArray& errors, const QByteArray& last);
    // Lines the next started engines report at once when played under control, after their
    // length and state, until the next behave().
    void report(const QByteArray& lines);
    // The commands the engines played under control have read, in order.
    QStringList commands() const;

    // One entry per engine run so far, with the arguments it received.
    QList<QStringList> runs() const;

    // Starts one more copy straight away, not through this window: with the players' mark, as
    // another player's engine (a conversion, say).
    void startOwn() const;
    // Starts one more copy without the players' mark, as the user does from a terminal.
    void startFromTerminal() const;

    // A further copy of the fake in the same folder, under another name.
    QString copyAs(const QString& name) const;

  private:
    QTemporaryDir m_dir;
    QString m_imageName;
};

// Makes a fresh temporary folder the current one, with a timidity.cfg naming one SoundFont, so
// that the player window's start-up finds its configuration.
class ConfigFolder {
  public:
    ConfigFolder();
    ~ConfigFolder();
    ConfigFolder(const ConfigFolder&) = delete;
    ConfigFolder& operator=(const ConfigFolder&) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

  private:
    QTemporaryDir m_dir;
    QString m_before;
};

// The players' engines of this name: whether one runs, and ending them all.
bool engineRunning(const QString& imageName);
void killEngines(const QString& imageName);
// The engines of this name started from a terminal (FakeEngine::startFromTerminal).
bool terminalEngineRunning(const QString& imageName);

// The system's message for an error number, as the start error quotes it.
QString systemMessage(int error);

// Waits, dispatching events, until no players' engine of this name runs; false after timeoutMs.
bool waitUntilGone(const QString& imageName, int timeoutMs = 5000);

// Dialogs that answer from a script and record what was asked.
class ScriptedDialogs : public ui::Dialogs {
  public:
    struct Message {
        QMessageBox::Icon icon;
        QString caption;
        QString text;
        QMessageBox::StandardButtons buttons;
    };
    struct FileRequest {
        QString title;
        QString folder;
        QString filter;
    };

    ScriptedDialogs() { ui::setDialogs(this); }
    ~ScriptedDialogs() override { ui::setDialogs(nullptr); }
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // The next file dialog returns this (nothing = cancelled).
    void answerFile(const std::optional<QString>& answer) {
        m_files.push_back({answer.has_value(), answer.value_or(QString())});
    }
    void answerMessages(QMessageBox::StandardButton button) { m_button = button; }

    std::optional<QString> openFile(QWidget* parent, const QString& title, const QString& folder,
                                    const QString& filter) override;
    // Answered from the same queue as openFile; the filter entry chosen is saveFilter, else the
    // first. The request's folder is the path the dialog starts at.
    std::optional<SaveChoice> saveFile(QWidget* parent, const QString& title, const QString& path,
                                       const QString& filter) override;
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                        const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons) override;

    QList<Message> messages;
    QList<FileRequest> fileRequests;
    QString saveFilter;

  private:
    struct FileAnswer {
        bool chosen;
        QString name;
    };
    std::deque<FileAnswer> m_files;
    QMessageBox::StandardButton m_button = QMessageBox::Ok;
};

}  // namespace testsupport
