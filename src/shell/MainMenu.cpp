// MainMenu: the main window's menu and tool bar as data.
#include "shell/MainMenu.h"

#include <algorithm>

namespace quillon {

namespace {

using K = MenuKind;

// clang-format off
constexpr MenuEntry kEntries[] = {
    // number, caption, kind, marked, hidden
    {0, "&File", K::Submenu},
        {1, "&Open^F3"},
        {2, "Open &Pokes..."},
        {3, "&Save^F2"},
        {4, "Save &As^Alt+F2"},
        {5, "&New", K::Submenu},
            {6, "Spectrum-&128"},
            {7, "Spectrum-&48"},
            {8, "Custom &ROM Image..."},
        {-1, "", K::End},
        {9, "", K::Separator},
        {10, "&Reset^F11"},
        {11, "", K::Separator},
        {12, "Path To PKUN&ZIP"},
        {13, "", K::Separator},
        {14, "E&xit"},
    {-1, "", K::End},
    {15, "&Control", K::Submenu},
        {16, "&Pause/Resume^F9"},
        {17, "Pause And &Minimize To Tray^Esc"},
        {18, "&Auto Pause", K::Check, true},
        {19, "", K::Separator},
        {20, "&Joystick On^Alt+J", K::Check, true},
        {21, "Joystick Configuration"},
        {22, "&Keyboard Remapping"},
        {23, "", K::Separator},
        {24, "&Speed", K::Submenu},
            {25, "50% (1.75MHz)^Alt+Num[ * ] to fast switch", K::Radio},
            {26, "70% (2.45MHz)", K::Radio},
            {27, "100% (3.5MHz) ^NUM[ * ] to fast switch", K::Radio, true},
            {28, "150% (5.25MHz)", K::Radio},
            {29, "200% (7MHz)^NUM[ * ] to fast switch", K::Radio},
            {30, "300% (10.5MHz)", K::Radio},
            {31, "400% (14MHz)", K::Radio},
            {32, "500% (17.5MHz)", K::Radio},
            {33, "600% (21MHz)", K::Radio},
            {34, "700% (24.5MHz)", K::Radio},
            {35, "800% (28MHz)^Alt+Num[ * ] to fast switch", K::Radio},
        {-1, "", K::End},
        {36, "", K::Separator},
        {37, "Int 50Hz &Emulated", K::Command, false, true},
        {38, "Int 40Hz Fixed", K::Command, false, true},
        {39, "Int 50Hz Fixed", K::Command, false, true},
        {40, "Int 60Hz Fixed", K::Command, false, true},
        {41, "Priorit&y", K::Submenu},
            {42, "&Above Normal", K::Radio},
            {43, "&Normal", K::Radio, true},
        {-1, "", K::End},
        {44, "S&ound", K::Submenu},
            {45, "Sound &On", K::Check, true},
            {46, "", K::Separator},
            {47, "&Direct Sound", K::Radio, true},
            {48, "&PC Speaker", K::Radio},
        {-1, "", K::End},
        {49, "&Tape", K::Submenu},
            {50, "&Play/Stop^Alt+P"},
            {51, "&Auto Play/Stop", K::Check, true},
            {52, "", K::Separator},
            {53, "&Fast Load^/", K::Check, true},
            {54, "F&lash Load", K::Check, true},
            {55, "&Double Pilot", K::Check, true},
            {93, "Auto-load &Tapes", K::Check, true},
            {56, "", K::Separator},
            {57, "&Catalog Show^Alt+T"},
        {-1, "", K::End},
    {-1, "", K::End},
    {58, "&View", K::Submenu},
        {59, "&Toolbar", K::Check, true},
        {60, "&Debug Window^F12"},
        {61, "&Assembler"},
        {62, "&Keyboard^Alt+K", K::Check},
        {63, "&Pokes^Alt+O"},
        {64, "Adjust &Colors"},
        {65, "", K::Separator},
        {66, "Display &Mode", K::Submenu},
            {67, "&DirectX Full-Screen^Alt+Enter", K::Radio},
            {68, "&GUI^Alt+Enter", K::Radio, true},
        {-1, "", K::End},
        {69, "&Interlaced in Full Screen^Alt+I", K::Check, true},
        {70, "Display &Size", K::Submenu},
            {71, "1:1 (256x192 main screen)"},
            {72, "2:1 (512x384 main screen)"},
            {73, "3:1 (768x576 main screen)"},
            {74, "", K::Separator},
            {75, "&Reduce^NUM[ - ]"},
            {76, "&Increase^NUM[ + ]"},
        {-1, "", K::End},
        {77, "Pr&oportional Size", K::Check, true},
        {78, "Display &Border", K::Submenu},
            {79, "&None", K::Radio},
            {80, "&Thin (8 pts)", K::Radio},
            {81, "&Small (16 pts)", K::Radio},
            {82, "&Medium (24 pts)", K::Radio, true},
            {83, "Thic&k (40 pts)", K::Radio},
        {-1, "", K::End},
        {84, "Refresh &Rate", K::Submenu},
            {85, "&Maximum (50 frames/emulated sec)", K::Radio, true},
            {86, "&Normal (50 frames/sec)", K::Radio},
            {87, "&Slower (25 frames/sec)", K::Radio},
            {88, "&Rare (10 frames/sec)", K::Radio},
        {-1, "", K::End},
        {89, "", K::Separator},
        {90, "Normal in &Full Screen", K::Check, true},
        {91, "Emulation IN &FF", K::Check, true, true},
    {-1, "", K::End},
    {92, "&About"},
};

constexpr ToolButton kButtons[] = {
    {0, "Open (F3)", ButtonKind::Push, ButtonImage::Open},
    {1, "Save (F2)", ButtonKind::Push, ButtonImage::Save},
    {2, "", ButtonKind::Separator},
    {3, "Display Size (NUM[ + ]/NUM[ - ])", ButtonKind::Push, ButtonImage::DisplaySize},
    {4, "Keyboard (Alt+K)", ButtonKind::Check, ButtonImage::Keyboard},
    {5, "Pokes (Alt+O)", ButtonKind::Push, ButtonImage::Pokes},
    {6, "", ButtonKind::Separator},
    {7, "Pause", ButtonKind::Check, ButtonImage::Pause},
    {8, "Normal/Double Speed (NUM[ * ])", ButtonKind::Check, ButtonImage::Speed},
    {9, "Sound On/Off", ButtonKind::Check, ButtonImage::SoundOn},
    {10, "Sound On/Off", ButtonKind::Push, ButtonImage::SoundOff},
    {11, "", ButtonKind::Separator},
    {12, "Play Tape", ButtonKind::Check, ButtonImage::PlayTape},
};
// clang-format on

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
