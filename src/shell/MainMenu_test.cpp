// MainMenu: the menu list is numbered 0-92 in order with the program's additions after, submenus
// close, and the captions and marks the window relies on are where the numbers say.
#include "shell/MainMenu.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace quillon {
namespace {

TEST(MainMenu, EntriesAreNumberedInListOrder) {
    int next = 0;
    int depth = 0;
    std::set<int> numbers;
    for (const MenuEntry& e : mainMenuEntries()) {
        if (e.kind == MenuKind::End) {
            --depth;
            ASSERT_GE(depth, 0);
            continue;
        }
        if (e.kind == MenuKind::Submenu)
            ++depth;
        EXPECT_TRUE(numbers.insert(e.number).second) << e.number;
        if (e.number <= menu::About)
            EXPECT_EQ(e.number, next++) << e.caption;
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(next, menu::About + 1);
    struct Case {
        int number;
        const char* caption;
        MenuKind kind;
        bool marked, hidden;
    };
    const Case cases[] = {
        {menu::Open, "&Open^F3", MenuKind::Command, false, false},
        {menu::Speed100, "100% (3.5MHz) ^NUM[ * ] to fast switch", MenuKind::Radio, true, false},
        {menu::Int50Emulated, "Int 50Hz &Emulated", MenuKind::Command, false, true},
        {menu::TapeMenu, "&Tape", MenuKind::Submenu, false, false},
        {menu::BorderMedium, "&Medium (24 pts)", MenuKind::Radio, true, false},
        {menu::EmulationInFF, "Emulation IN &FF", MenuKind::Check, true, true},
        {menu::AutoLoadTapes, "Auto-load &Tapes", MenuKind::Check, true, false},
    };
    for (const Case& c : cases) {
        const MenuEntry* e = mainMenuEntry(c.number);
        ASSERT_TRUE(e) << c.number;
        EXPECT_EQ(e->caption, c.caption);
        EXPECT_EQ(e->kind, c.kind) << c.number;
        EXPECT_EQ(e->marked, c.marked) << c.number;
        EXPECT_EQ(e->hidden, c.hidden) << c.number;
    }
    EXPECT_EQ(menuText("&Open^F3"), "&Open\tF3");
    ASSERT_EQ(mainToolButtons().size(), 13u);
    EXPECT_EQ(mainToolButtons()[menu::PlayTapeButton].tip, "Play Tape");
}

// Within a menu no two shown entries share a mnemonic: the key would pick the first and skip the other.
TEST(MainMenu, MnemonicsDifferWithinEachMenu) {
    std::vector<std::map<char, std::string_view>> menus(1);
    for (const MenuEntry& e : mainMenuEntries()) {
        if (e.kind == MenuKind::End) {
            menus.pop_back();
            continue;
        }
        const std::size_t amp = e.caption.find('&');
        if (!e.hidden && amp != std::string_view::npos && amp + 1 < e.caption.size()) {
            const char key = char(std::toupper(static_cast<unsigned char>(e.caption[amp + 1])));
            const auto [it, fresh] = menus.back().emplace(key, e.caption);
            EXPECT_TRUE(fresh) << "'" << e.caption << "' and '" << it->second << "' share " << key;
        }
        if (e.kind == MenuKind::Submenu)
            menus.emplace_back();
    }
}

} // namespace
} // namespace quillon
