// KeybRemapFrameUnit: key names, the default key tables, key messages into matrix changes, the key
// map with its timers, file and rows.
#include "core/MapMemBanXunit.h"
#include "input/KeybRemapFrameUnit.h"
#include "testsupport/BlankMachine.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <map>
#include <string>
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

class Matrix : public testing::Test, protected test::BlankPorts {
  protected:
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
        {vk::Up, false, {"Caps Shift", "7"}},
        {vk::Right, false, {"Caps Shift", "8"}},
        {vk::Down, false, {"Caps Shift", "6"}},
        {vk::Shift, false, {"Symbol Shift"}},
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

TEST(KeybRemapFrameUnit, PcKeyNames) {
    struct Case {
        std::uint16_t code;
        const char* name;
        std::uint16_t parsedBack;
    };
    // clang-format off
    const std::vector<Case> cases = {
        // code   name                   the name parsed
        {0x08,    "Back",                0x08},
        {0x14,    "Caps Lock",           0x14},
        {0x21,    "Page Up",             0x21},
        {0x22,    "Page Down",           0x22},
        {0x5D,    "Context Menu",        0x5D},
        {0x90,    "Num Lock",            0x90},
        {0x67,    "Num7",                0x67},
        {0x6D,    "Gray-",               0x6D},
        {0x6C,    ".",                   0xBE}, // "." is the period key
        {0x6E,    ".",                   0xBE},
        {0x70,    "F1",                  0x70},
        {0x87,    "F24",                 0x87},
        {0xA5,    "RAlt",                0xA5},
        {0xDC,    "\\",                  0xDC},
        {0xDE,    "'",                   0xDE},
        {0xFF,    "Power",               0xFF},
        {0xBB,    "#187",                0xBB},
        {'Q',     "Q",                   'Q'},
        {'7',     "7",                   '7'},
        {0x013A,  "Joystick1 Up",        0x013A},
        {0x043B,  "Joystick2 Right",     0x043B},
        {0x053A,  "Joystick1 Fire",      0x053A},
        {0x073A,  "Joystick1 Button3",   0x073A},
        {0x243B,  "Joystick2 Button32",  0x243B},
        {0x003A,  "#58",                 0},    // not a joystick event, and a record could not keep it
        {0x1234,  "#4660",               0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pcKeyName(c.code), c.name);
        EXPECT_EQ(parsePcKey(c.name), c.parsedBack);
    }
}

TEST(KeybRemapFrameUnit, ParsePcKey) {
    struct Case {
        const char* text;
        std::uint16_t code;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"gray-", 0x6D},           {"  esc ", 0x1B},          {"a", 'A'},
        {"f12", 0x7B},             {"F25", 0},                {"F0", 0},
        {"f", 'F'},                {"BackSpace", 0x08},       {"\"", 0xDE},
        {",", 0xBC},               {"caps lock", 0x14},       {"joy 1 up", 0x013A},
        {"JOY2 LEFT", 0x033B},     {"joystick2 button", 0x053B}, {"Joystick1 Button0", 0x053A},
        {"Joystick1 Button99", 0x243A}, {"joy1 button 2", 0x063A}, {"#0", 0},
        {"#", 0},                  {"#999999", 0},            {"num0", 0x60},
        {"xyz", 0},                {"", 0},                   {" ", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsePcKey(c.text), c.code);
    }
}

TEST(KeybRemapFrameUnit, SpectrumKeyNamesTrimmed) {
    EXPECT_EQ(parseSpectrumKey(" q "), key("Q"));
    EXPECT_EQ(parseSpectrumKey(" "), kKeySpace);
    EXPECT_EQ(parseSpectrumKey("  sym  "), kKeySymbolShift);
    EXPECT_EQ(parseSpectrumKey("  "), kNoSpectrumKey);
    EXPECT_EQ(parseSpectrumKey("Q1"), kNoSpectrumKey);
}

// Repeating timers on a clock that tests move by hand.
class FakeTimers : public KeyMapTimers {
  public:
    void startTimer(int id, int intervalMs) override { m_timers[id] = {intervalMs, m_now + intervalMs}; }
    void stopTimer(int id) override { m_timers.erase(id); }

    // Runs the clock up to `to`, firing each expiry in time order.
    void advanceTo(KeyMap& map, std::int64_t to) {
        for (;;) {
            auto next = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
                if (it->second.due <= to && (next == m_timers.end() || it->second.due < next->second.due))
                    next = it;
            if (next == m_timers.end())
                break;
            m_now = next->second.due;
            next->second.due += next->second.interval;
            map.timerExpired(next->first);
        }
        m_now = to;
    }
    std::size_t running() const { return m_timers.size(); }
    // The interval of the one running timer.
    int interval() const {
        EXPECT_EQ(m_timers.size(), 1u);
        return m_timers.empty() ? 0 : m_timers.begin()->second.interval;
    }

  private:
    struct Timer {
        int interval;
        std::int64_t due;
    };
    std::map<int, Timer> m_timers;
    std::int64_t m_now = 0;
};

class KeyMapTest : public Matrix {
  protected:
    FakeTimers timers;
    KeyMap map{ports, timers};
    KeyPresses presses;

    void SetUp() override { ports.releaseAllKeys(); }

    // The window's path for one key message: the key map, then the matrix through KeyPresses.
    void keyMessage(KeyMessage message, std::uint16_t pcKey, bool shift = false) {
        presses.message(ports, pcKey, message, pcKey, shift, map.remapKeyMessage(message, pcKey));
    }
    void down(std::uint16_t pcKey) { keyMessage(KeyMessage::KeyDown, pcKey); }
    void up(std::uint16_t pcKey) { keyMessage(KeyMessage::KeyUp, pcKey); }
    bool isDown(const char* name) const {
        const std::uint16_t code = key(name);
        return (ports.keys[code >> 8].load() & std::uint8_t(~code)) == 0;
    }
    void add(const KeyMapEntry& e) {
        std::vector<KeyMapEntry> entries = map.entries();
        entries.push_back(e);
        map.load(writeKeyMapBytes(entries));
    }
};

KeyMapEntry entry(std::uint16_t pc, const char* zx1, const char* zx2 = "", KeyStyle style = KeyStyle::Normal,
                  int timer = 0, int hold = 0) {
    KeyMapEntry e;
    e.pcKey = pc;
    e.zxKey1 = key(zx1);
    e.zxKey2 = key(zx2);
    e.style = style;
    e.timer = timer;
    e.hold = hold;
    return e;
}

TEST_F(KeyMapTest, NormalEntryReplacesTheDefaultKeys) {
    add(entry('A', "Q", "Symbol Shift"));
    down('A');
    EXPECT_TRUE(isDown("Q"));
    EXPECT_TRUE(isDown("Symbol Shift"));
    EXPECT_FALSE(isDown("A"));
    up('A');
    EXPECT_FALSE(isDown("Q"));
    EXPECT_FALSE(isDown("Symbol Shift"));
    // Remapping off: the default tables again.
    map.setRemappingOn(false);
    down('A');
    EXPECT_TRUE(isDown("A"));
    EXPECT_FALSE(isDown("Q"));
}

TEST_F(KeyMapTest, AutoUpReleasesAfter20MsWhileTheKeyIsHeld) {
    add(entry('A', "Q", "", KeyStyle::AutoUp));
    down('A');
    timers.advanceTo(map, 19);
    EXPECT_TRUE(isDown("Q"));
    timers.advanceTo(map, 20);
    EXPECT_FALSE(isDown("Q"));
    EXPECT_EQ(timers.running(), 0u);
    up('A');
    EXPECT_FALSE(isDown("Q"));
    EXPECT_FALSE(isDown("A"));
}

TEST_F(KeyMapTest, FixedLatchesAndTheNextPressUnlatches) {
    add(entry('A', "Q", "", KeyStyle::Fixed));
    struct Step {
        bool press;
        bool q;
        bool a;
    };
    // clang-format off
    const std::vector<Step> steps = {
        {true,  true,  false},   // latched
        {false, true,  false},   // key-ups change nothing
        {true,  false, true},    // released; the default key for this press
        {false, false, false},   // and its key-up lets it go
        {true,  true,  false},   // latched again
    };
    // clang-format on
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].press ? down('A') : up('A');
        EXPECT_EQ(isDown("Q"), steps[i].q);
        EXPECT_EQ(isDown("A"), steps[i].a);
    }
}

// A latched entry owns the keys it pressed, also where they are its PC key's default keys: the PC
// key's release leaves them down. The press that switches the entry off gives the default keys,
// and its release lets go of them.
TEST_F(KeyMapTest, LatchedEntryOnItsOwnDefaultKeyOutlastsTheKeyUp) {
    struct Case {
        std::uint16_t pc;
        const char* zx;
        KeyStyle style;
    };
    const std::vector<Case> cases = {{vk::Control, "Caps Shift", KeyStyle::Fixed},
                                     {vk::Space, "Space", KeyStyle::Fixed},
                                     {'A', "A", KeyStyle::Fixed},
                                     {vk::Space, "Space", KeyStyle::Loop}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zx);
        map.load(writeKeyMapBytes(std::vector{entry(c.pc, c.zx, "", c.style, 100, 30)}));
        down(c.pc);
        up(c.pc);
        EXPECT_TRUE(isDown(c.zx)) << "latched";
        down(c.pc);
        EXPECT_TRUE(isDown(c.zx)) << "switched off, and the default key pressed";
        up(c.pc);
        EXPECT_FALSE(isDown(c.zx));
        EXPECT_EQ(timers.running(), 0u);
    }
}

TEST_F(KeyMapTest, LoopHoldsAndPausesUntilPressedAgain) {
    add(entry(vk::fn(5), "Space", "", KeyStyle::Loop, 100, 30));
    down(vk::fn(5));
    up(vk::fn(5));
    struct Sample {
        int ms;
        bool space;
    };
    const std::vector<Sample> samples = {{0, true},   {29, true},   {30, false},  {99, false},
                                         {100, true}, {129, true},  {130, false}, {199, false},
                                         {200, true}, {230, false}, {300, true}};
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.ms);
        timers.advanceTo(map, s.ms);
        EXPECT_EQ(isDown("Space"), s.space);
    }
    // The next press switches it off, in its pressed phase too.
    timers.advanceTo(map, 310);
    down(vk::fn(5));
    EXPECT_FALSE(isDown("Space"));
    EXPECT_EQ(timers.running(), 0u);
    timers.advanceTo(map, 1000);
    EXPECT_FALSE(isDown("Space"));
}

// A Loop entry holds for max(hold, 20) ms and pauses for timer - hold, at least 20 ms, for any
// numbers the fields can hold.
TEST_F(KeyMapTest, LoopIntervalsForAnyNumbers) {
    constexpr int kMax = std::numeric_limits<std::int32_t>::max(),
                  kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        int timer, hold;
        int holdMs, pauseMs;
    };
    // clang-format off
    const std::vector<Case> cases = {
        // timer  hold   held for  paused for
        {100,     30,    30,       70},
        {10,      5,     20,       20},
        {kMin,    1,     20,       20},
        {kMax,    -5,    20,       kMax},
        {kMax,    kMin,  20,       kMax},
        {kMin,    kMax,  kMax,     20},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timer) + " " + std::to_string(c.hold));
        map.load(
            writeKeyMapBytes(std::vector{entry(vk::fn(5), "Space", "", KeyStyle::Loop, c.timer, c.hold)}));
        timers.advanceTo(map, 0); // each case on a clock from 0
        down(vk::fn(5));
        EXPECT_EQ(timers.interval(), c.holdMs);
        timers.advanceTo(map, c.holdMs);
        EXPECT_FALSE(isDown("Space"));
        EXPECT_EQ(timers.interval(), c.pauseMs);
        down(vk::fn(5));
        EXPECT_EQ(timers.running(), 0u);
    }
}

TEST_F(KeyMapTest, TwoEntriesForOneKeyApplyInOrderAndTheLastGivesTheKeys) {
    add(entry('A', "Q", "", KeyStyle::AutoUp));
    add(entry('A', "W"));
    down('A');
    EXPECT_TRUE(isDown("W"));
    EXPECT_FALSE(isDown("Q"));
    EXPECT_EQ(timers.running(), 1u); // the Auto Up entry ran too
    up('A');
    EXPECT_FALSE(isDown("W"));
}

TEST_F(KeyMapTest, ClearLetsGoOfLatchedKeys) {
    EXPECT_FALSE(map.clear());
    add(entry('A', "Q", "", KeyStyle::Fixed));
    add(entry('B', "W", "", KeyStyle::Loop, 100, 50));
    down('A');
    down('B');
    EXPECT_TRUE(isDown("Q"));
    EXPECT_TRUE(isDown("W"));
    EXPECT_TRUE(map.clear());
    EXPECT_FALSE(isDown("Q"));
    EXPECT_FALSE(isDown("W"));
    EXPECT_EQ(timers.running(), 0u);
    EXPECT_TRUE(map.empty());
    ASSERT_EQ(map.rows().size(), 1u);
    EXPECT_EQ(map.rows()[0].entryId, 0);
    EXPECT_FALSE(map.clear());
}

// Remapping switched off: latched entries, Loop entries and Auto Up entries in their pressed phase
// let go of their keys, and every timer stops.
TEST_F(KeyMapTest, RemappingOffLetsGoOfEntriesAndStopsTimers) {
    add(entry('A', "Q", "", KeyStyle::Fixed));
    add(entry('B', "W", "", KeyStyle::Loop, 100, 50));
    add(entry('C', "E", "", KeyStyle::AutoUp, 0, 500));
    for (const std::uint16_t pc : {'A', 'B', 'C'})
        down(pc);
    up('A');
    up('B');
    ASSERT_TRUE(isDown("Q") && isDown("W") && isDown("E"));
    map.setRemappingOn(false);
    EXPECT_FALSE(isDown("Q"));
    EXPECT_FALSE(isDown("W"));
    EXPECT_FALSE(isDown("E"));
    EXPECT_EQ(timers.running(), 0u);
    timers.advanceTo(map, 1000);
    EXPECT_FALSE(isDown("W")) << "no pulse after";
    // Back on, the entries start from scratch: the next press latches again.
    map.setRemappingOn(true);
    down('A');
    EXPECT_TRUE(isDown("Q"));
}

TEST(KeybRemapFrameUnit, EkmRecords) {
    const std::vector<KeyMapEntry> entries = {
        entry('A', "Q"),
        entry(joystickPcKey(1, kJoyEventFire), "Space", "Symbol Shift", KeyStyle::AutoUp, 0, 50)};
    const std::vector<std::uint8_t> bytes = writeKeyMapBytes(entries);
    ASSERT_EQ(bytes.size(), 37u);
    // clang-format off
    const std::vector<std::uint8_t> expected = {
        // PC key    ZX key 1                ZX key 2                style  timer       hold
        0x41,        0xFE, 0x02, 0, 0,       0xFF, 0xFF, 0, 0,       0,     0, 0, 0, 0, 0, 0, 0, 0,
        0x3A, 0x05,  0xFE, 0x07, 0, 0,       0xFD, 0x07, 0, 0,       2,     0, 0, 0, 0, 50, 0, 0, 0,
    };
    // clang-format on
    EXPECT_EQ(bytes, expected);

    const auto back = readKeyMapBytes(bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(writeKeyMapBytes(*back), bytes);
}

// Every map the row editor can make is written and read back as it was: names that did not parse
// (PC key 0), negative and extreme numbers, every style, joystick buttons.
TEST_F(KeyMapTest, SavedMapsLoadBack) {
    const std::vector<KeyMapRowFields> typed = {
        {"A", "Q", "", 1, "", ""},
        {"joystick2 button32", "Caps", "Fire", 3, "-2147483648", "2147483647"},
        {"Num5", "", "Down", 2, "-1", "20"},
        {"F24", "Enter", "Sym", 0, "0", "0"},
        {"Power", "Space", "", 0, "", ""},
    };
    for (std::size_t i = 0; i < typed.size(); ++i) {
        map.commitRow(i, typed[i]);
        map.tidyRows();
    }
    map.commitRow(0, {"no such key", "Q", "", 1, "", ""});
    ASSERT_EQ(map.entries().size(), 5u);
    EXPECT_EQ(map.entries()[0].pcKey, kNoPcKey);
    const std::vector<std::uint8_t> saved = map.save();
    FakeTimers otherTimers;
    KeyMap other(ports, otherTimers);
    std::string error;
    ASSERT_TRUE(other.load(saved, &error)) << error;
    EXPECT_EQ(other.save(), saved);
    ASSERT_EQ(other.rows().size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(other.rows()[i].fields, rowFieldsOf(map.entries()[i]));
    }
}

// A damaged or cut-off .ekm is refused as a whole with the record and its fault; the map in use,
// its rows and the keys its entries hold stay as they were.
TEST_F(KeyMapTest, DamagedKeyMapChangesNothing) {
    const std::vector<std::uint8_t> good =
        writeKeyMapBytes(std::vector{entry('A', "Q"), entry(joystickPcKey(1, kJoyEventFire), "Space")});
    const auto with = [&good](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* fault;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {std::vector(good.begin(), good.end() - 1), "record 2 at byte 18 is cut short: 18 of its 19 bytes are there"},
        {std::vector(good.begin(), good.begin() + 5), "record 1 at byte 0 is cut short: 5 of its 18 bytes are there"},
        {with(9, 4),                                "record 1 at byte 0 has style 4; styles are 0 to 3"},
        {with(28, 0xFF),                            "record 2 at byte 18 has style 255; styles are 0 to 3"},
        {with(1, 0xFC),                             "record 1 at byte 0 has ZX key 1 02FCH, which is no Spectrum key"},
        {with(6, 0x09),                             "record 1 at byte 0 has ZX key 2 09FFH, which is no Spectrum key"},
        {with(18, 0x3C),                            "record 2 at byte 18 has PC key #1340, which no key or joystick gives"},
        {with(19, 0x00),                            "record 2 at byte 18 has PC key #58, which no key or joystick gives"},
        {with(19, 0x25),                            "record 2 at byte 18 has PC key #9530, which no key or joystick gives"},
        // More entries than a key map holds: 4097 short records, and a file larger than any key map.
        {writeKeyMapBytes(std::vector<KeyMapEntry>(4097, entry('A', "Q"))),
                                                    "it is 73746 bytes, more than the 4096 entries a key map holds at most"},
        {std::vector<std::uint8_t>(1 << 20, 0),     "it is 1048576 bytes, more than the 4096 entries a key map holds at most"},
    };
    // clang-format on
    add(entry('B', "W", "", KeyStyle::Fixed));
    down('B');
    const std::vector<std::uint8_t> before = map.save();
    const std::vector<KeyMapRow> rowsBefore = map.rows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string error;
        EXPECT_FALSE(readKeyMapBytes(c.bytes, &error));
        EXPECT_EQ(error, c.fault);
        error.clear();
        EXPECT_FALSE(map.load(c.bytes, &error));
        EXPECT_EQ(error, c.fault);
        EXPECT_EQ(map.save(), before);
        EXPECT_EQ(map.rows().size(), rowsBefore.size());
        EXPECT_TRUE(map.entries()[0].latched);
        EXPECT_TRUE(isDown("W"));
    }
    EXPECT_EQ(keyMapLoadMessage("keys.ekm", cases[0].fault),
              "Key map 'keys.ekm' was not loaded: record 2 at byte 18 is cut short: 18 of its 19 bytes are "
              "there. The key map in use is kept.");
}

TEST_F(KeyMapTest, LoadShowsOneRowPerEntryAndAnEmptyRow) {
    const std::vector<KeyMapEntry> entries = {
        entry('A', "Q"),
        entry(joystickPcKey(1, kJoyEventFire), "Space", "Symbol Shift", KeyStyle::AutoUp, 0, 50)};
    const auto bytes = writeKeyMapBytes(entries);
    EXPECT_TRUE(map.load(bytes));
    ASSERT_EQ(map.rows().size(), 3u);
    EXPECT_EQ(map.rows()[0].fields, (KeyMapRowFields{"A", "Q", "", 0, "", ""}));
    EXPECT_EQ(map.rows()[1].fields,
              (KeyMapRowFields{"Joystick1 Fire", "Space", "Symbol Shift", 2, "", "50"}));
    EXPECT_EQ(map.rows()[2].entryId, 0);
    EXPECT_EQ(map.save(), bytes);
}

TEST_F(KeyMapTest, CommitRowRules) {
    // No entry until the PC key parses; the fields stay as typed.
    map.commitRow(0, {"zz", "q", "", 0, "", ""});
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.rows()[0].fields.pcKey, "zz");
    map.commitRow(0, {" gray- ", "q", "sym", 3, "100x", "-5"});
    ASSERT_EQ(map.entries().size(), 1u);
    const KeyMapEntry& e = map.entries()[0];
    EXPECT_EQ(e.pcKey, 0x6D);
    EXPECT_EQ(e.zxKey1, key("Q"));
    EXPECT_EQ(e.zxKey2, kKeySymbolShift);
    EXPECT_EQ(e.style, KeyStyle::Loop);
    EXPECT_EQ(e.timer, 100);
    EXPECT_EQ(e.hold, -5);
    EXPECT_EQ(map.rows()[0].fields, (KeyMapRowFields{"Gray-", "Q", "Symbol Shift", 3, "100", "-5"}));
    EXPECT_TRUE(map.tidyRows());
    ASSERT_EQ(map.rows().size(), 2u);
    EXPECT_EQ(map.rows()[1].entryId, 0);
    EXPECT_FALSE(map.tidyRows());

    // A PC key that does not parse: "#0"; without Spectrum keys the entry goes with its row.
    map.commitRow(0, {"nonsense", "Q", "", 0, "0", ""});
    EXPECT_EQ(map.rows()[0].fields, (KeyMapRowFields{"#0", "Q", "", 0, "", ""}));
    EXPECT_FALSE(map.tidyRows());
    map.commitRow(0, {"#0", "", "bogus", 0, "", ""});
    EXPECT_TRUE(map.tidyRows());
    EXPECT_TRUE(map.empty());
    ASSERT_EQ(map.rows().size(), 1u);
}

TEST_F(KeyMapTest, ShownNameKeepsItsKeyAndPicksTakeTheCode) {
    // The numeric pad's decimal point shows as ".", which typed would be the period key.
    add(entry(vk::Decimal, "N"));
    ASSERT_EQ(map.rows()[0].fields.pcKey, ".");
    KeyMapRowFields fields = map.rows()[0].fields;
    fields.timer = "10";
    map.commitRow(0, fields);
    EXPECT_EQ(map.entries()[0].pcKey, vk::Decimal);
    map.pickPcKey(0, vk::Separator);
    EXPECT_EQ(map.entries()[0].pcKey, vk::Separator);
    EXPECT_EQ(map.rows()[0].fields.pcKey, ".");
    map.pickPcKey(1, 0x003A);
    EXPECT_EQ(map.entries().size(), 1u);
    map.pickPcKey(1, joystickPcKey(2, kJoyEventLeft));
    ASSERT_EQ(map.entries().size(), 2u);
    EXPECT_EQ(map.rows()[1].fields.pcKey, "Joystick2 Left");
    map.pickSpectrumKey(1, RowLink::ZxKey2, key("Enter"));
    EXPECT_EQ(map.entries()[1].zxKey2, kKeyEnter);
    EXPECT_EQ(map.rows()[1].fields.zxKey2, "Enter");
}

TEST_F(KeyMapTest, EditingALatchedEntryLetsGoOfItsKeys) {
    add(entry('A', "Q", "", KeyStyle::Fixed));
    down('A');
    up('A');
    ASSERT_TRUE(isDown("Q"));
    KeyMapRowFields fields = map.rows()[0].fields;
    fields.zxKey1 = "W";
    map.commitRow(0, fields);
    EXPECT_FALSE(isDown("Q"));
    EXPECT_FALSE(map.entries()[0].latched);
    // Changing only the numbers keeps it running.
    down('A');
    fields.timer = "50";
    map.commitRow(0, fields);
    EXPECT_TRUE(isDown("W"));
}

TEST(KeybRemapFrameUnit, RowLinks) {
    EXPECT_EQ(linkLabel(RowLink::PcKey), "PC Key:");
    EXPECT_EQ(linkLabel(RowLink::ZxKey1), "ZX Key1:");
    EXPECT_EQ(linkLabel(RowLink::ZxKey2), "ZX Key2:");
    constexpr LinkLook hovered = linkLook(true), plain = linkLook(false);
    EXPECT_TRUE(hovered.underline && hovered.italic && hovered.highlightColour);
    EXPECT_FALSE(plain.underline || plain.italic || plain.highlightColour);
}

// A release waits until two frames have started since its key's press; a new press of the key
// takes the waiting release's place; a stopped machine lets every release go at once.
TEST(KeyTapHolds, ReleasesWaitUntilThePressHasBeenSeen) {
    using Release = KeyTapHolds::Release;
    auto physicalKeys = [](const std::vector<Release>& releases) {
        std::vector<std::uint32_t> keys;
        for (const Release& r : releases)
            keys.push_back(r.physicalKey);
        return keys;
    };
    using Keys = std::vector<std::uint32_t>;
    KeyTapHolds holds;
    holds.pressed(38, 10);
    holds.pressed(39, 10);
    EXPECT_FALSE(holds.release({38}, 10, true)) << "a tap within the frame waits";
    EXPECT_FALSE(holds.release({39, KeyMessage::SysKeyUp, 0x41, true}, 11, true));
    EXPECT_TRUE(holds.waiting());
    EXPECT_EQ(physicalKeys(holds.due(11, true)), Keys{});
    const auto due = holds.due(12, true);
    ASSERT_EQ(physicalKeys(due), (Keys{38, 39})) << "in the order they came";
    EXPECT_EQ(due[1].message, KeyMessage::SysKeyUp);
    EXPECT_EQ(due[1].virtualKey, 0x41);
    EXPECT_TRUE(due[1].shiftDown);
    EXPECT_FALSE(holds.waiting());

    holds.pressed(40, 20);
    EXPECT_TRUE(holds.release({40}, 22, true)) << "held long enough";
    EXPECT_TRUE(holds.release({41}, 22, true)) << "a key never pressed here";
    holds.pressed(42, 30);
    EXPECT_TRUE(holds.release({42}, 30, false)) << "the machine stopped";

    // Pressed again while its release waits: the key stays down, counted from the new press.
    holds.pressed(43, 40);
    EXPECT_FALSE(holds.release({43}, 40, true));
    holds.pressed(43, 41);
    EXPECT_FALSE(holds.waiting());
    EXPECT_FALSE(holds.release({43}, 42, true));
    EXPECT_EQ(physicalKeys(holds.due(43, true)), Keys{43});

    // Across the counter's wrap; a stop lets everything go.
    holds.pressed(44, 0xFFFFFFFFu);
    holds.pressed(45, 0xFFFFFFFFu);
    EXPECT_FALSE(holds.release({44}, 0, true));
    EXPECT_FALSE(holds.release({45}, 0, true));
    EXPECT_EQ(physicalKeys(holds.due(0, false)), (Keys{44, 45}));
    holds.pressed(46, 5);
    EXPECT_FALSE(holds.release({46}, 5, true));
    holds.clear();
    EXPECT_FALSE(holds.waiting());
    EXPECT_TRUE(holds.release({46}, 5, true)) << "forgotten";
}

} // namespace
} // namespace quillon
