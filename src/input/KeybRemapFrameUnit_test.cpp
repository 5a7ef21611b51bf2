// KeybRemapFrameUnit: the default key tables and key messages into matrix changes.
#include "core/MapMemBanXunit.h"
#include "input/KeybRemapFrameUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace quillon {
namespace {

std::uint16_t key(const char* name) {
    return parseSpectrumKey(name);
}

TEST(KeybRemapFrameUnit, DefaultTables) {
    struct Case {
        std::uint16_t pc;
        const char* first;
        const char* firstShifted;
        const char* second;
    };
    // clang-format off
    const std::vector<Case> cases = {
        // PC key           first          with Shift     second
        {'A',               "A",           "A",           "A"},
        {'7',               "7",           "7",           "7"},
        {vk::Back,          "0",           "0",           "Caps Shift"},
        {vk::Return,        "Enter",       "Enter",       "Enter"},
        {vk::Shift,         "Symbol Shift", "Symbol Shift", "Symbol Shift"},
        {vk::Control,       "Caps Shift",  "Caps Shift",  "Caps Shift"},
        {vk::Space,         "Space",       "Space",       "Space"},
        {vk::Left,          "5",           "5",           "Caps Shift"},
        {vk::Up,            "7",           "7",           "Caps Shift"},
        {vk::Right,         "8",           "8",           "Caps Shift"},
        {vk::Down,          "6",           "6",           "Caps Shift"},
        {0x60,              "",            "",            "Fire"},
        {0x67,              "Up",          "Up",          "Left"},
        {0x63,              "Down",        "Down",        "Right"},
        {vk::OemComma,      "N",           "R",           "Symbol Shift"},
        {vk::Oem7,          "7",           "P",           "Symbol Shift"},
        {vk::Oem1,          "Z",           "O",           "Symbol Shift"},
        {vk::Decimal,       "N",           "N",           "Symbol Shift"},
        {vk::fn(5),         "",            "",            ""},
        {vk::Escape,        "",            "",            ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.pc});
        EXPECT_EQ(defaultFirstKey(c.pc, false), key(c.first));
        EXPECT_EQ(defaultFirstKey(c.pc, true), key(c.firstShifted));
        EXPECT_EQ(defaultSecondKey(c.pc), key(c.second));
    }
    // Joystick codes come with a high byte; the tables look at the low byte.
    EXPECT_EQ(defaultFirstKey(0x0141, false), key("A"));
}

class Matrix : public testing::Test {
  protected:
    std::array<std::uint8_t, 0x8000> rom{};
    BankedMemory memory{std::span<const std::uint8_t, 0x4000>(rom.data(), 0x4000),
                        std::span<const std::uint8_t, 0x4000>(rom.data() + 0x4000, 0x4000)};
    Peripherals ports{memory};

    std::array<std::uint8_t, 9> rows() const {
        std::array<std::uint8_t, 9> r{};
        for (std::size_t i = 0; i < r.size(); ++i)
            r[i] = ports.keys[i].load();
        return r;
    }
};

// The matrix `up` with the given keys pressed.
std::array<std::uint8_t, 9> pressed(std::array<std::uint8_t, 9> up, const std::vector<const char*>& names) {
    for (const char* name : names) {
        const std::uint16_t code = key(name);
        up[code >> 8] &= std::uint8_t(code);
    }
    return up;
}

TEST_F(Matrix, KeyMessagesPressAndRelease) {
    ports.releaseAllKeys();
    const auto up = rows();
    struct Case {
        std::uint16_t pc;
        bool shift;
        std::vector<const char*> keys;
    };
    const std::vector<Case> cases = {
        {vk::OemComma, true, {"Symbol Shift", "R"}},
        {vk::OemComma, false, {"Symbol Shift", "N"}},
        {vk::Back, false, {"Caps Shift", "0"}},
        {vk::Left, false, {"Caps Shift", "5"}},
        {0x67, false, {"Up", "Left"}},
        {'Q', false, {"Q"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.pc});
        EXPECT_TRUE(translateKeyMessage(ports, KeyMessage::KeyDown, c.pc, c.shift));
        EXPECT_EQ(rows(), pressed(up, c.keys));
        EXPECT_TRUE(translateKeyMessage(ports, KeyMessage::KeyUp, c.pc, c.shift));
        EXPECT_EQ(rows(), up);
    }
    // A key without a Spectrum key is not handled and changes nothing.
    EXPECT_FALSE(translateKeyMessage(ports, KeyMessage::KeyDown, vk::fn(5), false));
    EXPECT_EQ(rows(), up);
    // A system key-down (Alt held) releases.
    translateKeyMessage(ports, KeyMessage::KeyDown, 'Q', false);
    translateKeyMessage(ports, KeyMessage::SysKeyDown, 'Q', false);
    EXPECT_EQ(rows(), up);
    // The key map's codes replace the tables; a first code alone presses only that key.
    translateKeyMessage(ports, KeyMessage::KeyDown, 'Q', false, key("Space"), kNoSpectrumKey);
    EXPECT_EQ(rows(), pressed(up, {"Space"}));
    translateKeyMessage(ports, KeyMessage::KeyUp, 'Q', false, key("Space"), kNoSpectrumKey);
    EXPECT_EQ(rows(), up);
}

} // namespace
} // namespace quillon
