// MainMenu: the main window's menu and tool bar as data.
#include "shell/MainMenu.h"

#include <algorithm>

namespace quillon {

namespace {

using K = MenuKind;
using E = menu::Entry;
using B = menu::Button;

// clang-format off
constexpr MenuEntry kEntries[] = {
    // number, caption, kind, marked, hidden
    {E::FileMenu, "&File", K::Submenu},
        {E::Open, "&Open^F3"},
        {E::OpenPokes, "Open &Pokes..."},
        {E::Save, "&Save^F2"},
        {E::SaveAs, "Save &As^Alt+F2"},
        {E::NewMenu, "&New", K::Submenu},
            {E::Spectrum128, "Spectrum-&128"},
            {E::Spectrum48, "Spectrum-&48"},
            {E::CustomRom, "Custom &ROM Image..."},
        {-1, "", K::End},
        {E::BeforeReset, "", K::Separator},
        {E::Reset, "&Reset^F11"},
        {E::BeforePkunzip, "", K::Separator},
        {E::PkunzipEntry, "Path To PKUN&ZIP"},
        {E::BeforeExit, "", K::Separator},
        {E::Exit, "E&xit"},
    {-1, "", K::End},
    {E::ControlMenu, "&Control", K::Submenu},
        {E::PauseResume, "&Pause/Resume^F9"},
        {E::PauseMinimize, "Pause And &Minimize To Tray^Esc"},
        {E::AutoPause, "&Auto Pause", K::Check, true},
        {E::BeforeJoystick, "", K::Separator},
        {E::JoystickOn, "&Joystick On^Alt+J", K::Check, true},
        {E::JoystickConfigEntry, "Joystick Configuration"},
        {E::KeyRemapEntry, "&Keyboard Remapping"},
        {E::BeforeSpeed, "", K::Separator},
        {E::SpeedMenu, "&Speed", K::Submenu},
            {E::Speed50, "50% (1.75MHz)^Alt+Num[ * ] to fast switch", K::Radio},
            {E::Speed70, "70% (2.45MHz)", K::Radio},
            {E::Speed100, "100% (3.5MHz) ^NUM[ * ] to fast switch", K::Radio, true},
            {E::Speed150, "150% (5.25MHz)", K::Radio},
            {E::Speed200, "200% (7MHz)^NUM[ * ] to fast switch", K::Radio},
            {E::Speed300, "300% (10.5MHz)", K::Radio},
            {E::Speed400, "400% (14MHz)", K::Radio},
            {E::Speed500, "500% (17.5MHz)", K::Radio},
            {E::Speed600, "600% (21MHz)", K::Radio},
            {E::Speed700, "700% (24.5MHz)", K::Radio},
            {E::Speed800, "800% (28MHz)^Alt+Num[ * ] to fast switch", K::Radio},
        {-1, "", K::End},
        {E::BeforeInterrupts, "", K::Separator},
        {E::Int50Emulated, "Int 50Hz &Emulated", K::Command, false, true},
        {E::Int40Fixed, "Int 40Hz Fixed", K::Command, false, true},
        {E::Int50Fixed, "Int 50Hz Fixed", K::Command, false, true},
        {E::Int60Fixed, "Int 60Hz Fixed", K::Command, false, true},
        {E::Priority, "Priorit&y", K::Submenu},
            {E::AboveNormal, "&Above Normal", K::Radio},
            {E::NormalPriority, "&Normal", K::Radio, true},
        {-1, "", K::End},
        {E::SoundMenu, "S&ound", K::Submenu},
            {E::SoundOn, "Sound &On", K::Check, true},
            {E::BeforeDevices, "", K::Separator},
            {E::DirectSound, "&Direct Sound", K::Radio, true},
            {E::PcSpeaker, "&PC Speaker", K::Radio},
        {-1, "", K::End},
        {E::TapeMenu, "&Tape", K::Submenu},
            {E::PlayStop, "&Play/Stop^Alt+P"},
            {E::AutoPlayStop, "&Auto Play/Stop", K::Check, true},
            {E::BeforeLoadOptions, "", K::Separator},
            {E::FastLoad, "&Fast Load^/", K::Check, true},
            {E::FlashLoad, "F&lash Load", K::Check, true},
            {E::DoublePilot, "&Double Pilot", K::Check, true},
            {E::AutoLoadTapes, "Auto-load &Tapes", K::Check, true},
            {E::BeforeCatalog, "", K::Separator},
            {E::CatalogShow, "&Catalog Show^Alt+T"},
        {-1, "", K::End},
    {-1, "", K::End},
    {E::ViewMenu, "&View", K::Submenu},
        {E::Toolbar, "&Toolbar", K::Check, true},
        {E::DebugWindow, "&Debug Window^F12"},
        {E::AssemblerEntry, "&Assembler"},
        {E::KeyboardEntry, "&Keyboard^Alt+K", K::Check},
        {E::PokesEntry, "&Pokes^Alt+O"},
        {E::ColorsEntry, "Adjust &Colors"},
        {E::BeforeDisplayMode, "", K::Separator},
        {E::DisplayMode, "Display &Mode", K::Submenu},
            {E::FullScreenMode, "&DirectX Full-Screen^Alt+Enter", K::Radio},
            {E::GuiMode, "&GUI^Alt+Enter", K::Radio, true},
        {-1, "", K::End},
        {E::Interlaced, "&Interlaced in Full Screen^Alt+I", K::Check, true},
        {E::DisplaySizeMenu, "Display &Size", K::Submenu},
            {E::Size1, "1:1 (256x192 main screen)"},
            {E::Size2, "2:1 (512x384 main screen)"},
            {E::Size3, "3:1 (768x576 main screen)"},
            {E::BeforeReduce, "", K::Separator},
            {E::Reduce, "&Reduce^NUM[ - ]"},
            {E::Increase, "&Increase^NUM[ + ]"},
        {-1, "", K::End},
        {E::Proportional, "Pr&oportional Size", K::Check, true},
        {E::BorderMenu, "Display &Border", K::Submenu},
            {E::BorderNone, "&None", K::Radio},
            {E::BorderThin, "&Thin (8 pts)", K::Radio},
            {E::BorderSmall, "&Small (16 pts)", K::Radio},
            {E::BorderMedium, "&Medium (24 pts)", K::Radio, true},
            {E::BorderThick, "Thic&k (40 pts)", K::Radio},
        {-1, "", K::End},
        {E::RefreshMenu, "Refresh &Rate", K::Submenu},
            {E::RefreshMaximum, "&Maximum (50 frames/emulated sec)", K::Radio, true},
            {E::RefreshNormal, "&Normal (50 frames/sec)", K::Radio},
            {E::RefreshSlower, "&Slower (25 frames/sec)", K::Radio},
            {E::RefreshRare, "&Rare (10 frames/sec)", K::Radio},
        {-1, "", K::End},
        {E::BeforeNormalInFullScreen, "", K::Separator},
        {E::NormalInFullScreen, "Normal in &Full Screen", K::Check, true},
        {E::EmulationInFF, "Emulation IN &FF", K::Check, true, true},
    {-1, "", K::End},
    {E::About, "&About"},
};

constexpr ToolButton kButtons[] = {
    {B::OpenButton, "Open (F3)", ButtonKind::Push, ButtonImage::Open},
    {B::SaveButton, "Save (F2)", ButtonKind::Push, ButtonImage::Save},
    {B::BeforeDisplaySizeButton, "", ButtonKind::Separator},
    {B::DisplaySizeButton, "Display Size (NUM[ + ]/NUM[ - ])", ButtonKind::Push, ButtonImage::DisplaySize},
    {B::KeyboardButton, "Keyboard (Alt+K)", ButtonKind::Check, ButtonImage::Keyboard},
    {B::PokesButton, "Pokes (Alt+O)", ButtonKind::Push, ButtonImage::Pokes},
    {B::BeforePauseButton, "", ButtonKind::Separator},
    {B::PauseButton, "Pause", ButtonKind::Check, ButtonImage::Pause},
    {B::SpeedButton, "Normal/Double Speed (NUM[ * ])", ButtonKind::Check, ButtonImage::Speed},
    {B::SoundOnButton, "Sound On/Off", ButtonKind::Check, ButtonImage::SoundOn},
    {B::SoundOffButton, "Sound On/Off", ButtonKind::Push, ButtonImage::SoundOff},
    {B::BeforePlayTapeButton, "", ButtonKind::Separator},
    {B::PlayTapeButton, "Play Tape", ButtonKind::Check, ButtonImage::PlayTape},
};
// clang-format on

// Each entry carries the number of its place in the list, the program's own additions apart, and
// each button its place in the bar: the names of MainMenu.h follow the menu as it is laid out.
constexpr bool numberedInOrder() {
    int next = 0;
    for (const MenuEntry& e : kEntries)
        if (e.kind != MenuKind::End && e.number <= menu::About && e.number != next++)
            return false;
    for (std::size_t i = 0; i < std::size(kButtons); ++i)
        if (kButtons[i].number != int(i))
            return false;
    return next == menu::About + 1 && std::size(kButtons) == menu::PlayTapeButton + 1;
}
static_assert(numberedInOrder());

} // namespace

std::span<const MenuEntry> mainMenuEntries() {
    return kEntries;
}

const MenuEntry* mainMenuEntry(int number) {
    const auto it = std::find_if(std::begin(kEntries), std::end(kEntries), [number](const MenuEntry& e) {
        return e.kind != MenuKind::End && e.number == number;
    });
    return it == std::end(kEntries) ? nullptr : &*it;
}

std::string menuText(std::string_view caption) {
    std::string text(caption);
    if (const auto hat = text.find('^'); hat != std::string::npos)
        text[hat] = '\t';
    return text;
}

std::span<const ToolButton> mainToolButtons() {
    return kButtons;
}

} // namespace quillon
