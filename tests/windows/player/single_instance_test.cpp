// One player per session: the request's bytes, what the running player accepts over its socket,
// a socket left behind by a player that died, and a second start of the program handing its
// file to the running window.

#include "app/single_instance.h"
#include "player/player_window.h"
#include "player_test_support.h"
#include "ui/window_position.h"

#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>

using testsupport::FakeEngine;

namespace {

QByteArray withLength(const QByteArray& body, quint32 length) {
    QByteArray head(4, '\0');
    qToBigEndian(length, head.data());
    return head + body;
}

// What a player leaves behind when it is killed: the socket's file, with no one listening.
void leaveDeadSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void requestBytes_data();
    void requestBytes();
    void requestsOverTheSocket_data();
    void requestsOverTheSocket();
    void deadPlayersSocketIsReplaced();
    void secondStartHandsOver_data();
    void secondStartHandsOver();

  private:
    std::optional<QTemporaryDir> m_runtime;
    QString socketPath() const { return m_runtime->filePath(QStringLiteral("orvalin-player")); }
};

void SingleInstanceTest::init() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    m_runtime.emplace();
    QVERIFY(m_runtime->isValid());
}

void SingleInstanceTest::cleanup() {
    m_runtime.reset();
}

void SingleInstanceTest::requestBytes_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("files");  // empty with ok false: refused
    QTest::addColumn<bool>("ok");
    QTest::newRow("none: only to the front") << QByteArray() << QStringList{} << true;
    QTest::newRow("names with blanks and dashes")
        << QByteArray("/m/a song.mid\0/m/-x.mid", 23) << QStringList{"/m/a song.mid", "/m/-x.mid"}
        << true;
    QTest::newRow("a relative name") << QByteArray("/m/a.mid\0b.mid", 14) << QStringList{} << false;
    QTest::newRow("an empty name") << QByteArray("/m/a.mid\0", 9) << QStringList{} << false;
    QTest::newRow("an option") << QByteArray("--user-folder") << QStringList{} << false;
}

void SingleInstanceTest::requestBytes() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, files);
    QFETCH(bool, ok);
    const auto decoded = app::decodeInstanceRequest(body);
    QCOMPARE(decoded.has_value(), ok);
    if (ok) {
        QCOMPARE(*decoded, files);
        QCOMPARE(app::encodeInstanceRequest(files), withLength(body, body.size()));
    }
}

void SingleInstanceTest::requestsOverTheSocket_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("accepted");
    const QStringList many(40, QStringLiteral("/") + QString(2000, u'x'));
    QTest::newRow("two names") << app::encodeInstanceRequest({"/m/a.mid", "/m/b.mid"}) << true;
    QTest::newRow("many long names, cut to the limit") << app::encodeInstanceRequest(many) << true;
    QTest::newRow("a relative name") << withLength("a.mid", 5) << false;
    QTest::newRow("a length over the limit")
        << withLength(QByteArray(100, '/'), app::kInstanceRequestLimit + 1) << false;
    QTest::newRow("less than the length says") << withLength("/m/a.mid", 100) << false;
    QTest::newRow("not even a length") << QByteArray("/m") << false;
}

// The running player answers and delivers a request only when it is whole and holds only full
// names; it never waits for more than the limit, nor for a start that stops talking.
void SingleInstanceTest::requestsOverTheSocket() {
    QFETCH(QByteArray, sent);
    QFETCH(bool, accepted);
    app::SingleInstance running(socketPath());
    QCOMPARE(running.start({}, 500), app::SingleInstance::Role::Serving);
    QSignalSpy received(&running, &app::SingleInstance::filesReceived);

    QLocalSocket start;
    start.connectToServer(socketPath());
    QVERIFY(start.waitForConnected(2000));
    start.write(sent);
    QTRY_COMPARE_WITH_TIMEOUT(start.state(), QLocalSocket::UnconnectedState, 8000);
    QCOMPARE(start.readAll(), accepted ? QByteArray("\x06") : QByteArray());
    QTest::qWait(50);
    QCOMPARE(received.size(), accepted ? 1 : 0);
    if (accepted) {
        const auto files = received.first().first().toStringList();
        QCOMPARE(app::encodeInstanceRequest(files).mid(4),
                 sent.mid(4, static_cast<qsizetype>(qFromBigEndian<quint32>(sent.constData()))));
        QVERIFY(!files.isEmpty());
    }
}

void SingleInstanceTest::deadPlayersSocketIsReplaced() {
    leaveDeadSocket(socketPath());
    app::SingleInstance running(socketPath());
    QCOMPARE(running.start({QStringLiteral("/m/a.mid")}, 2000), app::SingleInstance::Role::Serving);
    // Only the user may connect.
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(socketPath()).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    QCOMPARE(info.st_mode & (S_IRWXG | S_IRWXO), 0u);

    QLocalSocket start;
    start.connectToServer(socketPath());
    QVERIFY(start.waitForConnected(2000));
}

void SingleInstanceTest::secondStartHandsOver_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("played");  // relative to the second start's folder
    QTest::newRow("a file in its own folder") << QStringList{"b song.mid"} << "b song.mid";
    QTest::newRow("the launcher's form, two files")
        << QStringList{"--user-folder", "sub/c.mid", "d.mid"} << "sub/c.mid";
    QTest::newRow("no file: only to the front") << QStringList{} << QString();
}

// The program started again while a player runs: the running window opens and plays the file,
// named in full against the folder the second start ran in, and comes to the front; the
// second start ends at once with exit code 0 and no window of its own.
void SingleInstanceTest::secondStartHandsOver() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, played);
    const testsupport::ConfigFolder folder;
    FakeEngine engine;
    engine.behave(300);
    testsupport::ScriptedDialogs dialogs;
    player::PlayerWindow window;
    window.setEngine(engine.folder(), engine.imageName());
    app::SingleInstance running(socketPath());
    QCOMPARE(running.start({}, 500), app::SingleInstance::Role::Serving);
    // As the program's start wires its window.
    connect(&running, &app::SingleInstance::filesReceived, &window, [&](const QStringList& files) {
        ui::bringToFront(&window);
        window.openAndPlay(files);
    });
    QSignalSpy received(&running, &app::SingleInstance::filesReceived);

    QTemporaryDir elsewhere;
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), elsewhere.filePath(QStringLiteral("d")));
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(elsewhere.path());
    QSignalSpy finished(&second, &QProcess::finished);
    second.start(QStringLiteral(ORVALIN_PATH), arguments);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // A handing-over start makes no user folder of its own.
    QVERIFY(!QFileInfo::exists(elsewhere.filePath(QStringLiteral("d"))));

    QTRY_COMPARE(received.size(), 1);
    QVERIFY(window.isVisible());
    if (played.isEmpty()) {
        QTest::qWait(200);
        QVERIFY(engine.runs().isEmpty());
        return;
    }
    const QString full = QDir(elsewhere.path()).filePath(played);
    QTRY_COMPARE(engine.runs().size(), 1);
    QCOMPARE(engine.runs().first().first(), full);
    QCOMPARE(window.midiFileName(), full);
    QVERIFY(testsupport::waitUntilGone(engine.imageName()));
}

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
