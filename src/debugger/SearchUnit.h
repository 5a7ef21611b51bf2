// SearchUnit: the debugger's work on the 64K address space: a byte-pattern search with per-byte
// masks and a case-insensitive text mode, and the rules of saving, loading and comparing raw
// memory blocks (".mem" files). Memory is read and written as the processor sees it, wrapping at
// FFFFh.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Memory as the processor sees it.
struct MemoryAccess {
    std::function<std::uint8_t(std::uint16_t)> read;
    std::function<void(std::uint16_t, std::uint8_t)> write;
};

struct SearchPattern {
    std::vector<std::uint8_t> bytes;
    // One per pattern byte; FFh compares every bit.
    std::vector<std::uint8_t> mask;
    // Text mode: an upper-case letter in memory matches its lower-case code in the pattern.
    bool caseInsensitive = false;
};

// The first match from `from` upwards (wrapping), every start address tried once; nullopt when
// none or the pattern is empty.
std::optional<std::uint16_t> SearchMemory(const SearchPattern& pattern, std::uint16_t from, const MemoryAccess& memory);

// A hex field as typed: only 0-9 and A-F kept (letters raised), in pairs each followed by a blank.
std::string normalizedHexText(std::string_view typed);
// The bytes of a hex field ("3E 00 C9"); a last lone digit counts as a byte.
std::vector<std::uint8_t> hexTextBytes(std::string_view text);
// The bytes as a hex field: "3E 00 C9 ".
std::string bytesHexText(const std::vector<std::uint8_t>& bytes);

// The search dialog's pattern: with no hex field and "Case Sensitive" off, the text in lower case,
// searched without regard to case; else the hex field exactly. The mask is FFh per byte unless the
// mask field gives it.
SearchPattern searchPatternFrom(std::string_view hexField, std::string_view text, std::string_view maskField,
                                bool caseSensitive);

// "8000-BFFF.mem" for a block of the given bounds (as the fields show them).
std::string memoryBlockFileName(std::string_view from, std::string_view to);
// The start address a file's name gives: four hex digits and "-" leading it.
std::optional<std::uint16_t> startAddressFromFileName(std::string_view fileName);

// The save dialog's arithmetic. Length = To - From + 1 wrapping at FFFFh, so FFF0h to 000Fh is
// 20h long and 0000h to FFFFh is the whole 10000h bytes; a length of 1 to 10000h gives To back.
std::uint32_t blockLength(std::uint16_t from, std::uint16_t to);
std::uint16_t blockEnd(std::uint16_t from, std::uint32_t length);

// Length bytes from `from` on (wrapping).
std::vector<std::uint8_t> readMemoryBlock(std::uint16_t from, std::uint32_t length, const MemoryAccess& memory);
void writeMemoryBlock(std::uint16_t start, const std::vector<std::uint8_t>& bytes, const MemoryAccess& memory);

// The next row of 8 file bytes (after `row`, wrapping) that differs from memory at start + 8 x row;
// nullopt when every row matches.
std::optional<std::size_t> nextDifferentRow(const std::vector<std::uint8_t>& file, std::uint16_t start,
                                            std::size_t row, const MemoryAccess& memory);

} // namespace quillon
