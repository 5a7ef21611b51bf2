// JoyUnit: PC joysticks as the Spectrum's joystick interfaces, the toolkit-free part.
#include "input/JoyUnit.h"

#include <algorithm>
#include <cassert>

namespace quillon {

namespace {

// A key of the matrix: row (byte) and bit.
constexpr std::uint16_t matrixKey(int row, int bit) {
    // Row goes in the high byte and the low byte is an active-low mask with only the key's bit
    // cleared: matrixKey(4, 1) is 0x0400 | (0xFF & ~0x02) = 0x04FD. Row 8 stands for the Kempston
    // joystick byte, not a matrix row.
    return std::uint16_t(row << 8 | (0xFF & ~(1 << bit)));
}

// applyJoystickEvent picks a column as event minus kJoyEventUp, so the columns of both tables
// follow that order of event codes.
constexpr int kInterfaceColumns = 5; // up, down, left, right, fire

// clang-format off
// Interfaces that press keys: the Kempston bits of the joystick byte (row 8), or keys of the matrix.
constexpr std::array<std::array<std::uint16_t, kInterfaceColumns>, 6> kInterfaceKeys{{
    //  up                down              left              right             fire
    {{matrixKey(8, 3), matrixKey(8, 2), matrixKey(8, 1), matrixKey(8, 0), matrixKey(8, 4)}}, // Kempston
    {{matrixKey(4, 1), matrixKey(4, 2), matrixKey(4, 4), matrixKey(4, 3), matrixKey(4, 0)}}, // Sinclair I: 9 8 6 7 0
    {{matrixKey(3, 3), matrixKey(3, 2), matrixKey(3, 0), matrixKey(3, 1), matrixKey(3, 4)}}, // Sinclair II: 4 3 1 2 5
    {{kNoSpectrumKey,  kNoSpectrumKey,  kNoSpectrumKey,  kNoSpectrumKey,  kNoSpectrumKey}},  // Fuller: the mask below
    {{matrixKey(4, 3), matrixKey(4, 4), matrixKey(3, 4), matrixKey(4, 2), matrixKey(4, 0)}}, // Cursor: 7 6 5 8 0
    {{kNoSpectrumKey,  kNoSpectrumKey,  kNoSpectrumKey,  kNoSpectrumKey,  kNoSpectrumKey}},  // Custom only
}};
// The Fuller Box port is active low; its mask is ANDed into the port value.
constexpr std::array<std::uint8_t, kInterfaceColumns> kFullerBits{0x01, 0x02, 0x04, 0x08, 0x80};
// clang-format on

constexpr std::array<std::uint8_t, 4> kDirectionBits{kDirUp, kDirDown, kDirLeft, kDirRight};

// Only 0-5, one per name in kJoystickTypeNames, are accepted; 6 or -1 give nullopt.
std::optional<JoystickType> typeFrom(int value) {
    if (value < 0 || value >= int(kJoystickTypeNames.size()))
        return std::nullopt;
    return JoystickType(value);
}

} // namespace

JoystickSettings readJoystickSettings(const SettingLookup& lookup) {
    JoystickSettings s;
    const auto count = lookup(JoystickSettings::kCountName);
    // Without the count every value is the default, even types and flags that are stored.
    if (!count)
        return s;
    // A count of 1 or less, including 0 or a negative value, means single; 2 or more means both.
    s.single = *count < 2;
    const std::array<std::string_view, 2> typeNames{JoystickSettings::kType1Name,
                                                    JoystickSettings::kType2Name};
    const std::array<std::string_view, 2> invertNames{JoystickSettings::kInvert1Name,
                                                      JoystickSettings::kInvert2Name};
    for (std::size_t j = 0; j < 2; ++j) {
        // An absent type falls back to the current default, which typeFrom always accepts; a
        // stored 9 gives nullopt, so joystick 2 stays SinclairII.
        if (const auto type = typeFrom(lookup(typeNames[j]).value_or(int(s.type[j]))))
            s.type[j] = *type;
        // An absent flag is false; any non-zero value is true.
        s.invertY[j] = lookup(invertNames[j]).value_or(0) != 0;
    }
    return s;
}

// The names and values are the ones readJoystickSettings reads back, so storing and reading return
// the same settings.
std::vector<std::pair<std::string_view, int>> joystickSettingsToStore(const JoystickSettings& settings) {
    return {{JoystickSettings::kCountName, settings.single ? 1 : 2},
            {JoystickSettings::kType1Name, int(settings.type[0])},
            {JoystickSettings::kType2Name, int(settings.type[1])},
            {JoystickSettings::kInvert1Name, settings.invertY[0] ? 1 : 0},
            {JoystickSettings::kInvert2Name, settings.invertY[1] ? 1 : 0}};
}

std::array<std::uint8_t, kJoystickChunkSize> joystickChunk(const JoystickSettings& settings,
                                                           int deviceCount) {
    // The count is clamped into one byte: 300 devices store 255, -1 stores 0.
    return {std::uint8_t(std::clamp(deviceCount, 0, 255)), std::uint8_t(settings.type[0]),
            std::uint8_t(settings.type[1]), std::uint8_t(settings.invertY[0] ? 1 : 0),
            std::uint8_t(settings.invertY[1] ? 1 : 0)};
}

bool restoreJoystickChunk(std::span<const std::uint8_t> chunk, JoystickSettings& settings) {
    if (chunk.size() != kJoystickChunkSize)
        return false;
    const auto type1 = typeFrom(chunk[1]);
    const auto type2 = typeFrom(chunk[2]);
    // Both types are checked before anything is written, so a bad chunk leaves settings as they
    // were.
    if (!type1 || !type2)
        return false;
    // The first byte, the device count, is ignored, and `single` is left as it is.
    settings.type = {*type1, *type2};
    settings.invertY = {chunk[3] != 0, chunk[4] != 0};
    return true;
}

JoystickPoller::State& JoystickPoller::state(int joystick) {
    assert(joystick == 1 || joystick == 2);
    // Joysticks are numbered 1 and 2; the array is indexed from 0.
    return m_state[std::size_t(joystick - 1)];
}

const JoystickPoller::State& JoystickPoller::state(int joystick) const {
    assert(joystick == 1 || joystick == 2);
    return m_state[std::size_t(joystick - 1)];
}

void JoystickPoller::setInvertY(int joystick, bool invert) {
    state(joystick).invertY = invert;
}

bool JoystickPoller::invertY(int joystick) const {
    return state(joystick).invertY;
}

std::vector<JoystickEvent> JoystickPoller::setEnabled(bool on) {
    std::vector<JoystickEvent> events;
    // Release events come only on a change from on to off; turning on, or off again, gives none.
    // Joystick 1's releases come first.
    if (m_enabled && !on)
        for (const int joystick : {1, 2}) {
            const auto released = releaseAll(joystick);
            events.insert(events.end(), released.begin(), released.end());
        }
    // releaseAll has already cleared the states, so after switching on again the next poll reports
    // anything still held as newly pressed.
    m_enabled = on;
    return events;
}

std::vector<JoystickEvent> JoystickPoller::poll(int joystick, const JoystickReading& reading, AxisRange x,
                                                AxisRange y) {
    std::vector<JoystickEvent> events;
    // While off, the last state is kept unchanged as well.
    if (!m_enabled)
        return events;
    State& s = state(joystick);
    // 64 bits: the range of a device may span the whole 32-bit scale.
    const std::int64_t cx = (std::int64_t{x.min} + x.max) / 2;
    // With the default range -32768..32767, cx = -1 / 2 = 0 (truncated) and dx = 65535 * 10 / 100
    // = 6553, so x below -6553 is left and above 6553 is right.
    const std::int64_t dx = (std::int64_t{x.max} - x.min) * kDeadZonePerCent / 100;
    const std::int64_t cy = (std::int64_t{y.min} + y.max) / 2;
    const std::int64_t dy = (std::int64_t{y.max} - y.min) * kDeadZonePerCent / 100;
    // low and high exclude each other, so up and down are never both set.
    const bool low = reading.y < cy - dy;
    const bool high = reading.y > cy + dy;
    std::uint8_t directions = 0;
    // Inverting only swaps which side of the centre counts as up.
    if (s.invertY ? high : low)
        directions |= kDirUp;
    if (s.invertY ? low : high)
        directions |= kDirDown;
    if (reading.x < cx - dx)
        directions |= kDirLeft;
    if (reading.x > cx + dx)
        directions |= kDirRight;
    for (std::size_t i = 0; i < kDirectionBits.size(); ++i) {
        const std::uint8_t bit = kDirectionBits[i];
        // XOR with the last reported state keeps only the bits that changed; kJoyEventUp + i
        // follows the order of kDirectionBits.
        if ((directions ^ s.directions) & bit)
            events.push_back({joystick, kJoyEventUp + int(i), (directions & bit) != 0});
    }
    // Stored after the comparison, so the next poll compares with this reading.
    s.directions = directions;
    for (int i = 0; i < kJoyButtons; ++i) {
        const std::uint32_t bit = std::uint32_t{1} << i;
        // Bit i is button i + 1: bit 0 gives joyButtonEvent(1), fire.
        if ((reading.buttons ^ s.buttons) & bit)
            events.push_back({joystick, joyButtonEvent(i + 1), (reading.buttons & bit) != 0});
    }
    s.buttons = reading.buttons;
    return events;
}

std::vector<JoystickEvent> JoystickPoller::poll(int joystick, std::span<const std::int16_t> axes,
                                                std::span<const std::uint8_t> buttons) {
    JoystickReading reading;
    // A missing axis stays 0, the centre of the default range that this overload passes on.
    if (axes.size() > 0)
        reading.x = axes[0];
    if (axes.size() > 1)
        reading.y = axes[1];
    // Buttons past kJoyButtons are dropped; any non-zero byte counts as pressed.
    for (std::size_t i = 0; i < std::min<std::size_t>(buttons.size(), kJoyButtons); ++i)
        if (buttons[i])
            reading.buttons |= std::uint32_t{1} << i;
    return poll(joystick, reading);
}

std::vector<JoystickEvent> JoystickPoller::poll(int joystick, JoystickDevice& device) {
    // Checked before read so that a disabled poller does not read the device at all.
    if (!m_enabled)
        return {};
    const auto reading = device.read();
    // A failed read gives no events and keeps the last state.
    if (!reading)
        return {};
    return poll(joystick, *reading, device.xRange(), device.yRange());
}

std::vector<JoystickEvent> JoystickPoller::releaseAll(int joystick) {
    State& s = state(joystick);
    std::vector<JoystickEvent> events;
    // Same order as poll: directions first, then buttons. It does not look at m_enabled, so
    // setEnabled can call it while switching off.
    for (std::size_t i = 0; i < kDirectionBits.size(); ++i)
        if (s.directions & kDirectionBits[i])
            events.push_back({joystick, kJoyEventUp + int(i), false});
    for (int i = 0; i < kJoyButtons; ++i)
        if (s.buttons & (std::uint32_t{1} << i))
            events.push_back({joystick, joyButtonEvent(i + 1), false});
    // Cleared so that a later poll reports anything held as a fresh press.
    s.directions = 0;
    s.buttons = 0;
    return events;
}

bool applyJoystickEvent(Peripherals& ports, KeyPresses& presses, KeyMap* keyMap,
                        const JoystickSettings& settings, const JoystickEvent& event) {
    assert(event.joystick == 1 || event.joystick == 2);
    // The control is the key under which presses remembers what this press pressed.
    const std::uint32_t control = joystickControl(event.pcKey());
    // A release lets go of what the press pressed, whatever the map and the set-up say by now.
    if (!event.pressed)
        return presses.release(ports, control);
    Remap remap;
    // The map is searched only when it exists, has entries and remapping is on; otherwise remap
    // stays empty and the interface decides.
    if (keyMap && !keyMap->empty() && keyMap->remappingOn())
        remap = keyMap->search(event.pcKey(), false);
    KeyPresses::Pressed pressed;
    if (remap.given()) {
        pressed.codes = {remap.first, remap.second};
        // Up to two mapped codes are pressed, with the latched flag from the map entry.
        return presses.press(ports, control, pressed, remap.latched) || remap.released;
    }
    // With nothing from the map, buttons past fire press nothing.
    if (event.event > kJoyEventFire)
        return remap.released;
    const JoystickType type =
        settings.single ? JoystickType::Kempston : settings.type[std::size_t(event.joystick - 1)];
    const std::size_t column = std::size_t(event.event - kJoyEventUp);
    if (type == JoystickType::Fuller)
        pressed.fuller = kFullerBits[column];
    else
        pressed.codes[0] = kInterfaceKeys[std::size_t(type)][column];
    return presses.press(ports, control, pressed) || remap.released;
}

} // namespace quillon
