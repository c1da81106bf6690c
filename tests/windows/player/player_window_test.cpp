// The player window: its layout and start state, Open, drops, Play, Stop, Repeat, Auto Play,
// Exit and closing, against a fake engine. Handlers run nested inside waits exactly as they do
// for a user: timers fire inside Play's waits and click or drop there.

#include "player/player_window.h"
#include "platform/process.h"
#include "player_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <cerrno>
#include <memory>

using testsupport::FakeEngine;
using testsupport::PlayerControls;
using testsupport::ScriptedDialogs;

namespace {

// The six Play, Stop and Convert controls: the three buttons, then File > Play, Stop and
// Convert to Wav, as a string of 1 (enabled) and 0.
QString controls(const PlayerControls& ui) {
    QString s;
    for (const bool on :
         {ui.playButton->isEnabled(), ui.stopButton->isEnabled(), ui.convertButton->isEnabled(),
          ui.playAction->isEnabled(), ui.stopAction->isEnabled(), ui.convertAction->isEnabled()}) {
        s += on ? u'1' : u'0';
    }
    return s;
}

// Runs fn after ms milliseconds, inside whatever wait is running then.
void at(int ms, std::function<void()> fn) {
    QTimer::singleShot(ms, Qt::PreciseTimer, fn);
}

}  // namespace

class PlayerWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void startState();
    void arrangement();
    void menuTree_data();
    void menuTree();
    void open_data();
    void open();
    void openDoesNotTouchPlayMenuOrStop();
    void dialogsStartWhereTheUserWas_data();
    void dialogsStartWhereTheUserWas();
    void dropTakesFirstNameUnchecked();
    void labelShowsTheFileName_data();
    void labelShowsTheFileName();
    void dropFromDesktopReachesHandler();
    void switches_data();
    void switches();
    void playCapturesOutputAndRestoresControls();
    void capture_data();
    void capture();
    void midiFileNameReachesEngineAsOneArgument();
    void stopNestedInPlay();
    void repeatUntilStop();
    void playEndsRunningEngineAndPlaysOnce();
    void dropWithAutoPlayDuringPlay();
    void dropWithoutAutoPlayDuringPlay();
    void stopDuringAutoPlayClearsRepeatMark();
    void filePlayDuringAutoPlay();
    void engineThatCannotStart();
    void terminalEngineIsLeftAlone_data();
    void terminalEngineIsLeftAlone();
    void exitEndsEngineAndLoop();
    void closingEndsEngineAndLoop();

  private:
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<FakeEngine> m_engine;
    std::unique_ptr<player::PlayerWindow> m_form;
    std::unique_ptr<PlayerControls> m_ui;
    testsupport::ConfigFolder m_files;

    player::PlayerWindow& form() { return *m_form; }
    PlayerControls& ui() { return *m_ui; }
    void openFile(const QString& name) {
        m_dialogs->answerFile(name);
        ui().openAction->trigger();
    }
};

void PlayerWindowTest::init() {
    // The layout's bindings are string connections: a misnamed signal or handler would only
    // warn when the window is built.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_engine = std::make_unique<FakeEngine>();
    m_form = std::make_unique<player::PlayerWindow>();
    m_ui = std::make_unique<PlayerControls>(form());
    form().setEngine(m_engine->folder(), m_engine->imageName());
    form().show();
}

void PlayerWindowTest::cleanup() {
    m_ui.reset();
    m_form.reset();
    m_engine.reset();
    m_dialogs.reset();
}

void PlayerWindowTest::startState() {
    QCOMPARE(form().windowTitle(), QStringLiteral("Orvalin"));
    // The client area beneath the menu bar, as high as the menu bar leaves it.
    QCOMPARE(form().centralWidget()->size(), QSize(509, 135));
    QCOMPARE(form().minimumSize(), form().maximumSize());
    QVERIFY(!(form().windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form().acceptDrops());
    QCOMPARE(controls(ui()), QStringLiteral("000000"));
    QVERIFY(ui().fileLabel->text().isEmpty());
    QVERIFY(form().midiFileName().isEmpty());
    QVERIFY(!form().autoPlay());
    QVERIFY(!form().repeatMode());
    QVERIFY(ui().consoleMemo->isReadOnly());
    QVERIFY(!ui().openMidiDialog->isVisible());
    QVERIFY(!ui().openSoundFontDialog->isVisible());
}

// What the user sees: the file's name across the top in large type, Play and Stop side by side
// beneath it with Convert centred under the two, every caption whole (the converting one too),
// Tab going through them in that order; the console below the client area until unfolded.
void PlayerWindowTest::arrangement() {
    const QRect client = form().centralWidget()->rect();
    const QRect label = ui().fileLabel->geometry();
    const QRect play = ui().playButton->geometry();
    const QRect stop = ui().stopButton->geometry();
    const QRect convert = ui().convertButton->geometry();
    for (const QRect& area : {label, play, stop, convert}) {
        QVERIFY(client.contains(area));
    }
    QVERIFY(label.width() > client.width() * 9 / 10);
    QVERIFY(label.bottom() < play.top());
    QCOMPARE(play.top(), stop.top());
    QVERIFY(play.right() < stop.left());
    QVERIFY(stop.bottom() < convert.top());
    QCOMPARE(convert.center().x(), play.united(stop).center().x());
    QVERIFY(ui().consoleMemo->geometry().top() >= client.height());
    QCOMPARE(ui().fileLabel->font().pixelSize(), 27);

    for (QPushButton* button : {ui().playButton, ui().stopButton, ui().convertButton}) {
        QVERIFY2(testsupport::showsWholeText(*button), qPrintable(button->text()));
    }
    ui().convertButton->setText(QStringLiteral("Converting..."));
    QVERIFY(testsupport::showsWholeText(*ui().convertButton));
    // The check itself sees a caption cut short.
    ui().convertButton->setText(QStringLiteral("Converting a far too long caption"));
    QVERIFY(!testsupport::showsWholeText(*ui().convertButton));
    openFile(QStringLiteral("/music/a song.mid"));
    QVERIFY(testsupport::showsWholeText(*ui().fileLabel));

    const QList<QWidget*> tabStops{ui().playButton, ui().stopButton, ui().convertButton,
                                   ui().consoleMemo};
    for (QWidget* stopHere : tabStops) {
        stopHere->setEnabled(true);
    }
    QList<QWidget*> chain;
    QWidget* next = ui().playButton;
    do {
        if (tabStops.contains(next)) {
            chain.append(next);
        }
        next = next->nextInFocusChain();
    } while (next != ui().playButton);
    QCOMPARE(chain, tabStops);
}

void PlayerWindowTest::menuTree_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("enabled");
    // Marks at start: none in File and Help; the SoundFont menu shows the test folder's
    // configuration, which names TiMidi GS.
    QTest::addColumn<QString>("checked");
    QTest::newRow("File") << "fileMenu"
                          << "&File"
                          << QStringList{"Open",
                                         "Play",
                                         "Stop",
                                         "Pause",
                                         "Convert to Wav",
                                         "Convert to...",
                                         "Auto Play Droped Files",
                                         "Repeat",
                                         "Show Console",
                                         "Exit"}
                          << "1000001111"
                          << "0000000000";
    QTest::newRow("Playback") << "playbackMenu"
                              << "&Playback" << QStringList{"Previous File",
                                                            "Next File",
                                                            "Play Next File When One Ends",
                                                            "",
                                                            "Faster",
                                                            "Slower",
                                                            "Transpose Up",
                                                            "Transpose Down",
                                                            "Normal Tempo and Key"}
                              << "001111111"
                              << "000000000";
    QTest::newRow("SoundFont") << "soundFontMenu"
                               << "&SoundFont"
                               << QStringList{"Microsoft GS", "TiMidi GS", "Custom SoundFont",
                                              "Select Custom SoundFont...", "Advanced..."}
                               << "11011"
                               << "01000";
    QTest::newRow("Help") << "helpMenu"
                          << "&Help" << QStringList{"Help", "About"} << "11"
                          << "00";
}

void PlayerWindowTest::menuTree() {
    QFETCH(QString, menu);
    QFETCH(QString, title);
    QFETCH(QStringList, items);
    QFETCH(QString, enabled);
    QFETCH(QString, checked);
    auto* found = form().findChild<QMenu*>(menu);
    QVERIFY(found);
    QVERIFY(ui().mainMenu->actions().contains(found->menuAction()));
    QCOMPARE(found->title(), title);
    QStringList texts;
    QString states;
    QString marks;
    for (const QAction* item : found->actions()) {
        texts << item->text();
        states += item->isEnabled() ? u'1' : u'0';
        marks += item->isChecked() ? u'1' : u'0';
    }
    QCOMPARE(texts, items);
    QCOMPARE(states, enabled);
    QCOMPARE(marks, checked);
}

void PlayerWindowTest::open_data() {
    // The name chosen (nothing = cancelled); a relative one is made in the test's folder, with
    // the content given.
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accepted");
    const auto name = [](const char* text) { return std::optional<QString>(text); };
    const QByteArray smf("MThd\0\0\0\6\0\0\0\1\1\xe0", 14);
    // By the extension, in any letter case; the file is not read.
    QTest::newRow(".mid") << name("/music/song one.mid") << QByteArray() << true;
    QTest::newRow("just .mid") << name(".mid") << QByteArray() << true;
    QTest::newRow(".midi") << name("/music/song.midi") << QByteArray() << true;
    QTest::newRow(".MID") << name("/music/SONG.MID") << QByteArray() << true;
    QTest::newRow(".Mid") << name("/music/song.Mid") << QByteArray() << true;
    QTest::newRow(".kar") << name("/music/song.kar") << QByteArray() << true;
    QTest::newRow(".RMI") << name("/music/SONG.RMI") << QByteArray() << true;
    // By the content, whatever the name.
    QTest::newRow("no extension") << name("song") << smf << true;
    QTest::newRow("RIFF RMID") << name("song.dat")
                               << QByteArray("RIFF\x1a\0\0\0RMIDdata\x0e\0\0\0", 20) + smf << true;
    QTest::newRow("header after a prefix")
        << name("song.bin") << QByteArray(128, 'x') + smf << true;
    // Neither: a box, and the earlier file stays current.
    QTest::newRow("text file") << name("notes.txt") << QByteArray("MTh d\n") << false;
    QTest::newRow("missing, no extension") << name("/music/mid") << QByteArray() << false;
    QTest::newRow("MIDI extension inside") << name("/music/song.mid.txt") << QByteArray() << false;
    QTest::newRow("cancelled") << std::optional<QString>() << QByteArray() << false;
}

void PlayerWindowTest::open() {
    QFETCH(std::optional<QString>, answer);
    QFETCH(QByteArray, content);
    QFETCH(bool, accepted);
    if (answer && !QDir::isAbsolutePath(*answer)) {
        answer = m_files.filePath(*answer);
        QFile file(*answer);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // An earlier file stays current when a later choice is refused.
    openFile(QStringLiteral("/music/before.mid"));
    m_dialogs->answerFile(answer);
    ui().openAction->trigger();

    QCOMPARE(m_dialogs->fileRequests.size(), 2);
    QCOMPARE(m_dialogs->fileRequests.last().title, QStringLiteral("Open Midi File"));
    QCOMPARE(m_dialogs->fileRequests.last().filter,
             QStringLiteral("Midi Files (*.mid *.MID *.midi *.MIDI *.kar *.KAR *.rmi *.RMI);;"
                            "Midi Files (*.midi *.MIDI);;All Files (*)"));
    const QString expected = accepted ? *answer : QStringLiteral("/music/before.mid");
    QCOMPARE(form().midiFileName(), expected);
    QCOMPARE(ui().fileLabel->text(), QFileInfo(expected).fileName());
    QCOMPARE(ui().fileLabel->toolTip(), expected);
    QCOMPARE(controls(ui()), QStringLiteral("101001"));
    if (accepted || !answer) {
        QVERIFY(m_dialogs->messages.isEmpty());
        return;
    }
    QCOMPARE(m_dialogs->messages.size(), 1);
    const auto& box = m_dialogs->messages.first();
    QCOMPARE(box.caption, QStringLiteral("Orvalin"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text, QStringLiteral("\"%1\" is not a MIDI file.").arg(*answer));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void PlayerWindowTest::dialogsStartWhereTheUserWas_data() {
    // Folders under the test's root; HOME is root/home.
    QTest::addColumn<QStringList>("folders");
    // MIDI files chosen in File > Open, in this order; their folders exist.
    QTest::addColumn<QStringList>("chosen");
    // A folder removed after the choices.
    QTest::addColumn<QString>("removed");
    // The dialog then looked at: "midi" or "soundFont".
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("startsIn");
    const QStringList music{"home/Music"};
    QTest::newRow("first start: Music") << music << QStringList() << ""
                                        << "midi"
                                        << "home/Music";
    QTest::newRow("first start, no Music: home") << QStringList() << QStringList() << ""
                                                 << "midi"
                                                 << "home";
    QTest::newRow("the folder last used")
        << music << QStringList{"songs/a.mid", "other songs/b.mid"} << ""
        << "midi"
        << "other songs";
    QTest::newRow("last used, since removed") << music << QStringList{"gone/a.mid"} << "gone"
                                              << "midi"
                                              << "home/Music";
    QTest::newRow("a hidden folder is not kept")
        << music << QStringList{"songs/a.mid", "home/.local/share/orvalin/a.mid"} << ""
        << "midi"
        << "songs";
    QTest::newRow("MIDI and SoundFonts kept apart") << music << QStringList{"songs/a.mid"} << ""
                                                    << "soundFont"
                                                    << "home/Music";
}

// Every dialog used to start in the current folder, under the launcher a hidden one. They start
// in the folder last used for their kind of file, kept between runs, else Music, else home.
void PlayerWindowTest::dialogsStartWhereTheUserWas() {
    QFETCH(QStringList, folders);
    QFETCH(QStringList, chosen);
    QFETCH(QString, removed);
    QFETCH(QString, dialog);
    QFETCH(QString, startsIn);
    const QTemporaryDir root;
    const QByteArray home = qgetenv("HOME");
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const QString settingsBefore =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", home);
        if (configHome.isNull()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", configHome);
        }
        // Later tests' dialogs keep their folders where they did, not in a removed folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsBefore);
    });
    qputenv("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       root.filePath(QStringLiteral("config")));
    for (const QString& folder : folders + QStringList{"home"}) {
        QVERIFY(QDir().mkpath(root.filePath(folder)));
    }
    for (const QString& file : chosen) {
        QVERIFY(QDir().mkpath(QFileInfo(root.filePath(file)).path()));
        openFile(root.filePath(file));
        QCOMPARE(form().midiFileName(), root.filePath(file));
    }
    if (!removed.isEmpty()) {
        QVERIFY(QDir(root.filePath(removed)).removeRecursively());
    }

    if (startsIn == u"songs" || startsIn == u"other songs") {
        // On disk, for the next run.
        QFile kept(root.filePath(QStringLiteral("config/Orvalin/orvalin.conf")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().contains(QFile::encodeName(root.filePath(startsIn))));
    }
    // The next run: a window of its own, reading what the last one kept.
    m_ui.reset();
    m_form = std::make_unique<player::PlayerWindow>();
    m_ui = std::make_unique<PlayerControls>(form());
    m_dialogs->fileRequests.clear();
    if (dialog == u"midi") {
        ui().openAction->trigger();
    } else {
        ui().selectCustomSoundFontAction->trigger();
    }
    QCOMPARE(m_dialogs->fileRequests.size(), 1);
    QCOMPARE(m_dialogs->fileRequests.first().folder, root.filePath(startsIn));
}

void PlayerWindowTest::openDoesNotTouchPlayMenuOrStop() {
    // After a play has ended File > Play is on and the Stop controls are off; Open keeps that.
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    QTest::mouseClick(ui().playButton, Qt::LeftButton);
    QCOMPARE(controls(ui()), QStringLiteral("101101"));
    ui().convertButton->setEnabled(false);
    ui().convertAction->setEnabled(false);
    openFile(QStringLiteral("/music/b.mid"));
    QCOMPARE(controls(ui()), QStringLiteral("101101"));
}

void PlayerWindowTest::dropTakesFirstNameUnchecked() {
    ui().stopButton->setEnabled(true);
    ui().stopAction->setEnabled(true);
    emit form().filesDropped({QStringLiteral("/notes/readme.txt"), QStringLiteral("/music/b.mid")});
    QCOMPARE(form().midiFileName(), QStringLiteral("/notes/readme.txt"));
    QCOMPARE(ui().fileLabel->text(), QStringLiteral("readme.txt"));
    QCOMPARE(ui().fileLabel->toolTip(), QStringLiteral("/notes/readme.txt"));
    // Play and Convert on, the Stop button off; the File menu's Play and Stop untouched.
    QCOMPARE(controls(ui()), QStringLiteral("101011"));
    QVERIFY(m_engine->runs().isEmpty());
}

void PlayerWindowTest::labelShowsTheFileName_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    const QString longName = QStringLiteral(
        "A very long name for a MIDI file, far longer than the "
        "label can show at this size.mid");
    QTest::newRow("short") << "/music/song.mid"
                           << "song.mid";
    QTest::newRow("deep folder") << "/home/me/Music/Composers/Bach/Cantatas/BWV 140/song.mid"
                                 << "song.mid";
    // Cut in the middle: the start and the extension stay.
    QTest::newRow("long name") << "/music/" + longName << longName;
    // A name without a file part (a dropped folder) is shown as it is.
    QTest::newRow("folder") << "/music/"
                            << "/music/";
}

// The file's own name, cut in the middle when too long, in the label; the full path in a
// tooltip of the usual size, not the label's large type.
void PlayerWindowTest::labelShowsTheFileName() {
    QFETCH(QString, path);
    QFETCH(QString, shown);
    emit form().filesDropped({path});
    QVERIFY(testsupport::showsWholeText(*ui().fileLabel));
    const QString text = ui().fileLabel->text();
    if (text != shown) {
        QVERIFY2(text.contains(QChar(0x2026)), qPrintable(text));
        QVERIFY(text.size() < shown.size());
        QCOMPARE(text.left(10), shown.left(10));
        QCOMPARE(text.right(4), shown.right(4));
    }
    QCOMPARE(ui().fileLabel->toolTip(), path);

    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    const QPoint inside = ui().fileLabel->rect().center();
    QHelpEvent help(QEvent::ToolTip, inside, ui().fileLabel->mapToGlobal(inside));
    QApplication::sendEvent(ui().fileLabel, &help);
    const QLabel* tip = nullptr;
    QTRY_VERIFY([&] {
        for (const QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QTipLabel") && widget->isVisible()) {
                tip = qobject_cast<const QLabel*>(widget);
            }
        }
        return tip != nullptr;
    }());
    QCOMPARE(tip->text(), path);
    QCOMPARE(QFontInfo(tip->font()).pixelSize(), QFontInfo(QToolTip::font()).pixelSize());
    QVERIFY(QFontInfo(tip->font()).pixelSize() < ui().fileLabel->font().pixelSize());
    QToolTip::hideText();
}

void PlayerWindowTest::dropFromDesktopReachesHandler() {
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QStringLiteral("/music/first.mid")),
                   QUrl::fromLocalFile(QStringLiteral("/music/second.mid"))});
    const QPointF where(100, 40);
    QDragEnterEvent enter(where.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(where, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form(), &drop);
    QVERIFY(drop.isAccepted());
    QTRY_COMPARE(form().midiFileName(), QStringLiteral("/music/first.mid"));
    delete data;
}

void PlayerWindowTest::switches_data() {
    QTest::addColumn<bool>("markBefore");
    QTest::addColumn<bool>("modeBefore");
    QTest::addColumn<bool>("markAfter");
    QTest::addColumn<bool>("modeAfter");
    // Repeat inverts the mark and the mode each on its own; Auto Play follows its mark.
    QTest::newRow("off") << false << false << true << true;
    QTest::newRow("on") << true << true << false << false;
    QTest::newRow("mark cleared by stop") << false << true << true << false;
}

void PlayerWindowTest::switches() {
    QFETCH(bool, markBefore);
    QFETCH(bool, modeBefore);
    QFETCH(bool, markAfter);
    QFETCH(bool, modeAfter);
    // The modes are reached through their switches, the marks are then set as the case has them.
    if (modeBefore) {
        ui().repeatAction->trigger();
        ui().autoPlayAction->trigger();
    }
    ui().repeatAction->setChecked(markBefore);
    ui().repeatAction->trigger();
    QCOMPARE(ui().repeatAction->isChecked(), markAfter);
    QCOMPARE(form().repeatMode(), modeAfter);

    ui().autoPlayAction->setChecked(markBefore);
    ui().autoPlayAction->trigger();
    QCOMPARE(ui().autoPlayAction->isChecked(), !markBefore);
    QCOMPARE(form().autoPlay(), !markBefore);
}

void PlayerWindowTest::playCapturesOutputAndRestoresControls() {
    m_engine->behave(1500, "first line\r\nsecond line\n");
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    ui().consoleMemo->setPlainText(QStringLiteral("old"));
    QString during;
    bool engineSeen = false;
    at(700, [&] {
        during = controls(ui());
        engineSeen = form().engineRunning();
    });
    QTest::mouseClick(ui().playButton, Qt::LeftButton);

    QVERIFY(engineSeen);
    QCOMPARE(during, QStringLiteral("011011"));
    QCOMPARE(ui().consoleMemo->toPlainText(), QStringLiteral("first line\nsecond line"));
    QCOMPARE(controls(ui()), QStringLiteral("101101"));
    QVERIFY(!form().engineRunning());
    QCOMPARE(m_engine->runs().size(), 1);
    QVERIFY(m_dialogs->messages.isEmpty());
}

void PlayerWindowTest::capture_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("lines");
    QTest::newRow("nothing") << QByteArray() << qint64(0) << 0;
    QTest::newRow("CR, LF, CR LF") << QByteArray("one\rtwo\nthree\r\nfour") << qint64(0) << 4;
    QTest::newRow("exactly 1024 bytes") << QByteArray() << qint64(1024) << 16;
}

void PlayerWindowTest::capture() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, bytes);
    QFETCH(int, lines);
    // The engine goes on running after it has printed: the capture takes what is there and the
    // window keeps answering.
    m_engine->behave(1500, text, bytes);
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    bool answeredWhileRunning = false;
    at(800, [&] { answeredWhileRunning = form().engineRunning(); });
    ui().playButton->click();
    QVERIFY(answeredWhileRunning);
    const QString memo = ui().consoleMemo->toPlainText();
    QCOMPARE(memo.isEmpty() ? 0 : memo.split(u'\n').size(), lines);
}

void PlayerWindowTest::midiFileNameReachesEngineAsOneArgument() {
    const QString name = m_files.filePath(QStringLiteral("-Ow \"quoted\" it's a name.mid"));
    openFile(name);
    ui().playButton->click();
    QCOMPARE(m_engine->runs(),
             (QList<QStringList>{{name, QStringLiteral("-Od"), QStringLiteral("--remote")}}));
}

void PlayerWindowTest::stopNestedInPlay() {
    m_engine->behave(30000);
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    QString afterStop;
    at(800, [&] {
        QTest::mouseClick(ui().stopButton, Qt::LeftButton);
        afterStop = controls(ui());
    });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(ui().playButton, Qt::LeftButton);
    QVERIFY2(clock.elapsed() < 10000, "Play did not end after Stop");
    QCOMPARE(afterStop, QStringLiteral("101101"));
    QCOMPARE(controls(ui()), QStringLiteral("101101"));
    QVERIFY(!form().engineRunning());
}

void PlayerWindowTest::repeatUntilStop() {
    m_engine->behave(50);
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    ui().repeatAction->trigger();
    at(2000, [&] { ui().stopAction->trigger(); });
    ui().playAction->setEnabled(true);
    ui().playAction->trigger();
    QVERIFY2(m_engine->runs().size() >= 2, "the file was not played again");
    QVERIFY(ui().repeatAction->isChecked());
    QVERIFY(form().repeatMode());
    QCOMPARE(controls(ui()), QStringLiteral("101101"));
}

void PlayerWindowTest::playEndsRunningEngineAndPlaysOnce() {
    m_engine->behave(30000);
    m_engine->startOwn();  // another player's, e.g. a conversion
    QTRY_COMPARE(m_engine->runs().size(), 1);
    m_engine->behave(50);
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    ui().repeatAction->trigger();
    ui().playButton->click();
    const auto runs = m_engine->runs();
    QCOMPARE(runs.size(), 2);  // the engine already running, then one play
    QCOMPARE(runs.last().mid(1), (QStringList{"-Od", "--remote"}));
    QVERIFY(ui().repeatAction->isChecked());
    QVERIFY(!form().engineRunning());
}

void PlayerWindowTest::dropWithAutoPlayDuringPlay() {
    m_engine->behave(30000);
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    ui().autoPlayAction->trigger();
    ui().repeatAction->trigger();
    const QString dropped = m_files.filePath(QStringLiteral("b.mid"));
    QString duringAutoPlay;
    at(800, [&] {
        // Inside: the old engine is ended, 500 ms pass, the new one plays from about 1.3 s to 2.8
        // s.
        m_engine->behave(1500);
        at(1200, [&] { duringAutoPlay = controls(ui()); });
        emit form().filesDropped({dropped});
    });
    ui().playButton->click();

    const auto runs = m_engine->runs();
    QCOMPARE(runs.size(), 2);  // the dropped file once, though Repeat is checked
    QCOMPARE(runs.last().first(), dropped);
    // The nested auto-play swaps only the two buttons; File > Stop stays from the outer Play.
    QCOMPARE(duringAutoPlay, QStringLiteral("011011"));
    QCOMPARE(controls(ui()), QStringLiteral("101101"));
    QVERIFY(ui().repeatAction->isChecked());
}

void PlayerWindowTest::dropWithoutAutoPlayDuringPlay() {
    m_engine->behave(2000);
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    ui().repeatAction->trigger();
    const QString dropped = m_files.filePath(QStringLiteral("b.mid"));
    QString afterDrop;
    bool stillPlaying = false;
    at(800, [&] {
        emit form().filesDropped({dropped});
        afterDrop = controls(ui());
        stillPlaying = form().engineRunning();
        // End the repetitions once the new file has been played once; the drop has turned the
        // Stop button off, File > Stop is still on.
        at(3500, [&] { ui().stopAction->trigger(); });
    });
    ui().playButton->click();

    QVERIFY(stillPlaying);
    QCOMPARE(afterDrop, QStringLiteral("101011"));
    const auto runs = m_engine->runs();
    QVERIFY(runs.size() >= 2);
    QCOMPARE(runs.at(0).first(), m_files.filePath(QStringLiteral("a.mid")));
    QCOMPARE(runs.at(1).first(), dropped);
}

void PlayerWindowTest::stopDuringAutoPlayClearsRepeatMark() {
    m_engine->behave(30000);
    ui().autoPlayAction->trigger();
    ui().repeatAction->trigger();
    at(800, [&] { ui().stopButton->click(); });
    emit form().filesDropped({m_files.filePath(QStringLiteral("a.mid"))});
    QVERIFY(!ui().repeatAction->isChecked());
    QVERIFY(form().repeatMode());
    QCOMPARE(controls(ui()), QStringLiteral("101101"));

    // The next Play plays once and puts the mark back.
    m_engine->behave(50);
    ui().playButton->click();
    QCOMPARE(m_engine->runs().size(), 2);
    QVERIFY(ui().repeatAction->isChecked());
}

void PlayerWindowTest::filePlayDuringAutoPlay() {
    ui().stopAction->setEnabled(true);
    ui().stopAction->trigger();  // Stop: File > Play is enabled from now on
    ui().autoPlayAction->trigger();
    ui().repeatAction->trigger();
    m_engine->behave(30000);
    bool repeatMarkAfterNestedPlay = false;
    at(800, [&] {
        m_engine->behave(300);
        ui().playAction->trigger();
        repeatMarkAfterNestedPlay = ui().repeatAction->isChecked();
    });
    QElapsedTimer clock;
    clock.start();
    emit form().filesDropped({m_files.filePath(QStringLiteral("a.mid"))});

    // The nested Play ended the auto-played engine, played once and put the mark back; the
    // auto-play then found no engine and restored its two buttons.
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(m_engine->runs().size(), 2);
    QVERIFY(repeatMarkAfterNestedPlay);
    QVERIFY(ui().repeatAction->isChecked());
    QCOMPARE(controls(ui()), QStringLiteral("101101"));
}

void PlayerWindowTest::engineThatCannotStart() {
    form().setEngine(m_files.path() + QStringLiteral("/no such folder/"), m_engine->imageName());
    openFile(m_files.filePath(QStringLiteral("a b.mid")));
    ui().repeatAction->setChecked(true);
    ui().consoleMemo->setPlainText(QStringLiteral("kept"));
    m_dialogs->answerMessages(QMessageBox::Ok);
    // A real click: the error travels to the application's one catch point.
    QTest::mouseClick(ui().playButton, Qt::LeftButton);

    QCOMPARE(m_dialogs->messages.size(), 1);
    const auto& box = m_dialogs->messages.first();
    QCOMPARE(box.caption, QStringLiteral("Orvalin"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(
        box.text,
        QStringLiteral("Failed to execute %1/no such folder/%2 \"%3\" -Od --remote : 2 (%4).\n\n"
                       "Press OK to ignore and risk data corruption.\n"
                       "Press Cancel to kill the program.")
            .arg(m_files.path(), m_engine->imageName(), m_files.filePath("a b.mid"),
                 testsupport::systemMessage(ENOENT)));
    // Play stopped at its start of the engine: Stop on, Play off, the mark as it was.
    QCOMPARE(controls(ui()), QStringLiteral("011011"));
    QVERIFY(ui().repeatAction->isChecked());
    QCOMPARE(ui().consoleMemo->toPlainText(), QStringLiteral("kept"));

    QTest::mouseClick(ui().stopButton, Qt::LeftButton);
    QCOMPARE(controls(ui()), QStringLiteral("101101"));
    QVERIFY(!ui().repeatAction->isChecked());
}

void PlayerWindowTest::terminalEngineIsLeftAlone_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("Play") << "play";
    QTest::newRow("Stop") << "stop";
    QTest::newRow("Convert to Wav") << "convert";
    QTest::newRow("closing the window") << "close";
}

// An engine the user runs from a terminal (a long conversion, say) is not the player's: no
// command waits for it or ends it.
void PlayerWindowTest::terminalEngineIsLeftAlone() {
    QFETCH(QString, command);
    m_engine->behave(30000);
    m_engine->startFromTerminal();
    QTRY_VERIFY(testsupport::terminalEngineRunning(m_engine->imageName()));
    QVERIFY(!form().engineRunning());
    m_engine->behave(200);
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    QElapsedTimer clock;
    clock.start();
    if (command == u"play") {
        ui().playButton->click();
    } else if (command == u"stop") {
        ui().stopAction->setEnabled(true);
        ui().stopAction->trigger();
    } else if (command == u"convert") {
        ui().convertButton->click();
    } else {
        form().close();
    }
    QVERIFY2(clock.elapsed() < 5000, "the command waited for the terminal's engine");
    QTest::qWait(300);
    QVERIFY(testsupport::terminalEngineRunning(m_engine->imageName()));
    QCOMPARE(controls(ui()).left(3), QStringLiteral("101"));
}

void PlayerWindowTest::exitEndsEngineAndLoop() {
    m_engine->behave(30000);
    m_engine->startOwn();  // one that another player started
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    bool playReturned = false;
    QTimer::singleShot(0, [&] {
        at(800, [&] { ui().exitAction->trigger(); });
        ui().playButton->click();
        playReturned = true;
    });
    QElapsedTimer clock;
    clock.start();
    QApplication::exec();
    QVERIFY(playReturned);
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(!form().engineRunning());
}

void PlayerWindowTest::closingEndsEngineAndLoop() {
    m_engine->behave(30000);
    m_engine->startOwn();
    QTRY_VERIFY(form().engineRunning());
    QTimer::singleShot(0, [&] { form().close(); });
    QApplication::exec();
    QVERIFY(testsupport::waitUntilGone(m_engine->imageName()));
}

QTEST_MAIN(PlayerWindowTest)
#include "player_window_test.moc"
