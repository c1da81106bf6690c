// The player window: its layout and start state, Open, drops, Play, Stop, Repeat, Auto Play,
// Exit and closing, against a fake engine. Handlers run nested inside waits exactly as they do
// for a user: timers fire inside Play's waits and click or drop there.

#include "platform/process.h"
#include "player/form1.h"
#include "player_test_support.h"

#include <QElapsedTimer>
#include <QMimeData>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <memory>

using testing_support::FakeEngine;
using testing_support::ScriptedDialogs;

namespace {

// The six Play, Stop and Convert controls: Button1, Button2, Button3, MenuItem3, MenuItem4,
// MenuItem12, as a string of 1 (enabled) and 0.
QString controls(const TForm1& form) {
    QString s;
    for (const bool on :
         {form.Button1->isEnabled(), form.Button2->isEnabled(), form.Button3->isEnabled(),
          form.MenuItem3->isEnabled(), form.MenuItem4->isEnabled(), form.MenuItem12->isEnabled()}) {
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
    void menuTree_data();
    void menuTree();
    void open_data();
    void open();
    void openDoesNotTouchPlayMenuOrStop();
    void dropTakesFirstNameUnchecked();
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
    void exitEndsEngineAndLoop();
    void closingEndsEngineAndLoop();

  private:
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<FakeEngine> m_engine;
    std::unique_ptr<TForm1> m_form;
    testing_support::ConfigFolder m_files;

    TForm1& form() { return *m_form; }
    void openFile(const QString& name) {
        m_dialogs->answerFile(name);
        form().MenuItem2->trigger();
    }
};

void PlayerWindowTest::init() {
    // The layout's bindings are string connections: a misnamed signal or handler would only
    // warn when the window is built.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_engine = std::make_unique<FakeEngine>();
    m_form = std::make_unique<TForm1>();
    form().setEngine(m_engine->folder(), m_engine->imageName());
    form().show();
}

void PlayerWindowTest::cleanup() {
    m_form.reset();
    m_engine.reset();
    m_dialogs.reset();
}

void PlayerWindowTest::startState() {
    QCOMPARE(form().windowTitle(), QStringLiteral("Orvalin"));
    QCOMPARE(form().size(), QSize(509, 155));
    QCOMPARE(form().minimumSize(), form().maximumSize());
    QVERIFY(!(form().windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form().acceptDrops());
    QCOMPARE(controls(form()), QStringLiteral("000000"));
    QVERIFY(form().StaticText1->text().isEmpty());
    QVERIFY(form().MidiFileName.isEmpty());
    QVERIFY(!form().AutoPlay);
    QVERIFY(!form().RepeatMode);
    QCOMPARE(form().StaticText1->geometry(), QRect(5, 25, 500, 37));
    QCOMPARE(form().StaticText1->font().pixelSize(), 27);
    QCOMPARE(form().Button3->text(), QStringLiteral("Convert to Wav"));
    QCOMPARE(form().Memo1->geometry(), QRect(5, 140, 500, 265));
    QVERIFY(form().Memo1->isReadOnly());
    // The console lies below the client area until it is unfolded.
    QVERIFY(form().Memo1->geometry().top() >= form().centralWidget()->height());
    QVERIFY(!form().OpenDialog1->isVisible());
    QCOMPARE(form().OpenDialog1->title(), QStringLiteral("Open Midi File"));
    QCOMPARE(form().OpenDialog1->filter(),
             QStringLiteral("Midi Files (*.mid);;Midi Files (*.midi)"));
    QCOMPARE(form().OpenDialog2->title(), QStringLiteral("Open SoundFont File"));
    QCOMPARE(form().OpenDialog2->filter(), QStringLiteral("SoundFont (*.sf2)"));
}

void PlayerWindowTest::menuTree_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("enabled");
    // Marks at start: none in File and Help; the SoundFont menu shows the test folder's
    // configuration, which names TiMidi GS.
    QTest::addColumn<QString>("checked");
    QTest::newRow("File")
        << "MenuItem1"
        << "&File"
        << QStringList{"Open",   "Play",         "Stop", "Convert to Wav", "Auto Play Droped Files",
                       "Repeat", "Show Console", "Exit"}
        << "10001111"
        << "00000000";
    QTest::newRow("SoundFont") << "MenuItem7"
                               << "&SoundFont"
                               << QStringList{"Microsoft GS", "TiMidi GS", "Custom SoundFont",
                                              "Select Custom SoundFont...", "Advanced..."}
                               << "11011"
                               << "01000";
    QTest::newRow("Help") << "MenuItem13"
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
    QVERIFY(form().MainMenu1->actions().contains(found->menuAction()));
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
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow(".mid") << std::optional<QString>("/music/song one.mid") << true;
    QTest::newRow("just .mid") << std::optional<QString>(".mid") << true;
    QTest::newRow(".midi") << std::optional<QString>("/music/song.midi") << false;
    QTest::newRow(".MID") << std::optional<QString>("/music/SONG.MID") << false;
    QTest::newRow(".Mid") << std::optional<QString>("/music/song.Mid") << false;
    QTest::newRow("short") << std::optional<QString>("mid") << false;
    QTest::newRow("cancelled") << std::optional<QString>() << false;
}

void PlayerWindowTest::open() {
    QFETCH(std::optional<QString>, answer);
    QFETCH(bool, accepted);
    // An earlier file stays current when a later choice is refused.
    openFile(QStringLiteral("/music/before.mid"));
    m_dialogs->answerFile(answer);
    form().MenuItem2->trigger();

    QCOMPARE(m_dialogs->fileRequests.size(), 2);
    QCOMPARE(m_dialogs->fileRequests.last().title, QStringLiteral("Open Midi File"));
    QCOMPARE(m_dialogs->fileRequests.last().filter,
             QStringLiteral("Midi Files (*.mid);;Midi Files (*.midi)"));
    const QString expected = accepted ? *answer : QStringLiteral("/music/before.mid");
    QCOMPARE(form().MidiFileName, expected);
    QCOMPARE(form().StaticText1->text(), expected);
    QCOMPARE(form().StaticText1->toolTip(), expected);
    QCOMPARE(controls(form()), QStringLiteral("101001"));
    QVERIFY(m_dialogs->messages.isEmpty());
}

void PlayerWindowTest::openDoesNotTouchPlayMenuOrStop() {
    // After a play has ended File > Play is on and the Stop controls are off; Open keeps that.
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    QTest::mouseClick(form().Button1, Qt::LeftButton);
    QCOMPARE(controls(form()), QStringLiteral("101101"));
    form().Button3->setEnabled(false);
    form().MenuItem12->setEnabled(false);
    openFile(QStringLiteral("/music/b.mid"));
    QCOMPARE(controls(form()), QStringLiteral("101101"));
}

void PlayerWindowTest::dropTakesFirstNameUnchecked() {
    form().Button2->setEnabled(true);
    form().MenuItem4->setEnabled(true);
    emit form().filesDropped({QStringLiteral("/notes/readme.txt"), QStringLiteral("/music/b.mid")});
    QCOMPARE(form().MidiFileName, QStringLiteral("/notes/readme.txt"));
    QCOMPARE(form().StaticText1->text(), QStringLiteral("/notes/readme.txt"));
    QCOMPARE(form().StaticText1->toolTip(), QStringLiteral("/notes/readme.txt"));
    // Play and Convert on, the Stop button off; the File menu's Play and Stop untouched.
    QCOMPARE(controls(form()), QStringLiteral("101011"));
    QVERIFY(m_engine->runs().isEmpty());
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
    QTRY_COMPARE(form().MidiFileName, QStringLiteral("/music/first.mid"));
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
    form().MenuItem17->setChecked(markBefore);
    form().RepeatMode = modeBefore;
    form().MenuItem17->trigger();
    QCOMPARE(form().MenuItem17->isChecked(), markAfter);
    QCOMPARE(form().RepeatMode, modeAfter);

    form().MenuItem5->setChecked(markBefore);
    form().AutoPlay = modeBefore;
    form().MenuItem5->trigger();
    QCOMPARE(form().MenuItem5->isChecked(), !markBefore);
    QCOMPARE(form().AutoPlay, !markBefore);
}

void PlayerWindowTest::playCapturesOutputAndRestoresControls() {
    m_engine->behave(1500, "first line\r\nsecond line\n");
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    form().Memo1->setPlainText(QStringLiteral("old"));
    QString during;
    bool engineSeen = false;
    at(700, [&] {
        during = controls(form());
        engineSeen = form().RefreshList();
    });
    QTest::mouseClick(form().Button1, Qt::LeftButton);

    QVERIFY(engineSeen);
    QCOMPARE(during, QStringLiteral("011011"));
    QCOMPARE(form().Memo1->toPlainText(), QStringLiteral("first line\nsecond line"));
    QCOMPARE(controls(form()), QStringLiteral("101101"));
    QVERIFY(!form().RefreshList());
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
    at(800, [&] { answeredWhileRunning = form().RefreshList(); });
    form().Button1Click();
    QVERIFY(answeredWhileRunning);
    const QString memo = form().Memo1->toPlainText();
    QCOMPARE(memo.isEmpty() ? 0 : memo.split(u'\n').size(), lines);
}

void PlayerWindowTest::midiFileNameReachesEngineAsOneArgument() {
    const QString name = m_files.filePath(QStringLiteral("-Ow \"quoted\" it's a name.mid"));
    openFile(name);
    form().Button1Click();
    QCOMPARE(m_engine->runs(), (QList<QStringList>{{name, QStringLiteral("-Od")}}));
}

void PlayerWindowTest::stopNestedInPlay() {
    m_engine->behave(30000);
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    QString afterStop;
    at(800, [&] {
        QTest::mouseClick(form().Button2, Qt::LeftButton);
        afterStop = controls(form());
    });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(form().Button1, Qt::LeftButton);
    QVERIFY2(clock.elapsed() < 10000, "Play did not end after Stop");
    QCOMPARE(afterStop, QStringLiteral("101101"));
    QCOMPARE(controls(form()), QStringLiteral("101101"));
    QVERIFY(!form().RefreshList());
}

void PlayerWindowTest::repeatUntilStop() {
    m_engine->behave(50);
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    form().MenuItem17->trigger();
    at(2000, [&] { form().MenuItem4->trigger(); });
    form().MenuItem3->setEnabled(true);
    form().MenuItem3->trigger();
    QVERIFY2(m_engine->runs().size() >= 2, "the file was not played again");
    QVERIFY(form().MenuItem17->isChecked());
    QVERIFY(form().RepeatMode);
    QCOMPARE(controls(form()), QStringLiteral("101101"));
}

void PlayerWindowTest::playEndsRunningEngineAndPlaysOnce() {
    m_engine->behave(30000);
    m_engine->startOwn();  // e.g. a conversion
    QTRY_COMPARE(m_engine->runs().size(), 1);
    m_engine->behave(50);
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    form().MenuItem17->trigger();
    form().Button1Click();
    const auto runs = m_engine->runs();
    QCOMPARE(runs.size(), 2);  // the engine already running, then one play
    QCOMPARE(runs.last().last(), QStringLiteral("-Od"));
    QVERIFY(form().MenuItem17->isChecked());
    QVERIFY(!form().RefreshList());
}

void PlayerWindowTest::dropWithAutoPlayDuringPlay() {
    m_engine->behave(30000);
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    form().MenuItem5->trigger();
    form().MenuItem17->trigger();
    const QString dropped = m_files.filePath(QStringLiteral("b.mid"));
    QString duringAutoPlay;
    at(800, [&] {
        // Inside: the old engine is ended, 500 ms pass, the new one plays from about 1.3 s to 2.8
        // s.
        m_engine->behave(1500);
        at(1200, [&] { duringAutoPlay = controls(form()); });
        emit form().filesDropped({dropped});
    });
    form().Button1Click();

    const auto runs = m_engine->runs();
    QCOMPARE(runs.size(), 2);  // the dropped file once, though Repeat is checked
    QCOMPARE(runs.last().first(), dropped);
    // The nested auto-play swaps only the two buttons; File > Stop stays from the outer Play.
    QCOMPARE(duringAutoPlay, QStringLiteral("011011"));
    QCOMPARE(controls(form()), QStringLiteral("101101"));
    QVERIFY(form().MenuItem17->isChecked());
}

void PlayerWindowTest::dropWithoutAutoPlayDuringPlay() {
    m_engine->behave(2000);
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    form().MenuItem17->trigger();
    const QString dropped = m_files.filePath(QStringLiteral("b.mid"));
    QString afterDrop;
    bool stillPlaying = false;
    at(800, [&] {
        emit form().filesDropped({dropped});
        afterDrop = controls(form());
        stillPlaying = form().RefreshList();
        // End the repetitions once the new file has been played once.
        at(3500, [&] { form().Button2Click(); });
    });
    form().Button1Click();

    QVERIFY(stillPlaying);
    QCOMPARE(afterDrop, QStringLiteral("101011"));
    const auto runs = m_engine->runs();
    QVERIFY(runs.size() >= 2);
    QCOMPARE(runs.at(0).first(), m_files.filePath(QStringLiteral("a.mid")));
    QCOMPARE(runs.at(1).first(), dropped);
}

void PlayerWindowTest::stopDuringAutoPlayClearsRepeatMark() {
    m_engine->behave(30000);
    form().MenuItem5->trigger();
    form().MenuItem17->trigger();
    at(800, [&] { form().Button2Click(); });
    emit form().filesDropped({m_files.filePath(QStringLiteral("a.mid"))});
    QVERIFY(!form().MenuItem17->isChecked());
    QVERIFY(form().RepeatMode);
    QCOMPARE(controls(form()), QStringLiteral("101101"));

    // The next Play plays once and puts the mark back.
    m_engine->behave(50);
    form().Button1Click();
    QCOMPARE(m_engine->runs().size(), 2);
    QVERIFY(form().MenuItem17->isChecked());
}

void PlayerWindowTest::filePlayDuringAutoPlay() {
    form().MenuItem4->setEnabled(true);
    form().MenuItem4->trigger();  // Stop: File > Play is enabled from now on
    form().MenuItem5->trigger();
    form().MenuItem17->trigger();
    m_engine->behave(30000);
    bool repeatMarkAfterNestedPlay = false;
    at(800, [&] {
        m_engine->behave(300);
        form().MenuItem3->trigger();
        repeatMarkAfterNestedPlay = form().MenuItem17->isChecked();
    });
    QElapsedTimer clock;
    clock.start();
    emit form().filesDropped({m_files.filePath(QStringLiteral("a.mid"))});

    // The nested Play ended the auto-played engine, played once and put the mark back; the
    // auto-play then found no engine and restored its two buttons.
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(m_engine->runs().size(), 2);
    QVERIFY(repeatMarkAfterNestedPlay);
    QVERIFY(form().MenuItem17->isChecked());
    QCOMPARE(controls(form()), QStringLiteral("101101"));
}

void PlayerWindowTest::engineThatCannotStart() {
    form().setEngine(m_files.path() + QStringLiteral("/no such folder/"), m_engine->imageName());
    openFile(m_files.filePath(QStringLiteral("a b.mid")));
    form().MenuItem17->setChecked(true);
    form().Memo1->setPlainText(QStringLiteral("kept"));
    m_dialogs->answerMessages(QMessageBox::Ok);
    // A real click: the error travels to the application's one catch point.
    QTest::mouseClick(form().Button1, Qt::LeftButton);

    QCOMPARE(m_dialogs->messages.size(), 1);
    const auto& box = m_dialogs->messages.first();
    QCOMPARE(box.caption, QStringLiteral("Orvalin"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.text,
             QStringLiteral("Failed to execute %1/no such folder/%2 \"%3\" -Od : 2.\n\n"
                            "Press OK to ignore and risk data corruption.\n"
                            "Press Cancel to kill the program.")
                 .arg(m_files.path(), m_engine->imageName(), m_files.filePath("a b.mid")));
    // Play stopped at its start of the engine: Stop on, Play off, the mark as it was.
    QCOMPARE(controls(form()), QStringLiteral("011011"));
    QVERIFY(form().MenuItem17->isChecked());
    QCOMPARE(form().Memo1->toPlainText(), QStringLiteral("kept"));

    QTest::mouseClick(form().Button2, Qt::LeftButton);
    QCOMPARE(controls(form()), QStringLiteral("101101"));
    QVERIFY(!form().MenuItem17->isChecked());
}

void PlayerWindowTest::exitEndsEngineAndLoop() {
    m_engine->behave(30000);
    m_engine->startOwn();  // one that another program started
    openFile(m_files.filePath(QStringLiteral("a.mid")));
    bool playReturned = false;
    QTimer::singleShot(0, [&] {
        at(800, [&] { form().MenuItem6->trigger(); });
        form().Button1Click();
        playReturned = true;
    });
    QElapsedTimer clock;
    clock.start();
    QApplication::exec();
    QVERIFY(playReturned);
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(!form().RefreshList());
}

void PlayerWindowTest::closingEndsEngineAndLoop() {
    m_engine->behave(30000);
    m_engine->startOwn();
    QTRY_VERIFY(form().RefreshList());
    QTimer::singleShot(0, [&] { form().close(); });
    QApplication::exec();
    QVERIFY(testing_support::waitUntilGone(m_engine->imageName()));
}

ORVALIN_TEST_MAIN(PlayerWindowTest)
#include "player_window_test.moc"
