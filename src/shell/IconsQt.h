// IconsQt: the pictures of the tool bar buttons and the program's icon, drawn at start-up.
#pragma once

#include <QIcon>

namespace quillon {

enum class ToolbarImage { Open, Save, DisplaySize, Pause, Speed, SoundOn, SoundOff };

QIcon toolbarIcon(ToolbarImage image);
// The window's and the tray's icon: the four colour stripes on a black keyboard corner.
QIcon programIcon();

} // namespace quillon
