// IconsQt: the pictures of the tool bar buttons and the program's icon, drawn at start-up.
#pragma once

#include "shell/MainMenu.h"

#include <QIcon>

namespace quillon {

QIcon toolbarIcon(ButtonImage image);
// The window's and the tray's icon: the four colour stripes on a black keyboard corner.
QIcon programIcon();

} // namespace quillon
