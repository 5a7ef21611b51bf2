// MainWindowRules: what the main window computes without the toolkit. Its captions and tray tip, the
// Speed menu's entries and the fast switch, the screen area's sizes, and the custom ROM's message.
#pragma once

#include "machine/MainZXS.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillon {

inline constexpr const char* kProgramTitle = "Quillon v2.1";
inline constexpr const char* kMsgRomWrongSize =
    "File selected has size another then 16K or 32K: can not load.";
inline constexpr const char* kStatusPaused = " - Paused (any key to resume)";
// "Above Normal" asked for without the privilege to raise a priority.
inline constexpr const char* kPriorityRefused = "Above normal priority was refused: it needs a privilege";
// Esc on a desktop without a system tray: the windows are minimised instead.
inline constexpr const char* kNoTrayMessage = "Paused and minimized: this desktop has no system tray";
// The tray icon's tip until the first caption update.
inline constexpr const char* kInitialTrayTip = "Quillon 2.0";

// The window's texts: application title = program title + model text + file text; the main
// window's caption adds the status text; the tray icon shows the title.
struct Captions {
    std::string title;
    std::string caption;
    std::string trayTip;
    bool operator==(const Captions&) const = default;
};
Captions makeCaptions(std::string_view modelText, std::string_view fileText, std::string_view statusText);

// The file text after a load or save: ": " and the file's path.
std::string fileTextFor(const std::filesystem::path& file);

// The Speed menu: CPU speed in kHz per entry, 50 % to 800 %.
inline constexpr std::array<int, 11> kSpeeds = {1750,  2450,  3500,  5250,  7000, 10500,
                                                14000, 17500, 21000, 24500, 28000};
// The entry of a speed, or -1.
int speedEntry(int kHz);
// Num *: 100 % <-> 200 %; with Alt: 50 % -> 800 %, anything else -> 50 %.
int fastSwitchSpeed(int kHz, bool alt);
// The screen's scale at a first start (no stored size): the largest whole scale whose picture,
// border included, fits half the work area's height; at least 1.
int firstStartScale(int workAreaHeight, int border);
// The tool bar's speed button is pressed above 100 %.
inline bool speedButtonPressed(int kHz) {
    return kHz > 3500;
}

// Screen area sizes for a border b: scale 1, 2 or 3 gives (256 + 2b) x (192 + 2b) times the scale.
struct AreaSize {
    int width = 0, height = 0;
    bool operator==(const AreaSize&) const = default;
};
AreaSize scaledArea(int scale, int border);
// Reduce and Increase in a window: the scale they choose for the current width.
int reducedScale(int width, int border);
int increasedScale(int width, int border, int desktopHeight);
// A new border keeps the current scale in each direction.
AreaSize areaForBorder(AreaSize current, int oldBorder, int newBorder);
// Proportional sizing: a proposed area corrected to the picture's aspect; when the top or bottom
// edge is dragged the width follows, otherwise the height.
AreaSize proportionalArea(AreaSize proposed, int border, bool verticalEdgeDragged);

// The user's message when "Custom ROM Image..." refuses a file: "Can not load file <name>\r\nError
// <code>: <text>" when it cannot be read, kMsgRomWrongSize for any other size.
std::string customRomMessage(const RomLoadError& error);

} // namespace quillon
