// KeyboardUnit: the on-screen keyboard's key table, state comparisons and mouse rules.
#include "input/KeyboardUnit.h"

#include "core/WorkArea.h"
#include "input/KeybRemapFrameUnit.h"

#include <algorithm>
#include <string_view>

namespace quillon {
namespace {

// The matrix rows 0-7 and the joystick byte (row 8), bit 0 first. Lower case letters stand for the
// keys without a character: c Caps Shift, e Enter, s Symbol Shift; r l d u f joystick right, left,
// down, up, fire.
constexpr std::array<std::string_view, 9> kRows{"cZXCV", "ASDFG", "QWERT", "12345", "09876",
                                                "POIUY", "eLKJH", " sMNB", "rlduf"};

constexpr std::uint16_t codeOf(char key) {
    for (std::size_t row = 0; row < kRows.size(); ++row)
        for (std::size_t bit = 0; bit < kRows[row].size(); ++bit)
            if (kRows[row][bit] == key)
                return std::uint16_t(row << 8 | (0xFF & ~(1u << bit)));
    return kNoSpectrumKey;
}

constexpr std::array<KeyboardEntry, kKeyboardEntryCount> buildEntries() {
    std::array<KeyboardEntry, kKeyboardEntryCount> t{};
    std::size_t n = 0;
    // Keys on a 42-pixel pitch, 41 x 39 each.
    const auto row = [&](std::string_view keys, int y) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            t[n++] = {codeOf(keys[i]), kNoSpectrumKey, {2 + 42 * int(i), y, 41, 39}};
    };
    const auto one = [&](char first, char second, KeyboardRect rect) {
        t[n++] = {codeOf(first), second ? codeOf(second) : kNoSpectrumKey, rect};
    };
    // clang-format off
    //                                  x    y    w   h
    row("1234567890", 2);
    one('0', 'c',          KeyboardRect{422, 2,   41, 39}); // Delete
    row("QWERTYUIOP", 42);
    row("ASDFGHJKL", 82);
    one('e', 0,            KeyboardRect{380, 82,  83, 39}); // Enter, lower part
    one('e', 0,            KeyboardRect{422, 42,  41, 40}); // Enter, upper part
    row("cZXCVBNM", 122);
    one('s', 0,            KeyboardRect{338, 122, 60, 39});
    one(' ', 0,            KeyboardRect{399, 122, 64, 39});
    one('l', 0,            KeyboardRect{465, 2,   39, 39});
    one('r', 0,            KeyboardRect{505, 2,   39, 39});
    one('u', 0,            KeyboardRect{465, 42,  39, 39});
    one('d', 0,            KeyboardRect{465, 82,  39, 39});
    one('f', 0,            KeyboardRect{505, 42,  39, 80}); // fire, right column
    one('f', 0,            KeyboardRect{465, 122, 79, 39}); // fire, bottom row
    // clang-format on
    return t;
}

constexpr std::array<KeyboardEntry, kKeyboardEntryCount> kEntries = buildEntries();

// Every key is a real one, inside the picture, and no two rectangles overlap, so a point names
// at most one entry.
constexpr bool tableIsSound() {
    const KeyboardRect picture{0, 0, kKeyboardPictureWidth, kKeyboardPictureHeight};
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
        const KeyboardEntry& e = kEntries[i];
        if (e.first == kNoSpectrumKey || (e.first >> 8) > 8)
            return false;
        if (e.second != kNoSpectrumKey && (e.second >> 8) > 8)
            return false;
        const KeyboardRect& r = e.rect;
        if (r.x < 0 || r.y < 0 || r.x + r.width > picture.width || r.y + r.height > picture.height)
            return false;
        for (std::size_t j = i + 1; j < kEntries.size(); ++j)
            if (r.intersects(kEntries[j].rect))
                return false;
    }
    return true;
}
static_assert(tableIsSound());

// The key's bit in its row: 0 when it is down.
bool keyDown(std::uint16_t code, const MatrixBytes& state) {
    return (state[code >> 8] & ~code & 0xFF) == 0;
}

bool keyChanged(std::uint16_t code, const MatrixBytes& before, const MatrixBytes& after) {
    return code != kNoSpectrumKey && ((before[code >> 8] ^ after[code >> 8]) & ~code & 0xFF) != 0;
}

} // namespace

const std::array<KeyboardEntry, kKeyboardEntryCount>& keyboardEntries() {
    return kEntries;
}

MatrixBytes readMatrix(const Peripherals& ports) {
    MatrixBytes state{};
    for (std::size_t i = 0; i < state.size(); ++i)
        state[i] = ports.keys[i].load(std::memory_order_relaxed);
    return state;
}

bool entryPressed(const KeyboardEntry& entry, const MatrixBytes& state) {
    return keyDown(entry.first, state) && (entry.second == kNoSpectrumKey || keyDown(entry.second, state));
}

std::vector<int> changedEntries(const MatrixBytes& before, const MatrixBytes& after) {
    std::vector<int> changed;
    for (std::size_t i = 0; i < kEntries.size(); ++i)
        if (keyChanged(kEntries[i].first, before, after) || keyChanged(kEntries[i].second, before, after))
            changed.push_back(int(i));
    return changed;
}

int entryAt(int x, int y, int divisor) {
    for (std::size_t i = 0; i < kEntries.size(); ++i)
        if (kEntries[i].rect.divided(divisor).contains(x, y))
            return int(i);
    return -1;
}

KeyboardRect placeBelowMainWindow(const KeyboardRect& mainFrame, int width, int height,
                                  const KeyboardRect& workArea) {
    // A window larger than the work area keeps its title bar and left edge reachable.
    const auto [x, y] = keepInWorkArea({mainFrame.x, mainFrame.y + mainFrame.height, width, height},
                                       {workArea.x, workArea.y, workArea.width, workArea.height});
    return {x, y, width, height};
}

void OnScreenKeyboard::setDivisor(int divisor) {
    m_divisor = divisor == 2 ? 2 : 1;
    forgetDrawn();
}

void OnScreenKeyboard::setPicking(bool on) {
    m_picking = on;
    if (on)
        m_picked = kNoSpectrumKey;
}

OnScreenKeyboard::Press OnScreenKeyboard::buttonDown(KeyboardButton button, int x, int y) {
    const int index = entryAt(x, y, m_divisor);
    if (index < 0)
        return Press::OffKeys;
    if (m_picking)
        return Press::Ignored;
    // The entry flips as a whole: a half-pressed Delete (Caps Shift held by a right click) goes
    // down rather than swapping which of its two keys is down.
    const KeyboardEntry& entry = kEntries[std::size_t(index)];
    const MatrixBytes state = readMatrix(m_ports);
    const bool wasDown = entryPressed(entry, state);
    for (const std::uint16_t code : {entry.first, entry.second}) {
        if (code == kNoSpectrumKey)
            continue;
        if (wasDown) {
            releaseSpectrumKey(m_ports, code);
        } else if (!keyDown(code, state)) {
            pressSpectrumKey(m_ports, code);
            // A key that was already down (held by a right click or the PC keyboard) stays down
            // when this button goes up.
            if (button != KeyboardButton::Right)
                m_held.push_back({button, code});
        }
    }
    return Press::Changed;
}

OnScreenKeyboard::Release OnScreenKeyboard::buttonUp(KeyboardButton button, int x, int y) {
    if (button == KeyboardButton::Right)
        return Release::Nothing;
    if (m_picking) {
        const int index = entryAt(x, y, m_divisor);
        if (index < 0)
            return Release::Nothing;
        m_picked = kEntries[std::size_t(index)].first;
        return Release::Picked;
    }
    // What the press put down, wherever the pointer is now: a press dragged onto another key
    // must not leave the first one stuck.
    bool released = false;
    std::erase_if(m_held, [&](const Held& h) {
        if (h.button != button)
            return false;
        releaseSpectrumKey(m_ports, h.code);
        released = true;
        return true;
    });
    return released ? Release::Released : Release::Nothing;
}

bool OnScreenKeyboard::releaseHeld() {
    for (const Held& h : m_held)
        releaseSpectrumKey(m_ports, h.code);
    const bool any = !m_held.empty();
    m_held.clear();
    return any;
}

std::vector<int> OnScreenKeyboard::takeChanges() {
    const MatrixBytes now = readMatrix(m_ports);
    std::vector<int> changed;
    if (!m_drawn) {
        changed.resize(kEntries.size());
        for (std::size_t i = 0; i < changed.size(); ++i)
            changed[i] = int(i);
    } else if (*m_drawn != now) {
        changed = changedEntries(*m_drawn, now);
    }
    m_drawn = now;
    return changed;
}

bool OnScreenKeyboard::changedSinceDrawn() const {
    return !m_drawn || *m_drawn != readMatrix(m_ports);
}

bool OnScreenKeyboard::drawnPressed(int entry) const {
    return m_drawn && entryPressed(kEntries[std::size_t(entry)], *m_drawn);
}

} // namespace quillon
