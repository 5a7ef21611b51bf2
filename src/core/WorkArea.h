// WorkArea: where windows go on the desktop. Stored places and sizes may come from a larger
// desktop or be typed into the settings file, so all the arithmetic is done in 64 bits.
#pragma once

#include <utility>

namespace quillon {

// A rectangle on the desktop.
struct DesktopRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const DesktopRect&) const = default;
};

// A window's position kept inside the work area: moved left or up when it would reach past the
// right or bottom edge, and never left of or above the work area.
std::pair<int, int> keepInWorkArea(DesktopRect window, DesktopRect workArea);

// The main window's stored position: as keepInWorkArea, except that a window a little above the
// work area's top (less than 30 pixels, with no 30 pixels to spare below) stays where it was.
std::pair<int, int> placeInWorkArea(DesktopRect window, DesktopRect workArea);

// A stored window size no larger than the work area.
std::pair<int, int> fitInWorkArea(int width, int height, DesktopRect workArea);

} // namespace quillon
