#include "ui/settings.h"

namespace ui {

QSettings settings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvalin"),
                     QStringLiteral("orvalin"));
}

}  // namespace ui
