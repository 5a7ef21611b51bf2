// KeybRemapFrameUnit: Spectrum and PC key codes and their names.
#include "input/KeybRemapFrameUnit.h"

#include <array>
#include <cctype>

namespace quillon {

namespace {

struct KeyName {
    std::string_view name;
    std::uint16_t code;
};

// In display order: a code shows the first name that has it.
constexpr std::array<KeyName, 49> kSpectrumKeys = {{
    {"0", 0x04FE},          {"1", 0x03FE},
    {"2", 0x03FD},          {"3", 0x03FB},
    {"4", 0x03F7},          {"5", 0x03EF},
    {"6", 0x04EF},          {"7", 0x04F7},
    {"8", 0x04FB},          {"9", 0x04FD},
    {"A", 0x01FE},          {"B", 0x07EF},
    {"C", 0x00F7},          {"D", 0x01FB},
    {"E", 0x02FB},          {"F", 0x01F7},
    {"G", 0x01EF},          {"H", 0x06EF},
    {"I", 0x05FB},          {"J", 0x06F7},
    {"K", 0x06FB},          {"L", 0x06FD},
    {"M", 0x07FB},          {"N", 0x07F7},
    {"O", 0x05FD},          {"P", 0x05FE},
    {"Q", 0x02FE},          {"R", 0x02F7},
    {"S", 0x01FD},          {"T", 0x02EF},
    {"U", 0x05F7},          {"V", 0x00EF},
    {"W", 0x02FD},          {"X", 0x00FB},
    {"Y", 0x05EF},          {"Z", 0x00FD},
    {"Space", 0x07FE},      {"Symbol Shift", 0x07FD},
    {"Caps Shift", 0x00FE}, {"Enter", 0x06FE},
    {"Caps", 0x00FE},       {"Sym", 0x07FD},
    {"Symbol", 0x07FD},     {" ", 0x07FE},
    {"Fire", 0x08EF},       {"Left", 0x08FD},
    {"Right", 0x08FE},      {"Up", 0x08F7},
    {"Down", 0x08FB},
}};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::uint16_t parseSpectrumKey(std::string_view name) {
    for (const KeyName& k : kSpectrumKeys)
        if (sameIgnoringCase(k.name, name))
            return k.code;
    return kNoSpectrumKey;
}

std::string_view spectrumKeyName(std::uint16_t code) {
    for (const KeyName& k : kSpectrumKeys)
        if (k.code == code)
            return k.name;
    return {};
}

void pressSpectrumKey(Peripherals& ports, std::uint16_t code) {
    const int row = code >> 8;
    if (code == kNoSpectrumKey || row > 8)
        return;
    ports.keys[row].fetch_and(std::uint8_t(code), std::memory_order_relaxed);
}

void releaseSpectrumKey(Peripherals& ports, std::uint16_t code) {
    const int row = code >> 8;
    if (code == kNoSpectrumKey || row > 8)
        return;
    ports.keys[row].fetch_or(std::uint8_t(~code), std::memory_order_relaxed);
}

} // namespace quillon
