// ConfigUnitRules: colour map files, colour components and the dialog's placement.
#include "input/ConfigUnitRules.h"

#include <algorithm>

namespace quillon {

std::vector<std::uint8_t> colorMapBytes(const ColorMap& colors) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kColorMapSize);
    for (const std::uint16_t colour : colors) {
        bytes.push_back(std::uint8_t(colour & 0xFF));
        bytes.push_back(std::uint8_t(colour >> 8));
    }
    return bytes;
}

std::optional<ColorMap> readColorMap(std::span<const std::uint8_t> bytes, std::string* error) {
    if (bytes.size() != kColorMapSize) {
        if (error)
            *error = kColorMapSizeMessage;
        return std::nullopt;
    }
    ColorMap colors{};
    for (std::size_t i = 0; i < colors.size(); ++i)
        colors[i] = std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return colors;
}

int componentFieldValue(std::string_view text) {
    int value = 0;
    int digits = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || digits == 5)
            break;
        value = value * 10 + (c - '0');
        ++digits;
    }
    return value;
}

std::pair<int, int> keepInWorkArea(DesktopRect window, DesktopRect workArea) {
    // In 64 bits: a stored position may be anything an int holds.
    long long x = window.x, y = window.y;
    if (x + window.width > (long long)workArea.x + workArea.width)
        x = (long long)workArea.x + workArea.width - window.width;
    if (y + window.height > (long long)workArea.y + workArea.height)
        y = (long long)workArea.y + workArea.height - window.height;
    return {int(std::max<long long>(x, workArea.x)), int(std::max<long long>(y, workArea.y))};
}

std::pair<int, int> fitInWorkArea(int width, int height, DesktopRect workArea) {
    return {std::clamp(width, 1, std::max(1, workArea.width)),
            std::clamp(height, 1, std::max(1, workArea.height))};
}

} // namespace quillon
