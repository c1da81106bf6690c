// The two MPRIS interfaces as Qt D-Bus adaptors over a MediaPlayer, and the announcements of
// their changes. Commands are answered at once and carried out from the event loop, since a
// player's command may wait there for minutes.

#include "desktop/mpris_service.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <functional>

namespace desktop {
namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.orvalin");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

constexpr double kMicroseconds = 1e6;

qlonglong toMicroseconds(double seconds) {
    return std::llround(seconds * kMicroseconds);
}

// Runs a player's command from the event loop, after the D-Bus call has been answered.
void later(MediaPlayer& player, std::function<void()> command) {
    QMetaObject::invokeMethod(&player, std::move(command), Qt::QueuedConnection);
}

}  // namespace

// org.mpris.MediaPlayer2: the application.
class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

  public:
    RootAdaptor(QObject* object, MediaPlayer& player)
        : QDBusAbstractAdaptor(object), m_player(player) {}

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Orvalin"); }
    QString desktopEntry() const { return QString::fromLatin1(kDesktopEntry); }
    QStringList supportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList supportedMimeTypes() const {
        return {QStringLiteral("audio/midi"), QStringLiteral("audio/x-midi")};
    }

  public slots:
    void Raise() {
        later(m_player, [this] { m_player.raise(); });
    }
    void Quit() {
        later(m_player, [this] { m_player.quit(); });
    }

  private:
    MediaPlayer& m_player;
};

// org.mpris.MediaPlayer2.Player: the playing file and its controls.
class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

  public:
    explicit PlayerAdaptor(QObject* object, MprisService& service)
        : QDBusAbstractAdaptor(object), m_service(service), m_player(service.player()) {}

    QString playbackStatus() const {
        return m_service.playerProperty(QStringLiteral("PlaybackStatus")).toString();
    }
    // The music plays at its own speed; a rate asked for is not taken.
    double rate() const { return 1.0; }
    void setRate(double) {}
    double volume() const { return 1.0; }
    QVariantMap metadata() const {
        return m_service.playerProperty(QStringLiteral("Metadata")).toMap();
    }
    qlonglong position() const { return toMicroseconds(m_player.positionSeconds()); }
    bool canGoNext() const { return has(QStringLiteral("CanGoNext")); }
    bool canGoPrevious() const { return has(QStringLiteral("CanGoPrevious")); }
    bool canPlay() const { return has(QStringLiteral("CanPlay")); }
    bool canPause() const { return has(QStringLiteral("CanPause")); }
    bool canSeek() const { return has(QStringLiteral("CanSeek")); }
    bool canControl() const { return true; }

  public slots:
    void Next() {
        later(m_player, [this] { m_player.next(); });
    }
    void Previous() {
        later(m_player, [this] { m_player.previous(); });
    }
    void Pause() {
        later(m_player, [this] { m_player.pause(); });
    }
    void PlayPause() {
        later(m_player, [this] { m_player.playPause(); });
    }
    void Stop() {
        later(m_player, [this] { m_player.stop(); });
    }
    void Play() {
        later(m_player, [this] { m_player.play(); });
    }
    // Relative to the position; before the start means the start, past the end the next file.
    void Seek(qlonglong offset) {
        if (!canSeek()) {
            return;
        }
        const double target =
            std::max(0.0, m_player.positionSeconds() + static_cast<double>(offset) / kMicroseconds);
        if (target > m_player.lengthSeconds()) {
            later(m_player, [this] { m_player.next(); });
            return;
        }
        later(m_player, [this, target] { m_player.seek(target); });
    }
    // Only within the track the caller names, and only to a time inside it.
    void SetPosition(const QDBusObjectPath& trackId, qlonglong position) {
        const double target = static_cast<double>(position) / kMicroseconds;
        if (!canSeek() || trackId.path() != m_service.trackId() || target < 0.0 ||
            target > m_player.lengthSeconds()) {
            return;
        }
        later(m_player, [this, target] { m_player.seek(target); });
    }
    // A local file only.
    void OpenUri(const QString& uri) {
        const QUrl url(uri);
        if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile()) {
            return;
        }
        later(m_player, [this, file = url.toLocalFile()] { m_player.open(file); });
    }

  signals:
    void Seeked(qlonglong position);

  private:
    bool has(const QString& name) const { return m_service.playerProperties()[name].toBool(); }

    MprisService& m_service;
    MediaPlayer& m_player;
};

MprisService::MprisService(MediaPlayer& player, QObject* parent)
    : QObject(parent), m_player(player), m_connection(QString()) {
    m_object = new QObject(this);
    new RootAdaptor(m_object, player);
    new PlayerAdaptor(m_object, *this);
    connect(&player, &MediaPlayer::changed, this, &MprisService::onChanged);
    connect(&player, &MediaPlayer::seeked, this, &MprisService::onSeeked);
}

MprisService::~MprisService() {
    if (!m_serviceName.isEmpty()) {
        m_connection.unregisterService(m_serviceName);
        m_connection.unregisterObject(kObjectPath);
    }
}

bool MprisService::registerOn(QDBusConnection connection) {
    if (!connection.isConnected() || !m_serviceName.isEmpty() ||
        !connection.registerObject(kObjectPath, m_object, QDBusConnection::ExportAdaptors)) {
        return false;
    }
    // A second player of the session (one that could not reach the first) takes a name of its
    // own, as the MPRIS naming rules have it.
    for (const QString& name :
         {kServiceName, kServiceName + QStringLiteral(".instance") +
                            QString::number(QCoreApplication::applicationPid())}) {
        if (connection.registerService(name)) {
            m_serviceName = name;
            m_connection = connection;
            m_announced = playerProperties();
            return true;
        }
    }
    connection.unregisterObject(kObjectPath);
    return false;
}

QString MprisService::trackId() const {
    const QString file = m_player.file();
    if (file.isEmpty()) {
        return kNoTrack;
    }
    if (file != m_trackFile) {
        m_trackFile = file;
        ++m_track;
    }
    return QStringLiteral("/org/mpris/MediaPlayer2/orvalin/track/") + QString::number(m_track);
}

QVariant MprisService::playerProperty(const QString& name) const {
    const bool hasFile = !m_player.file().isEmpty();
    if (name == u"PlaybackStatus") {
        static const QString names[] = {QStringLiteral("Stopped"), QStringLiteral("Playing"),
                                        QStringLiteral("Paused")};
        return names[static_cast<int>(m_player.status())];
    }
    if (name == u"Metadata") {
        QVariantMap metadata{
            {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId()))}};
        if (hasFile) {
            metadata[QStringLiteral("xesam:title")] = m_player.title();
            metadata[QStringLiteral("xesam:url")] =
                QUrl::fromLocalFile(m_player.file()).toString(QUrl::FullyEncoded);
            if (const double length = m_player.lengthSeconds(); length > 0.0) {
                metadata[QStringLiteral("mpris:length")] = toMicroseconds(length);
            }
        }
        return metadata;
    }
    if (name == u"CanGoNext") {
        return hasFile && m_player.canGoNext();
    }
    if (name == u"CanGoPrevious") {
        return hasFile && m_player.canGoPrevious();
    }
    if (name == u"CanPlay") {
        return hasFile;
    }
    if (name == u"CanPause") {
        return hasFile && m_player.canPause();
    }
    if (name == u"CanSeek") {
        return hasFile && m_player.canSeek() && m_player.lengthSeconds() > 0.0;
    }
    return {};
}

QVariantMap MprisService::playerProperties() const {
    QVariantMap properties;
    for (const char* name : {"PlaybackStatus", "Metadata", "CanGoNext", "CanGoPrevious", "CanPlay",
                             "CanPause", "CanSeek"}) {
        properties.insert(QString::fromLatin1(name), playerProperty(QString::fromLatin1(name)));
    }
    return properties;
}

void MprisService::onChanged() {
    if (m_serviceName.isEmpty()) {
        return;
    }
    const QVariantMap now = playerProperties();
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (m_announced.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    m_announced = now;
    if (changed.isEmpty()) {
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    m_connection.send(signal);
}

void MprisService::onSeeked() {
    if (m_serviceName.isEmpty()) {
        return;
    }
    emit m_object->findChild<PlayerAdaptor*>()->Seeked(toMicroseconds(m_player.positionSeconds()));
}

}  // namespace desktop

#include "mpris_service.moc"
