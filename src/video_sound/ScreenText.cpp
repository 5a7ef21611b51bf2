// ScreenText: the Spectrum screen read back as text.
#include "video_sound/ScreenText.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillon {

ScreenTextReader::ScreenTextReader(std::span<const std::uint8_t, kCharacterSetBytes> characters) {
    bool blankFound = false;
    for (std::size_t c = 0; c < 96; ++c) {
        std::uint64_t glyph = 0;
        for (std::size_t k = 0; k < 8; ++k)
            glyph |= std::uint64_t(characters[c * 8 + k]) << (8 * k);
        // In code order, a pattern already there keeps its lower code. The empty cell is kept
        // apart: an empty slot holds its pattern, 0.
        for (const std::uint64_t pattern : {glyph, ~glyph}) {
            if (pattern == 0) {
                m_blank = blankFound ? m_blank : char(32 + c);
                blankFound = true;
                continue;
            }
            std::size_t at = slotOf(pattern);
            while (m_patterns[at] != 0 && m_patterns[at] != pattern)
                at = (at + 1) % m_patterns.size();
            if (m_patterns[at] == 0) {
                m_patterns[at] = pattern;
                m_codes[at] = char(32 + c);
            }
        }
    }
}

char ScreenTextReader::cell(std::uint64_t pattern) const {
    if (pattern == 0)
        return m_blank;
    for (std::size_t at = slotOf(pattern);; at = (at + 1) % m_patterns.size()) {
        if (m_patterns[at] == pattern)
            return m_codes[at];
        if (m_patterns[at] == 0)
            return '?';
    }
}

namespace {

// The 32 cells' patterns of a text row: a byte matrix of 8 lines by 32 columns transposed into
// 32 words of 8 lines. Decoding a row is mostly this, and the runner decodes rows at every frame
// while a program scrolls. Returns a bit per column whose cell is not blank (bit 0 for column 0).
std::uint32_t cellPatterns(std::span<const std::uint8_t, 256> lines,
                           std::array<std::uint64_t, kTextColumns>& cells) {
    std::uint32_t inked = 0;
#if defined(__SSE2__)
    // Sixteen columns at a time: three rounds of interleaving pair lines, then line pairs, then
    // line quads, leave each column's 8 bytes in a 64-bit lane, line 0 lowest.
    for (std::size_t first = 0; first < cells.size(); first += 16) {
        std::array<__m128i, 8> line;
        for (std::size_t k = 0; k < 8; ++k)
            line[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&lines[k * 32 + first]));
        __m128i any = line[0];
        for (std::size_t k = 1; k < 8; ++k)
            any = _mm_or_si128(any, line[k]);
        const auto blank = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())));
        inked |= (~blank & 0xFFFFu) << first;
        std::array<__m128i, 8> pairs;
        for (std::size_t k = 0; k < 8; k += 2) {
            pairs[k] = _mm_unpacklo_epi8(line[k], line[k + 1]);
            pairs[k + 1] = _mm_unpackhi_epi8(line[k], line[k + 1]);
        }
        // quads[h * 4 + q]: lines 4h-4h+3 of columns 4q-4q+3.
        std::array<__m128i, 8> quads;
        for (std::size_t h = 0; h < 2; ++h)
            for (std::size_t half = 0; half < 2; ++half) {
                const __m128i low = pairs[h * 4 + half], high = pairs[h * 4 + 2 + half];
                quads[h * 4 + half * 2] = _mm_unpacklo_epi16(low, high);
                quads[h * 4 + half * 2 + 1] = _mm_unpackhi_epi16(low, high);
            }
        for (std::size_t q = 0; q < 4; ++q) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&cells[first + q * 4]),
                             _mm_unpacklo_epi32(quads[q], quads[4 + q]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&cells[first + q * 4 + 2]),
                             _mm_unpackhi_epi32(quads[q], quads[4 + q]));
        }
    }
#else
    for (std::size_t column = 0; column < cells.size(); ++column) {
        std::uint64_t pattern = 0;
        for (std::size_t k = 0; k < 8; ++k)
            pattern |= std::uint64_t(lines[k * 32 + column]) << (8 * k);
        cells[column] = pattern;
        inked |= std::uint32_t(pattern != 0) << column;
    }
#endif
    return inked;
}

} // namespace

std::string ScreenTextReader::row(std::span<const std::uint8_t, 256> lines) const {
    std::string text(kTextColumns, ' ');
    row(lines, std::span<char, kTextColumns>(text.data(), kTextColumns));
    return text;
}

std::size_t ScreenTextReader::row(std::span<const std::uint8_t, 256> lines,
                                  std::span<char, kTextColumns> text) const {
    std::array<std::uint64_t, kTextColumns> cells;
    // Most cells of a text screen are empty paper: only the others are looked up.
    std::fill(text.begin(), text.end(), m_blank);
    const std::uint32_t inked = cellPatterns(lines, cells);
    for (std::uint32_t left = inked; left != 0; left &= left - 1) {
        const auto c = std::size_t(std::countr_zero(left));
        text[c] = cell(cells[c]);
    }
    std::size_t length = m_blank == ' ' ? std::size_t(32 - std::countl_zero(inked)) : text.size();
    while (length > 0 && text[length - 1] == ' ')
        --length;
    return length;
}

std::vector<std::string> ScreenTextReader::rows(std::span<const std::uint8_t> bitmap) const {
    std::vector<std::string> rows;
    rows.reserve(kTextRows);
    for (int r = 0; r < kTextRows; ++r) {
        std::array<std::uint8_t, 256> lines{};
        for (std::size_t k = 0; k < 8; ++k)
            for (std::size_t column = 0; column < 32; ++column) {
                const std::size_t at = screenLineOffset(r * 8 + int(k)) + column;
                lines[k * 32 + column] = at < bitmap.size() ? bitmap[at] : 0;
            }
        rows.push_back(row(lines));
    }
    return rows;
}

std::vector<std::string> screenText(std::span<const std::uint8_t> bitmap,
                                    std::span<const std::uint8_t, kCharacterSetBytes> characters) {
    return ScreenTextReader(characters).rows(bitmap);
}

std::array<std::uint8_t, kCharacterSetBytes> printCharacters(const BankedMemory& memory) {
    const std::uint16_t chars = memory.readWord(0x5C36);
    const MemoryCell* rom1 = memory.blockCells(kBlockRom1);
    std::array<std::uint8_t, kCharacterSetBytes> characters{};
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto address = std::uint16_t(chars + 256 + i);
        characters[i] = address < 0x4000 && rom1 ? rom1[address].value : memory.readByte(address);
    }
    return characters;
}

std::vector<std::string> screenText(const BankedMemory& memory) {
    std::array<std::uint8_t, 6144> bitmap{};
    const MemoryCell* screen = memory.screenCells();
    for (std::size_t i = 0; i < bitmap.size(); ++i)
        bitmap[i] = screen[i].value;
    return screenText(bitmap, printCharacters(memory));
}

std::string joinRows(const std::vector<std::string>& rows) {
    std::string all;
    for (const std::string& row : rows)
        all += row + '\n';
    return all;
}

} // namespace quillon
