// The player window's commands and its engine control.

#include "player/form1.h"

#include "about/form3.h"
#include "app/application.h"
#include "app/delay.h"
#include "app/dialogs.h"
#include "app/window_position.h"
#include "config/config_file.h"
#include "platform/process.h"
#include "soundfonts/form2.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QShowEvent>
#include <QUrl>

TForm1* Form1 = nullptr;

namespace {

const QString midiExtension = QStringLiteral(".mid");
const QString soundFontExtension = QStringLiteral(".sf2");
const QString microsoftGS = QStringLiteral("MicrosoftGS.sf2");
const QString timidiGS = QStringLiteral("TimGM6mb.sf2");
const QString customCaption = QStringLiteral("Custom SoundFont");
const QString customPrefix = QStringLiteral("Custom SoundFont: ");
const QString convertCaption = QStringLiteral("Convert to Wav");
// The console panel: window heights folded and unfolded, 5 pixels a step, both ends included.
constexpr int foldedHeight = 155;
constexpr int unfoldedHeight = 430;
constexpr int consoleSteps = (unfoldedHeight - foldedHeight) / 5 + 1;

// The file dialogs' acceptance rule: the name ends in exactly this extension, letter case
// included; a shorter name never matches.
bool endsWithExactly(const QString& name, const QString& extension) {
    return name.size() >= extension.size() && name.right(extension.size()) == extension;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      m_engineFolder(QCoreApplication::applicationDirPath() + u'/'),
      m_engineImageName(QStringLiteral(ORVALIN_ENGINE_NAME)) {
    setupUi(this);
    // Single fixed border: system menu and minimise, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // An error in the creation handler is reported like any other, and the window is created
    // all the same.
    try {
        emit created();
    } catch (...) {
        app::reportCurrentException();
    }
}

void TForm1::setEngine(const QString& folder, const QString& imageName) {
    m_engineFolder = folder;
    m_engineImageName = imageName;
}

QString TForm1::engineCommandLine(const QString& option) const {
    return m_engineFolder + m_engineImageName + QStringLiteral(" \"") + MidiFileName +
           QStringLiteral("\" ") + option;
}

void TForm1::FormCreate() {
    AutoPlay = false;
    RepeatMode = false;
    detectSoundFont();
}

void TForm1::detectSoundFont() {
    // The fourth line decides between the presets and a custom SoundFont; any later SoundFont
    // line means a list, whatever the fourth line said. A failing read keeps what was set.
    app::config::readStartup(
        app::config::kFileName,
        [this](const std::string& fourthLine) {
            if (fourthLine == "soundfont TimGM6mb.sf2") {
                setSoundFontState(SoundFontState::TiMidiGS);
            } else if (fourthLine == "soundfont MicrosoftGS.sf2") {
                setSoundFontState(SoundFontState::MicrosoftGS);
            } else {
                const std::string name = fourthLine.size() > 10 ? fourthLine.substr(10) : "";
                setSoundFontState(SoundFontState::Custom, QString::fromStdString(name));
            }
        },
        [this](const std::string&) { setSoundFontState(SoundFontState::Advanced); });
}

void TForm1::setSoundFontState(SoundFontState state, const QString& customName) {
    MenuItem8->setChecked(state == SoundFontState::MicrosoftGS);
    MenuItem9->setChecked(state == SoundFontState::TiMidiGS);
    MenuItem11->setChecked(state == SoundFontState::Custom);
    MenuItem11->setEnabled(state == SoundFontState::Custom);
    MenuItem11->setText(state == SoundFontState::Custom ? customPrefix + customName
                                                        : customCaption);
    MenuItem18->setChecked(state == SoundFontState::Advanced);
}

void TForm1::ModifySF(const QString& name) {
    app::config::writeSingle(app::config::kFileName, name.toStdString());
}

void TForm1::MenuItem8Click() {
    ModifySF(microsoftGS);
    setSoundFontState(SoundFontState::MicrosoftGS);
}

void TForm1::MenuItem9Click() {
    ModifySF(timidiGS);
    setSoundFontState(SoundFontState::TiMidiGS);
}

void TForm1::MenuItem10Click() {
    if (!OpenDialog2->execute() || !endsWithExactly(OpenDialog2->fileName(), soundFontExtension)) {
        return;
    }
    const QString name = OpenDialog2->fileName();
    ModifySF(name);
    setSoundFontState(SoundFontState::Custom, name);
}

void TForm1::MenuItem18Click() {
    MenuItem8->setChecked(false);
    MenuItem9->setChecked(false);
    MenuItem11->setChecked(false);
    // Showing a hidden window reloads its list; a visible one is left as it is, not raised.
    if (Form2 && !Form2->isVisible()) {
        Form2->show();
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) {
        app::centerOnScreen(this);
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    emit closing();
    QMainWindow::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    QStringList names;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            names.append(url.toLocalFile());
        }
    }
    if (names.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    // The handler may play for minutes: it runs once the drop itself has finished, so the
    // dragging program is not kept waiting.
    QMetaObject::invokeMethod(
        this, [this, names] { emit filesDropped(names); }, Qt::QueuedConnection);
}

void TForm1::showFileName(const QString& name) {
    StaticText1->setText(name);
    StaticText1->setToolTip(name);
}

void TForm1::MenuItem2Click() {
    if (OpenDialog1->execute() && endsWithExactly(OpenDialog1->fileName(), midiExtension)) {
        MidiFileName = OpenDialog1->fileName();
        showFileName(MidiFileName);
        Button1->setEnabled(true);
        Button3->setEnabled(true);
        MenuItem12->setEnabled(true);
    }
}

void TForm1::FormDropFiles(const QStringList& FileNames) {
    if (FileNames.isEmpty()) {
        return;
    }
    MidiFileName = FileNames.first();
    showFileName(MidiFileName);
    Button1->setEnabled(true);
    Button2->setEnabled(false);
    Button3->setEnabled(true);
    MenuItem12->setEnabled(true);
    if (!AutoPlay) {
        return;
    }
    if (RefreshList()) {
        stop();
        delay(500);
    }
    Button2->setEnabled(true);
    Button1->setEnabled(false);
    play();
    Button1->setEnabled(true);
    Button2->setEnabled(false);
}

void TForm1::Button1Click() {
    if (RefreshList()) {
        stop();
        delay(500);
    }
    Button2->setEnabled(true);
    MenuItem4->setEnabled(true);
    Button1->setEnabled(false);
    MenuItem3->setEnabled(false);
    do {
        play();
    } while (MenuItem17->isChecked());
    Button1->setEnabled(true);
    MenuItem3->setEnabled(true);
    Button2->setEnabled(false);
    MenuItem4->setEnabled(false);
    if (RepeatMode) {
        MenuItem17->setChecked(true);
    }
}

void TForm1::MenuItem3Click() {
    Button1Click();
}

void TForm1::Button2Click() {
    Button1->setEnabled(true);
    MenuItem3->setEnabled(true);
    Button2->setEnabled(false);
    MenuItem4->setEnabled(false);
    stop();
}

void TForm1::MenuItem4Click() {
    Button2Click();
}

void TForm1::MenuItem17Click() {
    MenuItem17->setChecked(!MenuItem17->isChecked());
    RepeatMode = !RepeatMode;
}

void TForm1::MenuItem5Click() {
    if (MenuItem5->isChecked()) {
        AutoPlay = false;
        MenuItem5->setChecked(false);
    } else {
        AutoPlay = true;
        MenuItem5->setChecked(true);
    }
}

void TForm1::MenuItem6Click() {
    stop();
    QCoreApplication::quit();
}

void TForm1::FormClose() {
    stop();
}

void TForm1::Button3Click() {
    convert(false);
}

void TForm1::MenuItem12Click() {
    convert(true);
}

void TForm1::convert(bool captureOutput) {
    Button3->setEnabled(false);
    Button3->setText(QStringLiteral("Converting..."));
    MenuItem12->setEnabled(false);
    {
        const auto engine = platform::ChildProcess::start(
            m_engineFolder + m_engineImageName, {MidiFileName, QStringLiteral("-Ow")},
            captureOutput ? platform::ChildProcess::Output::Pipe
                          : platform::ChildProcess::Output::Inherit,
            engineCommandLine(QStringLiteral("-Ow")));
        if (captureOutput) {
            delay(500);
            setMemoLines(engine->capture());
        }
    }  // let go of the engine before the wait; it runs on
    // The wait lasts while any engine runs, whoever started it.
    while (RefreshList()) {
        delay(100);
    }
    Button3->setText(convertCaption);
    Button3->setEnabled(true);
    MenuItem12->setEnabled(true);
}

void TForm1::MenuItem16Click() {
    // The mark flips first; each animation starts at its own start value, whatever the
    // window's height, and waits after every step, the last one included.
    const bool unfold = !MenuItem16->isChecked();
    MenuItem16->setChecked(unfold);
    for (int step = 0; step < consoleSteps; ++step) {
        const int height = unfold ? foldedHeight + step * 5 : unfoldedHeight - step * 5;
        // The user cannot resize the window; only this animation changes its height, at
        // the bottom edge.
        setFixedHeight(height);
        delay(1);
    }
}

void TForm1::MenuItem14Click() {
    const QString text = QStringLiteral(
        "Orvalin Help\n"
        "You can open a file by dropping a file into this application or use File-Open.\n"
        "Then you can play it or convert it to a wave file.\n"
        "The wave file output folder is the same as the source file folder.\n"
        "\n"
        "The player supports SoundFont Technology.\n"
        "You can change the SoundFont used by the player by using the SoundFont Menu.\n");
    app::dialogs().message(this, QMessageBox::NoIcon, QStringLiteral("Orvalin Help"), text,
                           QMessageBox::Ok);
}

void TForm1::MenuItem15Click() {
    if (!Form3) {
        return;
    }
    // Showing a hidden window resets it; a visible one is only brought to the front.
    if (!Form3->isVisible()) {
        Form3->show();
    }
    Form3->raise();
    Form3->activateWindow();
}

bool TForm1::RefreshList() {
    return platform::processRunning(m_engineImageName);
}

void TForm1::delay(qint32 ms) {
    app::delay(ms);
}

void TForm1::setMemoLines(const QByteArray& text) {
    // One line per CR, LF or CR LF; a final line end closes the last line, as a line list
    // loaded from a stream has it.
    QString lines = QString::fromUtf8(text);
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(u'\r', u'\n');
    if (lines.endsWith(u'\n')) {
        lines.chop(1);
    }
    Memo1->setPlainText(lines);
}

void TForm1::play() {
    const auto engine = platform::ChildProcess::start(
        m_engineFolder + m_engineImageName, {MidiFileName, QStringLiteral("-Od")},
        platform::ChildProcess::Output::Pipe, engineCommandLine(QStringLiteral("-Od")));
    delay(500);
    setMemoLines(engine->capture());
    while (RefreshList()) {
        delay(100);
    }
}

void TForm1::stop() {
    platform::killProcesses(m_engineImageName);
    if (MenuItem17->isChecked()) {
        MenuItem17->setChecked(false);
    }
}
