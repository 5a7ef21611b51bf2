// MainMenu: the main window's menu and tool bar as data. One list of entries in menu order, each
// with its number (how the program refers to it), caption (with the shortcut text after "^"), kind,
// initial mark and radio group; the tool bar's buttons likewise. The window builds its menus and
// buttons from these tables and binds commands to the numbers.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

enum class MenuKind : std::uint8_t {
    Command,   // a plain entry
    Check,     // keeps its own mark
    Radio,     // one of a group in its submenu
    Submenu,   // opens the entries up to the matching End
    End,       // closes the submenu (no number)
    Separator, // a line
};

struct MenuEntry {
    int number = -1;
    std::string_view caption;
    MenuKind kind = MenuKind::Command;
    bool marked = false; // initially checked or selected
    bool hidden = false; // created, never shown
};

// Entries 0-92 in menu order as numbered, and the program's own additions numbered from 93 on.
std::span<const MenuEntry> mainMenuEntries();
// The entry of a number, or nullptr.
const MenuEntry* mainMenuEntry(int number);

// The caption as shown: text, a tab, then the shortcut text ("&Open^F3" -> "&Open\tF3").
std::string menuText(std::string_view caption);

enum class ButtonKind : std::uint8_t { Push, Check, Separator };
enum class ButtonImage : std::uint8_t {
    None,
    Open,
    Save,
    DisplaySize,
    Keyboard,
    Pokes,
    Pause,
    Speed,
    SoundOn,
    SoundOff,
    PlayTape
};

struct ToolButton {
    int number = -1;
    std::string_view tip;
    ButtonKind kind = ButtonKind::Push;
    ButtonImage image = ButtonImage::None;
};

// Buttons 0-12 in order.
std::span<const ToolButton> mainToolButtons();

} // namespace quillon
