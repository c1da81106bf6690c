// The dialogs' folders in the player's settings, one key per kind of file.

#include "ui/dialog_folders.h"

#include "ui/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

namespace ui {
namespace {

QString key(const QString& kind) {
    return QStringLiteral("dialogs/") + kind + QStringLiteral("Folder");
}

bool isHidden(const QString& folder) {
    const QStringList parts = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()).split(u'/');
    return std::any_of(parts.begin(), parts.end(),
                       [](const QString& part) { return part.startsWith(u'.'); });
}

bool isUsable(const QString& folder) {
    return !folder.isEmpty() && QFileInfo(folder).isDir() && !isHidden(folder);
}

}  // namespace

QString dialogStartFolder(const QString& kind) {
    if (const QString last = settings().value(key(kind)).toString(); isUsable(last)) {
        return last;
    }
    if (const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        isUsable(music)) {
        return music;
    }
    return QDir::homePath();
}

void rememberDialogFolder(const QString& kind, const QString& chosenFile) {
    const QString folder = QFileInfo(chosenFile).absolutePath();
    if (!isHidden(folder)) {
        settings().setValue(key(kind), folder);
    }
}

}  // namespace ui
