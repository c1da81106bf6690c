#pragma once
// The player's settings kept between runs, in the desktop's settings store (on Linux
// $XDG_CONFIG_HOME/Orvalin/orvalin.conf).

#include <QSettings>

namespace ui {

QSettings settings();

}  // namespace ui
