// MainMenu: the main window's menu and tool bar as data. One list of entries in menu order, each
// with its number (how the program refers to it), caption (with the shortcut text after "^"), kind,
// initial mark and radio group; the tool bar's buttons likewise. The numbers have names here, and
// the tables, the window and its tests all use them. The window builds its menus and buttons from
// these tables and binds commands to the numbers.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

// Unscoped, as the numbers key the window's action maps and count along a radio group
// (Speed50 + 2 is the 100% entry).
namespace menu {

// Entry numbers: 0-92 in menu order, then the program's own additions. "Before..." are separator
// lines.
// clang-format off
enum Entry : int {
    FileMenu, Open, OpenPokes, Save, SaveAs,
    NewMenu, Spectrum128, Spectrum48, CustomRom,
    BeforeReset, Reset, BeforePkunzip, PkunzipEntry, BeforeExit, Exit,
    ControlMenu, PauseResume, PauseMinimize, AutoPause, BeforeJoystick, JoystickOn, JoystickConfigEntry,
    KeyRemapEntry, BeforeSpeed,
    SpeedMenu, Speed50, Speed70, Speed100, Speed150, Speed200, Speed300, Speed400, Speed500, Speed600, Speed700,
    Speed800,
    BeforeInterrupts, Int50Emulated, Int40Fixed, Int50Fixed, Int60Fixed,
    Priority, AboveNormal, NormalPriority,
    SoundMenu, SoundOn, BeforeDevices, DirectSound, PcSpeaker,
    TapeMenu, PlayStop, AutoPlayStop, BeforeLoadOptions, FastLoad, FlashLoad, DoublePilot, BeforeCatalog,
    CatalogShow,
    ViewMenu, Toolbar, DebugWindow, AssemblerEntry, KeyboardEntry, PokesEntry, ColorsEntry, BeforeDisplayMode,
    DisplayMode, FullScreenMode, GuiMode,
    Interlaced,
    DisplaySizeMenu, Size1, Size2, Size3, BeforeReduce, Reduce, Increase,
    Proportional,
    BorderMenu, BorderNone, BorderThin, BorderSmall, BorderMedium, BorderThick,
    RefreshMenu, RefreshMaximum, RefreshNormal, RefreshSlower, RefreshRare,
    BeforeNormalInFullScreen, NormalInFullScreen, EmulationInFF,
    About,
    // The program's own: a tape opened in the window loads itself.
    AutoLoadTapes,
};

// Tool bar buttons in order; "Before..." are separators.
enum Button : int {
    OpenButton, SaveButton, BeforeDisplaySizeButton, DisplaySizeButton, KeyboardButton, PokesButton,
    BeforePauseButton, PauseButton, SpeedButton, SoundOnButton, SoundOffButton, BeforePlayTapeButton,
    PlayTapeButton,
};
// clang-format on

} // namespace menu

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

// Entries 0-92 in menu order as numbered (menu::FileMenu to menu::About), and the program's own
// additions after.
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

// Buttons in order (menu::OpenButton to menu::PlayTapeButton).
std::span<const ToolButton> mainToolButtons();

} // namespace quillon
