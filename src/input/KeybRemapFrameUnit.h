// KeybRemapFrameUnit: Spectrum and PC key codes and their names.
//
// A Spectrum key code is 16 bits: the matrix row 0-7 (8 = the joystick byte) in the high byte and
// a mask with the key's bit cleared in the low byte; 0xFFFF is no key.
#pragma once

#include "core/PeriferiaUnit.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillon {

inline constexpr std::uint16_t kNoSpectrumKey = 0xFFFF;
inline constexpr std::uint16_t kKeyCapsShift = 0x00FE;
inline constexpr std::uint16_t kKeySymbolShift = 0x07FD;
inline constexpr std::uint16_t kKeyEnter = 0x06FE;
inline constexpr std::uint16_t kKeySpace = 0x07FE;

// The key's code for a name ("A", "0", "Enter", "Caps Shift", "Sym", "Fire", ...; case does not
// matter), or kNoSpectrumKey.
std::uint16_t parseSpectrumKey(std::string_view name);
// The first name of a code, "" when it has none.
std::string_view spectrumKeyName(std::uint16_t code);

// Pressing clears the key's bit in its row, releasing sets it.
void pressSpectrumKey(Peripherals& ports, std::uint16_t code);
void releaseSpectrumKey(Peripherals& ports, std::uint16_t code);

// PC keys are Windows virtual-key codes (the .ekm key maps store them); the window toolkit
// translates its key events into these in one place.
namespace vk {
inline constexpr std::uint16_t Back = 0x08, Tab = 0x09, Clear = 0x0C, Return = 0x0D, Shift = 0x10,
                               Control = 0x11, Menu = 0x12, Pause = 0x13, Capital = 0x14, Escape = 0x1B,
                               Space = 0x20, Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24, Left = 0x25,
                               Up = 0x26, Right = 0x27, Down = 0x28, Snapshot = 0x2C, Insert = 0x2D,
                               Delete = 0x2E, Key0 = 0x30, KeyA = 0x41, LWin = 0x5B, RWin = 0x5C, Apps = 0x5D,
                               Sleep = 0x5F, Numpad0 = 0x60, Multiply = 0x6A, Add = 0x6B, Separator = 0x6C,
                               Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F, F1 = 0x70, F24 = 0x87,
                               NumLock = 0x90, Scroll = 0x91, LShift = 0xA0, RShift = 0xA1, LControl = 0xA2,
                               RControl = 0xA3, LMenu = 0xA4, RMenu = 0xA5, Oem1 = 0xBA, OemPlus = 0xBB,
                               OemComma = 0xBC, OemMinus = 0xBD, OemPeriod = 0xBE, Oem2 = 0xBF, Oem3 = 0xC0,
                               Oem4 = 0xDB, Oem5 = 0xDC, Oem6 = 0xDD, Oem7 = 0xDE, Oem102 = 0xE2;
constexpr std::uint16_t fn(int n) {
    return std::uint16_t(F1 + n - 1);
}
} // namespace vk

// The fixed tables used whenever the key map gives nothing, indexed by the low byte of the
// virtual key: the first Spectrum key without and with Shift held, and the second key.
std::uint16_t defaultFirstKey(std::uint16_t virtualKey, bool shiftDown);
std::uint16_t defaultSecondKey(std::uint16_t virtualKey);

// The four keyboard messages. A system key-down (Alt held, or F10) is a key-down for the key map
// search but releases its Spectrum keys.
enum class KeyMessage : std::uint8_t { KeyDown, SysKeyDown, KeyUp, SysKeyUp };

// A key message into matrix changes: the key map's codes when it gave any (remapFirst,
// remapSecond; kNoSpectrumKey when not), else the default tables. true when a code was applied,
// so that the message counts as handled.
bool translateKeyMessage(Peripherals& ports, KeyMessage message, std::uint16_t virtualKey, bool shiftDown,
                         std::uint16_t remapFirst = kNoSpectrumKey,
                         std::uint16_t remapSecond = kNoSpectrumKey);

// The Spectrum keys each PC key pressed, kept until that key goes up. Its release lets go of
// exactly those, whatever the modifiers are by then (Shift is often released before the quote it
// shifted), and a Spectrum key held through two PC keys stays down until both are up.
class KeyPresses {
  public:
    // A key message of the physical key `physicalKey` (any number stable from its press to its
    // release: the keyboard's scan code). A press translates as translateKeyMessage does and is
    // remembered; a release, or a system key-down, lets go of what that key pressed. true when a
    // code was applied.
    bool message(Peripherals& ports, std::uint32_t physicalKey, KeyMessage message, std::uint16_t virtualKey,
                 bool shiftDown, std::uint16_t remapFirst = kNoSpectrumKey,
                 std::uint16_t remapSecond = kNoSpectrumKey);
    // Every remembered key up (focus lost).
    void releaseAll(Peripherals& ports);
    bool empty() const { return m_held.empty(); }

  private:
    struct Held {
        std::uint32_t physicalKey = 0;
        std::array<std::uint16_t, 2> codes{kNoSpectrumKey, kNoSpectrumKey};
    };
    // Removes the key's entry and releases its codes that no other held key holds.
    bool letGo(Peripherals& ports, std::uint32_t physicalKey);
    std::vector<Held> m_held;
};

} // namespace quillon
