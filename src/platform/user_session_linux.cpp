// Linux: the folders are checked with lstat(2) (a link is never followed), the peer with the
// socket's SO_PEERCRED credentials, which the kernel fills in at connect time.

#include "platform/user_session.h"

#include <QDir>
#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool isPrivateFolder(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || !QDir::isAbsolutePath(path) ||
        ::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

QString privateRuntimeFolder() {
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); isPrivateFolder(runtime)) {
        return QDir::cleanPath(runtime);
    }
    const QString own =
        QDir::tempPath() + QStringLiteral("/orvalin-") + QString::number(::getuid());
    // An existing folder is taken only as it stands; mkdir(2) never follows a link.
    ::mkdir(QFile::encodeName(own).constData(), S_IRWXU);
    return isPrivateFolder(own) ? own : QString();
}

bool peerIsCurrentUser(qintptr socketDescriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    return ::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                        &size) == 0 &&
           size == sizeof credentials && credentials.uid == ::getuid();
}

}  // namespace platform
