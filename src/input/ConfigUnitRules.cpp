// ConfigUnitRules: colour map files, colour components and the dialog's placement.
#include "input/ConfigUnitRules.h"

#include <algorithm>

namespace quillon {

// Passes paletteFromBytes's result through unchanged; error is written only when that fails, and
// it may be null.
std::optional<Palette> readColorMap(std::span<const std::uint8_t> bytes, std::string* error) {
    auto palette = paletteFromBytes(bytes);
    if (!palette && error)
        *error = kColorMapSizeMessage;
    return palette;
}

int componentFieldValue(std::string_view text) {
    int value = 0;
    int digits = 0;
    for (const char c : text) {
        // The five-digit cap keeps the value at most 99999, so "9999999" gives 99999 and the sum
        // cannot overflow an int.
        if (c < '0' || c > '9' || digits == 5)
            break;
        value = value * 10 + (c - '0');
        ++digits;
    }
    return value;
}

} // namespace quillon
