// SearchUnit: memory search and block rules.
#include "debugger/SearchUnit.h"

#include <cctype>
#include <cstdio>

namespace quillon {

// Every start address from `from` upwards is tried once, 10000h in all. Both the start and each
// pattern offset wrap through uint16, so a pattern starting at FFFEh reads FFFFh, 0000h and on.
std::optional<std::uint16_t> SearchMemory(const SearchPattern& pattern, std::uint16_t from, const MemoryAccess& memory) {
    const std::size_t n = pattern.bytes.size();
    // With no bytes, every address would match trivially, so an empty pattern finds nothing.
    if (n == 0)
        return std::nullopt;
    for (std::uint32_t tried = 0; tried < 0x10000; ++tried) {
        const auto s = std::uint16_t(from + tried);
        bool match = true;
        for (std::size_t i = 0; i < n && match; ++i) {
            const std::uint8_t c = memory.read(std::uint16_t(s + i));
            const std::uint8_t p = pattern.bytes[i];
            // Pattern bytes beyond the end of the mask compare all bits.
            const std::uint8_t m = i < pattern.mask.size() ? pattern.mask[i] : 0xFF;
            // In text mode the pattern is lower case, so an upper-case byte matches it by adding
            // 32: 'L' (4Ch) + 32 = 6Ch 'l'. A lower-case byte in memory matches through the plain
            // comparison.
            match = (c & m) == (p & m) || (pattern.caseInsensitive && c >= 'A' && c <= 'Z' && c + 32 == p);
        }
        if (match)
            return s;
    }
    return std::nullopt;
}

// There are two passes: keep and raise the hex digits, then emit them in groups of two, each
// followed by a blank. For example, "abc" gives "AB C ".
std::string normalizedHexText(std::string_view typed) {
    std::string digits;
    for (char c : typed) {
        const char up = char(std::toupper(static_cast<unsigned char>(c)));
        if ((up >= '0' && up <= '9') || (up >= 'A' && up <= 'F'))
            digits += up;
    }
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        out += digits.substr(i, 2);
        out += ' ';
    }
    return out;
}

std::vector<std::uint8_t> hexTextBytes(std::string_view text) {
    const std::string pairs = normalizedHexText(text);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < pairs.size(); i += 3) {
        // Each group is followed by a blank, so pairs[i + 1] exists. A blank there marks a lone
        // last digit, which is read as one byte, so "C" gives 0Ch.
        const std::string pair = pairs.substr(i, pairs[i + 1] == ' ' ? 1 : 2);
        bytes.push_back(std::uint8_t(std::stoul(pair, nullptr, 16)));
    }
    return bytes;
}

std::string bytesHexText(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char pair[4];
    for (std::uint8_t b : bytes) {
        // The 4-byte buffer holds two digits, the blank and the terminator.
        std::snprintf(pair, sizeof pair, "%02X ", b);
        out += pair;
    }
    return out;
}

SearchPattern searchPatternFrom(std::string_view hexField, std::string_view text, std::string_view maskField,
                                bool caseSensitive) {
    SearchPattern pattern;
    // Text mode applies only when the hex field holds no digits and case is ignored. The text is
    // then lowered char by char, and its bytes become the pattern.
    if (normalizedHexText(hexField).empty() && !caseSensitive) {
        for (char c : text)
            pattern.bytes.push_back(std::uint8_t(std::tolower(static_cast<unsigned char>(c))));
        pattern.caseInsensitive = true;
    } else {
        pattern.bytes = hexTextBytes(hexField);
    }
    // The mask starts as FFh per pattern byte and is overlaid by the mask field. Extra mask bytes
    // are ignored, and missing ones stay FFh.
    pattern.mask.assign(pattern.bytes.size(), 0xFF);
    const std::vector<std::uint8_t> mask = hexTextBytes(maskField);
    for (std::size_t i = 0; i < mask.size() && i < pattern.mask.size(); ++i)
        pattern.mask[i] = mask[i];
    return pattern;
}

std::string memoryBlockFileName(std::string_view from, std::string_view to) {
    return std::string(from) + "-" + std::string(to) + ".mem";
}

std::optional<std::uint16_t> startAddressFromFileName(std::string_view fileName) {
    // The name needs at least five characters, with '-' fifth and four hex digits before it. Lower
    // case is accepted, so "c0De-" gives C0DEh.
    if (fileName.size() < 5 || fileName[4] != '-')
        return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(fileName[i])))
            return std::nullopt;
    }
    return std::uint16_t(std::stoul(std::string(fileName.substr(0, 4)), nullptr, 16));
}

std::uint32_t blockLength(std::uint16_t from, std::uint16_t to) {
    // The difference wraps in 16 bits before the +1, so the result runs from 1 to 10000h. For
    // FFF0h to 000Fh, 000Fh - FFF0h wraps to 001Fh, giving 20h; 0000h to FFFFh gives 10000h.
    return std::uint32_t(std::uint16_t(to - from)) + 1;
}

std::uint16_t blockEnd(std::uint16_t from, std::uint32_t length) {
    // This inverts blockLength: 8000h + 4000h - 1 = BFFFh, and 0000h with 10000h gives FFFFh. A
    // length of 0 would give from - 1, but the save dialog passes only 1 to 10000h.
    return std::uint16_t(from + length - 1);
}

std::vector<std::uint8_t> readMemoryBlock(std::uint16_t from, std::uint32_t length, const MemoryAccess& memory) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i)
        bytes.push_back(memory.read(std::uint16_t(from + i)));
    return bytes;
}

void writeMemoryBlock(std::uint16_t start, const std::vector<std::uint8_t>& bytes, const MemoryAccess& memory) {
    // At most 10000h bytes are written, so a longer vector cannot wrap round and overwrite its own
    // start.
    for (std::size_t i = 0; i < bytes.size() && i < 0x10000; ++i)
        memory.write(std::uint16_t(start + i), bytes[i]);
}

std::optional<std::size_t> nextDifferentRow(const std::vector<std::uint8_t>& file, std::uint16_t start,
                                            std::size_t row, const MemoryAccess& memory) {
    // The row count rounds up, so 17 bytes make 3 rows, the last holding one byte. An empty file
    // has 0 rows, so the loop never runs and the result is nullopt.
    const std::size_t rows = (file.size() + 7) / 8;
    // k runs from 1 to rows, so the search starts after `row` and ends on `row` itself. A single
    // differing row is therefore found even from itself.
    for (std::size_t k = 1; k <= rows; ++k) {
        const std::size_t r = (row + k) % rows;
        for (std::size_t i = r * 8; i < file.size() && i < r * 8 + 8; ++i) {
            // File offset i is compared with memory at start + i, wrapping at FFFFh.
            if (memory.read(std::uint16_t(start + i)) != file[i])
                return r;
        }
    }
    return std::nullopt;
}

} // namespace quillon
