// Conversion to WAV from the button and from the File menu, and to a file of the user's choice,
// against a fake engine: the converting state, the console left alone or filled, start errors,
// conversions meeting Play in both nestings, and the notice of where a finished one wrote.

#include "platform/process.h"
#include "player/player_window.h"
#include "player_test_support.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <cerrno>
#include <functional>
#include <memory>

using testsupport::control;
using testsupport::FakeEngine;
using testsupport::PlayerControls;
using testsupport::ScriptedDialogs;

namespace {

// The Play and Stop buttons, then File > Play and File > Stop.
QString playControls(const PlayerControls& ui) {
    // One digit per control in the order listed: "1010" is Play enabled and Stop disabled in both
    // the window and the menu, "0101" the reverse.
    QString s;
    for (const bool on : {ui.playButton->isEnabled(), ui.stopButton->isEnabled(),
                          ui.playAction->isEnabled(), ui.stopAction->isEnabled()}) {
        s += on ? u'1' : u'0';
    }
    return s;
}

// Caption of the Convert button, then that button and File > Convert to Wav enabled.
QString convertControls(const PlayerControls& ui) {
    // The conditionals need their parentheses, since + binds tighter than ?:. The result reads
    // "Convert to Wav 11" at rest and "Converting... 00" while a conversion runs.
    return ui.convertButton->text() + u' ' + (ui.convertButton->isEnabled() ? u'1' : u'0') +
           (ui.convertAction->isEnabled() ? u'1' : u'0');
}

// Schedules a step to run inside a click or trigger that is still waiting: the call must come
// before that blocking call, which handles events until its engine ends. The callbacks capture the
// test's locals by reference, so they have to fire before the test returns.
void at(int ms, std::function<void()> fn) {
    // A coarse timer may be off by some five per cent; the precise type keeps the samples inside
    // the engine's running time.
    QTimer::singleShot(ms, Qt::PreciseTimer, fn);
}

// Stands in for the desktop's file manager.
class UrlRecorder : public QObject {
    Q_OBJECT

  public:
    // Qt calls the handler by its name through the meta-object, so open() must remain a slot
    // taking one QUrl.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    // A copy's destructor would drop the one process-wide registration while the first recorder
    // still relied on it.
    UrlRecorder(const UrlRecorder&) = delete;
    UrlRecorder& operator=(const UrlRecorder&) = delete;

    QList<QUrl> opened;

  public slots:
    void open(const QUrl& url) { opened.append(url); }
};

}  // namespace

// Qt Test calls init() and cleanup() around each data row as well as each plain test, so the
// dialogs, engine and window are new every time. Only m_files lasts through the run.
class ConversionTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void variants_data();
    // Qt Test finds a test's rows by the test's name plus _data, so a test that shares this table
    // needs its own forwarder. The suffix also keeps variants_data from being run as a test.
    void convertingStateAndConsole_data() { variants_data(); }
    void convertingStateAndConsole();
    void menuVariantWaitsForCaptureWhenEngineEndsAtOnce();
    void startError_data() { variants_data(); }
    void startError();
    void waitsForEveryEngine();
    void playDuringConversionEndsIt();
    void conversionNestedInsideWaitingPlay();
    void convertToChosenFile_data();
    void convertToChosenFile();
    void finishedConversionSaysWhere_data();
    void finishedConversionSaysWhere();

  private:
    // Files made by one row are still there for the rows and tests after it.
    testsupport::ConfigFolder m_files;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<FakeEngine> m_engine;
    std::unique_ptr<player::PlayerWindow> m_form;
    std::unique_ptr<PlayerControls> m_ui;

    // Valid only between init() and cleanup(); the pointer is empty outside them.
    player::PlayerWindow& form() { return *m_form; }
    PlayerControls& ui() { return *m_ui; }
    QString fileA() const { return m_files.filePath(QStringLiteral("song a.mid")); }
    void openFile(const QString& name) {
        // The answer is queued first because the dialog is asked for within the trigger.
        m_dialogs->answerFile(name);
        ui().openAction->trigger();
    }
    QAction* convertToAction() { return control<QAction>(form(), "convertToAction"); }
    QLabel* notice() { return control<QLabel>(form(), "conversionNotice"); }
    // Starts the variant the way a user does, through its control.
    void convert(bool menu) {
        if (menu) {
            // Either way the call returns only once the conversion is over, so callers can check
            // the end state on the next line.
            ui().convertAction->trigger();
        } else {
            QTest::mouseClick(ui().convertButton, Qt::LeftButton);
        }
    }
};

void ConversionTest::init() {
    // Qt Test clears these patterns at the end of each test function, so they are set again here,
    // and before the window is built so that warnings from its own connections count.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_engine = std::make_unique<FakeEngine>();
    m_form = std::make_unique<player::PlayerWindow>();
    m_ui = std::make_unique<PlayerControls>(form());
    form().setEngine(m_engine->folder(), m_engine->imageName());
    form().show();
    // Leaves the window with a file open, so the tests can convert or play at once and expect
    // fileA() as the engine's first argument.
    openFile(fileA());
}

void ConversionTest::cleanup() {
    // The reverse of the order in init(): the controls refer to widgets of the window, so they go
    // before it.
    m_ui.reset();
    m_form.reset();
    m_engine.reset();
    m_dialogs.reset();
}

void ConversionTest::variants_data() {
    QTest::addColumn<bool>("menu");
    QTest::newRow("button") << false;
    QTest::newRow("menu") << true;
}

void ConversionTest::convertingStateAndConsole() {
    QFETCH(bool, menu);
    m_engine->behave(2000, "rendering song a.mid\n");
    ui().consoleMemo->setPlainText(QStringLiteral("before"));
    const QString playBefore = playControls(ui());
    QString during;
    // 800 ms into a run of 2000 the engine is up and far from done. If the wait did not handle
    // events, the string would still be empty at the comparison below.
    at(800, [&] { during = convertControls(ui()); });
    convert(menu);

    QCOMPARE(during, QStringLiteral("Converting... 00"));
    QCOMPARE(convertControls(ui()), QStringLiteral("Convert to Wav 11"));
    QCOMPARE(playControls(ui()), playBefore);
    // The menu variant replaces the earlier text with the engine's output, less its final line
    // end; the button variant leaves the console as it was.
    QCOMPARE(ui().consoleMemo->toPlainText(),
             menu ? QStringLiteral("rendering song a.mid") : QStringLiteral("before"));
    // One argument list per engine started, so this also proves that a single conversion starts a
    // single engine.
    QCOMPARE(m_engine->runs(), (QList<QStringList>{{fileA(), QStringLiteral("-Ow")}}));
    QVERIFY(!form().engineRunning());
}

void ConversionTest::menuVariantWaitsForCaptureWhenEngineEndsAtOnce() {
    // The engine ends at once with exit code 1, so its output can still be unread when the process
    // is gone. Waiting for the process alone could leave the console empty.
    m_engine->behave(0, "error: not a MIDI file\n", 0, 1);
    ui().convertAction->trigger();
    QCOMPARE(ui().consoleMemo->toPlainText(), QStringLiteral("error: not a MIDI file"));
    QCOMPARE(convertControls(ui()), QStringLiteral("Convert to Wav 11"));
}

void ConversionTest::startError() {
    QFETCH(bool, menu);
    // The folder does not exist, so the start itself fails and no engine ever runs.
    form().setEngine(m_files.path() + QStringLiteral("/gone/"), m_engine->imageName());
    ui().consoleMemo->setPlainText(QStringLiteral("kept"));
    // Through the event loop, so the error reaches the application's catch point.
    if (menu) {
        QMetaObject::invokeMethod(ui().convertAction, &QAction::trigger, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(ui().convertButton, &QAbstractButton::click,
                                  Qt::QueuedConnection);
    }
    // Runs the event loop until the queued call has been delivered and its box recorded, or the
    // time limit passes.
    QTRY_COMPARE(m_dialogs->messages.size(), 1);
    // The 2 is ENOENT, followed by the system's own text for it. Only the start is compared, as
    // more text may follow the blank line.
    QVERIFY(m_dialogs->messages.first().text.startsWith(
        QStringLiteral("Failed to execute %1/gone/%2 \"%3\" -Ow : 2 (%4).\n\n")
            .arg(m_files.path(), m_engine->imageName(), fileA(),
                 testsupport::systemMessage(ENOENT))));
    // A failed start leaves the converting state in place: the caption and both disabled controls
    // stay.
    QCOMPARE(convertControls(ui()), QStringLiteral("Converting... 00"));
    QCOMPARE(ui().consoleMemo->toPlainText(), QStringLiteral("kept"));

    // Opening a file enables both again; the caption stays until a conversion ends.
    openFile(fileA());
    QCOMPARE(convertControls(ui()), QStringLiteral("Converting... 11"));
}

void ConversionTest::waitsForEveryEngine() {
    m_engine->behave(1500);
    m_engine->startOwn();  // started by another player
    // Applies to engines started from here on; the one already running keeps its 1500 ms.
    m_engine->behave(0);
    QString afterOwnEngineEnded;
    // At 900 ms the window's own engine is long gone and the other has about 600 ms left, so a
    // conversion that watched only its own process would already show "Convert to Wav 11".
    at(900, [&] { afterOwnEngineEnded = convertControls(ui()); });
    ui().convertButton->click();
    QCOMPARE(afterOwnEngineEnded, QStringLiteral("Converting... 00"));
    QVERIFY(!form().engineRunning());
    QCOMPARE(convertControls(ui()), QStringLiteral("Convert to Wav 11"));
}

void ConversionTest::playDuringConversionEndsIt() {
    m_engine->behave(30000);
    QString afterNestedPlay;
    at(800, [&] {
        // Set inside the callback, after the conversion's engine has started, so that only Play's
        // engine gets the short run.
        m_engine->behave(100);
        ui().playButton->click();
        // Play has returned, but the conversion is still suspended beneath this callback and
        // cannot restore its controls before the callback ends.
        afterNestedPlay = convertControls(ui());
    });
    QElapsedTimer clock;
    clock.start();
    ui().convertButton->click();
    // The limit lies far above the 900 ms or so that the two steps need and far below the
    // conversion's 30000, so slow process starts do not matter.
    QVERIFY2(clock.elapsed() < 10000, "the conversion was not cut short");
    QCOMPARE(afterNestedPlay, QStringLiteral("Converting... 00"));
    QCOMPARE(m_engine->runs(),
             (QList<QStringList>{{fileA(), QStringLiteral("-Ow")},
                                 {fileA(), QStringLiteral("-Od"), QStringLiteral("--remote")}}));
    QCOMPARE(convertControls(ui()), QStringLiteral("Convert to Wav 11"));
}

void ConversionTest::conversionNestedInsideWaitingPlay() {
    m_engine->behave(1500);
    QString playWhenConversionReturned;
    QString convertWhenConversionReturned;
    bool playEngineGone = false;
    at(700, [&] {
        // Play's engine ends at about 1500 ms and this one at about 2700, so both are gone when
        // the conversion returns.
        m_engine->behave(2000);
        ui().convertAction->trigger();
        playWhenConversionReturned = playControls(ui());
        convertWhenConversionReturned = convertControls(ui());
        playEngineGone = !form().engineRunning();
    });
    ui().playButton->click();

    // The conversion waited for both engines; Play's end ran only after it had returned.
    QVERIFY(playEngineGone);
    // Play's controls still show the playing state although its engine has ended: its click
    // handler lies beneath the conversion on the stack and could not go on.
    QCOMPARE(playWhenConversionReturned, QStringLiteral("0101"));
    QCOMPARE(convertWhenConversionReturned, QStringLiteral("Convert to Wav 11"));
    QCOMPARE(playControls(ui()), QStringLiteral("1010"));
    QCOMPARE(m_engine->runs().size(), 2);
}

void ConversionTest::convertToChosenFile_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("filter");  // the entry chosen in the dialog
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("existsAndKept");  // the file exists; asked, the user keeps it
    QTest::newRow("FLAC") << "out/song.flac"
                          << "FLAC (*.flac)"
                          << "out/song.flac" << false;
    QTest::newRow("no extension: the entry's") << "out/song"
                                               << "Ogg Vorbis (*.ogg)"
                                               << "out/song.ogg" << false;
    // A known extension counts whatever its case and outranks the chosen entry, so the name stays
    // exactly as typed.
    QTest::newRow("an extension of another entry, in capitals") << "out/a b.OGG"
                                                                << "WAV (*.wav)"
                                                                << "out/a b.OGG" << false;
    // An extension outside the three entries is taken as part of the name: the entry's is added
    // after it, not put in its place.
    QTest::newRow("a foreign extension") << "out/song.mp3"
                                         << "FLAC (*.flac)"
                                         << "out/song.mp3.flac" << false;
    // The dialog only saw "out/song", so the window itself has to ask about "out/song.flac". The
    // file this row creates stays in m_files, so a row added after it would find it there.
    QTest::newRow("the extension added names a file the user keeps") << "out/song"
                                                                     << "FLAC (*.flac)"
                                                                     << "out/song.flac" << true;
}

// File > Convert to... asks where, with the MIDI file's name as WAV suggested, and runs the
// engine as the menu conversion does, naming the file; a cancelled dialog runs nothing.
void ConversionTest::convertToChosenFile() {
    QFETCH(QString, typed);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    QFETCH(bool, existsAndKept);
    m_engine->behave(600, "rendering song a.mid\n");
    QVERIFY(convertToAction()->isEnabled());
    // An empty answer is a cancelled dialog. Going first, it is also covered by the later
    // comparison of runs, which allows one start only.
    m_dialogs->answerFile(std::nullopt);
    convertToAction()->trigger();
    QVERIFY(m_engine->runs().isEmpty());

    m_dialogs->saveFilter = filter;
    m_dialogs->answerFile(m_files.filePath(typed));
    if (existsAndKept) {
        QVERIFY(QDir(m_files.path()).mkpath(QStringLiteral("out")));
        QFile file(m_files.filePath(written));
        QVERIFY(file.open(QIODevice::WriteOnly));
        m_dialogs->answerMessages(QMessageBox::No);
        convertToAction()->trigger();
        QCOMPARE(m_dialogs->messages.size(), 1);
        QCOMPARE(m_dialogs->messages.first().text,
                 QFileInfo(written).fileName() +
                     QStringLiteral(" already exists.\nDo you want to replace it?"));
        QVERIFY(m_engine->runs().isEmpty());
        // Nothing was started, so the checks of a finished conversion do not apply.
        return;
    }
    QString during;
    // Halfway through the 600 ms run. The third digit is File > Convert to..., so "Converting...
    // 000" means that all three ways to convert are disabled.
    at(300,
       [&] { during = convertControls(ui()) + (convertToAction()->isEnabled() ? u'1' : u'0'); });
    convertToAction()->trigger();

    const auto request = m_dialogs->fileRequests.last();
    QCOMPARE(request.title, QStringLiteral("Convert To"));
    // The folder field carries the whole suggested path: "song a.mid" gives "song a.wav".
    QVERIFY2(request.folder.endsWith(QStringLiteral("/song a.wav")), qPrintable(request.folder));
    QCOMPARE(request.filter, QStringLiteral("WAV (*.wav);;FLAC (*.flac);;Ogg Vorbis (*.ogg)"));
    QCOMPARE(m_engine->runs(),
             (QList<QStringList>{{fileA(), QStringLiteral("-o"), m_files.filePath(written)}}));
    QCOMPARE(during, QStringLiteral("Converting... 000"));
    QCOMPARE(convertControls(ui()), QStringLiteral("Convert to Wav 11"));
    QVERIFY(convertToAction()->isEnabled());
    QCOMPARE(ui().consoleMemo->toPlainText(), QStringLiteral("rendering song a.mid"));
}

void ConversionTest::finishedConversionSaysWhere_data() {
    QTest::addColumn<int>("command");  // 0 the button, 1 File > Convert to Wav, 2 Convert to...
    QTest::addColumn<QByteArray>("last");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QString>("shown");  // the file named in the notice; empty: no notice
    // DIR is a placeholder; the test puts the path of m_files in its place.
    const QByteArray wrote = "Wrote DIR/song a.wav (0:01.0)\n";
    QTest::newRow("button") << 0 << wrote << 0 << false << "song a.wav";
    QTest::newRow("menu") << 1 << wrote << 0 << false << "song a.wav";
    // The angle brackets would be read as markup if the notice did not escape the name.
    QTest::newRow("convert to") << 2 << QByteArray("Wrote DIR/out/<b>.flac (0:01.0)\n") << 0
                                << false << "<b>.flac";
    QTest::newRow("failed") << 1 << QByteArray("error: cannot write\n") << 1 << false << QString();
    // The engine is set up as for a success, with the same last line and exit code 0; only the
    // kill makes the difference.
    QTest::newRow("ended midway") << 0 << wrote << 0 << true << QString();
}

// A conversion that wrote its file says so beside the Convert button, with no box: the file's
// name, its full path on hover, and a click opens its folder. A failure shows its box instead,
// and a conversion ended midway says nothing.
void ConversionTest::finishedConversionSaysWhere() {
    QFETCH(int, command);
    QFETCH(QByteArray, last);
    QFETCH(int, exitCode);
    QFETCH(bool, killed);
    QFETCH(QString, shown);
    const UrlRecorder fileManager;
    QVERIFY(QDir(m_files.path()).mkpath(QStringLiteral("out")));
    last.replace("DIR", m_files.path().toUtf8());
    m_engine->behave(killed ? 30000 : 700, {}, 0, exitCode);
    m_engine->alsoPrint({}, last);
    if (killed) {
        // The engine would run for 30000 ms, so at 900 it is surely cut off before its own end.
        at(900, [&] { testsupport::killEngines(m_engine->imageName()); });
    }
    if (command == 2) {
        m_dialogs->answerFile(m_files.filePath(QStringLiteral("out/") + shown));
        convertToAction()->trigger();
    } else {
        convert(command == 1);
    }

    // One box for the failed row only: there no name is expected and nothing was killed. The
    // successful rows and the killed one show none.
    QCOMPARE(m_dialogs->messages.size(), shown.isEmpty() && !killed ? 1 : 0);
    if (shown.isEmpty()) {
        QCOMPARE(notice()->text(), QString());
        return;
    }
    // Takes the path out of the engine's line: "Wrote " is 6 characters, so in "Wrote C:/t/song
    // a.wav (0:01.0)" the last " (" is at 21 and the 15 characters from 6 are the path. Searching
    // from the end allows for " (" within the path.
    const QString path = QString::fromUtf8(last.mid(6, last.lastIndexOf(" (") - 6));
    QVERIFY2(notice()->text().contains(shown.toHtmlEscaped()), qPrintable(notice()->text()));
    QVERIFY(notice()->toolTip().contains(path.toHtmlEscaped()));
    QVERIFY(notice()->isVisible());
    // A click on the name, the second line.
    const QRect room = notice()->contentsRect();
    // Two lines centred in the label meet at its middle, so half a line below that is the middle
    // of the second: with 16 pixel lines, 8 below the centre.
    const int lineHeight = notice()->fontMetrics().lineSpacing();
    QTest::mouseClick(notice(), Qt::LeftButton, {},
                      QPoint(room.left() + 4, room.center().y() + lineHeight / 2));
    // Exactly one request, for the folder that holds the file and not for the file itself.
    QCOMPARE(fileManager.opened, (QList<QUrl>{QUrl::fromLocalFile(QFileInfo(path).path())}));

    // The next conversion takes it away.
    m_engine->behave(0);
    convert(false);
    QCOMPARE(notice()->text(), QString());
}

// Creates the QApplication that the widgets need and runs the slots. The moc file is included
// because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(ConversionTest)
#include "conversion_test.moc"
