// JoyUnit: PC joysticks as the Spectrum's joystick interfaces (Kempston, Sinclair I and II, Fuller
// Box, Cursor), the toolkit-free part.
//
// The device side (SDL, in the app) reads up to two joysticks every 20 ms on the UI thread and
// hands each one's axes and buttons to JoystickPoller::poll, which compares them with the last
// reading and returns an event per change. Each event is a PC key code of the key map
// (joystickPcKey): applyJoystickEvent gives the key map the first word and uses the joystick's
// interface only when the map has nothing for it. Everything runs on the UI thread; the emulation
// thread reads the matrix, joystick byte and Fuller mask as single atomic bytes.
#pragma once

#include "core/PeriferiaUnit.h"
#include "input/KeybRemapFrameUnit.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon {

// The stored values 0-5 of "Joystick1" and "Joystick2".
enum class JoystickType : std::uint8_t { Kempston, SinclairI, SinclairII, Fuller, Cursor, CustomOnly };
inline constexpr std::array<std::string_view, 6> kJoystickTypeNames{
    "Kempston",   "Sinclair I (6789 0)", "Sinclair II (1234 5)",
    "Fuller Box", "Cursor (5678 0)",     "Custom only"};

inline constexpr std::string_view kEnableJoystickText = "Enable Joystick";
inline constexpr std::string_view kSingleJoystickText = "Single joystick";
inline constexpr std::string_view kBothJoysticksText = "Both joysticks have its own assignments";
inline constexpr std::string_view kTwoJoysticksGroupText = " Two Joysticks";
inline constexpr std::string_view kInvertYText = "Invert Y Axe";

// The joystick set-up: the current one (changed by the page and by snapshots) and, as a second
// copy, the defaults (read at start, written by "Set As Default"). "Joystick on" is not part of it:
// it starts off at every run.
struct JoystickSettings {
    static constexpr std::string_view kCountName = "JoystickCount"; // 1 single, 2 both
    static constexpr std::string_view kType1Name = "Joystick1";
    static constexpr std::string_view kType2Name = "Joystick2";
    static constexpr std::string_view kInvert1Name = "Joystick1InvertY"; // 0 or 1
    static constexpr std::string_view kInvert2Name = "Joystick2InvertY";

    // Both PC joysticks act as one Kempston joystick.
    bool single = true;
    std::array<JoystickType, 2> type{JoystickType::Kempston, JoystickType::SinclairII};
    std::array<bool, 2> invertY{false, false};

    bool operator==(const JoystickSettings&) const = default;
};

// A stored integer by setting name, nullopt when it is absent.
using SettingLookup = std::function<std::optional<int>(std::string_view name)>;
// Without "JoystickCount" the defaults; with it, every value as stored (a type outside 0-5 keeps
// the default of its joystick).
JoystickSettings readJoystickSettings(const SettingLookup& lookup);
// What "Set As Default" writes: name and value, in this order.
std::vector<std::pair<std::string_view, int>> joystickSettingsToStore(const JoystickSettings& settings);

// The "JOY " snapshot chunk: the number of joystick devices (low byte), the two types and the two
// invert flags.
inline constexpr std::size_t kJoystickChunkSize = 5;
std::array<std::uint8_t, kJoystickChunkSize> joystickChunk(const JoystickSettings& settings, int deviceCount);
// Types and invert flags from a chunk; the device count byte is not taken (the devices are what is
// plugged in now). false, and settings unchanged, when the chunk is not 5 bytes or names a type
// above 5.
bool restoreJoystickChunk(std::span<const std::uint8_t> chunk, JoystickSettings& settings);

// Axis values as SDL gives them; another source gives its own range.
struct AxisRange {
    std::int32_t min = -32768;
    std::int32_t max = 32767;
};
struct JoystickReading {
    std::int32_t x = 0;
    std::int32_t y = 0;        // smaller is up
    std::uint32_t buttons = 0; // bit 0 = button 1 (fire)
};

class JoystickDevice {
  public:
    virtual ~JoystickDevice() = default;
    // nullopt when the device cannot be read: nothing changes until the next poll.
    virtual std::optional<JoystickReading> read() = 0;
    virtual AxisRange xRange() const { return {}; }
    virtual AxisRange yRange() const { return {}; }
};

struct JoystickEvent {
    int joystick = 1; // 1 or 2
    int event = 0;    // kJoyEventUp-kJoyEventRight, or joyButtonEvent(n) for button n (fire = 1)
    bool pressed = false;
    std::uint16_t pcKey() const { return joystickPcKey(joystick, event); }
    bool operator==(const JoystickEvent&) const = default;
};

// Direction bits as last reported.
inline constexpr std::uint8_t kDirUp = 1, kDirDown = 2, kDirLeft = 4, kDirRight = 8;

// The last reported state of the two joysticks and the switch "Joystick on".
class JoystickPoller {
  public:
    // A tenth of the range on each side of the centre is the dead zone.
    static constexpr int kDeadZonePerCent = 10;

    // Off: polls report nothing. Switching off lets go of everything the joysticks hold (release
    // events for it), so no key stays down while nobody reads the sticks.
    std::vector<JoystickEvent> setEnabled(bool on);
    bool enabled() const { return m_enabled; }
    void setInvertY(int joystick, bool invert);
    bool invertY(int joystick) const;

    // One reading of joystick 1 or 2: events for the directions that changed (up, down, left,
    // right), then for the buttons that changed (button 1 first).
    std::vector<JoystickEvent> poll(int joystick, const JoystickReading& reading, AxisRange x = {},
                                    AxisRange y = {});
    // SDL's form: axes 0 (x) and 1 (y), buttons as 0/1 (beyond 32 ignored).
    std::vector<JoystickEvent> poll(int joystick, std::span<const std::int16_t> axes,
                                    std::span<const std::uint8_t> buttons);
    std::vector<JoystickEvent> poll(int joystick, JoystickDevice& device);
    // The device went away: release events for all it held.
    std::vector<JoystickEvent> releaseAll(int joystick);

    std::uint8_t directions(int joystick) const { return state(joystick).directions; }
    std::uint32_t buttons(int joystick) const { return state(joystick).buttons; }

  private:
    struct State {
        std::uint8_t directions = 0;
        std::uint32_t buttons = 0;
        bool invertY = false;
    };
    State& state(int joystick);
    const State& state(int joystick) const;

    std::array<State, 2> m_state;
    bool m_enabled = false;
};

// One event into the machine. A press goes to the key map first (when there is one, it has entries
// and remapping is on); when the map gives no key, a direction or fire goes to the joystick's
// interface (Kempston for every joystick in single mode; Custom only has none). Buttons 2-32 act
// only through the key map. What a press pressed is remembered in `presses` by its control, and its
// release lets go of exactly that, so a map loaded or a set-up changed while a stick is held leaves
// nothing down. The Press Single Key dialog takes pressed events before this, while it is open. true
// when the matrix, the joystick byte or the Fuller mask changed (redraw the on-screen keyboard).
bool applyJoystickEvent(Peripherals& ports, KeyPresses& presses, KeyMap* keyMap,
                        const JoystickSettings& settings, const JoystickEvent& event);

} // namespace quillon
