// ScreenText: the Spectrum screen read back as text.
#include "video_sound/ScreenText.h"

#include <algorithm>
#include <array>

namespace quillon {

ScreenTextReader::ScreenTextReader(std::span<const std::uint8_t, kCharacterSetBytes> characters) {
    for (std::size_t c = 0; c < 96; ++c) {
        std::uint64_t glyph = 0;
        for (std::size_t k = 0; k < 8; ++k)
            glyph |= std::uint64_t(characters[c * 8 + k]) << (8 * k);
        m_glyphs.emplace_back(glyph, char(32 + c));
        m_glyphs.emplace_back(~glyph, char(32 + c));
    }
    // Stable: of equal patterns the lower code stays first, as it came first.
    std::stable_sort(m_glyphs.begin(), m_glyphs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    m_blank = cell(0);
}

char ScreenTextReader::cell(std::uint64_t pattern) const {
    const auto it = std::lower_bound(m_glyphs.begin(), m_glyphs.end(), pattern,
                                     [](const auto& g, std::uint64_t p) { return g.first < p; });
    if (it != m_glyphs.end() && it->first == pattern)
        return it->second;
    return pattern == 0 ? ' ' : '?';
}

std::string ScreenTextReader::row(std::span<const std::uint8_t, 256> lines) const {
    std::string text(kTextColumns, ' ');
    for (std::size_t column = 0; column < std::size_t(kTextColumns); ++column) {
        std::uint64_t pattern = 0;
        for (std::size_t k = 0; k < 8; ++k)
            pattern |= std::uint64_t(lines[k * 32 + column]) << (8 * k);
        // Most cells of a text screen are empty paper.
        text[column] = pattern == 0 ? m_blank : cell(pattern);
    }
    return text;
}

std::vector<std::string> ScreenTextReader::rows(std::span<const std::uint8_t> bitmap) const {
    std::vector<std::string> rows;
    rows.reserve(kTextRows);
    for (int r = 0; r < kTextRows; ++r) {
        // The eight pixel rows of a cell are 256 bytes apart within its third.
        std::array<std::uint8_t, 256> lines{};
        const std::size_t base = std::size_t(r / 8) * 2048 + std::size_t(r % 8) * 32;
        for (std::size_t k = 0; k < 8; ++k)
            for (std::size_t column = 0; column < 32; ++column) {
                const std::size_t at = base + 256 * k + column;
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
