// KeybRemapFrameUnit: Spectrum and PC key codes and their names.
#include "input/KeybRemapFrameUnit.h"

#include <algorithm>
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

namespace {

struct DefaultTables {
    std::array<std::uint16_t, 256> first{};
    std::array<std::uint16_t, 256> firstShifted{};
    std::array<std::uint16_t, 256> second{};
};

constexpr std::uint16_t keyOf(char name) {
    for (const KeyName& k : kSpectrumKeys)
        if (k.name.size() == 1 && k.name[0] == name)
            return k.code;
    return kNoSpectrumKey;
}

constexpr std::uint16_t kJoystickFire = 0x08EF, kJoystickLeft = 0x08FD, kJoystickRight = 0x08FE,
                        kJoystickUp = 0x08F7, kJoystickDown = 0x08FB;

constexpr DefaultTables buildDefaultTables() {
    DefaultTables t;
    t.first.fill(kNoSpectrumKey);
    t.firstShifted.fill(kNoSpectrumKey);
    t.second.fill(kNoSpectrumKey);
    auto set = [&t](int vk, std::uint16_t first, std::uint16_t shifted, std::uint16_t second) {
        t.first[vk] = first;
        t.firstShifted[vk] = shifted;
        t.second[vk] = second;
    };
    // Letters and digits are their own keys; the second key repeats the first.
    for (char c = 'A'; c <= 'Z'; ++c)
        set(c, keyOf(c), keyOf(c), keyOf(c));
    for (char c = '0'; c <= '9'; ++c)
        set(c, keyOf(c), keyOf(c), keyOf(c));
    constexpr std::uint16_t N = kNoSpectrumKey, Caps = kKeyCapsShift, Sym = kKeySymbolShift;
    // clang-format off
    //  PC key         first         with Shift     second
    set(vk::Back,      keyOf('0'),   keyOf('0'),    Caps);
    set(vk::Return,    kKeyEnter,    kKeyEnter,     kKeyEnter);
    set(vk::Shift,     Sym,          Sym,           Sym);
    set(vk::Control,   Caps,         Caps,          Caps);
    set(vk::Space,     kKeySpace,    kKeySpace,     kKeySpace);
    set(vk::Left,      keyOf('5'),   keyOf('5'),    Caps);
    set(vk::Up,        keyOf('7'),   keyOf('7'),    Caps);
    set(vk::Right,     keyOf('8'),   keyOf('8'),    Caps);
    set(vk::Down,      keyOf('6'),   keyOf('6'),    Caps);
    set(0x60,          N,            N,             kJoystickFire);
    set(0x61,          kJoystickDown, kJoystickDown, kJoystickLeft);
    set(0x62,          N,            N,             kJoystickDown);
    set(0x63,          kJoystickDown, kJoystickDown, kJoystickRight);
    set(0x64,          N,            N,             kJoystickLeft);
    set(0x65,          N,            N,             kJoystickFire);
    set(0x66,          N,            N,             kJoystickRight);
    set(0x67,          kJoystickUp,  kJoystickUp,   kJoystickLeft);
    set(0x68,          N,            N,             kJoystickUp);
    set(0x69,          kJoystickUp,  kJoystickUp,   kJoystickRight);
    set(vk::Separator, keyOf('M'),   keyOf('M'),    Sym);
    set(vk::Decimal,   keyOf('N'),   keyOf('N'),    Sym);
    set(vk::Oem1,      keyOf('Z'),   keyOf('O'),    Sym);   // ; :
    set(vk::OemPlus,   keyOf('L'),   keyOf('K'),    Sym);   // = +
    set(vk::OemComma,  keyOf('N'),   keyOf('R'),    Sym);   // , <
    set(vk::OemMinus,  keyOf('J'),   keyOf('J'),    Sym);   // - _
    set(vk::OemPeriod, keyOf('M'),   keyOf('T'),    Sym);   // . >
    set(vk::Oem2,      keyOf('V'),   keyOf('C'),    Sym);   // / ?
    set(vk::Oem3,      keyOf('7'),   keyOf('A'),    Sym);   // ` ~
    set(vk::Oem4,      keyOf('Y'),   keyOf('F'),    Sym);   // [ {
    set(vk::Oem5,      keyOf('D'),   keyOf('S'),    Sym);   // \ |
    set(vk::Oem6,      keyOf('U'),   keyOf('G'),    Sym);   // ] }
    set(vk::Oem7,      keyOf('7'),   keyOf('P'),    Sym);   // ' "
    // clang-format on
    return t;
}

constexpr DefaultTables kDefaultTables = buildDefaultTables();

} // namespace

std::uint16_t defaultFirstKey(std::uint16_t virtualKey, bool shiftDown) {
    const int index = virtualKey & 0xFF;
    return shiftDown ? kDefaultTables.firstShifted[index] : kDefaultTables.first[index];
}

std::uint16_t defaultSecondKey(std::uint16_t virtualKey) {
    return kDefaultTables.second[virtualKey & 0xFF];
}

bool translateKeyMessage(Peripherals& ports, KeyMessage message, std::uint16_t virtualKey, bool shiftDown,
                         std::uint16_t remapFirst, std::uint16_t remapSecond) {
    const bool remapped = remapFirst != kNoSpectrumKey || remapSecond != kNoSpectrumKey;
    const std::uint16_t first =
        remapFirst != kNoSpectrumKey ? remapFirst : defaultFirstKey(virtualKey, shiftDown);
    const std::uint16_t second = remapped ? remapSecond : defaultSecondKey(virtualKey);
    const bool press = message == KeyMessage::KeyDown;
    bool applied = false;
    for (const std::uint16_t code : {first, second}) {
        if (code == kNoSpectrumKey)
            continue;
        if (press)
            pressSpectrumKey(ports, code);
        else
            releaseSpectrumKey(ports, code);
        applied = true;
    }
    return applied;
}

bool KeyPresses::message(Peripherals& ports, std::uint32_t physicalKey, KeyMessage message,
                         std::uint16_t virtualKey, bool shiftDown, std::uint16_t remapFirst,
                         std::uint16_t remapSecond) {
    if (message != KeyMessage::KeyDown) {
        if (letGo(ports, physicalKey))
            return true;
        // Not pressed through here (it went down before the window had the focus): release what
        // it would have pressed.
        return translateKeyMessage(ports, message, virtualKey, shiftDown, remapFirst, remapSecond);
    }
    letGo(ports, physicalKey);
    const bool remapped = remapFirst != kNoSpectrumKey || remapSecond != kNoSpectrumKey;
    Held held;
    held.physicalKey = physicalKey;
    held.codes = {remapFirst != kNoSpectrumKey ? remapFirst : defaultFirstKey(virtualKey, shiftDown),
                  remapped ? remapSecond : defaultSecondKey(virtualKey)};
    bool applied = false;
    for (const std::uint16_t code : held.codes)
        if (code != kNoSpectrumKey) {
            pressSpectrumKey(ports, code);
            applied = true;
        }
    if (applied)
        m_held.push_back(held);
    return applied;
}

bool KeyPresses::letGo(Peripherals& ports, std::uint32_t physicalKey) {
    const auto it = std::find_if(m_held.begin(), m_held.end(),
                                 [&](const Held& h) { return h.physicalKey == physicalKey; });
    if (it == m_held.end())
        return false;
    const Held gone = *it;
    m_held.erase(it);
    for (const std::uint16_t code : gone.codes) {
        const bool stillHeld = std::any_of(m_held.begin(), m_held.end(), [&](const Held& h) {
            return h.codes[0] == code || h.codes[1] == code;
        });
        if (!stillHeld)
            releaseSpectrumKey(ports, code);
    }
    return true;
}

void KeyPresses::releaseAll(Peripherals& ports) {
    for (const Held& h : m_held)
        for (const std::uint16_t code : h.codes)
            releaseSpectrumKey(ports, code);
    m_held.clear();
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
