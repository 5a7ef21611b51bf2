// WorkArea: where windows go on the desktop.
#include "core/WorkArea.h"

#include <algorithm>
#include <climits>

namespace quillon {

namespace {

// The window's far edge no further than the work area's: the coordinate moved back.
long long withinEdge(long long start, int length, int areaStart, int areaLength) {
    const long long end = (long long)areaStart + areaLength;
    return start + length > end ? end - length : start;
}

int toInt(long long value) {
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace

std::pair<int, int> keepInWorkArea(DesktopRect window, DesktopRect work) {
    const long long x = withinEdge(window.x, window.width, work.x, work.width);
    const long long y = withinEdge(window.y, window.height, work.y, work.height);
    return {toInt(std::max<long long>(x, work.x)), toInt(std::max<long long>(y, work.y))};
}

std::pair<int, int> placeInWorkArea(DesktopRect window, DesktopRect work) {
    constexpr long long kSpare = 30;
    const long long bottom = (long long)work.y + work.height;
    const long long x = std::max<long long>(withinEdge(window.x, window.width, work.x, work.width), work.x);
    long long y = withinEdge(window.y, window.height, work.y, work.height);
    if (y < work.y && (work.y - y >= kSpare || work.y + window.height + kSpare <= bottom))
        y = work.y;
    return {toInt(x), toInt(y)};
}

std::pair<int, int> fitInWorkArea(int width, int height, DesktopRect work) {
    return {std::clamp(width, 1, std::max(1, work.width)), std::clamp(height, 1, std::max(1, work.height))};
}

} // namespace quillon
