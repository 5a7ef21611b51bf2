// NumberText: a number read from what the user typed into a field: blanks, an optional sign, then
// the digits of the base up to the first other character. No digits give 0; the value is clamped
// to 32 bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace quillon {

inline std::int32_t leadingNumber(std::string_view text, int base = 10) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        if (digit < 0 || digit >= base)
            break;
        value = std::min<std::int64_t>(value * base + digit, std::int64_t{1} << 32);
    }
    value = negative ? -value : value;
    return std::int32_t(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

} // namespace quillon
