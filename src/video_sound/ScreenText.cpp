// ScreenText: the Spectrum screen read back as text.
#include "video_sound/ScreenText.h"

#include <array>

namespace quillon {

std::vector<std::string> screenText(std::span<const std::uint8_t> bitmap,
                                    std::span<const std::uint8_t, kCharacterSetBytes> characters) {
    std::vector<std::string> rows;
    rows.reserve(kTextRows);
    for (int row = 0; row < kTextRows; ++row) {
        std::string text(kTextColumns, '?');
        for (int column = 0; column < kTextColumns; ++column) {
            // The eight pixel rows of a cell are 256 bytes apart within its third.
            std::array<std::uint8_t, 8> cell{};
            const std::size_t base =
                std::size_t(row / 8) * 2048 + std::size_t(row % 8) * 32 + std::size_t(column);
            for (std::size_t k = 0; k < 8; ++k)
                cell[k] = base + 256 * k < bitmap.size() ? bitmap[base + 256 * k] : 0;
            char found = '?';
            for (int c = 0; c < 96 && found == '?'; ++c) {
                bool same = true, inverse = true;
                for (std::size_t k = 0; k < 8; ++k) {
                    const std::uint8_t glyph = characters[std::size_t(c) * 8 + k];
                    same &= cell[k] == glyph;
                    inverse &= cell[k] == std::uint8_t(~glyph);
                }
                if (same || inverse)
                    found = char(32 + c);
            }
            if (found == '?' && cell == std::array<std::uint8_t, 8>{})
                found = ' ';
            text[std::size_t(column)] = found;
        }
        rows.push_back(std::move(text));
    }
    return rows;
}

std::vector<std::string> screenText(const BankedMemory& memory) {
    std::array<std::uint8_t, 6144> bitmap{};
    const MemoryCell* screen = memory.screenCells();
    for (std::size_t i = 0; i < bitmap.size(); ++i)
        bitmap[i] = screen[i].value;
    // The print routine runs in the 48K BASIC ROM (ROM 1), whatever ROM the 128K editor has paged
    // in: a set in ROM is read from there.
    const std::uint16_t chars = memory.readWord(0x5C36);
    const MemoryCell* rom1 = memory.blockCells(kBlockRom1);
    std::array<std::uint8_t, kCharacterSetBytes> characters{};
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto address = std::uint16_t(chars + 256 + i);
        characters[i] = address < 0x4000 && rom1 ? rom1[address].value : memory.readByte(address);
    }
    return screenText(bitmap, characters);
}

std::string joinRows(const std::vector<std::string>& rows) {
    std::string all;
    for (const std::string& row : rows)
        all += row + '\n';
    return all;
}

} // namespace quillon
