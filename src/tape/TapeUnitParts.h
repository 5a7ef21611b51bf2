// TapeUnitParts: the little byte helpers that the tape stream's, the deck's and the signal's
// source files share. Internal to the tape folder.
#pragma once

#include "tape/TapeUnit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon::tapeparts {

inline std::uint16_t le16(std::span<const std::uint8_t> s, std::size_t at) {
    return std::uint16_t(s[at] | s[at + 1] << 8);
}
inline std::uint32_t le32(std::span<const std::uint8_t> s, std::size_t at) {
    return std::uint32_t(s[at]) | std::uint32_t(s[at + 1]) << 8 | std::uint32_t(s[at + 2]) << 16 |
           std::uint32_t(s[at + 3]) << 24;
}
inline void putLe32(std::vector<std::uint8_t>& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

inline std::string rightAligned8(std::uint64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8llu", static_cast<unsigned long long>(value));
    return buf;
}
constexpr bool isSignalKind(std::uint8_t kind) {
    return kind == std::uint8_t(TapeBlockKind::Standard) || kind == std::uint8_t(TapeBlockKind::Tone) ||
           kind == std::uint8_t(TapeBlockKind::Pure);
}

// A zero-terminated text starting at `at`: its length, or nullopt when no terminator follows.
inline std::optional<std::size_t> textLength(std::span<const std::uint8_t> s, std::size_t at) {
    if (at > s.size())
        return std::nullopt;
    const auto end = std::find(s.begin() + std::ptrdiff_t(at), s.end(), std::uint8_t(0));
    if (end == s.end())
        return std::nullopt;
    return std::size_t(end - (s.begin() + std::ptrdiff_t(at)));
}

} // namespace quillon::tapeparts
