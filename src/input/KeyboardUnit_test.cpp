// KeyboardUnit: the key table, pressed and changed entries, the mouse rules and the placement.
#include "core/MapMemBanXunit.h"
#include "input/JoyUnit.h"
#include "input/KeybRemapFrameUnit.h"
#include "input/KeyboardUnit.h"
#include "testsupport/BlankMachine.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace quillon {
namespace {

class KeyboardUnitPorts : public testing::Test, protected test::BlankPorts {
  protected:

    void SetUp() override { ports.releaseAllKeys(); }

    std::vector<int> pressedEntries() const {
        std::vector<int> pressed;
        const MatrixBytes state = readMatrix(ports);
        for (std::size_t i = 0; i < kKeyboardEntryCount; ++i)
            if (entryPressed(keyboardEntries()[i], state))
                pressed.push_back(int(i));
        return pressed;
    }
    // The down keys by name, in matrix order.
    std::vector<std::string> downKeys() const {
        std::vector<std::string> names;
        for (std::size_t row = 0; row < 9; ++row)
            for (int bit = 0; bit < 5; ++bit)
                if (!(ports.keys[row].load() & (1 << bit)))
                    names.emplace_back(spectrumKeyName(std::uint16_t(row << 8 | (0xFF & ~(1 << bit)))));
        return names;
    }
};

// The table against the key names and the picture's layout written out the slow way.
TEST(KeyboardUnit, TableMatchesNamesAndLayout) {
    struct Expected {
        std::string first, second;
        KeyboardRect rect;
    };
    std::vector<Expected> expected;
    const auto row = [&](std::vector<std::string> names, int y) {
        for (std::size_t i = 0; i < names.size(); ++i)
            expected.push_back({names[i], "", {2 + 42 * int(i), y, 41, 39}});
    };
    row({"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}, 2);
    expected.push_back({"0", "Caps Shift", {422, 2, 41, 39}});
    row({"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P"}, 42);
    row({"A", "S", "D", "F", "G", "H", "J", "K", "L"}, 82);
    expected.push_back({"Enter", "", {380, 82, 83, 39}});
    expected.push_back({"Enter", "", {422, 42, 41, 40}});
    row({"Caps Shift", "Z", "X", "C", "V", "B", "N", "M"}, 122);
    expected.push_back({"Symbol Shift", "", {338, 122, 60, 39}});
    expected.push_back({"Space", "", {399, 122, 64, 39}});
    expected.push_back({"Left", "", {465, 2, 39, 39}});
    expected.push_back({"Right", "", {505, 2, 39, 39}});
    expected.push_back({"Up", "", {465, 42, 39, 39}});
    expected.push_back({"Down", "", {465, 82, 39, 39}});
    expected.push_back({"Fire", "", {505, 42, 39, 80}});
    expected.push_back({"Fire", "", {465, 122, 79, 39}});
    ASSERT_EQ(expected.size(), kKeyboardEntryCount);
    for (std::size_t i = 0; i < kKeyboardEntryCount; ++i) {
        SCOPED_TRACE(i);
        const KeyboardEntry& e = keyboardEntries()[i];
        EXPECT_EQ(e.first, parseSpectrumKey(expected[i].first));
        EXPECT_EQ(e.second, parseSpectrumKey(expected[i].second));
        EXPECT_EQ(e.rect, expected[i].rect);
    }
}

TEST_F(KeyboardUnitPorts, PressedAndChangedEntries) {
    struct Case {
        const char* what;
        void (*press)(Peripherals&);
        std::vector<int> pressed;
        std::vector<int> changed; // from all keys up
    };
    const std::vector<Case> cases = {
        {"Backspace on the PC: both 0 entries and Caps Shift",
         [](Peripherals& p) { translateKeyMessage(p, KeyMessage::KeyDown, vk::Back, false); },
         {9, 10, 32},
         {9, 10, 32}},
        {"Caps Shift alone: Delete changed but not down",
         [](Peripherals& p) { pressSpectrumKey(p, kKeyCapsShift); },
         {32},
         {10, 32}},
        {"Enter: both rectangles",
         [](Peripherals& p) { pressSpectrumKey(p, kKeyEnter); },
         {30, 31},
         {30, 31}},
        {"PC joystick up, Kempston",
         [](Peripherals& p) {
             KeyPresses presses;
             applyJoystickEvent(p, presses, nullptr, JoystickSettings{}, JoystickEvent{1, kJoyEventUp, true});
         },
         {44},
         {44}},
        {"joystick fire: both rectangles",
         [](Peripherals& p) { pressSpectrumKey(p, parseSpectrumKey("Fire")); },
         {46, 47},
         {46, 47}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ports.releaseAllKeys();
        const MatrixBytes before = readMatrix(ports);
        c.press(ports);
        EXPECT_EQ(pressedEntries(), c.pressed);
        EXPECT_EQ(changedEntries(before, readMatrix(ports)), c.changed);
    }
}

TEST_F(KeyboardUnitPorts, MouseButtonsPressAndRelease) {
    using B = KeyboardButton;
    using Names = std::vector<std::string>;
    struct Step {
        B button;
        bool down;
        int entry; // clicked at the centre of its rectangle; -1: between keys, at (464, 60)
        Names keys;
    };
    struct Case {
        const char* what;
        int divisor;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"second Enter rectangle", 1, {{B::Left, true, 31, {"Enter"}}, {B::Left, false, 31, {}}}},
        {"right click latches Symbol Shift",
         1,
         {{B::Right, true, 40, {"Symbol Shift"}},
          {B::Right, false, 40, {"Symbol Shift"}},
          {B::Left, true, 20, {"P", "Symbol Shift"}},
          {B::Left, false, 20, {"Symbol Shift"}},
          {B::Left, true, 40, {}},
          {B::Left, false, 40, {}}}},
        {"small size", 2, {{B::Left, true, 25, {"G"}}, {B::Left, false, 25, {}}}},
        {"released over another key: the pressed one goes up",
         1,
         {{B::Left, true, 21, {"A"}}, {B::Left, false, 22, {}}}},
        {"Delete with Caps Shift latched: Caps Shift stays",
         1,
         {{B::Right, true, 32, {"Caps Shift"}},
          {B::Left, true, 10, {"Caps Shift", "0"}},
          {B::Left, false, 10, {"Caps Shift"}}}},
        {"between keys", 1, {{B::Left, true, -1, {}}, {B::Left, false, -1, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ports.releaseAllKeys();
        OnScreenKeyboard keyboard(ports);
        keyboard.setDivisor(c.divisor);
        for (const Step& s : c.steps) {
            int x = 464, y = 60;
            if (s.entry >= 0) {
                const KeyboardRect r = keyboardEntries()[std::size_t(s.entry)].rect;
                x = r.x + r.width / 2;
                y = r.y + r.height / 2;
            }
            x /= c.divisor;
            y /= c.divisor;
            if (s.down)
                EXPECT_EQ(keyboard.buttonDown(s.button, x, y),
                          s.entry >= 0 ? OnScreenKeyboard::Press::Changed : OnScreenKeyboard::Press::OffKeys);
            else
                keyboard.buttonUp(s.button, x, y);
            EXPECT_EQ(downKeys(), s.keys);
        }
    }
}

TEST_F(KeyboardUnitPorts, PickingTakesTheFirstKeyAndChangesNothing) {
    OnScreenKeyboard keyboard(ports);
    keyboard.setPicking(true);
    const KeyboardRect del = keyboardEntries()[10].rect;
    const int x = del.x + 5, y = del.y + 5;
    EXPECT_EQ(keyboard.buttonDown(KeyboardButton::Left, x, y), OnScreenKeyboard::Press::Ignored);
    EXPECT_EQ(keyboard.buttonUp(KeyboardButton::Right, x, y), OnScreenKeyboard::Release::Nothing);
    EXPECT_EQ(keyboard.picked(), kNoSpectrumKey);
    EXPECT_EQ(keyboard.buttonUp(KeyboardButton::Left, x, y), OnScreenKeyboard::Release::Picked);
    EXPECT_EQ(keyboard.picked(), parseSpectrumKey("0"));
    EXPECT_EQ(downKeys(), std::vector<std::string>{});
    keyboard.setPicking(true);
    EXPECT_EQ(keyboard.picked(), kNoSpectrumKey);
}

TEST_F(KeyboardUnitPorts, TakeChangesSinceDrawn) {
    OnScreenKeyboard keyboard(ports);
    EXPECT_EQ(keyboard.takeChanges().size(), kKeyboardEntryCount);
    EXPECT_EQ(keyboard.takeChanges(), std::vector<int>{});
    pressSpectrumKey(ports, parseSpectrumKey("P"));
    EXPECT_TRUE(keyboard.changedSinceDrawn());
    EXPECT_EQ(keyboard.takeChanges(), std::vector<int>{20});
    EXPECT_FALSE(keyboard.changedSinceDrawn());
    keyboard.setDivisor(2);
    EXPECT_EQ(keyboard.takeChanges().size(), kKeyboardEntryCount);
}

TEST(KeyboardUnit, PlacedBelowTheMainWindowInsideTheWorkArea) {
    struct Case {
        const char* what;
        KeyboardRect main;
        KeyboardRect expected;
    };
    const KeyboardRect work{0, 0, 1920, 1040};
    const int w = 546, h = 163;
    // clang-format off
    const std::array cases{
        Case{"room below",            {100, 100, 600, 500},  {100, 600, w, h}},
        Case{"too far right",         {1600, 100, 600, 500}, {1920 - w, 600, w, h}},
        Case{"too low",               {100, 700, 600, 500},  {100, 1040 - h, w, h}},
        Case{"left of the work area", {-50, 100, 600, 500},  {0, 600, w, h}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(placeBelowMainWindow(c.main, w, h, work), c.expected);
    }
    // Never beyond the left or top edge, even when it does not fit.
    EXPECT_EQ(placeBelowMainWindow({100, 100, 300, 300}, w, h, {10, 20, 400, 100}),
              (KeyboardRect{10, 20, w, h}));
}

} // namespace
} // namespace quillon
