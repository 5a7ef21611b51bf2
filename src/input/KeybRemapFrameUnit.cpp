// KeybRemapFrameUnit: Spectrum and PC key codes and their names, the default key tables, the key map.
#include "input/KeybRemapFrameUnit.h"

#include "core/HexText.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <limits>
#include <optional>
#include <string>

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

std::string_view trimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::uint16_t parseSpectrumKey(std::string_view name) {
    // One blank is the space key itself; anything else is compared trimmed.
    if (name != " ")
        name = trimBlanks(name);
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
                         std::uint16_t virtualKey, bool shiftDown, const Remap& remap) {
    if (message != KeyMessage::KeyDown) {
        if (letGo(ports, physicalKey))
            return true;
        // Not pressed through here (it went down before the window had the focus): release what it
        // would have pressed.
        return translateKeyMessage(ports, message, virtualKey, shiftDown, remap.first, remap.second);
    }
    Pressed pressed;
    pressed.codes = {remap.first != kNoSpectrumKey ? remap.first : defaultFirstKey(virtualKey, shiftDown),
                     remap.given() ? remap.second : defaultSecondKey(virtualKey)};
    return press(ports, physicalKey, pressed, remap.latched && remap.given());
}

bool KeyPresses::press(Peripherals& ports, std::uint32_t control, const Pressed& pressed, bool ownedByEntry) {
    letGo(ports, control);
    bool applied = false;
    for (const std::uint16_t code : pressed.codes)
        if (code != kNoSpectrumKey) {
            pressSpectrumKey(ports, code);
            applied = true;
        }
    if (pressed.fuller != 0) {
        ports.fullerMask.fetch_and(std::uint8_t(~pressed.fuller), std::memory_order_relaxed);
        applied = true;
    }
    if (applied)
        m_held.push_back({control, ownedByEntry ? Pressed{} : pressed});
    return applied;
}

bool KeyPresses::letGo(Peripherals& ports, std::uint32_t control) {
    const auto it =
        std::find_if(m_held.begin(), m_held.end(), [&](const Held& h) { return h.control == control; });
    if (it == m_held.end())
        return false;
    const Pressed gone = it->pressed;
    m_held.erase(it);
    std::uint8_t fullerHeld = 0;
    for (const Held& h : m_held)
        fullerHeld |= h.pressed.fuller;
    for (const std::uint16_t code : gone.codes) {
        const bool stillHeld = std::any_of(m_held.begin(), m_held.end(), [&](const Held& h) {
            return h.pressed.codes[0] == code || h.pressed.codes[1] == code;
        });
        if (!stillHeld)
            releaseSpectrumKey(ports, code);
    }
    if (const std::uint8_t free = gone.fuller & ~fullerHeld)
        ports.fullerMask.fetch_or(free, std::memory_order_relaxed);
    return true;
}

void KeyPresses::releaseAll(Peripherals& ports) {
    for (const Held& h : m_held) {
        for (const std::uint16_t code : h.pressed.codes)
            releaseSpectrumKey(ports, code);
        ports.fullerMask.fetch_or(h.pressed.fuller, std::memory_order_relaxed);
    }
    m_held.clear();
}

std::vector<KeyTapHolds::Press>::iterator KeyTapHolds::pressOf(std::uint32_t physicalKey) {
    return std::find_if(m_presses.begin(), m_presses.end(),
                        [&](const Press& p) { return p.physicalKey == physicalKey; });
}

void KeyTapHolds::pressed(std::uint32_t physicalKey, std::uint32_t frames) {
    std::erase_if(m_waiting, [&](const Release& r) { return r.physicalKey == physicalKey; });
    const auto press = pressOf(physicalKey);
    if (press != m_presses.end())
        press->frames = frames;
    else
        m_presses.push_back({physicalKey, frames});
}

bool KeyTapHolds::release(const Release& release, std::uint32_t frames, bool machineRunning) {
    const auto press = pressOf(release.physicalKey);
    if (press == m_presses.end())
        return true;
    if (!machineRunning || seen(*press, frames)) {
        m_presses.erase(press);
        return true;
    }
    m_waiting.push_back(release);
    return false;
}

std::vector<KeyTapHolds::Release> KeyTapHolds::due(std::uint32_t frames, bool machineRunning) {
    std::vector<Release> now, later;
    for (const Release& r : m_waiting) {
        const auto press = pressOf(r.physicalKey);
        if (press != m_presses.end() && machineRunning && !seen(*press, frames)) {
            later.push_back(r);
            continue;
        }
        if (press != m_presses.end())
            m_presses.erase(press);
        now.push_back(r);
    }
    m_waiting = std::move(later);
    return now;
}

void KeyTapHolds::clear() {
    m_presses.clear();
    m_waiting.clear();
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

// ---- PC key names ----

namespace {

struct PcKeyName {
    std::uint16_t code;
    std::string_view name;
};

// Names of the keys that are not a character, a numeric-pad digit or a function key.
// clang-format off
constexpr PcKeyName kPcKeyNames[] = {
    {0x08, "Back"},        {0x09, "Tab"},         {0x0D, "Enter"},        {0x10, "Shift"},
    {0x11, "Ctrl"},        {0x12, "Alt"},         {0x13, "Pause"},        {0x14, "Caps Lock"},
    {0x1B, "Escape"},      {0x20, "Space"},       {0x21, "Page Up"},      {0x22, "Page Down"},
    {0x23, "End"},         {0x24, "Home"},        {0x25, "Left"},         {0x26, "Up"},
    {0x27, "Right"},       {0x28, "Down"},        {0x2D, "Insert"},       {0x2E, "Delete"},
    {0x5B, "LWin"},        {0x5C, "RWin"},        {0x5D, "Context Menu"}, {0x5F, "Sleep"},
    {0x6A, "Gray*"},       {0x6B, "Gray+"},       {0x6C, "."},            {0x6D, "Gray-"},
    {0x6E, "."},           {0x6F, "Gray/"},       {0x90, "Num Lock"},     {0x91, "Scroll Lock"},
    {0xA0, "LShift"},      {0xA1, "RShift"},      {0xA2, "LCtrl"},        {0xA3, "RCtrl"},
    {0xA4, "LAlt"},        {0xA5, "RAlt"},        {0xBA, ":"},            {0xBC, "<"},
    {0xBE, ">"},           {0xBF, "/"},           {0xC0, "~"},            {0xDB, "["},
    {0xDC, "\\"},          {0xDD, "]"},           {0xDE, "'"},            {0xFF, "Power"},
};
// clang-format on

// Typed names, upper case, first match wins. The last group names keys that are shown by a name
// the older list could not read back.
// clang-format off
constexpr PcKeyName kPcKeyAliases[] = {
    {0x20, "SPACE"},      {0x08, "BACK"},        {0x08, "BACKSP"},      {0x08, "BACKSPACE"},
    {0x09, "TAB"},        {0x0D, "ENTER"},       {0x1B, "ESC"},         {0x1B, "ESCAPE"},
    {0x24, "HOME"},       {0x23, "END"},         {0x2D, "INS"},         {0x2D, "INSERT"},
    {0x2E, "DEL"},        {0x2E, "DELETE"},      {0x21, "PGUP"},        {0x21, "PAGEUP"},
    {0x22, "PGDN"},       {0x22, "PAGEDOWN"},    {0x26, "UP"},          {0x28, "DOWN"},
    {0x25, "LEFT"},       {0x27, "RIGHT"},       {0x11, "CTRL"},        {0x11, "CTL"},
    {0x11, "CONTROL"},    {0x10, "SHFT"},        {0x10, "SHIFT"},       {0xA2, "LCTRL"},
    {0xA3, "RCTRL"},      {0x12, "ALT"},         {0xA0, "LSHIFT"},      {0xA1, "RSHIFT"},
    {0xA4, "LALT"},       {0xA5, "RALT"},        {0x5B, "LWIN"},        {0x5C, "RWIN"},
    {0x6D, "GRAY-"},      {0x6B, "GRAY+"},       {0x6A, "GRAY*"},       {0x6F, "GRAY/"},
    {0x14, "CAPS"},       {0x14, "CAPSLOCK"},    {0x14, "CAPS LOCK"},   {0xC0, "`"},
    {0xC0, "~"},          {0xBC, "<"},           {0xBC, ","},           {0xBE, ">"},
    {0xBE, "."},          {0xBF, "/"},           {0xBA, ":"},           {0xDE, "'"},
    {0xDE, "\""},         {0xDB, "["},           {0xDB, "{"},           {0xDD, "]"},
    {0xDD, "}"},          {0xDC, "\\"},          {0xDC, "|"},           {0x91, "SCROLL"},
    {0x91, "SCROLLLOCK"}, {0x91, "SCROLL LOCK"}, {0x13, "PAUSE"},       {0x90, "NUMLOCK"},
    {0x5D, "CONTEXT"},    {0x5D, "CONTEXTMENU"}, {0xFF, "POWER"},       {0x5F, "SLEEP"},
    {0x21, "PAGE UP"},    {0x22, "PAGE DOWN"},   {0x90, "NUM LOCK"},    {0x5D, "CONTEXT MENU"},
};
// clang-format on

constexpr std::array<std::string_view, 5> kJoyEventNames{"Up", "Down", "Left", "Right", "Fire"};
constexpr std::array<std::string_view, 5> kJoyEventNamesUpper{"UP", "DOWN", "LEFT", "RIGHT", "FIRE"};

// '*' matches any run of characters.
bool matchesPattern(std::string_view text, std::string_view pattern) {
    if (pattern.empty())
        return text.empty();
    if (pattern.front() == '*') {
        for (std::size_t skip = 0; skip <= text.size(); ++skip)
            if (matchesPattern(text.substr(skip), pattern.substr(1)))
                return true;
        return false;
    }
    return !text.empty() && text.front() == pattern.front() &&
           matchesPattern(text.substr(1), pattern.substr(1));
}

// All of `digits` as a number; nullopt when it is empty, holds anything else or exceeds limit.
std::optional<int> wholeNumber(std::string_view digits, int limit) {
    if (digits.empty())
        return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

std::uint16_t parseJoystickName(std::string_view upper) {
    // "JOY*1 UP", "JOY*2 UP", "JOY*1 DOWN", ...: the event first, then the joystick.
    for (int e = kJoyEventUp; e <= kJoyEventFire; ++e)
        for (const int joystick : {1, 2})
            if (matchesPattern(upper, "JOY*" + std::to_string(joystick) + " " +
                                          std::string(kJoyEventNamesUpper[std::size_t(e - 1)])))
                return joystickPcKey(joystick, e);
    for (const int joystick : {1, 2}) {
        if (!matchesPattern(upper, "JOY*" + std::to_string(joystick) + " BUTTON*"))
            continue;
        // The digits at the end: 1 when there are none or they make 0, at most 32.
        std::size_t start = upper.size();
        while (start > 0 && upper[start - 1] >= '0' && upper[start - 1] <= '9')
            --start;
        int n = 0;
        for (std::size_t i = start; i < upper.size(); ++i)
            n = std::min(n * 10 + (upper[i] - '0'), kJoyButtons);
        return joystickPcKey(joystick, joyButtonEvent(n == 0 ? 1 : n));
    }
    return kNoPcKey;
}

} // namespace

std::string pcKeyName(std::uint16_t code) {
    if (isJoystickPcKey(code)) {
        const int event = code >> 8;
        std::string name = (code & 0xFF) == 0x3A ? "Joystick1 " : "Joystick2 ";
        if (event <= kJoyEventFire)
            return name.append(kJoyEventNames[std::size_t(event - 1)]);
        return name + "Button" + std::to_string(event - 4);
    }
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z'))
        return std::string(1, char(code));
    if (code >= vk::Numpad0 && code <= vk::Numpad0 + 9)
        return "Num" + std::to_string(code - vk::Numpad0);
    if (code >= vk::F1 && code <= vk::F24)
        return "F" + std::to_string(code - vk::F1 + 1);
    for (const PcKeyName& k : kPcKeyNames)
        if (k.code == code)
            return std::string(k.name);
    return "#" + std::to_string(code);
}

std::uint16_t parsePcKey(std::string_view text) {
    std::string upper(trimBlanks(text));
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); });
    if (upper.empty())
        return kNoPcKey;
    if (upper.size() == 1 && (std::isdigit(static_cast<unsigned char>(upper[0])) ||
                              std::isupper(static_cast<unsigned char>(upper[0]))))
        return std::uint16_t(static_cast<unsigned char>(upper[0]));
    if (upper[0] == 'F')
        if (const auto n = wholeNumber(std::string_view(upper).substr(1), 24); n && *n >= 1)
            return std::uint16_t(vk::F1 + *n - 1);
    for (const PcKeyName& alias : kPcKeyAliases)
        if (alias.name == upper)
            return alias.code;
    if (const std::uint16_t joystick = parseJoystickName(upper))
        return joystick;
    // The names the display gives and the aliases miss: the numeric pad and "#" with a code.
    if (upper.size() == 4 && upper.starts_with("NUM") && upper[3] >= '0' && upper[3] <= '9')
        return std::uint16_t(vk::Numpad0 + (upper[3] - '0'));
    if (upper[0] == '#')
        if (const auto n = wholeNumber(std::string_view(upper).substr(1), 0xFFFF);
            n && isStorablePcKey(std::uint16_t(*n)))
            return std::uint16_t(*n);
    return kNoPcKey;
}

// ---- The key map ----

std::vector<std::uint8_t> writeKeyMapBytes(std::span<const KeyMapEntry> entries) {
    std::vector<std::uint8_t> out;
    out.reserve(entries.size() * kLongKeyRecord);
    const auto put32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(v >> (8 * i)));
    };
    for (const KeyMapEntry& e : entries) {
        // The reader takes a first byte of 0x3A-0x40 for a two-byte key, so such a key is always
        // written long (only joystick codes have that low byte).
        const int low = e.pcKey & 0xFF;
        const bool wide = e.pcKey > 0xFF || (low >= 0x3A && low <= 0x40);
        out.push_back(std::uint8_t(low));
        if (wide)
            out.push_back(std::uint8_t(e.pcKey >> 8));
        put32(e.zxKey1);
        put32(e.zxKey2);
        out.push_back(std::uint8_t(e.style));
        put32(std::uint32_t(e.timer));
        put32(std::uint32_t(e.hold));
    }
    return out;
}

std::optional<std::vector<KeyMapEntry>> readKeyMapBytes(std::span<const std::uint8_t> bytes,
                                                        std::string* error) {
    std::vector<KeyMapEntry> entries;
    std::size_t pos = 0;
    const auto get32 = [&bytes, &pos] {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(bytes[pos++]) << (8 * i);
        return v;
    };
    const auto fault = [&](std::size_t start, const std::string& what) {
        if (error)
            *error = "record " + std::to_string(entries.size() + 1) + " at byte " + std::to_string(start) +
                     " " + what;
        return std::nullopt;
    };
    const auto isKey = [](std::uint16_t code) {
        return code == kNoSpectrumKey || !spectrumKeyName(code).empty();
    };
    const auto tooMany = [&] {
        if (error)
            *error = keyMapTooLarge(bytes.size());
        return std::nullopt;
    };
    if (bytes.size() > kMaxKeyMapBytes)
        return tooMany();
    while (pos < bytes.size()) {
        if (entries.size() == kMaxKeyMapEntries)
            return tooMany();
        const std::size_t start = pos;
        const bool wide = bytes[pos] >= 0x3A && bytes[pos] <= 0x40;
        const std::size_t size = wide ? kLongKeyRecord : kShortKeyRecord;
        if (bytes.size() - pos < size)
            return fault(start, "is cut short: " + std::to_string(bytes.size() - pos) + " of its " +
                                    std::to_string(size) + " bytes are there");
        KeyMapEntry e;
        e.pcKey = bytes[pos++];
        if (wide)
            e.pcKey = std::uint16_t(e.pcKey | bytes[pos++] << 8);
        e.zxKey1 = std::uint16_t(get32());
        e.zxKey2 = std::uint16_t(get32());
        const std::uint8_t style = bytes[pos++];
        e.timer = std::int32_t(get32());
        e.hold = std::int32_t(get32());
        if (e.pcKey != kNoPcKey && !isStorablePcKey(e.pcKey))
            return fault(start, "has PC key " + pcKeyName(e.pcKey) + ", which no key or joystick gives");
        for (const auto& [field, code] : {std::pair{"ZX key 1", e.zxKey1}, std::pair{"ZX key 2", e.zxKey2}})
            if (!isKey(code))
                return fault(start, "has " + std::string(field) + " " + hexText(code, 4) +
                                        "H, which is no Spectrum key");
        if (style >= kKeyStyleNames.size())
            return fault(start, "has style " + std::to_string(style) + "; styles are 0 to 3");
        e.style = KeyStyle(style);
        entries.push_back(e);
    }
    return entries;
}

std::string keyMapTooLarge(std::uintmax_t bytes) {
    return "it is " + std::to_string(bytes) + " bytes, more than the " + std::to_string(kMaxKeyMapEntries) +
           " entries a key map holds at most";
}

std::string keyMapLoadMessage(std::string_view fileName, std::string_view fault) {
    return "Key map '" + std::string(fileName) + "' was not loaded: " + std::string(fault) +
           ". The key map in use is kept.";
}

std::string_view linkLabel(RowLink link) {
    switch (link) {
    case RowLink::PcKey:
        return kLabelPcKey;
    case RowLink::ZxKey1:
        return kLabelZxKey1;
    case RowLink::ZxKey2:
        return kLabelZxKey2;
    }
    return {};
}

KeyMapRowFields rowFieldsOf(const KeyMapEntry& entry) {
    KeyMapRowFields f;
    if (entry.pcKey != kNoPcKey)
        f.pcKey = pcKeyName(entry.pcKey);
    f.zxKey1 = spectrumKeyName(entry.zxKey1);
    f.zxKey2 = spectrumKeyName(entry.zxKey2);
    f.style = int(entry.style);
    if (entry.timer > 0)
        f.timer = std::to_string(entry.timer);
    if (entry.hold > 0)
        f.hold = std::to_string(entry.hold);
    return f;
}

namespace {

// How long Auto Up and Loop entries keep their keys down, and how long a Loop entry leaves them up
// (timer - hold, in 64 bits: the fields take any 32-bit number, typed or from a file).
int holdMs(const KeyMapEntry& e) {
    return std::max(e.hold, kMinKeyTimerMs);
}
int loopPauseMs(const KeyMapEntry& e) {
    return int(std::clamp<std::int64_t>(std::int64_t{e.timer} - e.hold, kMinKeyTimerMs,
                                        std::numeric_limits<std::int32_t>::max()));
}

} // namespace

KeyMap::KeyMap(Peripherals& ports, KeyMapTimers& timers) : m_ports(ports), m_timers(timers) {}

KeyMap::~KeyMap() {
    for (const KeyMapEntry& e : m_entries)
        if (e.timerRunning)
            m_timers.stopTimer(e.id);
}

KeyMapEntry* KeyMap::entryById(int id) {
    if (id == 0)
        return nullptr;
    const auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [id](const KeyMapEntry& e) { return e.id == id; });
    return it == m_entries.end() ? nullptr : &*it;
}

KeyMapEntry& KeyMap::appendEntry(const KeyMapEntry& entry) {
    KeyMapEntry& e = m_entries.emplace_back(entry);
    e.latched = e.pressedPhase = e.timerRunning = false;
    e.id = m_nextId++;
    return e;
}

bool KeyMap::pressEntryKeys(const KeyMapEntry& entry) {
    pressSpectrumKey(m_ports, entry.zxKey1);
    pressSpectrumKey(m_ports, entry.zxKey2);
    return entry.zxKey1 != kNoSpectrumKey || entry.zxKey2 != kNoSpectrumKey;
}

bool KeyMap::releaseEntryKeys(const KeyMapEntry& entry) {
    releaseSpectrumKey(m_ports, entry.zxKey1);
    releaseSpectrumKey(m_ports, entry.zxKey2);
    return entry.zxKey1 != kNoSpectrumKey || entry.zxKey2 != kNoSpectrumKey;
}

bool KeyMap::stopEntry(KeyMapEntry& entry) {
    const bool changed = (entry.latched || entry.pressedPhase) && releaseEntryKeys(entry);
    entry.latched = entry.pressedPhase = false;
    if (entry.timerRunning) {
        m_timers.stopTimer(entry.id);
        entry.timerRunning = false;
    }
    return changed;
}

bool KeyMap::setRemappingOn(bool on) {
    m_remappingOn = on;
    return !on && stopEntries();
}

bool KeyMap::stopEntries() {
    bool changed = false;
    for (KeyMapEntry& e : m_entries)
        changed = stopEntry(e) || changed;
    return changed;
}

void KeyMap::discardAll() {
    for (KeyMapEntry& e : m_entries)
        stopEntry(e);
    m_entries.clear();
    m_rows.clear();
}

Remap KeyMap::search(std::uint16_t pcKey, bool up) {
    Remap result;
    for (KeyMapEntry& e : m_entries) {
        if (e.pcKey != pcKey)
            continue;
        const bool latching = e.style == KeyStyle::Fixed || e.style == KeyStyle::Loop;
        bool release = up;
        if (latching) {
            // Key-ups do nothing to these entries and end the search; a press of a latched one
            // switches it off.
            if (release)
                break;
            release = e.latched;
        }
        result.first = e.zxKey1;
        result.second = e.zxKey2;
        result.latched = false;
        if (!release) {
            if (latching)
                e.latched = result.latched = true;
            if (e.style == KeyStyle::AutoUp || e.style == KeyStyle::Loop) {
                e.pressedPhase = true;
                m_timers.startTimer(e.id, holdMs(e));
                e.timerRunning = true;
            }
        } else if (latching) {
            releaseEntryKeys(e);
            result.released = true;
            e.latched = e.pressedPhase = false;
            if (e.timerRunning) {
                m_timers.stopTimer(e.id);
                e.timerRunning = false;
            }
            // This press then gives the PC key's default keys.
            result.first = result.second = kNoSpectrumKey;
        }
    }
    return result;
}

Remap KeyMap::remapKeyMessage(KeyMessage message, std::uint16_t virtualKey) {
    if (m_entries.empty() || !m_remappingOn)
        return {};
    return search(virtualKey, message == KeyMessage::KeyUp || message == KeyMessage::SysKeyUp);
}

bool KeyMap::timerExpired(int id) {
    KeyMapEntry* e = entryById(id);
    if (!e || !e->timerRunning) {
        // A timer event already queued when its entry went.
        if (!e)
            m_timers.stopTimer(id);
        return false;
    }
    if (e->pressedPhase) {
        const bool changed = releaseEntryKeys(*e);
        e->pressedPhase = false;
        if (e->style == KeyStyle::Loop) {
            m_timers.startTimer(id, loopPauseMs(*e));
        } else {
            m_timers.stopTimer(id);
            e->timerRunning = false;
        }
        return changed;
    }
    if (e->style == KeyStyle::Loop) {
        const bool changed = pressEntryKeys(*e);
        e->pressedPhase = true;
        m_timers.startTimer(id, holdMs(*e));
        return changed;
    }
    m_timers.stopTimer(id);
    e->timerRunning = false;
    return false;
}

bool KeyMap::load(std::span<const std::uint8_t> bytes, std::string* error) {
    const std::optional<std::vector<KeyMapEntry>> loaded = readKeyMapBytes(bytes, error);
    if (!loaded)
        return false;
    discardAll();
    for (const KeyMapEntry& entry : *loaded) {
        const KeyMapEntry& e = appendEntry(entry);
        m_rows.push_back(KeyMapRow{rowFieldsOf(e), e.id});
    }
    m_rows.push_back(KeyMapRow{});
    return true;
}

bool KeyMap::clear() {
    if (m_entries.empty() && m_rows.size() == 1)
        return false;
    discardAll();
    m_rows.push_back(KeyMapRow{});
    return true;
}

void KeyMap::commitRow(std::size_t row, const KeyMapRowFields& typed) {
    commit(row, typed, nullptr);
}

void KeyMap::pickPcKey(std::size_t row, std::uint16_t pcKey) {
    assert(row < m_rows.size());
    if (!isStorablePcKey(pcKey))
        return;
    KeyMapRowFields fields = m_rows[row].fields;
    fields.pcKey = pcKeyName(pcKey);
    commit(row, fields, &pcKey);
}

void KeyMap::pickSpectrumKey(std::size_t row, RowLink field, std::uint16_t zxKey) {
    assert(row < m_rows.size() && field != RowLink::PcKey);
    KeyMapRowFields fields = m_rows[row].fields;
    (field == RowLink::ZxKey1 ? fields.zxKey1 : fields.zxKey2) = spectrumKeyName(zxKey);
    commit(row, fields, nullptr);
}

void KeyMap::commit(std::size_t row, const KeyMapRowFields& typed, const std::uint16_t* pickedPcKey) {
    assert(row < m_rows.size());
    KeyMapRow& r = m_rows[row];
    r.fields = typed;
    KeyMapEntry* e = entryById(r.entryId);
    std::uint16_t pcKey = kNoPcKey;
    if (pickedPcKey)
        pcKey = *pickedPcKey;
    else if (e && typed.pcKey == pcKeyName(e->pcKey))
        // The name shown keeps its key, also where it would parse to another (".", "#0").
        pcKey = e->pcKey;
    else
        pcKey = parsePcKey(typed.pcKey);
    if (!e) {
        if (pcKey == kNoPcKey)
            return;
        e = &appendEntry(KeyMapEntry{});
        r.entryId = e->id;
    }
    const std::uint16_t zxKey1 = parseSpectrumKey(typed.zxKey1);
    const std::uint16_t zxKey2 = parseSpectrumKey(typed.zxKey2);
    const KeyStyle style = typed.style >= 0 && std::size_t(typed.style) < kKeyStyleNames.size()
                               ? KeyStyle(typed.style)
                               : e->style;
    // A running entry whose keys or style change lets go of the keys it holds first, so none stays
    // down with nothing left to release it.
    if (pcKey != e->pcKey || zxKey1 != e->zxKey1 || zxKey2 != e->zxKey2 || style != e->style)
        stopEntry(*e);
    e->pcKey = pcKey;
    e->zxKey1 = zxKey1;
    e->zxKey2 = zxKey2;
    e->style = style;
    e->timer = leadingNumber(typed.timer);
    e->hold = leadingNumber(typed.hold);
    r.fields = rowFieldsOf(*e);
    r.fields.pcKey = pcKeyName(pcKey);
    // Negative numbers stay as typed; only 0 empties its field.
    if (e->timer != 0)
        r.fields.timer = std::to_string(e->timer);
    if (e->hold != 0)
        r.fields.hold = std::to_string(e->hold);
}

bool KeyMap::tidyRows() {
    bool changed = false;
    for (std::size_t i = 0; i < m_rows.size();) {
        KeyMapEntry* e = entryById(m_rows[i].entryId);
        if (e && e->pcKey == kNoPcKey && e->zxKey1 == kNoSpectrumKey && e->zxKey2 == kNoSpectrumKey) {
            stopEntry(*e);
            m_entries.erase(m_entries.begin() + (e - m_entries.data()));
            m_rows.erase(m_rows.begin() + std::ptrdiff_t(i));
            changed = true;
        } else {
            ++i;
        }
    }
    if (m_rows.empty() || m_rows.back().entryId != 0) {
        m_rows.push_back(KeyMapRow{});
        changed = true;
    }
    return changed;
}

} // namespace quillon
