// The player window's playback controls, driven as a user drives them, against the fake engine
// played under control: position and time, seeking, pausing, lyrics, the folder's files, tempo
// and key, the shortcuts, and the window's API for the desktop's media controls.

#include "player/player_window.h"
#include "player_test_support.h"
#include "ui/settings.h"

#include <QFile>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTimer>
#include <functional>

using player::PlaybackStatus;
using testsupport::FakeEngine;
using testsupport::PlayerControls;
using testsupport::ScriptedDialogs;

// QSignalSpy records signal arguments as QVariants, and this declaration lets
// pauseHoldsPositionAndResumes read them back with value<PlaybackStatus>().
Q_DECLARE_METATYPE(PlaybackStatus)

namespace {

// Runs fn after ms milliseconds, inside whatever wait is running then.
void at(int ms, std::function<void()> fn) {
    // A precise timer keeps the callbacks close to the planned moments, which the tests space only
    // some hundred milliseconds apart. Callbacks capture the test's locals by reference, so they
    // must fire before the test function returns. A QVERIFY or QCOMPARE that fails inside one
    // leaves only the callback; the play around it goes on.
    QTimer::singleShot(ms, Qt::PreciseTimer, fn);
}

}  // namespace

// Drives a real PlayerWindow through its buttons, menu actions and API while a fake engine stands
// behind it and records its runs and the commands sent to it. A typical test sets the engine's
// behaviour, opens a file through a scripted dialog, schedules callbacks with at(), and only then
// clicks Play. That click returns when playback is over, so whatever must happen during the music
// has to be scheduled beforehand, and the checks after the click see the finished run. Window,
// engine, dialogs and music folder are new for each test; the settings outlive a test, so init()
// clears the playback ones.
class PlaybackControlsTest : public QObject {
    Q_OBJECT

  private slots:
    // QtTest calls init() before and cleanup() after each test function, and again for each row of
    // a data-driven one.
    void init();
    void cleanup();

    void arrangement();
    void pauseHoldsPositionAndResumes();
    // A function ending in _data fills the table for the test of the same name, which then runs
    // once per row.
    void timeText_data();
    void timeText();
    void dragSeeksOnceOnRelease();
    void lyricsShownWhileSung();
    void timedLinesFollowThePosition();
    void nextAndPreviousWalkTheFolder();
    void nextWhilePlayingPlaysTheNextFile();
    void playNextFileWhenOneEnds_data();
    void playNextFileWhenOneEnds();
    void tempoAndKeyAtStartAndWhilePlaying();
    void shortcuts_data();
    void shortcuts();
    void spacePlaysAndPauses();
    void apiDrivesPlayback();

  private:
    // These four are created in init() and released in cleanup(), so helpers that dereference them
    // work only while a test runs.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<FakeEngine> m_engine;
    std::unique_ptr<player::PlayerWindow> m_form;
    std::unique_ptr<PlayerControls> m_ui;
    // Held for the whole run, unlike the pointers around it.
    testsupport::ConfigFolder m_files;
    // The test's own folder of MIDI files: the folder's neighbours are what Next plays.
    std::unique_ptr<QTemporaryDir> m_music;

    player::PlayerWindow& form() { return *m_form; }
    PlayerControls& ui() { return *m_ui; }
    // Creates the file, or replaces one of the same name, and returns its full path. Empty content
    // will do for a file recognised by its extension; one recognised by its first bytes needs them
    // passed in.
    QString file(const QString& name, const QByteArray& content = {}) {
        const QString path = m_music->filePath(name);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(content);
        }
        return path;
    }
    // The answer is set before the action is triggered because the file dialog asks for it during
    // the trigger. The name is a full path, as file() returns it.
    void openFile(const QString& name) {
        m_dialogs->answerFile(name);
        ui().openAction->trigger();
    }
};

// The order matters: stored settings are cleared before the window is built, and PlayerControls
// needs the finished window.
void PlaybackControlsTest::init() {
    // Turns a failed signal connection, which Qt reports only as a warning, into a test failure.
    // Qt forgets the pattern when a test function ends, so it is set again each time.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    // A new window takes over the stored Play Next File option, so a row that switched it on would
    // otherwise change the tests after it.
    ui::settings().remove(QStringLiteral("playback"));
    m_music = std::make_unique<QTemporaryDir>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_engine = std::make_unique<FakeEngine>();
    m_form = std::make_unique<player::PlayerWindow>();
    m_ui = std::make_unique<PlayerControls>(form());
    form().setEngine(m_engine->folder(), m_engine->imageName());
    form().show();
}

// Releases in the reverse order of creation, so the controls go before the window they belong to,
// and the window before the engine and dialogs it uses. The music folder stays until the next
// init() replaces it, and so outlasts the window.
void PlaybackControlsTest::cleanup() {
    m_ui.reset();
    m_form.reset();
    m_engine.reset();
    m_dialogs.reset();
}

// The new controls sit in the client area's free room: the slider and the time in the band
// above the label, Pause beside Stop, Previous and Next beside Convert, a conversion's notice
// left of Play, none over another.
void PlaybackControlsTest::arrangement() {
    const QRect client = form().centralWidget()->rect();
    QCOMPARE(client.size(), QSize(509, 135));
    // The lyrics view is left out of this list because it covers the file label on purpose; it is
    // checked separately below.
    const QList<QWidget*> placed{ui().fileLabel,
                                 ui().playButton,
                                 ui().stopButton,
                                 ui().convertButton,
                                 ui().positionSlider,
                                 ui().timeLabel,
                                 ui().pauseButton,
                                 ui().previousButton,
                                 ui().nextButton,
                                 ui().playbackLabel,
                                 testsupport::control<QLabel>(form(), "conversionNotice")};
    // geometry() is relative to a widget's parent, so these comparisons hold only while the listed
    // widgets are direct children of the central widget. Each pair is compared in both directions,
    // and a widget is not compared with itself.
    for (QWidget* widget : placed) {
        QVERIFY2(client.contains(widget->geometry()), qPrintable(widget->objectName()));
        for (QWidget* other : placed) {
            QVERIFY2(widget == other || !widget->geometry().intersects(other->geometry()),
                     qPrintable(widget->objectName() + u' ' + other->objectName()));
        }
    }
    // QRect::bottom() is the last row inside the rectangle, so a slider ending at row 39 passes
    // above a label starting at row 40.
    QVERIFY(ui().positionSlider->geometry().bottom() < ui().fileLabel->geometry().top());
    QCOMPARE(ui().lyricsView->geometry(), ui().fileLabel->geometry());
    QVERIFY(!ui().lyricsView->isVisible());
    // The button switches between Pause and Resume, so the fit is checked with the longer word.
    ui().pauseButton->setText(QStringLiteral("Resume"));
    for (QPushButton* button : {ui().pauseButton, ui().previousButton, ui().nextButton}) {
        QVERIFY2(testsupport::showsWholeText(*button), qPrintable(button->text()));
    }
}

void PlaybackControlsTest::pauseHoldsPositionAndResumes() {
    m_engine->behave(1500);
    openFile(file(QStringLiteral("a.mid")));
    QSignalSpy status(&form(), &player::PlayerWindow::playbackStatusChanged);
    // Starting at -1 makes a callback that never ran show up as a failure below instead of as
    // position 0.
    double pausedAt = -1.0;
    double laterAt = -1.0;
    QString whilePaused;
    // Pauses with the button here and resumes with the menu item later, which shows that both
    // drive the same state and change their text together.
    at(700, [&] {
        QVERIFY(ui().pauseButton->isEnabled());
        QCOMPARE(ui().pauseButton->text(), QStringLiteral("Pause"));
        ui().pauseButton->click();
        pausedAt = form().positionSeconds();
        whilePaused = ui().pauseButton->text() + u' ' + ui().pauseAction->text();
    });
    // 800 ms after the pause. Had the position kept running, it would be near 1.5 s by now instead
    // of the roughly 0.7 s at which it was paused.
    at(1500, [&] {
        laterAt = form().positionSeconds();
        ui().pauseAction->trigger();
    });
    // Returns only once the music has ended, with both callbacks run inside its wait.
    ui().playButton->click();

    QCOMPARE(whilePaused, QStringLiteral("Resume Resume"));
    QVERIFY2(pausedAt > 0.0, "no position while playing");
    // The engine reported its last position when it paused; the window showed no other.
    QCOMPARE(laterAt, pausedAt);
    // One command for each press, and no repeats.
    QCOMPARE(m_engine->commands(), (QStringList{"pause", "resume"}));
    QList<PlaybackStatus> seen;
    for (const QList<QVariant>& signal : status) {
        seen << signal.first().value<PlaybackStatus>();
    }
    QCOMPARE(seen, (QList<PlaybackStatus>{PlaybackStatus::Playing, PlaybackStatus::Paused,
                                          PlaybackStatus::Playing, PlaybackStatus::Stopped}));
    // With nothing playing there is nothing to pause, so the button is disabled and its text is
    // back at the start.
    QVERIFY(!ui().pauseButton->isEnabled());
    QCOMPARE(ui().pauseButton->text(), QStringLiteral("Pause"));
}

void PlaybackControlsTest::timeText_data() {
    QTest::addColumn<int>("lengthMs");
    QTest::addColumn<double>("seekTo");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("sent");
    // 225'000 ms is 225 s, or 3:45. The position 83.4 s shows as 1:23, the fraction dropped, while
    // the engine gets it with three decimals.
    QTest::newRow("minutes") << 225'000 << 83.4 << "1:23 / 3:45"
                             << "seek 83.400";
    // 3725 s is one hour, two minutes and five seconds. The position keeps its short form even
    // when the length needs hours.
    QTest::newRow("hours") << 3'725'000 << 5.0 << "0:05 / 1:02:05"
                           << "seek 5.000";
    // A target outside the file is brought to the nearer end before it is shown or sent: 99
    // becomes 10 here, and -3 becomes 0 in the next row.
    QTest::newRow("past the end") << 10'000 << 99.0 << "0:10 / 0:10"
                                  << "seek 10.000";
    QTest::newRow("before the start") << 10'000 << -3.0 << "0:00 / 0:10"
                                      << "seek 0.000";
}

void PlaybackControlsTest::timeText() {
    QFETCH(int, lengthMs);
    QFETCH(double, seekTo);
    m_engine->behave(lengthMs);
    openFile(file(QStringLiteral("a.mid")));
    QSignalSpy seeked(&form(), &player::PlayerWindow::seeked);
    QString shown;
    at(700, [&] {
        // Pausing first keeps later position reports from changing the time text before it is
        // read.
        form().pause();
        form().seek(seekTo);
        shown = ui().timeLabel->text();
        // Waits until the engine has recorded both commands, because stopping sooner could end it
        // before it reads them.
        QTRY_COMPARE(m_engine->commands().size(), 2);
        ui().stopButton->click();
    });
    ui().playButton->click();
    QTEST(shown, "shown");
    QFETCH(QString, sent);
    QCOMPARE(m_engine->commands(), (QStringList{"pause", sent}));
    QCOMPARE(seeked.size(), 1);
    // The slider counts in milliseconds, so its maximum equals the length given to the engine.
    QCOMPARE(ui().positionSlider->maximum(), lengthMs);
}

// The handle dragged with the mouse: the music jumps once, where it is let go.
void PlaybackControlsTest::dragSeeksOnceOnRelease() {
    m_engine->behave(60'000);
    openFile(file(QStringLiteral("a.mid")));
    QStringList sentWhileDragging;
    double seekedTo = -1.0;
    connect(&form(), &player::PlayerWindow::seeked, this,
            [&](double seconds) { seekedTo = seconds; });
    at(700, [&] {
        QSlider* slider = ui().positionSlider;
        QVERIFY(slider->isEnabled());
        // Asks the style where the handle is drawn. The press must land on it, since a press on
        // the groove would not start a drag; isSliderDown() below confirms the grip.
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.subControls = QStyle::SC_SliderHandle;
        const QPoint handle =
            slider->style()
                ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
                .center();
        QTest::mousePress(slider, Qt::LeftButton, {}, handle);
        QVERIFY(slider->isSliderDown());
        int held = 0;
        // Two moves, to a quarter and to half of the width, so that a seek sent during the drag
        // would show up before the release.
        for (const int x : {slider->width() / 4, slider->width() / 2}) {
            QTest::mouseMove(slider, QPoint(x, handle.y()));
            held = slider->sliderPosition();
            // Gives the playing engine time to report positions while the handle is held.
            QTest::qWait(100);
            // The engine's reports do not pull the handle back while it is held; the time
            // shows where it points.
            QCOMPARE(slider->sliderPosition(), held);
            // The held position is in milliseconds, so 15'000 gives "0:15 /". The fixed leading 0
            // fits because half of a 60 s file stays below one minute.
            QVERIFY(ui().timeLabel->text().startsWith(
                QStringLiteral("0:%1 /").arg(held / 1000, 2, 10, QChar(u'0'))));
        }
        // Half the width is about 30'000 ms; the wide margin allows for the handle's own width.
        QVERIFY(held > 20'000);
        sentWhileDragging = m_engine->commands();
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, handle.y()));
        // The command must have reached the engine before Stop ends it.
        QTRY_VERIFY(!m_engine->commands().isEmpty());
        ui().stopButton->click();
    });
    ui().playButton->click();
    QVERIFY(sentWhileDragging.isEmpty());
    // Exactly one command, carrying the same position as the window's seeked signal; 30.123 would
    // be sent as "seek 30.123".
    QCOMPARE(m_engine->commands(), QStringList{QStringLiteral("seek %1").arg(seekedTo, 0, 'f', 3)});
    QVERIFY(seekedTo > 20.0 && seekedTo < 40.0);
}

void PlaybackControlsTest::lyricsShownWhileSung() {
    m_engine->behave(1200, "MIDI file: song.kar\n");
    // Four syllables with a marker between them: the marker must not appear in the line, and the
    // syllables are shown parted by blanks.
    m_engine->report(
        "@title A Song\n@lyric Hap\n@lyric py\n@marker Verse\n@lyric birth\n"
        "@lyric day\n");
    openFile(file(QStringLiteral("song.kar")));
    QSignalSpy track(&form(), &player::PlayerWindow::trackChanged);
    QString line;
    bool labelCovered = false;
    QString title;
    at(700, [&] {
        line = ui().lyricsView->currentLine();
        labelCovered = ui().lyricsView->isVisible();
        title = form().title();
    });
    ui().playButton->click();
    QCOMPARE(line, QStringLiteral("Hap py birth day"));
    QVERIFY(labelCovered);
    QCOMPARE(title, QStringLiteral("A Song"));
    QVERIFY(!track.isEmpty());
    // The reports never reach the console; the engine's report does.
    QCOMPARE(ui().consoleMemo->toPlainText(), QStringLiteral("MIDI file: song.kar"));
    // Once the music has ended, the file's name shows again.
    QVERIFY(!ui().lyricsView->isVisible());

    // A file without words keeps its name in view.
    m_engine->behave(900);
    // This run reports neither title nor words, so the title falls back to the file's name.
    ui().playButton->click();
    QVERIFY(ui().lyricsView->currentLine().isEmpty());
    QCOMPARE(form().title(), QStringLiteral("song.kar"));
}

// Words in timed lines: the line being sung, its sung part and the next line, picked by the
// position, so a seek either way while paused shows the right ones; a syllable's own blanks join
// the pieces of a word; a line wider than the view is parted between words.
void PlaybackControlsTest::timedLinesFollowThePosition() {
    m_engine->behave(20'000);
    // One blank after the time parts it from the syllable, and any further blank belongs to the
    // syllable. "Twin" and "kle " therefore join to "Twinkle ", with "star" following as a new
    // word.
    QByteArray reports =
        "@line\n@syllable 1.000 Twin\n@syllable 1.500 kle \n@syllable 2.000 star\n"
        "@line\n@syllable 5.000 How \n@syllable 5.500 I\n@line\n";
    // Forty syllables from 8.000 to 17.750 s, alternating "La" and "la ", make one line of twenty
    // words "Lala", meant to be too wide for the view.
    for (int i = 0; i < 40; ++i) {
        reports += "@syllable " + QByteArray::number(8.0 + i * 0.25, 'f', 3) +
                   (i % 2 == 0 ? " La" : " la ") + '\n';
    }
    // The untimed lyric at the end must not displace the timed lines; the expected texts below
    // contain none of it.
    m_engine->report(reports + "@lyric Twin\n");
    openFile(file(QStringLiteral("song.kar")));
    struct Shown {
        double seekTo;  // negative: as it starts
        QString sung;
        QString current;
        QString next;  // how the next line starts
    };
    // A syllable counts as sung from its own start time. At 1.7 those of 1.000 and 1.500 are sung,
    // giving "Twinkle "; at 2.0 the one of 2.000 already counts. Before the first syllable the
    // line shows with nothing sung. The step from 5.2 to 1.2 goes backwards.
    const QList<Shown> expected{
        {-1.0, "", "Twinkle star", "How I"},
        {1.7, "Twinkle ", "Twinkle star", "How I"},
        {5.2, "How ", "How I", "Lala Lala"},
        {1.2, "Twin", "Twinkle star", "How I"},
        {2.0, "Twinkle star", "Twinkle star", "How I"},
    };
    QList<Shown> shown;
    QString longLine;
    QString afterIt;
    bool covered = false;
    // Pausing at 200 ms leaves the position well before the first syllable at 1.000, which the
    // first expected entry relies on.
    at(200, [&] {
        form().pause();
        covered = ui().lyricsView->isVisible();
        for (const Shown& step : expected) {
            if (step.seekTo >= 0.0) {
                form().seek(step.seekTo);
            }
            // Read straight after the seek with no wait, so the view has to follow the seek itself
            // and not a later report from the engine.
            shown.append({step.seekTo, ui().lyricsView->sungPart(), ui().lyricsView->currentLine(),
                          ui().lyricsView->nextLine()});
        }
        // Lands inside the long line, just after its first syllable.
        form().seek(8.2);
        longLine = ui().lyricsView->currentLine();
        afterIt = ui().lyricsView->nextLine();
        ui().stopButton->click();
    });
    ui().playButton->click();
    QVERIFY(covered);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(shown[i].sung, expected[i].sung);
        QCOMPARE(shown[i].current, expected[i].current);
        QVERIFY2(shown[i].next.startsWith(expected[i].next), qPrintable(shown[i].next));
    }
    QVERIFY(ui().lyricsView->fontMetrics().horizontalAdvance(longLine) <= ui().lyricsView->width());
    QVERIFY(afterIt.startsWith(QStringLiteral("Lala")));
    // Joins the shown part and the part after it, and splits them again at blanks. If the line
    // were cut inside a word, "La" or "la" would turn up, and a stray blank at the cut would give
    // an empty word; either makes the count differ from the size.
    const QStringList words = (longLine + u' ' + afterIt).split(u' ');
    QVERIFY(words.size() > 2);
    QCOMPARE(words.count(QStringLiteral("Lala")), words.size());
}

// Name order, letter case aside; MIDI files by their extension or their first bytes; other
// files skipped; the ends stay put.
void PlaybackControlsTest::nextAndPreviousWalkTheFolder() {
    // The length is given explicitly because the header contains zero bytes, which would otherwise
    // end the string after "MThd".
    const QByteArray smf("MThd\0\0\0\6\0\0\0\1\1\xe0", 14);
    file(QStringLiteral("a.mid"));
    file(QStringLiteral("B.MID"));
    file(QStringLiteral("c.txt"), "notes");
    file(QStringLiteral("d.kar"));
    file(QStringLiteral("e.dat"), smf);
    // Starts in the middle, at B.MID. It comes between a.mid and d.kar only when case is ignored;
    // by character code the capital B would sort before a.
    openFile(m_music->filePath(QStringLiteral("B.MID")));
    QStringList visited;
    for (int i = 0; i < 3; ++i) {
        ui().nextButton->click();
        visited << QFileInfo(form().currentFile()).fileName();
    }
    for (int i = 0; i < 5; ++i) {
        ui().previousAction->trigger();
        visited << QFileInfo(form().currentFile()).fileName();
    }
    // Three steps forward reach e.dat and stay there; five back pass d.kar and B.MID, then stay at
    // a.mid. c.txt never appears.
    QCOMPARE(visited,
             (QStringList{"d.kar", "e.dat", "e.dat", "d.kar", "B.MID", "a.mid", "a.mid", "a.mid"}));
    QCOMPARE(ui().fileLabel->text(), QStringLiteral("a.mid"));
    QVERIFY(ui().playButton->isEnabled());
    // Walking the folder while stopped only changes the current file and starts no engine.
    QVERIFY(m_engine->runs().isEmpty());
}

void PlaybackControlsTest::nextWhilePlayingPlaysTheNextFile() {
    m_engine->behave(30'000);
    const QString first = file(QStringLiteral("a.mid"));
    const QString second = file(QStringLiteral("b.mid"));
    openFile(first);
    // Next ends the first run and starts the second inside the same wait, so the one click on Play
    // below returns only after Stop at 1600 ms.
    at(700, [&] { ui().nextAction->trigger(); });
    at(1600, [&] {
        QCOMPARE(form().playbackStatus(), PlaybackStatus::Playing);
        ui().stopButton->click();
    });
    ui().playButton->click();
    const auto runs = m_engine->runs();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).first(), first);
    QCOMPARE(runs.at(1).first(), second);
    QCOMPARE(form().playbackStatus(), PlaybackStatus::Stopped);
}

void PlaybackControlsTest::playNextFileWhenOneEnds_data() {
    QTest::addColumn<bool>("option");
    QTest::addColumn<int>("stopAtMs");
    QTest::addColumn<QStringList>("played");
    // A stop time of 0 means that no Stop is pressed and each file runs to its end.
    QTest::newRow("on") << true << 0 << QStringList{"a.mid", "b.mid", "c.mid"};
    QTest::newRow("off") << false << 0 << QStringList{"a.mid"};
    // A file that Stop ends has not ended by itself.
    QTest::newRow("on, stopped") << true << 700 << QStringList{"a.mid"};
}

void PlaybackControlsTest::playNextFileWhenOneEnds() {
    QFETCH(bool, option);
    QFETCH(int, stopAtMs);
    // The stopped row needs a file that cannot end before Stop comes at 700 ms; the others use 100
    // ms files to keep the run short.
    m_engine->behave(stopAtMs > 0 ? 30'000 : 100);
    for (const char* name : {"a.mid", "b.mid", "c.mid"}) {
        file(QString::fromLatin1(name));
    }
    // The action toggles, and init() has cleared the stored option, so one trigger switches it on.
    if (option) {
        ui().playNextFileAction->trigger();
    }
    QCOMPARE(ui().playNextFileAction->isChecked(), option);
    openFile(m_music->filePath(QStringLiteral("a.mid")));
    if (stopAtMs > 0) {
        at(stopAtMs, [&] { ui().stopButton->click(); });
    }
    // With the option on, this returns after the whole chain; c.mid ends it because no file
    // follows.
    ui().playButton->click();
    QStringList played;
    for (const QStringList& run : m_engine->runs()) {
        played << QFileInfo(run.first()).fileName();
    }
    QTEST(played, "played");

    // The option is kept for the next start.
    player::PlayerWindow later;
    // The second window reads the option while the first is still open, so it must have been
    // stored when it was changed, not when the first window closes.
    QCOMPARE(testsupport::control<QAction>(later, "playNextFileAction")->isChecked(), option);
}

void PlaybackControlsTest::tempoAndKeyAtStartAndWhilePlaying() {
    m_engine->behave(1500);
    openFile(file(QStringLiteral("a.mid")));
    QVERIFY(ui().playbackLabel->text().isEmpty());
    // Two steps faster give 120 %, so a step is ten points; one step down gives key -1, written
    // with the true minus sign U+2212.
    ui().fasterAction->trigger();
    ui().fasterAction->trigger();
    ui().transposeDownAction->trigger();
    QCOMPARE(ui().playbackLabel->text(), QStringLiteral("Tempo 120 %\nKey \u22121"));
    QVERIFY(testsupport::showsWholeText(*ui().playbackLabel));
    // Raising the key by one brings it back to 0. Normal playback then has only the tempo left to
    // reset, so a single tempo command follows and no second transpose.
    at(700, [&] {
        ui().transposeUpAction->trigger();
        ui().normalPlaybackAction->trigger();
    });
    ui().playButton->click();
    // The first argument is the file, which mid(1) skips. Values chosen before the start travel as
    // options, later changes as commands.
    QCOMPARE(m_engine->runs().value(0).mid(1),
             (QStringList{"-Od", "--remote", "--tempo=120", "--transpose=-1"}));
    QCOMPARE(m_engine->commands(), (QStringList{"transpose 0", "tempo 100"}));
    QVERIFY(ui().playbackLabel->text().isEmpty());

    // The ends of the ranges.
    for (int i = 0; i < 20; ++i) {
        ui().slowerAction->trigger();
        ui().transposeUpAction->trigger();
    }
    QCOMPARE(ui().playbackLabel->text(), QStringLiteral("Tempo 50 %\nKey +12"));
    QVERIFY(!ui().slowerAction->isEnabled());
    QVERIFY(!ui().transposeUpAction->isEnabled());
    QVERIFY(ui().fasterAction->isEnabled());
}

void PlaybackControlsTest::shortcuts_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("keys");
    QTest::newRow("open") << "openAction"
                          << "Ctrl+O";
    QTest::newRow("pause") << "pauseAction"
                           << "Space";
    QTest::newRow("stop") << "stopAction"
                          << "S";
    QTest::newRow("convert") << "convertAction"
                             << "Ctrl+E";
    QTest::newRow("convert to") << "convertToAction"
                                << "Ctrl+Shift+E";
    QTest::newRow("exit") << "exitAction"
                          << "Ctrl+Q";
    QTest::newRow("help") << "helpAction"
                          << "F1";
    QTest::newRow("next") << "nextAction"
                          << "N";
    QTest::newRow("previous") << "previousAction"
                              << "P";
}

// Each shown in its menu, and none given twice to items that are enabled together.
void PlaybackControlsTest::shortcuts() {
    QFETCH(QString, action);
    QFETCH(QString, keys);
    const auto* item = testsupport::control<QAction>(form(), qPrintable(action));
    QCOMPARE(item->shortcut(), QKeySequence(keys));
    // An action attached to no menu or other widget would have a shortcut the user never sees.
    QVERIFY(!item->associatedObjects().isEmpty());
    // Qt triggers neither of two enabled actions that share a key. The one pair allowed is
    // playShortcutAction beside the item using Space.
    for (const QAction* other : form().findChildren<QAction*>()) {
        if (other != item && other->shortcut() == item->shortcut()) {
            QCOMPARE(other->objectName(), QStringLiteral("playShortcutAction"));
        }
    }
}

// Space plays when nothing plays and pauses while playing, even with a button focused.
void PlaybackControlsTest::spacePlaysAndPauses() {
    m_engine->behave(1500);
    openFile(file(QStringLiteral("a.mid")));
    form().activateWindow();
    // Qt handles shortcuts only for the active window, so the key presses must wait for it.
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    // A focused button normally takes Space as a click; here the key must reach playback and leave
    // Convert alone.
    ui().convertButton->setFocus();
    PlaybackStatus afterSpace = PlaybackStatus::Stopped;
    at(700, [&] {
        QTest::keyClick(ui().convertButton, Qt::Key_Space);
        afterSpace = form().playbackStatus();
        QTest::keyClick(ui().convertButton, Qt::Key_Space);
    });
    // The first Space starts the file; the two in the callback pause and resume it.
    QTest::keyClick(ui().convertButton, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(form().playbackStatus(), PlaybackStatus::Stopped, 10'000);
    QCOMPARE(afterSpace, PlaybackStatus::Paused);
    QCOMPARE(m_engine->commands(), (QStringList{"pause", "resume"}));
    QCOMPARE(m_engine->runs().size(), 1);
}

// The desktop's media controls call these from the event loop: each returns at once, and the
// play itself runs from the event loop as a click's would.
void PlaybackControlsTest::apiDrivesPlayback() {
    m_engine->behave(30'000);
    const QString first = file(QStringLiteral("a.mid"));
    const QString second = file(QStringLiteral("b.mid"));
    openFile(first);
    QSignalSpy track(&form(), &player::PlayerWindow::trackChanged);
    QString seen;
    // Appends the status as a digit, building a compact history: 0 is stopped, 1 playing and 2
    // paused.
    const auto note = [&] { seen += QString::number(static_cast<int>(form().playbackStatus())); };
    at(700, [&] {
        note();
        QCOMPARE(form().lengthSeconds(), 30.0);
        form().pause();
        note();
        form().play();  // resumes
        note();
        // Both commands must have reached the first engine run before next() ends it.
        QTRY_COMPARE(m_engine->commands().size(), 2);
        form().next();
        // The current file and title change as soon as next() returns; whether the new file plays
        // is noted at 1600 ms.
        QCOMPARE(form().currentFile(), second);
        QCOMPARE(form().title(), QStringLiteral("b.mid"));
    });
    at(1600, [&] {
        note();
        form().stop();
    });
    form().play();
    // Notes 0, because play() only schedules the start and the event loop has not run yet.
    note();
    // The count of five digits is needed as well as the status, which is also Stopped before the
    // play has begun.
    QTRY_VERIFY_WITH_TIMEOUT(seen.size() == 5 && form().playbackStatus() == PlaybackStatus::Stopped,
                             10'000);
    QVERIFY(!form().engineRunning());
    // Stopped, then playing, paused, playing again, and playing the next file.
    QCOMPARE(seen, QStringLiteral("01211"));
    QCOMPARE(m_engine->commands(), (QStringList{"pause", "resume"}));
    const auto runs = m_engine->runs();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(1).first(), second);
    QVERIFY(!track.isEmpty());
}

// Supplies main() with the application object and runs the test slots. The .moc include below is
// needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(PlaybackControlsTest)
#include "playback_controls_test.moc"
