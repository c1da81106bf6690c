// The start's command line, the user's configuration folder on a first start, and files given
// on the command line, which play at once.

#include "app/start_up.h"
#include "config/config_file.h"
#include "player/player_window.h"
#include "player_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <memory>
#include <optional>

using testing_support::FakeEngine;
using testing_support::PlayerControls;
using testing_support::ScriptedDialogs;

namespace {

QByteArray fileFor(const std::vector<std::string>& names) {
    return QByteArray::fromStdString(app::config::formatFile(names));
}

// As the fallback is not a valid configuration, a file that was never written can't pass for an
// empty one in a comparison.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// Makes the parent folders as well, so touching "sf2/default-GM.sf2/x" yields a folder named like
// a SoundFont. The files are empty, so the tests that use them depend on names and places, not on
// contents.
void touch(const QString& path) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

}  // namespace

// The code under test works on state of the whole process: the current folder, HOME and
// XDG_DATA_HOME. init() saves all three before a test changes them, and cleanup() puts them back,
// so rows can't affect one another.
class StartUpTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void commandLine_data();
    void commandLine();
    void helpAndVersionWithoutDisplay_data();
    void helpAndVersionWithoutDisplay();
    void systemBank_data();
    void systemBank();
    void userFolderOnFirstStart_data();
    void userFolderOnFirstStart();
    void userFolderKeepsItsConfiguration();
    void fileArgumentPlaysAtOnce_data();
    void fileArgumentPlaysAtOnce();

  private:
    // A fresh folder for each test, the current one while the test runs.
    std::optional<QTemporaryDir> m_folder;
    QTemporaryDir& dir() { return *m_folder; }
    QString m_before;
    QByteArray m_home;
    // Null when the variable was not set, which is different from set but empty; cleanup() relies
    // on the difference.
    QByteArray m_dataHome;
};

void StartUpTest::init() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    // Has to be read before the current folder is changed below, or the way back would be lost.
    m_before = QDir::currentPath();
    m_home = qgetenv("HOME");
    m_dataHome = qgetenv("XDG_DATA_HOME");
    m_folder.emplace();
    QVERIFY(QDir::setCurrent(dir().path()));
}

void StartUpTest::cleanup() {
    // Leaves the temporary folder before it is deleted at the end, so the process never stands in
    // a folder that is gone.
    QDir::setCurrent(m_before);
    qputenv("HOME", m_home);
    if (m_dataHome.isNull()) {
        // Writing back an empty value would leave the variable set where it was not set before.
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", m_dataHome);
    }
    m_folder.reset();
}

void StartUpTest::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("userFolder");
    QTest::addColumn<QStringList>("files");
    // HERE stands for the folder the test runs in.
    const QString here = QStringLiteral("HERE/");
    QTest::newRow("nothing") << QStringList{} << false << QStringList{};
    QTest::newRow("the launcher's form") << QStringList{"--user-folder", "/music/a song.mid"}
                                         << true << QStringList{"/music/a song.mid"};
    // The option is recognised after the names too, and relative names are completed while their
    // order is kept.
    QTest::newRow("names made full here")
        << QStringList{"a.mid", "sub/b.mid", "--user-folder"} << true
        << QStringList{here + "a.mid", here + "sub/b.mid"};
    // Everything after the two dashes is a file name, so the option's own text becomes a file and
    // userFolder stays false.
    QTest::newRow("a name like an option, after --")
        << QStringList{"--", "--user-folder", "-x.mid"} << false
        << QStringList{here + "--user-folder", here + "-x.mid"};
}

void StartUpTest::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, userFolder);
    QFETCH(QStringList, files);
    // The first entry takes the place of the program's name and must not turn up among the files.
    const auto options = app::readStartOptions(QStringList{"orvalin"} + arguments);
    QCOMPARE(options.userFolder, userFolder);
    // For example "HERE/a.mid" becomes the current folder's path followed by "/a.mid".
    files.replaceInStrings(QStringLiteral("HERE/"), QDir::currentPath() + u'/');
    QCOMPARE(options.files, files);
}

void StartUpTest::helpAndVersionWithoutDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("printed");
    // Pieces that must each occur somewhere in the output; their order and the text around them
    // are free.
    const QStringList usage{"Usage: ", "--user-folder", "--version", "[FILE...]"};
    QTest::newRow("--help") << QStringList{"--help"} << usage;
    QTest::newRow("-h, after a file") << QStringList{"a.mid", "-h"} << usage;
    QTest::newRow("--help-all") << QStringList{"--help-all"} << usage;
    QTest::newRow("--version") << QStringList{"--version"}
                               << QStringList{QStringLiteral("Orvalin ") + ORVALIN_VERSION_TEXT};
    // Naming a window system must not make the program connect to one before it answers.
    QTest::newRow("--version beside a window system option")
        << QStringList{"-platform", "xcb", "--version"} << QStringList{"Orvalin "};
}

// As from a terminal with no display (a server, a container, a remote shell): the program
// answers and ends, with no window and no crash.
void StartUpTest::helpAndVersionWithoutDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, printed);
    QProcess orvalin;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too, since a value set for the test run itself would give the child a
    // platform that works without a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    orvalin.setProcessEnvironment(environment);
    orvalin.start(QStringLiteral(ORVALIN_PATH), arguments);
    QVERIFY(orvalin.waitForFinished(20000));
    const QString output = QString::fromLocal8Bit(orvalin.readAllStandardOutput());
    // A crash shows up here as CrashExit, separately from the exit code.
    QCOMPARE(orvalin.exitStatus(), QProcess::NormalExit);
    QCOMPARE(orvalin.exitCode(), 0);
    for (const QString& text : printed) {
        QVERIFY2(output.contains(text), qPrintable(output));
    }
}

void StartUpTest::systemBank_data() {
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("chosen");
    // A file without a SoundFont's ending is no candidate, so the answer is an empty string.
    QTest::newRow("none") << QStringList{"sf2/readme.txt"} << QString();
    // The order of the folders counts before the name: sf3/a.sf3 loses although "a" sorts first,
    // and within sf2 "bank" comes before "zebra".
    QTest::newRow("first by folder, then by name")
        << QStringList{"sf3/a.sf3", "sf2/zebra.sf2", "sf2/bank.sf2"} << "sf2/bank.sf2";
    // The name default-GM wins over the order of the folders, so the bank in sf2 is passed over.
    QTest::newRow("the system's choice in a later folder")
        << QStringList{"sf2/bank.sf2", "sf3/default-GM.sf3"} << "sf3/default-GM.sf3";
    // Only files count: the folder is skipped despite its favoured name, and the search goes on to
    // sf3.
    QTest::newRow("a folder named like a SoundFont")
        << QStringList{"sf2/default-GM.sf2/x", "sf3/b.sf3"} << "sf3/b.sf3";
}

void StartUpTest::systemBank() {
    QFETCH(QStringList, present);
    QFETCH(QString, chosen);
    const QString root = dir().filePath(QStringLiteral("system"));
    for (const QString& name : present) {
        touch(root + u'/' + name);
    }
    // The last folder is never created; the search has to pass over it without failing.
    const QStringList folders{root + "/sf2", root + "/sf3", root + "/missing"};
    QCOMPARE(app::systemGeneralMidiSoundFont(folders),
             chosen.isEmpty() ? QString() : root + u'/' + chosen);
}

void StartUpTest::userFolderOnFirstStart_data() {
    QTest::addColumn<bool>("dataHomeSet");
    QTest::addColumn<bool>("systemHasBank");
    QTest::newRow("empty HOME") << false << true;
    QTest::newRow("XDG_DATA_HOME") << true << true;
    QTest::newRow("no SoundFont on the system") << false << false;
}

// A first start from the launcher: a new user, an empty home folder, the current folder
// anywhere. The player window then starts quietly with the system's bank chosen.
void StartUpTest::userFolderOnFirstStart() {
    QFETCH(bool, dataHomeSet);
    QFETCH(bool, systemHasBank);
    const QString home = dir().filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    qputenv("HOME", QFile::encodeName(home));
    const QString dataHome = dir().filePath(QStringLiteral("data home"));
    if (dataHomeSet) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    } else {
        // Without the variable the data folder falls back to .local/share under HOME, which was
        // pointed at the empty folder above.
        qunsetenv("XDG_DATA_HOME");
    }
    const QString bank = dir().filePath(QStringLiteral("system/sf2/default-GM.sf2"));
    if (systemHasBank) {
        touch(bank);
    }

    // Makes the folder with its parents, writes the first timidity.cfg and makes that folder the
    // current one. The argument lists where to look for a bank.
    app::enterUserFolder({dir().filePath(QStringLiteral("system/sf2"))});

    const QString expected =
        (dataHomeSet ? dataHome : home + QStringLiteral("/.local/share")) + "/orvalin";
    QCOMPARE(QDir::currentPath(), expected);
    // Without a bank a file with an empty list is still written, so that the window below finds
    // one and raises no message.
    QCOMPARE(readAll(expected + "/timidity.cfg"),
             systemHasBank ? fileFor({bank.toStdString()}) : fileFor({}));

    // Created before the window so that a message from its constructor would be recorded; the
    // window reads the file from the folder just entered.
    ScriptedDialogs dialogs;
    player::PlayerWindow window;
    const PlayerControls ui(window);
    QVERIFY(dialogs.messages.isEmpty());
    QCOMPARE(ui.customSoundFontAction->text(),
             QStringLiteral("Custom SoundFont: ") + (systemHasBank ? bank : QString()));
}

void StartUpTest::userFolderKeepsItsConfiguration() {
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir().path()));
    // Two entries, which a first start would never write, so any rewriting would show in the final
    // comparison.
    const QByteArray edited = fileFor({"/fonts/mine.sf2", "/fonts/other.sf2"});
    QVERIFY(QDir().mkpath(dir().filePath(QStringLiteral("orvalin"))));
    QFile file(dir().filePath(QStringLiteral("orvalin/timidity.cfg")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(edited);
    // Closed here because the bytes must be on disk before enterUserFolder() looks at the folder.
    file.close();
    // A bank is there to be chosen, which shows that an existing configuration wins over it.
    touch(dir().filePath(QStringLiteral("system/default-GM.sf2")));

    app::enterUserFolder({dir().filePath(QStringLiteral("system"))});
    QCOMPARE(QDir::currentPath(), dir().filePath(QStringLiteral("orvalin")));
    QCOMPARE(readAll(QStringLiteral("timidity.cfg")), edited);
}

void StartUpTest::fileArgumentPlaysAtOnce_data() {
    QTest::addColumn<bool>("stopFromMenu");
    QTest::newRow("to its end") << false;
    QTest::newRow("File > Stop midway") << true;
}

// As a file manager starts the player: the file is opened as a drop opens it and played at
// once, with Auto Play off, as a click on Play plays it: the File menu's Play and Stop follow.
void StartUpTest::fileArgumentPlaysAtOnce() {
    QFETCH(bool, stopFromMenu);
    const testing_support::ConfigFolder folder;
    FakeEngine engine;
    // Either value keeps the engine running past the look at 700 ms; the longer one leaves it to
    // Stop to end the run.
    engine.behave(stopFromMenu ? 30000 : 1000);
    ScriptedDialogs dialogs;
    player::PlayerWindow window;
    const PlayerControls ui(window);
    window.setEngine(engine.folder(), engine.imageName());
    window.show();
    // The Play and Stop buttons, File > Play and Stop, and whether the engine runs.
    const auto state = [&] {
        QString s;
        for (const bool on :
             {ui.playButton->isEnabled(), ui.stopButton->isEnabled(), ui.playAction->isEnabled(),
              ui.stopAction->isEnabled(), window.engineRunning()}) {
            s += on ? u'1' : u'0';
        }
        return s;
    };
    QString whilePlaying;
    // Set before openAndPlay(), which returns only once playing has ended but handles events
    // meanwhile. The timer therefore fires in the middle of the run; if it never did, whilePlaying
    // would stay empty and fail the comparison.
    QTimer::singleShot(700, [&] {
        whilePlaying = state();
        if (stopFromMenu) {
            ui.stopAction->trigger();
        }
    });
    const QStringList files{folder.filePath(QStringLiteral("a song.mid")),
                            folder.filePath(QStringLiteral("b.mid"))};
    QElapsedTimer clock;
    clock.start();
    window.openAndPlay(files);

    // Well below the 30000 given to the engine, so in the second row this holds only if Stop
    // really cut the run short.
    QVERIFY(clock.elapsed() < 10000);
    // One run, with the first file only: the second name is accepted but not played.
    QCOMPARE(
        engine.runs(),
        (QList<QStringList>{{files.first(), QStringLiteral("-Od"), QStringLiteral("--remote")}}));
    // Read in the order of state(): Play off and Stop on, for the buttons and the File menu alike,
    // with the engine running. Afterwards "10100" is the reverse, whether the run ended by itself
    // or was stopped.
    QCOMPARE(whilePlaying, QStringLiteral("01011"));
    QCOMPARE(state(), QStringLiteral("10100"));
    QCOMPARE(window.midiFileName(), files.first());
    QCOMPARE(ui.fileLabel->toolTip(), files.first());
    QVERIFY(ui.convertButton->isEnabled() && ui.convertAction->isEnabled());
    QVERIFY(!window.autoPlay());
    QVERIFY(dialogs.messages.isEmpty());
}

QTEST_MAIN(StartUpTest)
#include "start_up_test.moc"
