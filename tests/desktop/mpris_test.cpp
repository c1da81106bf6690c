// MPRIS on a private session bus: a client on a connection of its own reads the properties,
// calls the methods and hears PropertiesChanged and Seeked, while a fake player plays the part.
// Run under dbus-run-session.

#include "desktop/mpris_service.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

using Status = desktop::MediaPlayer::Status;

namespace {

const QString kService = QStringLiteral("org.mpris.MediaPlayer2.orvalin");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Plays the part of the player window: state set by the test, commands recorded.
class FakePlayer : public desktop::MediaPlayer {
  public:
    Status now = Status::Stopped;
    double position = 0.0;
    double length = 0.0;
    QString name;
    QString path;
    bool seekable = true;
    bool hasNext = false;
    bool hasPrevious = false;
    QStringList calls;

    Status status() const override { return now; }
    double positionSeconds() const override { return position; }
    double lengthSeconds() const override { return length; }
    QString title() const override { return name; }
    QString file() const override { return path; }
    bool canPause() const override { return true; }
    bool canSeek() const override { return seekable; }
    bool canGoNext() const override { return hasNext; }
    bool canGoPrevious() const override { return hasPrevious; }

    void play() override { calls << QStringLiteral("play"); }
    void pause() override { calls << QStringLiteral("pause"); }
    void playPause() override { calls << QStringLiteral("playPause"); }
    void stop() override { calls << QStringLiteral("stop"); }
    void next() override { calls << QStringLiteral("next"); }
    void previous() override { calls << QStringLiteral("previous"); }
    void seek(double seconds) override { calls << QStringLiteral("seek %1").arg(seconds); }
    void open(const QString& file) override { calls << QStringLiteral("open ") + file; }
    void raise() override { calls << QStringLiteral("raise"); }
    void quit() override { calls << QStringLiteral("quit"); }

    void playFile(const QString& file, const QString& title, double seconds) {
        path = file;
        name = title;
        length = seconds;
        now = Status::Playing;
        emit changed();
    }
};

// What a D-Bus argument holds, with the bus's containers unpacked into Qt's.
QVariant unpack(const QVariant& value) {
    if (value.canConvert<QDBusVariant>()) {
        return unpack(value.value<QDBusVariant>().variant());
    }
    if (value.canConvert<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::MapType) {
            QVariantMap map = qdbus_cast<QVariantMap>(argument);
            for (auto it = map.begin(); it != map.end(); ++it) {
                it.value() = unpack(it.value());
            }
            return map;
        }
        return qdbus_cast<QStringList>(argument);
    }
    return value;
}

// The PropertiesChanged and Seeked signals the client heard.
class Listener : public QObject {
    Q_OBJECT

  public:
    QList<QVariantMap> changes;
    QList<qlonglong> seeks;

  public slots:
    void propertiesChanged(const QString& interface, const QDBusMessage& message) {
        QCOMPARE(interface, kPlayer);
        changes.append(unpack(message.arguments().value(1)).toMap());
        QCOMPARE(unpack(message.arguments().value(2)).toStringList(), QStringList());
    }
    void seeked(qlonglong position) { seeks.append(position); }
};

}  // namespace

class MprisTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void applicationProperties_data();
    void applicationProperties();
    void commands_data();
    void commands();
    void playerProperties_data();
    void playerProperties();
    void changesAreAnnounced();
    void withoutABus();

  private:
    QDBusConnection client() const { return QDBusConnection(QStringLiteral("client")); }
    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
        message.setArguments(arguments);
        // Served by this same thread: the wait goes on dispatching its events.
        return client().call(message, QDBus::BlockWithGui, 5000);
    }
    QVariant get(const QString& interface, const QString& name) const {
        const QDBusMessage reply = call(kProperties, QStringLiteral("Get"), {interface, name});
        return reply.type() == QDBusMessage::ReplyMessage ? unpack(reply.arguments().value(0))
                                                          : QVariant();
    }
    QString trackId() const {
        return get(kPlayer, QStringLiteral("Metadata"))
            .toMap()[QStringLiteral("mpris:trackid")]
            .value<QDBusObjectPath>()
            .path();
    }

    std::optional<FakePlayer> m_player;
    std::optional<desktop::MprisService> m_service;
};

void MprisTest::initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    QVERIFY(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"))
                .isConnected());
}

void MprisTest::init() {
    m_player.emplace();
    m_service.emplace(*m_player);
    QVERIFY(m_service->registerOn());
    QCOMPARE(m_service->serviceName(), kService);
}

void MprisTest::cleanup() {
    m_service.reset();
    m_player.reset();
}

void MprisTest::applicationProperties_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("Identity") << "Identity" << QVariant(QStringLiteral("Orvalin"));
    QTest::newRow("DesktopEntry") << "DesktopEntry"
                                  << QVariant(QStringLiteral("org.example.brackwen.Orvalin"));
    QTest::newRow("CanQuit") << "CanQuit" << QVariant(true);
    QTest::newRow("CanRaise") << "CanRaise" << QVariant(true);
    QTest::newRow("HasTrackList") << "HasTrackList" << QVariant(false);
    QTest::newRow("SupportedUriSchemes") << "SupportedUriSchemes" << QVariant(QStringList{"file"});
    QTest::newRow("SupportedMimeTypes")
        << "SupportedMimeTypes" << QVariant(QStringList{"audio/midi", "audio/x-midi"});
}

void MprisTest::applicationProperties() {
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QCOMPARE(get(kRoot, name), value);
    // The desktop finds the player's name and icon through the entry the package installs.
    QVERIFY(QFile::exists(QStringLiteral(PACKAGING_DIR "/") + desktop::kDesktopEntry +
                          QStringLiteral(".desktop")));
}

void MprisTest::commands_data() {
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");  // /TRACK: the current track's id
    QTest::addColumn<bool>("seekable");
    QTest::addColumn<QStringList>("calls");
    const QVariantList none;
    const qlonglong second = 1000000;
    const auto at = [](qlonglong microseconds, const QString& track = QStringLiteral("/TRACK")) {
        return QVariantList{QVariant::fromValue(QDBusObjectPath(track)), microseconds};
    };
    QTest::newRow("Raise") << kRoot << "Raise" << none << true << QStringList{"raise"};
    QTest::newRow("Quit") << kRoot << "Quit" << none << true << QStringList{"quit"};
    for (const char* method : {"PlayPause", "Play", "Pause", "Stop", "Next", "Previous"}) {
        QString call = QString::fromLatin1(method);
        call[0] = call[0].toLower();
        QTest::newRow(method) << kPlayer << method << none << true << QStringList{call};
    }
    QTest::newRow("Seek forward") << kPlayer << "Seek" << QVariantList{5 * second} << true
                                  << QStringList{"seek 15"};
    QTest::newRow("Seek back past the start")
        << kPlayer << "Seek" << QVariantList{-20 * second} << true << QStringList{"seek 0"};
    QTest::newRow("Seek past the end: the next file")
        << kPlayer << "Seek" << QVariantList{60 * second} << true << QStringList{"next"};
    QTest::newRow("Seek where the player cannot")
        << kPlayer << "Seek" << QVariantList{5 * second} << false << QStringList{};
    QTest::newRow("SetPosition") << kPlayer << "SetPosition" << at(30500000) << true
                                 << QStringList{"seek 30.5"};
    QTest::newRow("SetPosition in another track")
        << kPlayer << "SetPosition" << at(30 * second, QStringLiteral("/other")) << true
        << QStringList{};
    QTest::newRow("SetPosition before the start")
        << kPlayer << "SetPosition" << at(-1) << true << QStringList{};
    QTest::newRow("SetPosition past the end")
        << kPlayer << "SetPosition" << at(61 * second) << true << QStringList{};
    QTest::newRow("OpenUri") << kPlayer << "OpenUri" << QVariantList{"file://DIR/b%20c.mid"} << true
                             << QStringList{"open DIR/b c.mid"};
    QTest::newRow("OpenUri of a missing file")
        << kPlayer << "OpenUri" << QVariantList{"file://DIR/gone.mid"} << true << QStringList{};
    QTest::newRow("OpenUri of a web address")
        << kPlayer << "OpenUri" << QVariantList{"https://example.org/b.mid"} << true
        << QStringList{};
}

// Each method is answered at once and reaches the player from the event loop; seeks stay within
// the current file.
void MprisTest::commands() {
    QFETCH(QString, interface);
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(bool, seekable);
    QFETCH(QStringList, calls);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("b c.mid")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    m_player->seekable = seekable;
    m_player->playFile(QStringLiteral("/music/a.mid"), QStringLiteral("A"), 60.0);
    m_player->position = 10.0;
    for (QVariant& argument : arguments) {
        if (argument.value<QDBusObjectPath>().path() == QStringLiteral("/TRACK")) {
            argument = QVariant::fromValue(QDBusObjectPath(trackId()));
        } else if (argument.typeId() == QMetaType::QString) {
            argument = argument.toString().replace(QStringLiteral("DIR"), dir.path());
        }
    }
    calls.replaceInStrings(QStringLiteral("DIR"), dir.path());

    const QDBusMessage reply = call(interface, method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QTest::qWait(50);
    QCOMPARE(m_player->calls, calls);
}

void MprisTest::playerProperties_data() {
    QTest::addColumn<bool>("withFile");
    QTest::newRow("a titled file, paused") << true;
    QTest::newRow("no file") << false;
}

void MprisTest::playerProperties() {
    QFETCH(bool, withFile);
    if (withFile) {
        m_player->playFile(QStringLiteral("/music/a b.mid"), QStringLiteral("Song of A"), 83.25);
        m_player->now = Status::Paused;
        m_player->position = 12.5;
        m_player->hasPrevious = true;
    }
    const QDBusMessage reply = call(kProperties, QStringLiteral("GetAll"), {kPlayer});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QVariantMap all = unpack(reply.arguments().value(0)).toMap();

    QCOMPARE(all[QStringLiteral("PlaybackStatus")].toString(),
             withFile ? QStringLiteral("Paused") : QStringLiteral("Stopped"));
    QCOMPARE(all[QStringLiteral("Position")], QVariant(withFile ? 12500000LL : 0LL));
    QCOMPARE(all[QStringLiteral("Rate")], QVariant(1.0));
    for (const char* flag : {"CanPlay", "CanPause", "CanSeek", "CanGoPrevious"}) {
        QCOMPARE(all[QString::fromLatin1(flag)], QVariant(withFile));
    }
    QCOMPARE(all[QStringLiteral("CanGoNext")], QVariant(false));
    QCOMPARE(all[QStringLiteral("CanControl")], QVariant(true));

    const QVariantMap metadata = all[QStringLiteral("Metadata")].toMap();
    const QString track = metadata[QStringLiteral("mpris:trackid")].value<QDBusObjectPath>().path();
    if (!withFile) {
        QCOMPARE(track, QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
        QCOMPARE(metadata.size(), 1);
        return;
    }
    QVERIFY2(track.startsWith(QStringLiteral("/org/mpris/MediaPlayer2/orvalin/")),
             qPrintable(track));
    QCOMPARE(metadata[QStringLiteral("mpris:length")], QVariant(83250000LL));
    QCOMPARE(metadata[QStringLiteral("xesam:title")], QVariant(QStringLiteral("Song of A")));
    QCOMPARE(metadata[QStringLiteral("xesam:url")],
             QVariant(QStringLiteral("file:///music/a%20b.mid")));
}

// Each change is announced once, with only what changed; the position's advance is not
// announced, a jump is (Seeked); another file gets another track id.
void MprisTest::changesAreAnnounced() {
    Listener listener;
    QVERIFY(client().connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"),
                             &listener, SLOT(propertiesChanged(QString, QDBusMessage))));
    QVERIFY(client().connect(kService, kPath, kPlayer, QStringLiteral("Seeked"), &listener,
                             SLOT(seeked(qlonglong))));
    const auto keys = [&](int index) {
        QStringList names = listener.changes.value(index).keys();
        names.sort();
        return names;
    };

    m_player->playFile(QStringLiteral("/music/a.mid"), QStringLiteral("A"), 60.0);
    QTRY_COMPARE(listener.changes.size(), 1);
    QCOMPARE(keys(0),
             (QStringList{"CanPause", "CanPlay", "CanSeek", "Metadata", "PlaybackStatus"}));
    QCOMPARE(listener.changes[0][QStringLiteral("PlaybackStatus")].toString(),
             QStringLiteral("Playing"));
    const QString firstTrack = trackId();

    m_player->position = 5.0;
    emit m_player->changed();
    m_player->now = Status::Paused;
    emit m_player->changed();
    QTRY_COMPARE(listener.changes.size(), 2);
    QCOMPARE(keys(1), QStringList{"PlaybackStatus"});
    QCOMPARE(listener.changes[1][QStringLiteral("PlaybackStatus")].toString(),
             QStringLiteral("Paused"));

    m_player->position = 42.0;
    emit m_player->seeked();
    QTRY_COMPARE(listener.seeks, QList<qlonglong>{42000000});

    m_player->playFile(QStringLiteral("/music/b.mid"), QStringLiteral("B"), 60.0);
    QTRY_COMPARE(listener.changes.size(), 3);
    QCOMPARE(keys(2), (QStringList{"Metadata", "PlaybackStatus"}));
    QVERIFY(trackId() != firstTrack);
    QTest::qWait(100);
    QCOMPARE(listener.changes.size(), 3);
}

// Without a session bus (none, or one that cannot be reached) the player goes on as before,
// with nothing said.
void MprisTest::withoutABus() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    FakePlayer player;
    desktop::MprisService service(player);
    QVERIFY(!service.registerOn(none));
    QVERIFY(service.serviceName().isEmpty());
    player.playFile(QStringLiteral("/music/a.mid"), QStringLiteral("A"), 60.0);
    emit player.seeked();
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

QTEST_MAIN(MprisTest)
#include "mpris_test.moc"
