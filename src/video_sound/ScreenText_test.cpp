#include "video_sound/ScreenText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace quillon {
namespace {

// A character set whose glyph for code c is eight bytes of c (space stays blank).
std::array<std::uint8_t, kCharacterSetBytes> testCharacters() {
    std::array<std::uint8_t, kCharacterSetBytes> set{};
    for (int c = 33; c < 128; ++c)
        for (int k = 0; k < 8; ++k)
            set[std::size_t(c - 32) * 8 + std::size_t(k)] = std::uint8_t(c + k);
    return set;
}

void put(std::array<std::uint8_t, 6144>& bitmap, int row, int column, const std::uint8_t* glyph,
         bool inverse) {
    for (int k = 0; k < 8; ++k)
        bitmap[std::size_t((row / 8) * 2048 + k * 256 + (row % 8) * 32 + column)] =
            std::uint8_t(inverse ? ~glyph[k] : glyph[k]);
}

TEST(ScreenText, CellsReadAsCharactersOfTheSet) {
    const auto set = testCharacters();
    std::array<std::uint8_t, 6144> bitmap{};
    put(bitmap, 0, 0, &set[('H' - 32) * 8], false);
    put(bitmap, 0, 1, &set[('I' - 32) * 8], false);
    put(bitmap, 9, 31, &set[('K' - 32) * 8], true); // the cursor: inverse video
    put(bitmap, 23, 5, &set[('0' - 32) * 8], false);
    bitmap[std::size_t(2048 + 3)] = 0x18; // a stray pixel in row 8, column 3
    const auto rows = screenText(bitmap, set);
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows[0], "HI" + std::string(30, ' '));
    EXPECT_EQ(rows[9][31], 'K');
    EXPECT_EQ(rows[23].substr(0, 6), "     0");
    EXPECT_EQ(rows[8][3], '?');
    EXPECT_EQ(joinRows(rows).size(), 24u * 33u);
}

TEST(ScreenText, EveryColumnAndTheLowerCodeOfASharedGlyph) {
    auto set = testCharacters();
    // 'z' drawn like 'A': a cell of that shape reads as 'A', the lower code.
    std::copy_n(&set[('A' - 32) * 8], 8, &set[('z' - 32) * 8]);
    std::array<std::uint8_t, 6144> bitmap{};
    const std::string line = "zABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
    for (int column = 0; column < 32; ++column)
        put(bitmap, 13, column, &set[std::size_t(line[std::size_t(column)] - 32) * 8], column % 3 == 0);
    EXPECT_EQ(screenText(bitmap, set)[13], "AABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
}

} // namespace
} // namespace quillon
