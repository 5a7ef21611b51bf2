// KeybRemapFrameUnitQt: the toolkit's key events as the virtual-key codes of the key maps.
//
// Qt names keys by the character they type (Shift+1 is Qt::Key_Exclam), the key maps by the key
// itself (Shift+1 is still 0x31). Letters follow the keyboard layout, as virtual keys do; digits and
// punctuation come from the key's position (the X key code) when the platform gives it, else from
// the unshifted character of a US layout. The numeric pad keeps its own codes (0x60-0x6F) while Num
// Lock is on and gives the cursor block's codes while it is off.
#pragma once

#include "input/KeybRemapFrameUnit.h"

#include <QtCore/Qt>

#include <cstdint>

class QKeyEvent;

namespace quillon {

struct PcKey {
    // The code a key message carries: generic for modifiers (0x10 Shift, 0x11 Ctrl, 0x12 Alt).
    std::uint16_t code = 0;
    // The side of a modifier (0xA0-0xA5, 0x5B/0x5C); 0 when the key has no side or it is unknown.
    std::uint16_t sided = 0;
    bool operator==(const PcKey&) const = default;
};

// qtKey and modifiers as QKeyEvent gives them; nativeScanCode is the X key code (0 when unknown),
// nativeVirtualKey the X keysym (0 when unknown).
PcKey pcKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers, std::uint32_t nativeScanCode,
                  std::uint32_t nativeVirtualKey);
PcKey pcKeyOf(const QKeyEvent& event);

// A press while Alt is held (and the Alt key itself, and F10) is a system key message.
KeyMessage keyMessageFrom(bool press, int qtKey, Qt::KeyboardModifiers modifiers);
KeyMessage keyMessageOf(const QKeyEvent& event);

} // namespace quillon
