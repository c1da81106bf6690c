#pragma once
// The player on the desktop's session bus as an MPRIS 2 media player, so that media keys and the
// desktop's media widget show and control it: org.mpris.MediaPlayer2 and its .Player interface
// at /org/mpris/MediaPlayer2, under the name org.mpris.MediaPlayer2.orvalin (with
// .instance<pid> added when that name is taken). Properties follow the player, and changes are
// announced with org.freedesktop.DBus.Properties.PropertiesChanged, seeks with Seeked. Without a
// session bus nothing is registered and nothing is said.

#include "desktop/media_player.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace desktop {

// The freedesktop.org desktop entry the media widget shows the player's name and icon from.
inline constexpr char kDesktopEntry[] = "org.example.brackwen.Orvalin";

class MprisService : public QObject {
    Q_OBJECT

  public:
    explicit MprisService(MediaPlayer& player, QObject* parent = nullptr);
    ~MprisService() override;
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    // Puts the player on the bus; false, quietly, when the bus is not there or refuses it.
    bool registerOn(QDBusConnection connection = QDBusConnection::sessionBus());
    // The bus name taken; empty before registerOn succeeded.
    QString serviceName() const { return m_serviceName; }

    // The player's properties as the bus shows them (the .Player interface's that change with
    // the player, so not Position), one or all.
    QVariant playerProperty(const QString& name) const;
    QVariantMap playerProperties() const;
    MediaPlayer& player() const { return m_player; }
    // The current file's track id, an object path (NoTrack without a file).
    QString trackId() const;

  private:
    void onChanged();
    void onSeeked();

    MediaPlayer& m_player;
    QObject* m_object = nullptr;  // carries the two adaptors
    QString m_serviceName;
    QDBusConnection m_connection;
    QVariantMap m_announced;
    // A new id for each file the player turns to.
    mutable QString m_trackFile;
    mutable quint64 m_track = 0;
};

}  // namespace desktop
