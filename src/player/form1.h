#pragma once
// The player window: the current MIDI file, Play, Stop, Repeat, Auto Play and the engine
// control behind them. The engine is found by its image name in its folder; running engines
// are recognised by that name alone, whoever started them.

#include "ui_form1.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT

  public:
    explicit TForm1(QWidget* parent = nullptr);

    // The engine's folder (ending in '/') and image name; by default the program's own folder
    // and timidity.exe. Tests run a fake engine under a name of their own.
    void setEngine(const QString& folder, const QString& imageName);
    QString engineFolder() const { return m_engineFolder; }
    QString engineImageName() const { return m_engineImageName; }

    // The state the window's commands share.
    QString MidiFileName;
    bool AutoPlay = false;
    bool RepeatMode = false;

    // True while a process of ours runs the engine image.
    bool RefreshList();
    // The message-dispatching wait.
    void delay(qint32 ms);
    // Plays MidiFileName to the audio device; returns when no engine process is left.
    void play();
    // Ends every engine process, without waiting, and clears the Repeat mark.
    void stop();
    // Rewrites timidity.cfg naming one SoundFont.
    void ModifySF(const QString& name);

  signals:
    void created();
    void closing();
    void filesDropped(const QStringList& FileNames);

  public slots:
    void FormCreate();
    void FormClose();
    void FormDropFiles(const QStringList& FileNames);
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void MenuItem2Click();
    void MenuItem3Click();
    void MenuItem4Click();
    void MenuItem5Click();
    void MenuItem6Click();
    void MenuItem8Click();
    void MenuItem9Click();
    void MenuItem10Click();
    void MenuItem12Click();
    void MenuItem14Click();
    void MenuItem15Click();
    void MenuItem16Click();
    void MenuItem17Click();
    void MenuItem18Click();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // The SoundFont menu's states: which item carries the mark; Custom also names its SoundFont.
    enum class SoundFontState { MicrosoftGS, TiMidiGS, Custom, Advanced };
    void setSoundFontState(SoundFontState state, const QString& customName = QString());
    // Both conversions: the button lets go of the engine at once, the menu item captures its
    // first output first.
    void convert(bool captureOutput);

    // The readable command line for an engine option, as error messages show it.
    QString engineCommandLine(const QString& option) const;
    void showFileName(const QString& name);
    void setMemoLines(const QByteArray& text);
    // Sets the SoundFont menu from timidity.cfg; the last step of FormCreate.
    void detectSoundFont();

    QString m_engineFolder;
    QString m_engineImageName;
};

// The player window, the application's main window.
extern TForm1* Form1;
