// ScreenText: the Spectrum screen read back as text, cell by cell, through a character set.
//
// A cell whose eight bitmap bytes are a character of the set (or its inverse, as the cursor shows
// it) reads as that character; an empty cell reads as a space; anything else as '?'. The runner's
// stop conditions, the tests and the debugger use it to see what a program printed.
#pragma once

#include "core/MapMemBanXunit.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon {

inline constexpr int kTextRows = 24;
inline constexpr int kTextColumns = 32;
// Characters 32-127, eight bytes each, as the ROM keeps them (its set starts at 0x3D00).
inline constexpr std::size_t kCharacterSetBytes = 96 * 8;

// The 24 rows of 32 characters of a 6144-byte screen bitmap.
std::vector<std::string> screenText(std::span<const std::uint8_t> bitmap,
                                    std::span<const std::uint8_t, kCharacterSetBytes> characters);

// The displayed screen of a machine, read through the character set its system variable CHARS
// (0x5C36) points to (CHARS + 256 is the space), as the ROM prints: a set in ROM is the 48K BASIC
// ROM's, which the print routine runs in.
std::vector<std::string> screenText(const BankedMemory& memory);

// The rows joined by line ends.
std::string joinRows(const std::vector<std::string>& rows);

} // namespace quillon
