// ScreenText: the Spectrum screen read back as text, cell by cell, through a character set.
//
// A cell whose eight bitmap bytes are a character of the set (or its inverse, as the cursor shows
// it) reads as that character; an empty cell reads as a space; anything else as '?'. The runner's
// stop conditions, the tests and the debugger use it to see what a program printed.
#pragma once

#include "core/MapMemBanXunit.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon {

inline constexpr int kTextRows = 24;
inline constexpr int kTextColumns = 32;
// Characters 32-127, eight bytes each, as the ROM keeps them (its set starts at 0x3D00).
inline constexpr std::size_t kCharacterSetBytes = 96 * 8;

// A character set prepared for reading many cells: each glyph and its inverse as a 64-bit pattern
// (the cell's eight bytes, top row in the low byte), sorted; the lowest code wins a pattern that
// two glyphs share.
class ScreenTextReader {
  public:
    explicit ScreenTextReader(std::span<const std::uint8_t, kCharacterSetBytes> characters);
    // One text row from its 8 pixel lines of 32 bytes (line k, column c at k * 32 + c).
    std::string row(std::span<const std::uint8_t, 256> lines) const;
    // The 24 rows of a 6144-byte screen bitmap.
    std::vector<std::string> rows(std::span<const std::uint8_t> bitmap) const;

  private:
    char cell(std::uint64_t pattern) const;
    std::vector<std::pair<std::uint64_t, char>> m_glyphs;
    char m_blank = ' ';
};

// The character set the ROM prints with: CHARS (0x5C36) + 256, a set in ROM read from the 48K BASIC
// ROM (ROM 1), which the print routine runs in whatever the 128K editor has paged in.
std::array<std::uint8_t, kCharacterSetBytes> printCharacters(const BankedMemory& memory);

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
