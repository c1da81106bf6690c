// The player window's commands.

#include "player/player_window.h"

#include "about/about_window.h"
#include "config/config_file.h"
#include "soundfonts/sound_font_list_window.h"
#include "ui/delay.h"
#include "ui/dialogs.h"
#include "ui/error_box.h"
#include "ui/lyrics_view.h"
#include "ui/save_dialog.h"
#include "ui/settings.h"
#include "ui/window_position.h"
#include "ui_player_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace player {
namespace {

const QString microsoftGS = QStringLiteral("MicrosoftGS.sf2");
const QString timidiGS = QStringLiteral("TimGM6mb.sf2");
const QString customCaption = QStringLiteral("Custom SoundFont");
const QString customPrefix = QStringLiteral("Custom SoundFont: ");
const QString convertCaption = QStringLiteral("Convert to Wav");
// The console panel: heights of the client area beneath the menu bar, folded and unfolded, 5
// pixels a step, both ends included.
constexpr int foldedClientHeight = 135;
constexpr int unfoldedClientHeight = 410;
constexpr int consoleSteps = (unfoldedClientHeight - foldedClientHeight) / 5 + 1;

const QString convertOption = QStringLiteral("-Ow");
// Names the file a conversion writes; the engine picks the format by its extension.
const QString outputOption = QStringLiteral("-o");

// A SoundFont file as the dialog accepts it: a name ending in exactly ".sf2" or ".sf3", letter
// case included.
bool isSoundFontName(const QString& name) {
    return name.endsWith(QStringLiteral(".sf2")) || name.endsWith(QStringLiteral(".sf3"));
}

// A MIDI file by its name, whatever the letter case of its extension (a Standard MIDI File,
// with or without lyrics, or one wrapped in RIFF), or by its first bytes as the engine reads
// them: a RIFF file of form RMID, or a Standard MIDI File's header within the first 4 KiB.
bool isMidiFile(const QString& name) {
    for (const char* extension : {".mid", ".midi", ".kar", ".rmi"}) {
        if (name.endsWith(QLatin1String(extension), Qt::CaseInsensitive)) {
            return true;
        }
    }
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray head = file.read(4096);
    return (head.startsWith("RIFF") && head.mid(8, 4) == "RMID") || head.contains("MThd");
}

// The MIDI file after (step 1) or before (step -1) this one in its folder, by name; empty when
// there is none. The file itself need not exist any more.
QString neighbourMidiFile(const QString& current, int step) {
    const QFileInfo info(current);
    const QDir folder = info.absoluteDir();
    QStringList names = folder.entryList(QDir::Files | QDir::Readable, QDir::NoSort);
    const auto before = [](const QString& a, const QString& b) {
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    };
    std::sort(names.begin(), names.end(), before);
    const QString name = info.fileName();
    if (step > 0) {
        for (auto at = std::upper_bound(names.cbegin(), names.cend(), name, before);
             at != names.cend(); ++at) {
            if (isMidiFile(folder.filePath(*at))) {
                return folder.filePath(*at);
            }
        }
    } else {
        for (auto at = std::lower_bound(names.cbegin(), names.cend(), name, before);
             at != names.cbegin();) {
            --at;
            if (isMidiFile(folder.filePath(*at))) {
                return folder.filePath(*at);
            }
        }
    }
    return {};
}

// "1:23", "1:02:03".
QString formatTime(double seconds) {
    const auto total = static_cast<long long>(std::floor(std::max(seconds, 0.0)));
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long rest = total % 60;
    return hours > 0 ? QStringLiteral("%1:%2:%3")
                           .arg(hours)
                           .arg(minutes, 2, 10, QChar(u'0'))
                           .arg(rest, 2, 10, QChar(u'0'))
                     : QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QChar(u'0'));
}

const QString playNextFileKey = QStringLiteral("playback/playNextFile");
constexpr int kTempoStepPercent = 10;
constexpr int kMinTempoPercent = 50;
constexpr int kMaxTempoPercent = 200;
constexpr int kMaxTransposeSemitones = 12;

}  // namespace

PlayerWindow::PlayerWindow(QWidget* parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::PlayerWindow>()) {
    m_ui->setupUi(this);
    // Single fixed border: system menu and minimise, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setClientHeight(foldedClientHeight);
    // Space plays when nothing plays; the menu shows it at Pause, which takes it while playing.
    addAction(m_ui->playShortcutAction);
    m_ui->playNextFileAction->setChecked(ui::settings().value(playNextFileKey, false).toBool());
    // The creation handler reports its own error, and the window is created all the same.
    emit created();
}

PlayerWindow::~PlayerWindow() = default;

void PlayerWindow::setEngine(const QString& folder, const QString& imageName) {
    m_engine.setEngine(folder, imageName);
}

void PlayerWindow::setOtherWindows(soundfonts::SoundFontListWindow* soundFontList,
                                   about::AboutWindow* about) {
    m_soundFontList = soundFontList;
    m_about = about;
}

void PlayerWindow::onCreated() try {
    m_autoPlay = false;
    m_repeatMode = false;
    detectSoundFont();
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::detectSoundFont() {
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

void PlayerWindow::setSoundFontState(SoundFontState state, const QString& customName) {
    m_ui->microsoftGsAction->setChecked(state == SoundFontState::MicrosoftGS);
    m_ui->timidiGsAction->setChecked(state == SoundFontState::TiMidiGS);
    m_ui->customSoundFontAction->setChecked(state == SoundFontState::Custom);
    m_ui->customSoundFontAction->setEnabled(state == SoundFontState::Custom);
    m_ui->customSoundFontAction->setText(state == SoundFontState::Custom ? customPrefix + customName
                                                                         : customCaption);
    m_ui->advancedAction->setChecked(state == SoundFontState::Advanced);
}

void PlayerWindow::writeSoundFont(const QString& name) {
    app::config::writeSingle(app::config::kFileName, name.toStdString());
}

void PlayerWindow::onMicrosoftGsTriggered() try {
    writeSoundFont(microsoftGS);
    setSoundFontState(SoundFontState::MicrosoftGS);
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onTimidiGsTriggered() try {
    writeSoundFont(timidiGS);
    setSoundFontState(SoundFontState::TiMidiGS);
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onSelectCustomSoundFontTriggered() try {
    if (!m_ui->openSoundFontDialog->execute() ||
        !isSoundFontName(m_ui->openSoundFontDialog->fileName())) {
        return;
    }
    const QString name = m_ui->openSoundFontDialog->fileName();
    writeSoundFont(name);
    setSoundFontState(SoundFontState::Custom, name);
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onAdvancedTriggered() try {
    m_ui->microsoftGsAction->setChecked(false);
    m_ui->timidiGsAction->setChecked(false);
    m_ui->customSoundFontAction->setChecked(false);
    // Showing a hidden window reloads its list; a visible one is left as it is, not raised.
    if (m_soundFontList && !m_soundFontList->isVisible()) {
        m_soundFontList->show();
    }
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::setClientHeight(int height) {
    // The menu bar is as high as its font and style make it, and may wrap: the window's height
    // follows from it, so the controls keep their place in the client area.
    int menuHeight = 0;
    if (const QWidget* menu = menuWidget()) {
        menuHeight =
            menu->hasHeightForWidth() ? menu->heightForWidth(width()) : menu->sizeHint().height();
    }
    m_clientHeight = height;
    // The user cannot resize the window; the console animation changes its height, at the
    // bottom edge.
    setFixedSize(width(), menuHeight + height);
}

void PlayerWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) {
        // Polished for its screen now, the menu bar may have changed its height.
        setClientHeight(m_clientHeight);
        ui::centerOnScreen(this);
    }
}

void PlayerWindow::closeEvent(QCloseEvent* event) {
    emit closing();
    QMainWindow::closeEvent(event);
}

void PlayerWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void PlayerWindow::dropEvent(QDropEvent* event) {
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

void PlayerWindow::showFileName(const QString& name) {
    // The file's own name is what tells files apart; the folder is in the tooltip.
    const QString fileName = QFileInfo(name).fileName();
    m_ui->fileLabel->setFullText(fileName.isEmpty() ? name : fileName);
    m_ui->fileLabel->setToolTip(name);
}

void PlayerWindow::onOpenTriggered() try {
    if (!m_ui->openMidiDialog->execute()) {
        return;
    }
    const QString name = m_ui->openMidiDialog->fileName();
    if (!isMidiFile(name)) {
        // The earlier file stays current.
        ui::dialogs().message(this, QMessageBox::Warning, QStringLiteral("Orvalin"),
                              QStringLiteral("\"%1\" is not a MIDI file.").arg(name),
                              QMessageBox::Ok);
        return;
    }
    m_midiFileName = name;
    showFileName(m_midiFileName);
    m_ui->playButton->setEnabled(true);
    m_ui->convertButton->setEnabled(true);
    m_ui->convertAction->setEnabled(true);
    fileChosen();
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onFilesDropped(const QStringList& fileNames) try {
    openDropped(fileNames, m_autoPlay);
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::openAndPlay(const QStringList& fileNames) try {
    if (fileNames.isEmpty()) {
        return;
    }
    openDropped(fileNames, false);
    playWithRepeat();
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::openDropped(const QStringList& fileNames, bool playAtOnce) {
    if (fileNames.isEmpty()) {
        return;
    }
    m_midiFileName = fileNames.first();
    showFileName(m_midiFileName);
    m_ui->playButton->setEnabled(true);
    m_ui->stopButton->setEnabled(false);
    m_ui->convertButton->setEnabled(true);
    m_ui->convertAction->setEnabled(true);
    fileChosen();
    if (!playAtOnce) {
        return;
    }
    if (engineRunning()) {
        stopEngines();
        ui::delay(500);
    }
    m_ui->stopButton->setEnabled(true);
    m_ui->playButton->setEnabled(false);
    playLoop(false);
    m_ui->playButton->setEnabled(true);
    m_ui->stopButton->setEnabled(false);
}

void PlayerWindow::onPlayClicked() try { playWithRepeat(); } catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::playWithRepeat() {
    if (engineRunning()) {
        stopEngines();
        ui::delay(500);
    }
    m_ui->stopButton->setEnabled(true);
    m_ui->stopAction->setEnabled(true);
    m_ui->playButton->setEnabled(false);
    m_ui->playAction->setEnabled(false);
    playLoop(true);
    m_ui->playButton->setEnabled(true);
    m_ui->playAction->setEnabled(true);
    m_ui->stopButton->setEnabled(false);
    m_ui->stopAction->setEnabled(false);
    if (m_repeatMode) {
        m_ui->repeatAction->setChecked(true);
    }
}

void PlayerWindow::onStopClicked() try {
    m_ui->playButton->setEnabled(true);
    m_ui->playAction->setEnabled(true);
    m_ui->stopButton->setEnabled(false);
    m_ui->stopAction->setEnabled(false);
    stopEngines();
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onRepeatTriggered() try {
    m_ui->repeatAction->setChecked(!m_ui->repeatAction->isChecked());
    m_repeatMode = !m_repeatMode;
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onAutoPlayTriggered() try {
    if (m_ui->autoPlayAction->isChecked()) {
        m_autoPlay = false;
        m_ui->autoPlayAction->setChecked(false);
    } else {
        m_autoPlay = true;
        m_ui->autoPlayAction->setChecked(true);
    }
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onExitTriggered() try {
    stopEngines();
    QCoreApplication::quit();
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onClosing() try { stopEngines(); } catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onConvertClicked() try { convert(false); } catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onConvertTriggered() try { convert(true); } catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onConvertToTriggered() try {
    if (!m_ui->saveConversionDialog->execute(QFileInfo(m_midiFileName).completeBaseName())) {
        return;
    }
    convert(true, m_ui->saveConversionDialog->fileName());
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::convert(bool captureOutput, const QString& target) {
    m_ui->convertButton->setEnabled(false);
    m_ui->convertButton->setText(QStringLiteral("Converting..."));
    m_ui->convertAction->setEnabled(false);
    m_ui->conversionNotice->clear();
    const auto output = captureOutput ? EngineRunner::Output::Capture : EngineRunner::Output::Drain;
    EngineRun run = target.isEmpty()
                        ? m_engine.start(m_midiFileName, convertOption, output)
                        : m_engine.start(m_midiFileName, {outputOption, target}, output);
    if (captureOutput) {
        setConsoleLines(run.captureFirstHalfSecond());
        reportSoundFontFallback(run);
    }
    // The wait lasts while any engine runs, whichever run started it.
    m_engine.waitWhileRunning();
    m_ui->convertButton->setText(convertCaption);
    m_ui->convertButton->setEnabled(true);
    m_ui->convertAction->setEnabled(true);
    reportSoundFontFallback(run);
    if (reportEngineFailure(run)) {
        return;
    }
    if (const auto written = run.writtenFile()) {
        showConversionNotice(*written);
    }
}

void PlayerWindow::showConversionNotice(const QString& file) {
    QLabel* notice = m_ui->conversionNotice;
    // Two lines: what happened, then the file's name, shortened in the middle to fit.
    const QString name = notice->fontMetrics().elidedText(
        QFileInfo(file).fileName(), Qt::ElideMiddle, notice->contentsRect().width());
    const QString folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath()).toString();
    notice->setText(QStringLiteral("Converted:<br><a href=\"%1\">%2</a>")
                        .arg(folder.toHtmlEscaped(), name.toHtmlEscaped()));
    notice->setToolTip(
        QStringLiteral("Wrote %1<br>Click to open its folder.").arg(file.toHtmlEscaped()));
}

void PlayerWindow::onConversionNoticeLinkActivated(const QString& link) try {
    // Only ever a folder, shown by the desktop's file manager, never a file run.
    if (const QUrl url(link); url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir()) {
        QDesktopServices::openUrl(url);
    }
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onShowConsoleTriggered() try {
    // The mark flips first; each animation starts at its own start value, whatever the
    // window's height, and waits after every step, the last one included.
    const bool unfold = !m_ui->showConsoleAction->isChecked();
    m_ui->showConsoleAction->setChecked(unfold);
    for (int step = 0; step < consoleSteps; ++step) {
        setClientHeight(unfold ? foldedClientHeight + step * 5 : unfoldedClientHeight - step * 5);
        ui::delay(1);
    }
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onHelpTriggered() try {
    const QString text = QStringLiteral(
        "Orvalin Help\n"
        "You can open a file by dropping a file into this application or use File-Open.\n"
        "Then you can play it or convert it to a wave file.\n"
        "The wave file output folder is the same as the source file folder.\n"
        "\n"
        "The player supports SoundFont Technology.\n"
        "You can change the SoundFont used by the player by using the SoundFont Menu.\n");
    ui::dialogs().message(this, QMessageBox::NoIcon, QStringLiteral("Orvalin Help"), text,
                          QMessageBox::Ok);
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onAboutTriggered() try {
    if (!m_about) {
        return;
    }
    // Showing a hidden window resets it; a visible one is only brought to the front.
    if (!m_about->isVisible()) {
        m_about->show();
    }
    m_about->raise();
    m_about->activateWindow();
} catch (...) {
    ui::reportCurrentException();
}

bool PlayerWindow::engineRunning() const {
    return m_engine.running();
}

void PlayerWindow::setConsoleLines(const QByteArray& text) {
    // One line per CR, LF or CR LF; a final line end closes the last line, as a line list
    // loaded from a stream has it.
    QString lines = QString::fromUtf8(text);
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(u'\r', u'\n');
    if (lines.endsWith(u'\n')) {
        lines.chop(1);
    }
    m_ui->consoleMemo->setPlainText(lines);
}

void PlayerWindow::playLoop(bool repeat) {
    for (;;) {
        const Outcome outcome = playOnce();
        // A failure ends the repetitions: the same file would fail again at once, box after box.
        if (outcome == Outcome::Failed) {
            break;
        }
        if (m_switchFile) {
            m_switchFile = false;
            continue;
        }
        if (repeat && m_ui->repeatAction->isChecked()) {
            continue;
        }
        if (outcome == Outcome::Ended && m_ui->playNextFileAction->isChecked()) {
            const QString next = neighbourMidiFile(m_midiFileName, 1);
            if (!next.isEmpty()) {
                m_midiFileName = next;
                showFileName(m_midiFileName);
                fileChosen();
                continue;
            }
        }
        break;
    }
    m_ui->lyricsView->hide();
    setStatus(PlaybackStatus::Stopped);
}

PlayerWindow::Outcome PlayerWindow::playOnce() {
    const int runId = ++m_lastRunId;
    EngineRun run = m_engine.startControlled(
        m_midiFileName, m_playback,
        [this, runId](const EngineReport& report) { onEngineReport(runId, report); });
    // A run started inside this one's wait (a dropped file, say) plays until it ends; this one
    // takes over again after it.
    EngineRun* const outerRun = m_run;
    const int outerRunId = m_runId;
    m_run = &run;
    m_runId = runId;
    m_positionSeconds = 0.0;
    m_lengthSeconds = 0.0;
    m_title.clear();
    m_ui->lyricsView->clear();
    m_ui->lyricsView->hide();
    showPosition();
    emit trackChanged();
    setStatus(PlaybackStatus::Playing);

    setConsoleLines(run.captureFirstHalfSecond());
    // Said while the music plays, as soon as the engine has told it.
    reportSoundFontFallback(run);
    m_engine.waitWhileRunning();
    m_run = outerRun;
    m_runId = outerRunId;
    if (reportEngineFailure(run)) {
        return Outcome::Failed;
    }
    return run.ended() ? Outcome::Ended : Outcome::Stopped;
}

void PlayerWindow::onEngineReport(int runId, const EngineReport& report) {
    if (runId != m_runId) {
        return;  // an ended run's last words
    }
    using Kind = EngineReport::Kind;
    switch (report.kind) {
        case Kind::Length:
            m_lengthSeconds = report.seconds;
            showPosition();
            emit trackChanged();
            break;
        case Kind::Title:
            m_title = report.text;
            emit trackChanged();
            break;
        case Kind::Playing:
            setStatus(PlaybackStatus::Playing);
            break;
        case Kind::Paused:
            setStatus(PlaybackStatus::Paused);
            break;
        case Kind::Position:
            m_positionSeconds = report.seconds;
            showPosition();
            break;
        case Kind::Line:
            m_ui->lyricsView->startLine();
            break;
        case Kind::Syllable:
            m_ui->lyricsView->addTimedSyllable(report.seconds, report.text);
            m_ui->lyricsView->show();
            break;
        case Kind::Lyric:
            // Timed lines, when the engine gave them, show the words by the position instead.
            if (!m_ui->lyricsView->hasTimedLines()) {
                m_ui->lyricsView->addSyllable(report.text);
                m_ui->lyricsView->show();
            }
            break;
        case Kind::Marker:
        case Kind::End:
            break;
    }
}

void PlayerWindow::setStatus(PlaybackStatus status) {
    const bool playing = status != PlaybackStatus::Stopped;
    m_ui->pauseButton->setEnabled(playing);
    m_ui->pauseAction->setEnabled(playing);
    const QString pauseText =
        status == PlaybackStatus::Paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
    m_ui->pauseButton->setText(pauseText);
    m_ui->pauseAction->setText(pauseText);
    m_ui->playShortcutAction->setEnabled(!playing && !m_midiFileName.isEmpty());
    m_ui->positionSlider->setEnabled(playing);
    if (!playing) {
        m_positionSeconds = 0.0;
        showPosition();
    }
    if (status != m_status) {
        m_status = status;
        emit playbackStatusChanged(status);
    }
}

void PlayerWindow::showPosition() {
    QSlider* slider = m_ui->positionSlider;
    if (!slider->isSliderDown()) {
        const QSignalBlocker quiet(slider);
        const int lengthMs = static_cast<int>(std::lround(std::min(m_lengthSeconds, 1e6) * 1000));
        slider->setRange(0, lengthMs);
        slider->setPageStep(10'000);
        slider->setSingleStep(5'000);
        slider->setValue(static_cast<int>(std::lround(m_positionSeconds * 1000)));
    }
    m_ui->lyricsView->setPosition(m_positionSeconds);
    // While the handle is held, the time it points at.
    const double shown =
        slider->isSliderDown() ? slider->sliderPosition() / 1000.0 : m_positionSeconds;
    m_ui->timeLabel->setText(m_lengthSeconds > 0.0 || m_status != PlaybackStatus::Stopped
                                 ? formatTime(shown) + QStringLiteral(" / ") +
                                       formatTime(m_lengthSeconds)
                                 : QString());
}

void PlayerWindow::fileChosen() {
    m_title.clear();
    // While a file plays on, its position stays in view; otherwise the old length would pass
    // for the new file's.
    if (m_status == PlaybackStatus::Stopped) {
        m_lengthSeconds = 0.0;
        showPosition();
    }
    const bool chosen = !m_midiFileName.isEmpty();
    m_ui->previousButton->setEnabled(chosen);
    m_ui->nextButton->setEnabled(chosen);
    m_ui->previousAction->setEnabled(chosen);
    m_ui->nextAction->setEnabled(chosen);
    m_ui->playShortcutAction->setEnabled(chosen && m_status == PlaybackStatus::Stopped);
    emit trackChanged();
}

QString PlayerWindow::title() const {
    return m_title.isEmpty() ? QFileInfo(m_midiFileName).fileName() : m_title;
}

void PlayerWindow::play() {
    if (m_status == PlaybackStatus::Paused) {
        resume();
        return;
    }
    if (m_status != PlaybackStatus::Stopped || m_midiFileName.isEmpty()) {
        return;
    }
    QMetaObject::invokeMethod(this, &PlayerWindow::onPlayClicked, Qt::QueuedConnection);
}

void PlayerWindow::pause() {
    if (m_run && m_status == PlaybackStatus::Playing) {
        m_run->pause();
        setStatus(PlaybackStatus::Paused);
    }
}

void PlayerWindow::resume() {
    if (m_run && m_status == PlaybackStatus::Paused) {
        m_run->resume();
        setStatus(PlaybackStatus::Playing);
    }
}

void PlayerWindow::playPause() {
    switch (m_status) {
        case PlaybackStatus::Stopped:
            play();
            break;
        case PlaybackStatus::Playing:
            pause();
            break;
        case PlaybackStatus::Paused:
            resume();
            break;
    }
}

void PlayerWindow::stop() {
    if (m_status != PlaybackStatus::Stopped) {
        onStopClicked();
    }
}

void PlayerWindow::onPauseClicked() try { playPause(); } catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::next() try { step(1); } catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::previous() try { step(-1); } catch (...) {
    ui::reportCurrentException();
}

bool PlayerWindow::hasNeighbour(int step) const {
    return !m_midiFileName.isEmpty() && !neighbourMidiFile(m_midiFileName, step).isEmpty();
}

void PlayerWindow::step(int direction) {
    if (m_midiFileName.isEmpty()) {
        return;
    }
    const QString file = neighbourMidiFile(m_midiFileName, direction);
    if (file.isEmpty()) {
        return;
    }
    m_midiFileName = file;
    showFileName(m_midiFileName);
    m_ui->convertButton->setEnabled(true);
    m_ui->convertAction->setEnabled(true);
    if (m_status == PlaybackStatus::Stopped) {
        m_ui->playButton->setEnabled(true);
    } else {
        // The play goes on with the new file once this run has gone.
        m_switchFile = true;
        m_engine.stopAll();
    }
    fileChosen();
}

void PlayerWindow::seek(double seconds) {
    if (!m_run || m_status == PlaybackStatus::Stopped || !std::isfinite(seconds)) {
        return;
    }
    seconds = std::max(seconds, 0.0);
    if (m_lengthSeconds > 0.0) {
        seconds = std::min(seconds, m_lengthSeconds);
    }
    m_run->seek(seconds);
    m_positionSeconds = seconds;
    showPosition();
    emit seeked(seconds);
}

void PlayerWindow::onPositionReleased() try {
    seek(m_ui->positionSlider->value() / 1000.0);
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onPositionAction(int action) try {
    // Dragging seeks once, on release; a click on the groove or a key seeks at once.
    if (action == QAbstractSlider::SliderMove) {
        showPosition();
    } else if (action != QAbstractSlider::SliderNoAction) {
        seek(m_ui->positionSlider->sliderPosition() / 1000.0);
    }
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onPlayNextFileTriggered() try {
    const bool on = !m_ui->playNextFileAction->isChecked();
    m_ui->playNextFileAction->setChecked(on);
    ui::settings().setValue(playNextFileKey, on);
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::changePlayback(int tempoPercent, int transposeSemitones) {
    tempoPercent = std::clamp(tempoPercent, kMinTempoPercent, kMaxTempoPercent);
    transposeSemitones =
        std::clamp(transposeSemitones, -kMaxTransposeSemitones, kMaxTransposeSemitones);
    if (m_run) {
        if (tempoPercent != m_playback.tempoPercent) {
            m_run->setTempo(tempoPercent);
        }
        if (transposeSemitones != m_playback.transposeSemitones) {
            m_run->setTranspose(transposeSemitones);
        }
    }
    m_playback = {tempoPercent, transposeSemitones};
    m_ui->fasterAction->setEnabled(tempoPercent < kMaxTempoPercent);
    m_ui->slowerAction->setEnabled(tempoPercent > kMinTempoPercent);
    m_ui->transposeUpAction->setEnabled(transposeSemitones < kMaxTransposeSemitones);
    m_ui->transposeDownAction->setEnabled(transposeSemitones > -kMaxTransposeSemitones);
    QStringList shown;
    if (tempoPercent != 100) {
        shown << QStringLiteral("Tempo %1 %").arg(tempoPercent);
    }
    if (transposeSemitones != 0) {
        shown << QStringLiteral("Key ") +
                     (transposeSemitones > 0 ? QStringLiteral("+") : QStringLiteral("\u2212")) +
                     QString::number(std::abs(transposeSemitones));
    }
    m_ui->playbackLabel->setText(shown.join(u'\n'));
}

void PlayerWindow::onFasterTriggered() try {
    changePlayback(m_playback.tempoPercent + kTempoStepPercent, m_playback.transposeSemitones);
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onSlowerTriggered() try {
    changePlayback(m_playback.tempoPercent - kTempoStepPercent, m_playback.transposeSemitones);
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onTransposeUpTriggered() try {
    changePlayback(m_playback.tempoPercent, m_playback.transposeSemitones + 1);
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onTransposeDownTriggered() try {
    changePlayback(m_playback.tempoPercent, m_playback.transposeSemitones - 1);
} catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::onNormalPlaybackTriggered() try { changePlayback(100, 0); } catch (...) {
    ui::reportCurrentException();
}

void PlayerWindow::reportSoundFontFallback(EngineRun& run) {
    const auto fallback = run.soundFontFallback();
    if (!fallback) {
        return;
    }
    const QString asked =
        fallback->missing.isEmpty()
            ? QStringLiteral("No SoundFont of timidity.cfg could be loaded")
            : fallback->missing.join(QStringLiteral(", ")) +
                  (fallback->missing.size() == 1 ? QStringLiteral(" was not found")
                                                 : QStringLiteral(" were not found"));
    const QString text =
        QStringLiteral("%1; the engine plays %2 instead.").arg(asked, fallback->playing);
    if (m_fallbacksReported.contains(text)) {
        return;
    }
    m_fallbacksReported.insert(text);
    ui::dialogs().message(this, QMessageBox::Information, QStringLiteral("Orvalin"), text,
                          QMessageBox::Ok);
}

bool PlayerWindow::reportEngineFailure(EngineRun& run) {
    const auto line = run.errorLine();
    if (line) {
        ui::dialogs().message(this, QMessageBox::Critical, QStringLiteral("Orvalin"), *line,
                              QMessageBox::Ok);
    }
    return line.has_value();
}

void PlayerWindow::stopEngines() {
    m_engine.stopAll();
    if (m_ui->repeatAction->isChecked()) {
        m_ui->repeatAction->setChecked(false);
    }
}

}  // namespace player
