// ConfigUnitRules: colour map files, colour components and placement, as tables.
#include "input/ConfigUnitRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

TEST(ConfigUnitRules, ColorMapBytesRoundTrip) {
    Palette colors{};
    for (std::size_t i = 0; i < colors.size(); ++i)
        colors[i] = std::uint16_t(0x1234 + 0x0F01 * i);
    const std::vector<std::uint8_t> bytes = paletteBytes(colors);
    ASSERT_EQ(bytes.size(), kPaletteBytes);
    EXPECT_EQ(bytes[0], 0x34) << "little-endian words";
    EXPECT_EQ(bytes[1], 0x12);
    std::string error;
    // A successful read leaves error untouched, so it stays empty.
    EXPECT_EQ(readColorMap(bytes, &error), colors);
    EXPECT_TRUE(error.empty());
}

TEST(ConfigUnitRules, ColorMapOfAnotherSizeIsRefused) {
    // Sizes on both sides of 32, empty included, all fail with the same message.
    for (const std::size_t size : {0, 1, 16, 31, 33, 64}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> bytes(size, 0xAB);
        std::string error;
        EXPECT_FALSE(readColorMap(bytes, &error));
        EXPECT_EQ(error, "Load failed: size of color map file must be 32 bytes.");
    }
}

TEST(ConfigUnitRules, ComponentsSplitAndCompose) {
    struct Case {
        std::uint16_t colour;
        int red, green, blue;
    };
    // clang-format off
    static constexpr std::array cases{
        //   colour   R   G   B
        Case{0x0000,  0,  0,  0},
        Case{0xFFFF, 31, 63, 31},
        Case{0xC018, 24,  0, 24},  // magenta
        Case{0x06FB,  0, 55, 27},  // bright cyan
        Case{0xF800, 31,  0,  0},
        Case{0x07E0,  0, 63,  0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        EXPECT_EQ(componentOf(c.colour, ColorComponent::Red), c.red);
        EXPECT_EQ(componentOf(c.colour, ColorComponent::Green), c.green);
        EXPECT_EQ(componentOf(c.colour, ColorComponent::Blue), c.blue);
        // Because each component here is in range, composeColor rebuilds exactly the colour that
        // componentOf split.
        EXPECT_EQ(composeColor(c.red, c.green, c.blue), c.colour);
    }
    // Fields beyond their range keep the low bits: "R" 40 is red 8, like its slider.
    EXPECT_EQ(composeColor(40, 0, 0), composeColor(8, 0, 0));
    // 69 & 63 is 5 and 35 & 31 is 3, so green and blue past their range wrap like red does.
    EXPECT_EQ(composeColor(0, 64 + 5, 32 + 3), composeColor(0, 5, 3));
    // componentMax is also the component's bit mask: 40 & 31 is 8, the value the red slider ends
    // on.
    EXPECT_EQ(40 & componentMax(ColorComponent::Red), 8);
    EXPECT_EQ(componentMax(ColorComponent::Green), 63);
}

TEST(ConfigUnitRules, ComponentFieldValues) {
    struct Case {
        const char* text;
        int value;
    };
    // The cases cover empty text, junk after and before the digits, leading zeros, a sign and the
    // five-digit cap.
    static constexpr std::array cases{Case{"", 0},     Case{"7", 7},          Case{"40", 40},
                                      Case{"12x", 12}, Case{"x12", 0},        Case{"0031", 31},
                                      Case{"-5", 0},   Case{"9999999", 99999}};
    for (const Case& c : cases)
        EXPECT_EQ(componentFieldValue(c.text), c.value) << c.text;
}

} // namespace
} // namespace quillon
