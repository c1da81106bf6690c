// Failures of an engine that the player started reach the user: for Play and both conversions,
// an engine that ends having printed an error line has that line shown in a box once the wait
// is over, with the controls ending as after any run; a run without one shows nothing.

#include "platform/process.h"
#include "player/player_window.h"
#include "player_test_support.h"

#include <QRegularExpression>
#include <QTimer>
#include <memory>

using testsupport::FakeEngine;
using testsupport::PlayerControls;

namespace {

// Plays and converts through a real player window against a fake engine that prints chosen lines,
// and checks what box the user gets. Each data row pairs one of these commands with one course of
// the run. The test sets the fake's output, opens a file through a scripted dialog and gives the
// command, which returns once the run is over. It then compares the controls, the number of engine
// starts and the recorded box. The dialogs also probe for the engine whenever a box comes up,
// which proves that the box waits for the run's end.
enum class Command { Play, ConvertButton, ConvertMenu };

// The dialogs, noting for each box whether an engine still ran when it came up.
class Dialogs : public testsupport::ScriptedDialogs {
  public:
    explicit Dialogs(const QString& imageName) : m_imageName(imageName) {}
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                        const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons) override {
        // Probed before the box is recorded, so the answer belongs to the moment the box appears.
        engineRanAtBox.append(testsupport::engineRunning(m_imageName));
        return ScriptedDialogs::message(parent, icon, caption, text, buttons);
    }
    QList<bool> engineRanAtBox;

  private:
    QString m_imageName;
};

// The Play, Stop and Convert controls, enabled (1) or not, and the Convert button's caption.
QString controls(const PlayerControls& ui) {
    // After Play the expected digits are 101101: both Stop controls are off and the rest on. After
    // a conversion they are 101001, where File > Play is off too although the Play button is on.
    QString s;
    for (const bool on :
         {ui.playButton->isEnabled(), ui.stopButton->isEnabled(), ui.convertButton->isEnabled(),
          ui.playAction->isEnabled(), ui.stopAction->isEnabled(), ui.convertAction->isEnabled()}) {
        s += on ? u'1' : u'0';
    }
    return s + u' ' + ui.convertButton->text();
}

}  // namespace

// The fixture is rebuilt for every data row, so no box, engine run or control state carries over
// from one row to the next.
class EngineFailureTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void lineReachesTheUser_data();
    void lineReachesTheUser();

  private:
    testsupport::ConfigFolder m_files;
    std::unique_ptr<FakeEngine> m_engine;
    std::unique_ptr<Dialogs> m_dialogs;
    std::unique_ptr<player::PlayerWindow> m_form;
    std::unique_ptr<PlayerControls> m_ui;
};

void EngineFailureTest::init() {
    // Qt reports a failed connection as a mere warning at run time. Here it fails the test, since
    // a control that is not connected could look like a run without an error.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    m_engine = std::make_unique<FakeEngine>();
    // The engine must exist first, because the dialogs need its image name for their probe.
    m_dialogs = std::make_unique<Dialogs>(m_engine->imageName());
    m_form = std::make_unique<player::PlayerWindow>();
    m_ui = std::make_unique<PlayerControls>(*m_form);
    m_form->setEngine(m_engine->folder(), m_engine->imageName());
    m_form->show();
}

// Takes things down in the reverse order of init: the controls refer to the window's widgets, so
// they go before the window, and the fake engine goes last.
void EngineFailureTest::cleanup() {
    m_ui.reset();
    m_form.reset();
    m_dialogs.reset();
    m_engine.reset();
}

void EngineFailureTest::lineReachesTheUser_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("runMs");
    QTest::addColumn<QByteArray>("atOnce");
    QTest::addColumn<QByteArray>("onStandardError");
    QTest::addColumn<QByteArray>("atTheEnd");
    QTest::addColumn<bool>("stoppedMidway");
    // The line the box shows; empty for no box.
    QTest::addColumn<QString>("box");

    const QByteArray report =
        "MIDI file: song.mid (0:12.0, format 1, 4 tracks)\n"
        "SoundFont: /fonts/gm.sf2 (\"GM\")\n";
    // One course of a run. It becomes one row for each of its commands, so the nine cases below
    // give 24 rows.
    struct Case {
        const char* name;
        QList<Command> commands;
        int runMs;
        QByteArray atOnce;
        QByteArray onStandardError;
        QByteArray atTheEnd;
        bool stoppedMidway;
        const char* box;
    };
    // A missing sound device concerns Play alone and an output folder the conversions alone; the
    // other cases hold for all three commands.
    const QList<Command> all = {Command::Play, Command::ConvertButton, Command::ConvertMenu};
    const QList<Command> conversions = {Command::ConvertButton, Command::ConvertMenu};
    // The texts cover the places an error line can be: first, after other lines, with CR LF, late
    // or on standard error. The 900 ms case prints its error after the first half second, so
    // output read later must count too. The broken SoundFont case has "error:" in the middle of a
    // line, which must not bring up a box.
    const QList<Case> cases = {
        {"unreadable file",
         all,
         0,
         "error: song.mid: not a Standard MIDI File (at byte 0)\n",
         {},
         {},
         false,
         "error: song.mid: not a Standard MIDI File (at byte 0)"},
        {"no SoundFont",
         all,
         0,
         "MIDI file: song.mid (0:12.0, format 1, 4 tracks)\r\nerror: no SoundFont could be "
         "loaded\r\n",
         {},
         {},
         false,
         "error: no SoundFont could be loaded"},
        {"no device",
         {Command::Play},
         0,
         report + "error: No audio output device: no sound server\n",
         {},
         {},
         false,
         "error: No audio output device: no sound server"},
        {"unwritable output folder",
         conversions,
         0,
         report + "error: cannot create /music/song.wav.part: Permission denied\n",
         {},
         {},
         false,
         "error: cannot create /music/song.wav.part: Permission denied"},
        {"fails after the first half second",
         all,
         900,
         report,
         {},
         "error: cannot write song.wav: No space left on device\n",
         false,
         "error: cannot write song.wav: No space left on device"},
        {"error on standard error",
         all,
         0,
         report,
         "error: out of memory\n",
         {},
         false,
         "error: out of memory"},
        {"success", all, 300, report, {}, "Wrote song.wav (0:12.0)\n", false, ""},
        {"a SoundFont failed, another loaded",
         all,
         0,
         "cannot load SoundFont /fonts/broken.sf2: error: not a RIFF file\n" + report,
         {},
         {},
         false,
         ""},
        {"ended by the user", all, 30000, report, {}, {}, true, ""},
    };
    const QMap<Command, const char*> names = {{Command::Play, "Play"},
                                              {Command::ConvertButton, "Convert button"},
                                              {Command::ConvertMenu, "Convert menu"}};
    // The row name joins command and case, as in "Play: no device", so a failure names both.
    for (const Case& c : cases) {
        for (const Command command : c.commands) {
            QTest::addRow("%s: %s", names[command], c.name)
                << command << c.runMs << c.atOnce << c.onStandardError << c.atTheEnd
                << c.stoppedMidway << QString::fromUtf8(c.box);
        }
    }
}

void EngineFailureTest::lineReachesTheUser() {
    QFETCH(Command, command);
    QFETCH(int, runMs);
    QFETCH(QByteArray, atOnce);
    QFETCH(QByteArray, onStandardError);
    QFETCH(QByteArray, atTheEnd);
    QFETCH(bool, stoppedMidway);
    QFETCH(QString, box);

    m_engine->behave(runMs, atOnce, 0, box.isEmpty() ? 0 : 1);
    m_engine->alsoPrint(onStandardError, atTheEnd);
    m_dialogs->answerFile(m_files.filePath(QStringLiteral("song.mid")));
    m_ui->openAction->trigger();
    if (stoppedMidway) {
        // As Stop, Exit or a new Play do: the engine is killed.
        QTimer::singleShot(800, [this] { testsupport::killEngines(m_engine->imageName()); });
    }
    switch (command) {
        case Command::Play:
            QTest::mouseClick(m_ui->playButton, Qt::LeftButton);
            // The controls are read right after the click, with no further wait, so they must be
            // back in their resting state by the time the command returns.
            QCOMPARE(controls(*m_ui), QStringLiteral("101101 Convert to Wav"));
            break;
        case Command::ConvertButton:
            QTest::mouseClick(m_ui->convertButton, Qt::LeftButton);
            QCOMPARE(controls(*m_ui), QStringLiteral("101001 Convert to Wav"));
            break;
        case Command::ConvertMenu:
            m_ui->convertAction->trigger();
            QCOMPARE(controls(*m_ui), QStringLiteral("101001 Convert to Wav"));
            break;
    }
    // One command starts one engine; a second entry would mean that the failed run was tried
    // again.
    QCOMPARE(m_engine->runs().size(), 1);

    // A success, a fallback to another SoundFont and a run the user ended all stay silent.
    if (box.isEmpty()) {
        QCOMPARE(m_dialogs->messages.size(), 0);
        return;
    }
    QCOMPARE(m_dialogs->messages.size(), 1);
    const auto& shown = m_dialogs->messages.first();
    QCOMPARE(shown.caption, QStringLiteral("Orvalin"));
    QCOMPARE(shown.text, box);
    QCOMPARE(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // One entry, and false: a single box came up, after the engine had gone.
    QCOMPARE(m_dialogs->engineRanAtBox, QList<bool>{false});
}

QTEST_MAIN(EngineFailureTest)
#include "engine_failure_test.moc"
