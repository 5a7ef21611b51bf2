// UnitFindInAsm: Find Again's order of trial and wrap, the not-found message, the line a message
// names, the search history and the find dialog's settings.
#include "assembler/UnitFindInAsm.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <variant>

namespace quillon {
namespace {

TEST(UnitFindInAsm, FindAgainOrderAndWrap) {
    struct Case {
        const char* what;
        std::u16string_view text;
        std::size_t selectionStart, selectionLength;
        std::u16string_view pattern;
        bool caseSensitive, backward;
        std::optional<std::size_t> found;
    };
    // Forward, "wraps to the selection" runs from 2 through 3, 4 and then 0, finding the selected
    // "ab" again. Backward from start 0, only 4, 3, 2 and 1 are tried, so the same match is not
    // found. "beyond the end" is clipped to 5 and tries 4 then 3, where it matches.
    const std::array cases{
        Case{"forward from the caret", u"ab ab", 0, 0, u"ab", true, false, 0},
        Case{"forward after the selection", u"ab ab", 0, 2, u"ab", true, false, 3},
        Case{"forward at the end wraps", u"ab ab", 5, 0, u"ab", true, false, 0},
        Case{"forward beyond the end", u"ab ab", 9, 0, u"ab", true, false, 0},
        Case{"forward wraps to the selection", u"ab xx", 0, 2, u"ab", true, false, 0},
        Case{"only whole matches", u"abc", 0, 0, u"cd", true, false, std::nullopt},
        Case{"forward, nowhere", u"ab ab", 2, 0, u"x", true, false, std::nullopt},
        Case{"backward before the caret", u"ab ab", 5, 0, u"ab", true, true, 3},
        Case{"backward at the start wraps", u"ab ab", 0, 0, u"ab", true, true, 3},
        Case{"backward from a selection", u"ab ab", 3, 2, u"ab", true, true, 0},
        Case{"the match at the caret is not found again", u"ab xx", 0, 2, u"ab", true, true, std::nullopt},
        Case{"backward, beyond the end", u"ab ab", 9, 0, u"ab", true, true, 3},
        Case{"case ignored", u"  LD A,1", 0, 0, u"ld a", false, false, 2},
        Case{"case kept", u"  LD A,1", 0, 0, u"ld a", true, false, std::nullopt},
        Case{"Latin-1 letters", u"CAF\u00C9", 0, 0, u"caf\u00E9", false, false, 0},
        Case{"empty text", u"", 0, 0, u"a", false, false, std::nullopt},
        Case{"empty text backward", u"", 0, 0, u"a", false, true, std::nullopt},
        Case{"empty pattern", u"abc", 0, 0, u"", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // The label names the failing case in the test output.
        SCOPED_TRACE(c.what);
        const FindState search{std::u16string(c.pattern), c.caseSensitive, c.backward};
        EXPECT_EQ(FindAgain(c.text, c.selectionStart, c.selectionLength, search), c.found);
    }
}

// Latin-1 and Cyrillic letters fold, one unit for one.
TEST(UnitFindInAsm, UpperAnsiKeepsLength) {
    // ÷ (F7h), ÿ (FFh) and µ (B5h) lie outside the folded ranges and stay; б (U+0431) becomes Б
    // (U+0411).
    EXPECT_EQ(upperAnsi(u"ld a,\u00E0\u00F7\u00FE\u00FF\u00B5\u0431"),
              u"LD A,\u00C0\u00F7\u00DE\u00FF\u00B5\u0411");
    EXPECT_EQ(upperAnsi(u"метка ёжик ўіїєґђџ ЖЁ"), u"МЕТКА ЁЖИК ЎІЇЄҐЂЏ ЖЁ");
    // "  LD A,'Ж'" and the line feed take 11 units, so "метка" starts at 11; the Cyrillic letters
    // each count as one unit.
    EXPECT_EQ(FindAgain(u"  LD A,'Ж'\nметка: NOP", 0, 0, {u"МЕТКА", false, false}),
              std::optional<std::size_t>{11});
}

TEST(UnitFindInAsm, NotFoundMessage) {
    EXPECT_EQ(findNotFoundText({u"ld a", false, false}), u"Text 'LD A' not found.");
    EXPECT_EQ(findNotFoundText({u"ld a", true, true}), u"Text 'ld a' not found.");
}

TEST(UnitFindInAsm, MessageSourceLine) {
    struct Case {
        std::string_view message;
        int line;
    };
    // The plus sign and the tabs are accepted; "-3" and "0" fall below 1 and give 0.
    static constexpr std::array cases{
        Case{"   12: Syntax invalid.", 12},
        Case{"    7: Too long jump.", 7},
        Case{"*** Compiled successful, last ADDR = 8003H", 0},
        Case{"  +3: x", 3},
        Case{"  -3: x", 0},
        Case{"    0: x", 0},
        Case{"", 0},
        Case{"\t42\t", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(messageSourceLine(c.message), c.line);
    }
}

TEST(UnitFindInAsm, HistoryTakesTheNewFormToTheTop) {
    std::vector<std::u16string> history{u"nop", u"ld a", u"jr"};
    // The new "LD A" replaces "ld a" and moves it to the top; the old entry's case is lost.
    addToFindHistory(history, u"LD A");
    EXPECT_EQ(history, (std::vector<std::u16string>{u"LD A", u"nop", u"jr"}));
    addToFindHistory(history, u"halt");
    EXPECT_EQ(history, (std::vector<std::u16string>{u"halt", u"LD A", u"nop", u"jr"}));
}

// A settings store as the main window has it: named ints and strings.
struct MapSettings {
    // std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, std::variant<int, std::string>, std::less<>> values;

    // The lambdas hold this, so the returned access must not outlive the store. A name with the
    // wrong kind of value reads as 0 or empty.
    AsmSettingsAccess access() {
        AsmSettingsAccess a;
        a.contains = [this](std::string_view name) { return values.find(name) != values.end(); };
        a.readInt = [this](std::string_view name) {
            const auto it = values.find(name);
            return it != values.end() && std::holds_alternative<int>(it->second) ? std::get<int>(it->second)
                                                                                 : 0;
        };
        a.readString = [this](std::string_view name) {
            const auto it = values.find(name);
            return it != values.end() && std::holds_alternative<std::string>(it->second)
                       ? std::get<std::string>(it->second)
                       : std::string();
        };
        a.writeInt = [this](std::string_view name, int value) { values[std::string(name)] = value; };
        a.writeString = [this](std::string_view name, std::string_view value) {
            values[std::string(name)] = std::string(value);
        };
        a.remove = [this](std::string_view name) { values.erase(std::string(name)); };
        return a;
    }
};

TEST(UnitFindInAsm, SettingsRead) {
    MapSettings store;
    const FindSettings none = readFindSettings(store.access());
    EXPECT_FALSE(none.position);
    EXPECT_TRUE(none.history.empty());

    // The blank entry 1 is skipped, and the missing entry 3 ends the reading, so "after a gap" is
    // never read. Entry 0 is trimmed to "ld a".
    store.values = {{"FormFindAsmLeft", 10}, {"FormFindAsmTop", 20},         {"FormFindAsmCase", 1},
                    {"FormFindAsmBack", 0},  {"FormFindAsm0", " ld a "},     {"FormFindAsm1", "  "},
                    {"FormFindAsm2", "nop"}, {"FormFindAsm4", "after a gap"}};
    const FindSettings read = readFindSettings(store.access());
    EXPECT_EQ(read.position, (std::pair{10, 20}));
    EXPECT_TRUE(read.caseSensitive);
    EXPECT_FALSE(read.backward);
    EXPECT_EQ(read.history, (std::vector<std::string>{"ld a", "nop"}));

    // The check boxes belong to the stored position.
    store.values.erase("FormFindAsmLeft");
    // Case stays 1 in the store, yet it is not read without the left value.
    EXPECT_FALSE(readFindSettings(store.access()).caseSensitive);
}

TEST(UnitFindInAsm, SettingsWriteTenAndRemoveTheRest) {
    MapSettings store;
    for (int i = 0; i < 10; ++i)
        store.values[findHistorySetting(i)] = "old";
    FindSettings values;
    values.position = std::pair{5, 6};
    values.backward = true;
    values.history = {"a", "b"};
    writeFindSettings(values, store.access());
    // The old entries 2 to 9 are gone, and Case is written as 0 from its default.
    EXPECT_EQ(store.values, (decltype(store.values){{"FormFindAsmLeft", 5},
                                                    {"FormFindAsmTop", 6},
                                                    {"FormFindAsmCase", 0},
                                                    {"FormFindAsmBack", 1},
                                                    {"FormFindAsm0", "a"},
                                                    {"FormFindAsm1", "b"}}));

    // With twelve entries only names 0 to 9 are written, so reading returns ten and name 10 never
    // appears.
    values.history.assign(12, "x");
    writeFindSettings(values, store.access());
    EXPECT_EQ(readFindSettings(store.access()).history.size(), 10U);
    EXPECT_FALSE(store.values.contains("FormFindAsm10"));
}

} // namespace
} // namespace quillon
