// The session's one player: the request's bytes, the start's side (ask or serve) and the
// running player's side (check, read, answer, deliver).

#include "app/single_instance.h"

#include "platform/user_session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <QtEndian>

namespace app {
namespace {

constexpr char kAnswer = '\x06';
constexpr qsizetype kLengthBytes = 4;
// A start that connects and then says nothing is not waited for longer than this.
constexpr int kRequestTimeoutMs = 5000;

}  // namespace

QByteArray encodeInstanceRequest(const QStringList& files) {
    QByteArray body;
    for (const QString& file : files) {
        const QByteArray name = QFile::encodeName(file);
        const qsizetype size = body.isEmpty() ? name.size() : body.size() + 1 + name.size();
        if (size > kInstanceRequestLimit) {
            break;
        }
        if (!body.isEmpty()) {
            body.append('\0');
        }
        body.append(name);
    }
    QByteArray request(kLengthBytes, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), request.data());
    return request + body;
}

std::optional<QStringList> decodeInstanceRequest(const QByteArray& body) {
    QStringList files;
    if (body.isEmpty()) {
        return files;
    }
    for (const QByteArray& name : body.split('\0')) {
        if (!name.startsWith('/')) {
            return std::nullopt;
        }
        files.append(QFile::decodeName(name));
    }
    return files;
}

QString SingleInstance::defaultSocketPath() {
    const QString folder = platform::privateRuntimeFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/orvalin-player");
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::start(const QStringList& files, int timeoutMs) {
    if (m_socketPath.isEmpty()) {
        return Role::Alone;
    }
    // Two starts at once must not both find no player and both serve: the one that asks or
    // takes the socket holds the lock. A lock left by a start that died is taken over.
    QLockFile lock(m_socketPath + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(timeoutMs);
    const Asked asked = handOver(files, timeoutMs);
    if (asked == Asked::Answered) {
        return Role::HandedOver;
    }
    if (!locked || asked == Asked::NoAnswer) {
        // A player that holds the socket but does not answer keeps it; this start plays alone.
        return Role::Alone;
    }
    // No one listens: the socket, if any, is one a player left behind when it ended.
    QLocalServer::removeServer(m_socketPath);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        return Role::Alone;
    }
    connect(server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    m_server = std::move(server);
    return Role::Serving;
}

SingleInstance::Asked SingleInstance::handOver(const QStringList& files, int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    const QDeadlineTimer deadline(timeoutMs);
    if (!socket.waitForConnected(timeoutMs)) {
        return Asked::NoPlayer;
    }
    socket.write(encodeInstanceRequest(files));
    socket.flush();
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return Asked::NoAnswer;
        }
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == kAnswer ? Asked::Answered : Asked::NoAnswer;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!platform::peerIsCurrentUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        // Never more than one request is kept, however much a peer sends.
        socket->setReadBufferSize(kLengthBytes + kInstanceRequestLimit);
        QTimer::singleShot(kRequestTimeoutMs, socket, &QLocalSocket::abort);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket) {
    if (socket->bytesAvailable() < kLengthBytes) {
        return;
    }
    const QByteArray head = socket->peek(kLengthBytes);
    const auto size = static_cast<qsizetype>(qFromBigEndian<quint32>(head.constData()));
    if (size > kInstanceRequestLimit) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kLengthBytes + size) {
        return;
    }
    socket->skip(kLengthBytes);
    const auto files = decodeInstanceRequest(socket->read(size));
    if (!files) {
        socket->abort();
        return;
    }
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->putChar(kAnswer);
    socket->disconnectFromServer();
    // Delivered once this handler has returned: opening and playing waits for minutes.
    QMetaObject::invokeMethod(
        this, [this, list = *files] { emit filesReceived(list); }, Qt::QueuedConnection);
}

}  // namespace app
