// The player window as the desktop's media controls reach it: the window behind its MPRIS
// service on a private session bus, a client on a connection of its own, the fake engine under
// control. Run under dbus-run-session.

#include "app/window_media_player.h"
#include "desktop/mpris_service.h"
#include "player/player_window.h"
#include "player_test_support.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <functional>

using testsupport::FakeEngine;

namespace {

const QString kService = QStringLiteral("org.mpris.MediaPlayer2.orvalin");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

QDBusConnection client() {
    return QDBusConnection(QStringLiteral("client"));
}

// Calls the service and waits for its answer, dispatching events meanwhile: the service is
// served by this same thread.
QDBusMessage call(const QString& interface, const QString& method,
                  const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setArguments(arguments);
    return client().call(message, QDBus::BlockWithGui, 5000);
}

QVariantMap playerProperties() {
    const QDBusMessage reply = call(kProperties, QStringLiteral("GetAll"), {kPlayer});
    QVariantMap all = qdbus_cast<QVariantMap>(reply.arguments().value(0).value<QDBusArgument>());
    all[QStringLiteral("Metadata")] =
        qdbus_cast<QVariantMap>(all[QStringLiteral("Metadata")].value<QDBusArgument>());
    return all;
}

// The status, the title, the length in seconds and the position as the bus shows them:
// "Playing a.mid 30 >0".
QString summary() {
    const QVariantMap all = playerProperties();
    const QVariantMap metadata = all[QStringLiteral("Metadata")].toMap();
    return all[QStringLiteral("PlaybackStatus")].toString() + u' ' +
           metadata[QStringLiteral("xesam:title")].toString() + u' ' +
           QString::number(metadata[QStringLiteral("mpris:length")].toLongLong() / 1000000) +
           (all[QStringLiteral("Position")].toLongLong() > 0 ? QStringLiteral(" >0")
                                                             : QStringLiteral(" 0"));
}

// The statuses announced with PropertiesChanged, and the Seeked positions.
class Listener : public QObject {
    Q_OBJECT

  public:
    QStringList statuses;
    QList<qlonglong> seeks;

  public slots:
    void propertiesChanged(const QString&, const QVariantMap& changed, const QStringList&) {
        if (changed.contains(QStringLiteral("PlaybackStatus"))) {
            statuses << changed[QStringLiteral("PlaybackStatus")].toString();
        }
    }
    void seeked(qlonglong position) { seeks << position; }
};

}  // namespace

class MediaControlsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void mediaKeysDriveTheWindow();
};

void MediaControlsTest::initTestCase() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    QVERIFY(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"))
                .isConnected());
}

// A file opened from the desktop plays; the keys pause it, move it, resume it, step to the
// folder's next file and stop it, and the desktop hears of each change. The window plays from
// the event loop, so the keys are pressed from inside its wait, as a desktop presses them.
void MediaControlsTest::mediaKeysDriveTheWindow() {
    const testsupport::ConfigFolder folder;
    testsupport::ScriptedDialogs dialogs;
    FakeEngine engine;
    engine.behave(30'000);
    QTemporaryDir music;
    for (const char* name : {"a.mid", "b.mid"}) {
        QFile file(music.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    player::PlayerWindow window;
    window.setEngine(engine.folder(), engine.imageName());
    app::WindowMediaPlayer media(window);
    desktop::MprisService service(media);
    QVERIFY(service.registerOn());
    Listener listener;
    QVERIFY(client().connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"),
                             &listener,
                             SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
    QVERIFY(client().connect(kService, kPath, kPlayer, QStringLiteral("Seeked"), &listener,
                             SLOT(seeked(qlonglong))));

    QStringList seen;
    bool done = false;
    const auto step = [&](int ms, const QString& method, const QVariantList& arguments = {}) {
        QTimer::singleShot(ms, Qt::PreciseTimer, [&, method, arguments] {
            seen << summary();
            QVariantList sent = arguments;
            if (method == u"SetPosition") {
                const QVariantMap metadata = playerProperties()[QStringLiteral("Metadata")].toMap();
                sent.prepend(metadata[QStringLiteral("mpris:trackid")]);
            }
            if (call(kPlayer, method, sent).type() != QDBusMessage::ReplyMessage) {
                seen << method + QStringLiteral(" failed");
            }
        });
    };
    step(900, QStringLiteral("Pause"));
    step(1300, QStringLiteral("SetPosition"), {qlonglong{12'000'000}});
    step(1700, QStringLiteral("PlayPause"));
    step(2300, QStringLiteral("Next"));
    step(3300, QStringLiteral("Stop"));
    QTimer::singleShot(4000, [&] {
        seen << summary();
        done = true;
    });
    QCOMPARE(call(kPlayer, QStringLiteral("OpenUri"),
                  {QUrl::fromLocalFile(music.filePath(QStringLiteral("a.mid"))).toString()})
                 .type(),
             QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(done, 20'000);

    QCOMPARE(seen,
             (QStringList{"Playing a.mid 30 >0", "Paused a.mid 30 >0", "Paused a.mid 30 >0",
                          "Playing a.mid 30 >0", "Playing b.mid 30 >0", "Stopped b.mid 30 0"}));
    QVERIFY(window.isVisible());
    QCOMPARE(engine.commands(), (QStringList{"pause", "seek 12.000", "resume"}));
    const auto runs = engine.runs();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(1).first(), music.filePath(QStringLiteral("b.mid")));
    QCOMPARE(listener.seeks, QList<qlonglong>{12'000'000});
    QCOMPARE(listener.statuses.first(), QStringLiteral("Playing"));
    QCOMPARE(listener.statuses.last(), QStringLiteral("Stopped"));
    QVERIFY(listener.statuses.contains(QStringLiteral("Paused")));
    QVERIFY(testsupport::waitUntilGone(engine.imageName()));
}

QTEST_MAIN(MediaControlsTest)
#include "media_controls_test.moc"
