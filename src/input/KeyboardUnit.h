// KeyboardUnit: the on-screen keyboard without its window: the 48 keys of the picture with their
// rectangles, which of them the matrix holds down, which changed since the picture was last drawn,
// what a mouse button does to the matrix, and where the window goes below the main window.
//
// The picture is 546 x 163 pixels: the Spectrum keyboard (40 keys, Enter drawn over two rectangles,
// plus a Delete key that is 0 with Caps Shift) and a Kempston joystick beside it (four directions,
// fire drawn over two rectangles). In the small size every rectangle and the window are divided
// by 2.
//
// Threads: everything here runs on the UI thread. The emulation thread reads the matrix bytes this
// flips; each change is one atomic read-modify-write of one byte.
#pragma once

#include "core/PeriferiaUnit.h"
#include "input/KeybRemapFrameUnit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon {

// The settings the main window keeps for the window: 0 or 1.
inline constexpr std::string_view kKeyboardOnTopSetting = "KeyboardOnTop";
inline constexpr std::string_view kKeyboardTransparentSetting = "KeyboardTransparent";
inline constexpr std::string_view kSmallKeyboardSetting = "SmallKeyboard";

// The window's menu.
inline constexpr std::string_view kKeyboardOnTopText = "&On Top";
inline constexpr std::string_view kKeyboardTransparentText = "&Transparent";
inline constexpr std::string_view kKeyboardSizeText = "Size";
inline constexpr std::string_view kKeyboardNormalText = "Normal";
inline constexpr std::string_view kKeyboardSmallText = "Small";
inline constexpr std::string_view kKeyboardHideText = "&Hide";
// Opacity of the transparent window, of 255.
inline constexpr int kKeyboardTransparentAlpha = 160;

inline constexpr int kKeyboardPictureWidth = 546;
inline constexpr int kKeyboardPictureHeight = 163;
inline constexpr std::size_t kKeyboardEntryCount = 48;

// A rectangle in picture (or window) pixels; right and bottom edges are outside.
struct KeyboardRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    constexpr bool contains(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    constexpr bool intersects(const KeyboardRect& o) const {
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
    // In the window of a size divisor: each value divided.
    constexpr KeyboardRect divided(int divisor) const {
        return {x / divisor, y / divisor, width / divisor, height / divisor};
    }
    bool operator==(const KeyboardRect&) const = default;
};

// One key of the picture: up to two Spectrum keys (KeybRemapFrameUnit codes) and where it is drawn.
struct KeyboardEntry {
    std::uint16_t first = kNoSpectrumKey;
    std::uint16_t second = kNoSpectrumKey;
    KeyboardRect rect;
};

// In this order: 1-0 (0-9), Delete (10), Q-P (11-20), A-L (21-29), Enter (30, 31), Caps Shift and
// Z-M (32-39), Symbol Shift (40), Space (41), joystick left, right, up, down (42-45), fire (46, 47).
const std::array<KeyboardEntry, kKeyboardEntryCount>& keyboardEntries();

// The 8 matrix rows and the joystick byte, as a picture was drawn from them.
using MatrixBytes = std::array<std::uint8_t, 9>;
MatrixBytes readMatrix(const Peripherals& ports);

// The entry is down when its first key is, and its second one too when it has one.
bool entryPressed(const KeyboardEntry& entry, const MatrixBytes& state);
// The entries whose first or second key differs between the states, in table order.
std::vector<int> changedEntries(const MatrixBytes& before, const MatrixBytes& after);
// The first entry whose rectangle, divided by the size divisor, holds the window point; -1 for none.
int entryAt(int x, int y, int divisor);

// The window's frame directly below the main window's frame and left-aligned with it, moved left
// and up as far as needed to stay inside the work area, but never beyond its left or top edge.
KeyboardRect placeBelowMainWindow(const KeyboardRect& mainFrame, int width, int height,
                                  const KeyboardRect& workArea);

enum class KeyboardButton : std::uint8_t { Left, Right, Middle };

// What the mouse does to the keys, and which keys the picture must redraw.
//
// A button going down on an entry flips it: an entry that is up goes down, one that is down goes
// up. Going up, any button but the right one lets go of what its own press put down. So a left
// click holds a key for as long as the button is, and a right click leaves it down until the next
// click on it. In picking mode presses change nothing, and a release over an entry picks its first
// key.
class OnScreenKeyboard {
  public:
    explicit OnScreenKeyboard(Peripherals& ports) : m_ports(ports) {}

    int divisor() const { return m_divisor; }
    // 1 (normal) or 2 (small); the whole picture is redrawn after a change.
    void setDivisor(int divisor);

    bool picking() const { return m_picking; }
    // Starting a pick forgets the last picked key.
    void setPicking(bool on);
    // The first key of the entry a pick released over; kNoSpectrumKey until then.
    std::uint16_t picked() const { return m_picked; }

    enum class Press : std::uint8_t { OffKeys, Ignored, Changed };
    // OffKeys: the point is on the rest of the window (drag, menu). Ignored: on a key, in picking
    // mode.
    Press buttonDown(KeyboardButton button, int x, int y);
    enum class Release : std::uint8_t { Nothing, Released, Picked };
    Release buttonUp(KeyboardButton button, int x, int y);
    // Lets go of everything held by buttons still down (the window went away under them).
    bool releaseHeld();

    // The entries to redraw since the last call (every one after setDivisor or forgetDrawn, none
    // when the matrix is as it was); the current matrix becomes the drawn state.
    std::vector<int> takeChanges();
    bool changedSinceDrawn() const;
    // The entry as last drawn: down in the state takeChanges last took.
    bool drawnPressed(int entry) const;
    void forgetDrawn() { m_drawn.reset(); }

  private:
    struct Held {
        KeyboardButton button;
        std::uint16_t code;
    };

    Peripherals& m_ports;
    int m_divisor = 1;
    bool m_picking = false;
    std::uint16_t m_picked = kNoSpectrumKey;
    std::optional<MatrixBytes> m_drawn;
    // The keys each button's press put down, let go of by that button's release.
    std::vector<Held> m_held;
};

} // namespace quillon
