#pragma once
// Where a user's running programs may meet: a folder that only the user can enter, and whether
// the program at the other end of a local socket runs as the same user.

#include <QString>
#include <QtGlobal>

namespace platform {

// A folder that belongs to the current user and that no one else may enter: the session's
// runtime folder ($XDG_RUNTIME_DIR) when it is one, else a folder of the user's own under the
// temporary folder, made when missing. Empty when neither can be had: a folder of that name
// that belongs to someone else or is open to others is never used.
QString privateRuntimeFolder();

// True when the process at the other end of a connected local socket runs as the current user.
bool peerIsCurrentUser(qintptr socketDescriptor);

}  // namespace platform
