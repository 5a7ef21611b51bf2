// KeybRemapFrameUnit: Spectrum and PC key codes and their names.
//
// A Spectrum key code is 16 bits: the matrix row 0-7 (8 = the joystick byte) in the high byte and
// a mask with the key's bit cleared in the low byte; 0xFFFF is no key.
#pragma once

#include "core/PeriferiaUnit.h"

#include <cstdint>
#include <string_view>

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

} // namespace quillon
