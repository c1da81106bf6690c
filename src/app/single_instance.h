#pragma once
// One player per user session. A start asks the running player, through a local socket that only
// the user can reach, to open and play its files and come to the front, and then ends; with no
// player answering it becomes the one that later starts ask. Only full file names travel over
// the socket, in a message of bounded size, and only from the same user.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace app {

// The bytes of a request: a 4-byte big-endian length, then the full names separated by NUL
// characters (which no name can hold). Names past the size limit are left out: a start passes
// its first files, and the player plays the first.
QByteArray encodeInstanceRequest(const QStringList& files);
// The files of a request's body (what follows the length), or nothing when it is not a request:
// an empty or relative name.
std::optional<QStringList> decodeInstanceRequest(const QByteArray& body);
// The largest body a request may have.
constexpr qsizetype kInstanceRequestLimit = 64 * 1024;

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // The socket of the user's session: "orvalin-player" in the user's private runtime folder;
    // empty when there is none.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Role {
        // A running player took the files: this start has nothing more to do.
        HandedOver,
        // This start is the session's player now; later starts ask it.
        Serving,
        // No socket could be had: this start runs a player of its own, as if alone.
        Alone,
    };
    // Hands the files (full names; none only brings the running window to the front) to the
    // running player, waiting at most timeoutMs for its answer; else takes its place, replacing
    // the socket a player that ended without closing it left behind.
    Role start(const QStringList& files, int timeoutMs = 5000);

    QString socketPath() const { return m_socketPath; }

  signals:
    // A later start's request, delivered from the event loop once that start has its answer:
    // handlers may wait and play. Empty when it was started without files.
    void filesReceived(const QStringList& files);

  private:
    enum class Asked { Answered, NoPlayer, NoAnswer };
    Asked handOver(const QStringList& files, int timeoutMs) const;
    void onNewConnection();
    void readRequest(QLocalSocket* socket);

    QString m_socketPath;
    std::unique_ptr<QLocalServer> m_server;
};

}  // namespace app
