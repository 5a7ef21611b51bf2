// JoyUnit: polling readings into events, events into the machine, the settings and the "JOY " chunk.
#include "core/MapMemBanXunit.h"
#include "input/JoyUnit.h"
#include "testsupport/BlankMachine.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quillon {
namespace {

class FakeDevice : public JoystickDevice {
  public:
    std::optional<JoystickReading> read() override {
        if (failing)
            return std::nullopt;
        return reading;
    }
    JoystickReading reading;
    bool failing = false;
};

using Events = std::vector<JoystickEvent>;

JoystickEvent ev(int joystick, int event, bool pressed) {
    return {joystick, event, pressed};
}

TEST(JoyUnit, DeadZoneAndEdges) {
    JoystickPoller poller;
    poller.setEnabled(true);
    FakeDevice device;
    struct Step {
        std::int32_t x, y;
        Events events;
    };
    // SDL's range: the dead zone is 6553 on each side of 0.
    const std::vector<Step> steps = {
        {0, 0, {}},
        {6553, -6553, {}},
        {0, -32768, {ev(1, kJoyEventUp, true)}},
        {0, -32768, {}}, // held: nothing more
        {0, -20000, {}},
        {0, 0, {ev(1, kJoyEventUp, false)}},
        {32767, 6554, {ev(1, kJoyEventDown, true), ev(1, kJoyEventRight, true)}},
        {-6554, 0, {ev(1, kJoyEventDown, false), ev(1, kJoyEventLeft, true), ev(1, kJoyEventRight, false)}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        device.reading = {steps[i].x, steps[i].y, 0};
        EXPECT_EQ(poller.poll(1, device), steps[i].events);
    }
    // A failed read changes nothing.
    device.failing = true;
    EXPECT_EQ(poller.poll(1, device), Events{});
    EXPECT_EQ(poller.directions(1), kDirLeft);
}

TEST(JoyUnit, InvertYSwapsUpAndDown) {
    JoystickPoller poller;
    poller.setEnabled(true);
    poller.setInvertY(2, true);
    EXPECT_TRUE(poller.invertY(2));
    EXPECT_FALSE(poller.invertY(1));
    EXPECT_EQ(poller.poll(2, JoystickReading{0, -32768, 0}), (Events{ev(2, kJoyEventDown, true)}));
    EXPECT_EQ(poller.poll(2, JoystickReading{0, -32768, 0}), Events{});
    EXPECT_EQ(poller.poll(2, JoystickReading{0, 32767, 0}),
              (Events{ev(2, kJoyEventUp, true), ev(2, kJoyEventDown, false)}));
    // Another range: its own centre and dead zone (the Windows range 0-65535).
    EXPECT_EQ(poller.poll(2, JoystickReading{32767, 26213, 0}, {0, 65535}, {0, 65535}),
              (Events{ev(2, kJoyEventUp, false), ev(2, kJoyEventDown, true)}));
}

TEST(JoyUnit, ButtonsInSdlForm) {
    JoystickPoller poller;
    poller.setEnabled(true);
    const std::array<std::int16_t, 2> centre{0, 0};
    std::array<std::uint8_t, 40> buttons{};
    buttons[1] = 1;
    buttons[35] = 1; // beyond button 32
    EXPECT_EQ(poller.poll(1, centre, buttons), (Events{ev(1, joyButtonEvent(2), true)}));
    buttons[0] = 1;
    buttons[1] = 0;
    EXPECT_EQ(poller.poll(1, centre, buttons),
              (Events{ev(1, kJoyEventFire, true), ev(1, joyButtonEvent(2), false)}));
    EXPECT_EQ(ev(2, kJoyEventLeft, true).pcKey(), 0x033B);
    EXPECT_EQ(ev(1, joyButtonEvent(3), true).pcKey(), 0x073A);
}

TEST(JoyUnit, SwitchedOffReportsNothingAndLetsGo) {
    JoystickPoller poller;
    EXPECT_EQ(poller.poll(1, JoystickReading{32767, 0, 1}), Events{});
    poller.setEnabled(true);
    EXPECT_EQ(poller.poll(1, JoystickReading{32767, 0, 1}),
              (Events{ev(1, kJoyEventRight, true), ev(1, kJoyEventFire, true)}));
    EXPECT_EQ(poller.setEnabled(false), (Events{ev(1, kJoyEventRight, false), ev(1, kJoyEventFire, false)}));
    EXPECT_EQ(poller.setEnabled(false), Events{});
    // On again, the stick still held presses again.
    poller.setEnabled(true);
    EXPECT_EQ(poller.poll(1, JoystickReading{32767, 0, 0}), (Events{ev(1, kJoyEventRight, true)}));
    EXPECT_EQ(poller.releaseAll(1), (Events{ev(1, kJoyEventRight, false)}));
}

class JoystickMachine : public testing::Test, protected test::BlankPorts {
  protected:
    KeyPresses presses;

    void SetUp() override { ports.releaseAllKeys(); }
    // The pressed keys by name, in matrix order.
    std::vector<std::string> pressedKeys() const {
        std::vector<std::string> names;
        for (int row = 0; row < 9; ++row)
            for (int bit = 0; bit < 5; ++bit)
                if (!(ports.keys[std::size_t(row)].load() & (1 << bit)))
                    names.emplace_back(spectrumKeyName(std::uint16_t(row << 8 | (0xFF & ~(1 << bit)))));
        return names;
    }
};

TEST_F(JoystickMachine, InterfaceMapping) {
    struct Case {
        JoystickType type;
        std::array<const char*, 5> keys; // up, down, left, right, fire
    };
    const std::vector<Case> cases = {
        {JoystickType::Kempston, {"Up", "Down", "Left", "Right", "Fire"}},
        {JoystickType::SinclairI, {"9", "8", "6", "7", "0"}},
        {JoystickType::SinclairII, {"4", "3", "1", "2", "5"}},
        {JoystickType::Cursor, {"7", "6", "5", "8", "0"}},
    };
    JoystickSettings settings;
    settings.single = false;
    for (const Case& c : cases) {
        settings.type[0] = c.type;
        for (int e = kJoyEventUp; e <= kJoyEventFire; ++e) {
            SCOPED_TRACE(std::string(kJoystickTypeNames[std::size_t(c.type)]) + " " + std::to_string(e));
            EXPECT_TRUE(applyJoystickEvent(ports, presses, nullptr, settings, ev(1, e, true)));
            EXPECT_EQ(pressedKeys(), std::vector<std::string>{c.keys[std::size_t(e - 1)]});
            applyJoystickEvent(ports, presses, nullptr, settings, ev(1, e, false));
            EXPECT_EQ(pressedKeys(), std::vector<std::string>{});
        }
    }
    // Fuller Box: its mask, active low; bits 0 up, 1 down, 2 left, 3 right, 7 fire.
    settings.type[0] = JoystickType::Fuller;
    const std::array<std::uint8_t, 5> fuller{0xFE, 0xFD, 0xFB, 0xF7, 0x7F};
    for (int e = kJoyEventUp; e <= kJoyEventFire; ++e) {
        SCOPED_TRACE(e);
        applyJoystickEvent(ports, presses, nullptr, settings, ev(1, e, true));
        EXPECT_EQ(ports.fullerMask.load(), fuller[std::size_t(e - 1)]);
        EXPECT_EQ(pressedKeys(), std::vector<std::string>{});
        applyJoystickEvent(ports, presses, nullptr, settings, ev(1, e, false));
        EXPECT_EQ(ports.fullerMask.load(), 0xFF);
    }
    // Custom only: nothing.
    settings.type[0] = JoystickType::CustomOnly;
    EXPECT_FALSE(applyJoystickEvent(ports, presses, nullptr, settings, ev(1, kJoyEventFire, true)));
    EXPECT_EQ(pressedKeys(), std::vector<std::string>{});
}

TEST_F(JoystickMachine, SinclairIIFireAndSingleMode) {
    JoystickSettings settings;
    settings.single = false;
    settings.type = {JoystickType::SinclairII, JoystickType::Kempston};
    applyJoystickEvent(ports, presses, nullptr, settings, ev(1, kJoyEventFire, true));
    EXPECT_EQ(pressedKeys(), std::vector<std::string>{"5"});
    applyJoystickEvent(ports, presses, nullptr, settings, ev(1, kJoyEventFire, false));
    // Single joystick: both are Kempston joysticks.
    settings.single = true;
    applyJoystickEvent(ports, presses, nullptr, settings, ev(1, kJoyEventFire, true));
    EXPECT_EQ(pressedKeys(), std::vector<std::string>{"Fire"});
    EXPECT_EQ(ports.joystick(), std::uint8_t(~kJoyFire));
    applyJoystickEvent(ports, presses, nullptr, settings, ev(2, kJoyEventLeft, true));
    EXPECT_EQ(pressedKeys(), (std::vector<std::string>{"Left", "Fire"}));
}

struct NoTimers : KeyMapTimers {
    void startTimer(int, int) override {}
    void stopTimer(int) override {}
};

TEST_F(JoystickMachine, KeyMapComesFirst) {
    NoTimers timers;
    KeyMap map(ports, timers);
    KeyMapEntry fire;
    fire.pcKey = 0x053A;
    fire.zxKey1 = kKeySpace;
    const std::vector<KeyMapEntry> entries{fire};
    map.load(writeKeyMapBytes(entries));
    const JoystickSettings settings;
    EXPECT_TRUE(applyJoystickEvent(ports, presses, &map, settings, ev(1, kJoyEventFire, true)));
    EXPECT_EQ(pressedKeys(), std::vector<std::string>{"Space"});
    EXPECT_EQ(ports.joystick(), 0xFF);
    applyJoystickEvent(ports, presses, &map, settings, ev(1, kJoyEventFire, false));
    EXPECT_EQ(pressedKeys(), std::vector<std::string>{});
    // Joystick 2's fire has no entry: the interface.
    applyJoystickEvent(ports, presses, &map, settings, ev(2, kJoyEventFire, true));
    EXPECT_EQ(pressedKeys(), std::vector<std::string>{"Fire"});
    applyJoystickEvent(ports, presses, &map, settings, ev(2, kJoyEventFire, false));
    // Remapping off: the interface too.
    map.setRemappingOn(false);
    applyJoystickEvent(ports, presses, &map, settings, ev(1, kJoyEventFire, true));
    EXPECT_EQ(pressedKeys(), std::vector<std::string>{"Fire"});
}

// A Loop entry for fire that pulses fire itself: the button's release does not cut its first pulse.
TEST_F(JoystickMachine, LoopEntryOutlastsTheButtonsRelease) {
    NoTimers timers;
    KeyMap map(ports, timers);
    KeyMapEntry fire;
    fire.pcKey = 0x053A;
    fire.zxKey1 = parseSpectrumKey("Fire");
    fire.style = KeyStyle::Loop;
    fire.timer = 100;
    fire.hold = 30;
    map.load(writeKeyMapBytes(std::vector{fire}));
    const JoystickSettings settings;
    applyJoystickEvent(ports, presses, &map, settings, ev(1, kJoyEventFire, true));
    applyJoystickEvent(ports, presses, &map, settings, ev(1, kJoyEventFire, false));
    EXPECT_EQ(pressedKeys(), std::vector<std::string>{"Fire"});
    // The next press switches it off and plays the interface's fire for as long as it is held.
    applyJoystickEvent(ports, presses, &map, settings, ev(1, kJoyEventFire, true));
    EXPECT_EQ(pressedKeys(), std::vector<std::string>{"Fire"});
    applyJoystickEvent(ports, presses, &map, settings, ev(1, kJoyEventFire, false));
    EXPECT_EQ(pressedKeys(), std::vector<std::string>{});
}

// Whatever changes while a stick is held (the map cleared or loaded, remapping switched off, the
// joystick's type), its release lets go of what its press pressed.
TEST_F(JoystickMachine, ReleaseLetsGoOfWhatThePressPressed) {
    NoTimers timers;
    KeyMapEntry fireToSpace;
    fireToSpace.pcKey = 0x053A;
    fireToSpace.zxKey1 = kKeySpace;
    KeyMapEntry fireToQ = fireToSpace;
    fireToQ.zxKey1 = parseSpectrumKey("Q");
    JoystickSettings sinclair;
    sinclair.single = false;
    sinclair.type[0] = JoystickType::SinclairI;
    JoystickSettings fuller = sinclair;
    fuller.type[0] = JoystickType::Fuller;
    struct Case {
        const char* what;
        std::vector<KeyMapEntry> entries;
        bool remappingOn;
        JoystickSettings settings;
        std::function<void(KeyMap&, JoystickSettings&)> change;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"map cleared",   {fireToSpace}, true,  {},       [](KeyMap& m, JoystickSettings&) { m.clear(); }},
        {"map loaded",    {fireToSpace}, true,  {},       [&](KeyMap& m, JoystickSettings&) {
                                                              m.load(writeKeyMapBytes(std::vector{fireToQ})); }},
        {"remapping off", {fireToSpace}, true,  {},       [](KeyMap& m, JoystickSettings&) { m.setRemappingOn(false); }},
        {"remapping on",  {fireToSpace}, false, {},       [](KeyMap& m, JoystickSettings&) { m.setRemappingOn(true); }},
        {"type changed",  {},            true,  sinclair, [](KeyMap&, JoystickSettings& s) { s.type[0] = JoystickType::Kempston; }},
        {"Fuller left",   {},            true,  fuller,   [](KeyMap&, JoystickSettings& s) { s.single = true; }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyMap map(ports, timers);
        map.load(writeKeyMapBytes(c.entries));
        map.setRemappingOn(c.remappingOn);
        JoystickSettings settings = c.settings;
        EXPECT_TRUE(applyJoystickEvent(ports, presses, &map, settings, ev(1, kJoyEventFire, true)));
        c.change(map, settings);
        EXPECT_TRUE(applyJoystickEvent(ports, presses, &map, settings, ev(1, kJoyEventFire, false)));
        EXPECT_EQ(pressedKeys(), std::vector<std::string>{});
        EXPECT_EQ(ports.fullerMask.load(), 0xFF);
    }
}

TEST_F(JoystickMachine, ButtonTwoWithoutEntryDoesNothing) {
    NoTimers timers;
    KeyMap map(ports, timers);
    JoystickSettings settings;
    for (const bool single : {true, false}) {
        settings.single = single;
        EXPECT_FALSE(applyJoystickEvent(ports, presses, &map, settings, ev(1, joyButtonEvent(2), true)));
        EXPECT_EQ(pressedKeys(), std::vector<std::string>{});
        EXPECT_EQ(ports.fullerMask.load(), 0xFF);
    }
}

TEST(JoyUnit, Settings) {
    const auto stored = [](std::map<std::string, int> values) {
        return [values](std::string_view name) -> std::optional<int> {
            const auto it = values.find(std::string(name));
            return it == values.end() ? std::nullopt : std::optional<int>(it->second);
        };
    };
    const JoystickSettings defaults;
    EXPECT_TRUE(defaults.single);
    EXPECT_EQ(defaults.type[0], JoystickType::Kempston);
    EXPECT_EQ(defaults.type[1], JoystickType::SinclairII);
    EXPECT_EQ(readJoystickSettings(stored({{"Joystick1", 3}})), defaults);

    const JoystickSettings read = readJoystickSettings(stored({{"JoystickCount", 2},
                                                               {"Joystick1", 3},
                                                               {"Joystick2", 9},
                                                               {"Joystick1InvertY", 5},
                                                               {"Joystick2InvertY", 0}}));
    EXPECT_FALSE(read.single);
    EXPECT_EQ(read.type[0], JoystickType::Fuller);
    EXPECT_EQ(read.type[1], JoystickType::SinclairII); // 9 is no type
    EXPECT_TRUE(read.invertY[0]);
    EXPECT_FALSE(read.invertY[1]);

    std::map<std::string, int> written;
    for (const auto& [name, value] : joystickSettingsToStore(read))
        written[std::string(name)] = value;
    EXPECT_EQ(written, (std::map<std::string, int>{{"JoystickCount", 2},
                                                   {"Joystick1", 3},
                                                   {"Joystick2", 2},
                                                   {"Joystick1InvertY", 1},
                                                   {"Joystick2InvertY", 0}}));
    EXPECT_EQ(readJoystickSettings(stored(written)), read);
}

TEST(JoyUnit, JoystickChunk) {
    JoystickSettings settings;
    settings.type = {JoystickType::Cursor, JoystickType::CustomOnly};
    settings.invertY = {false, true};
    const auto chunk = joystickChunk(settings, 3);
    EXPECT_EQ(chunk, (std::array<std::uint8_t, 5>{3, 4, 5, 0, 1}));
    JoystickSettings restored;
    restored.single = false;
    EXPECT_TRUE(restoreJoystickChunk(chunk, restored));
    EXPECT_EQ(restored.type, settings.type);
    EXPECT_EQ(restored.invertY, settings.invertY);
    EXPECT_FALSE(restored.single); // not in the chunk

    const std::vector<std::vector<std::uint8_t>> bad = {
        {}, {3, 0, 0, 0}, {3, 0, 0, 0, 0, 0}, {3, 6, 0, 0, 0}, {3, 0, 0xFF, 0, 0}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.size());
        JoystickSettings untouched = restored;
        EXPECT_FALSE(restoreJoystickChunk(b, untouched));
        EXPECT_EQ(untouched, restored);
    }
}

} // namespace
} // namespace quillon
