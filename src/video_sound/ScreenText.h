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

// A character set prepared for reading many cells, as the runner's stop conditions read the screen
// at every frame: each glyph and its inverse as a 64-bit pattern (the cell's eight bytes, top row
// in the low byte) in a small open-addressed table; the lowest code wins a pattern that two glyphs
// share. An empty cell reads as the lowest code drawn empty, or a space.
class ScreenTextReader {
  public:
    explicit ScreenTextReader(std::span<const std::uint8_t, kCharacterSetBytes> characters);
    // One text row from its 8 pixel lines of 32 bytes (line k, column c at k * 32 + c).
    std::string row(std::span<const std::uint8_t, 256> lines) const;
    // The same into a buffer; returns the text's length without its trailing spaces.
    std::size_t row(std::span<const std::uint8_t, 256> lines, std::span<char, kTextColumns> text) const;
    // The 24 rows of a 6144-byte screen bitmap.
    std::vector<std::string> rows(std::span<const std::uint8_t> bitmap) const;

  private:
    // 192 patterns in 512 slots: probes stay short, a miss ('?') ends at an empty slot soon, and
    // the 4 KB of patterns stay in the cache between frames of a scripted run.
    static constexpr std::size_t kSlotBits = 9;
    static std::size_t slotOf(std::uint64_t pattern) {
        return std::size_t((pattern * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    }
    char cell(std::uint64_t pattern) const;
    // An empty slot's pattern is 0, the empty cell's, which is not looked up.
    std::array<std::uint64_t, std::size_t(1) << kSlotBits> m_patterns{};
    std::array<char, std::size_t(1) << kSlotBits> m_codes{};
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
