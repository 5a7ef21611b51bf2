// HexText: numbers as the listings, reports and status lines write them: upper-case hex digits,
// zero-padded to a width.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace quillon {

inline std::string hexText(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

} // namespace quillon
