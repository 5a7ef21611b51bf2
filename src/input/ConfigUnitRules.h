// ConfigUnitRules: the rules behind the "Configuration" dialog: its texts, colour map files (.qcm),
// a palette entry's RGB565 components as the "R", "G" and "B" fields show them.
#pragma once

#include "core/WorkArea.h"
#include "video_sound/VideoOutUnit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon {

inline constexpr std::string_view kConfigCaption = "Configuration";
// The pages in tab order; the menu opens the dialog on one of them.
enum class ConfigPage : int { Keys, Joystick, Colors, Pkunzip, Emulation };
inline constexpr std::array<std::string_view, 5> kConfigPageCaptions{
    "Keys Remapping", "Joystick Configuration", "Colors Mapping", "Path To PKUNZIP", "Emulation"};

// The two check boxes' texts end in four blanks.
inline constexpr std::string_view kRemappingOnText = "Remapping On    ";
inline constexpr std::string_view kEnableJoystickBoxText = "Enable Joystick    ";
inline constexpr std::string_view kKeyMapLoadText = "Load";
inline constexpr std::string_view kKeyMapSaveText = "Save";
inline constexpr std::string_view kSetAsDefaultText = "Set As Default";
inline constexpr std::string_view kOkText = "OK";

inline constexpr std::string_view kNormalIntensityText = "Normal Intensivity:";
inline constexpr std::string_view kBrightIntensityText = "Bright Intensivity:";
inline constexpr std::array<std::string_view, 8> kColorNames{"BLACK", "BLUE", "RED",    "MAGENTA",
                                                             "GREEN", "CYAN", "YELLOW", "WHITE"};
inline constexpr std::string_view kColorOpenText = "Open";
inline constexpr std::string_view kColorSaveText = "Save";
inline constexpr std::string_view kRestoreStandardText = "Restore Standard";
inline constexpr std::string_view kRestoreAllStandardText = "Restore All Standard";
inline constexpr std::string_view kColorMapOpenCaption = "Select Quil Color Map file to open";
inline constexpr std::string_view kColorMapSaveCaption = "Save Color Map as";
// A key map or colour map that could not be written: %1 the file's name, %2 the reason. The old
// file stays as it was.
inline constexpr std::string_view kFileNotSaved = "'%1' was not saved: %2. An existing file stays as it was.";
inline constexpr std::string_view kColorMapFilter = "Quil Color Map (*.qcm)";
inline constexpr std::string_view kColorMapSuffix = "qcm";

inline constexpr std::string_view kPkunzipLabel = "Path To PKNZIP.EXE:";
inline constexpr std::string_view kBrowseText = "Browse";
inline constexpr std::string_view kPkunzipBrowseCaption = "Select PKNZIP.EXE Loacation";
inline constexpr std::string_view kPkunzipInitialName = "PKUNZIP.EXE";
inline constexpr std::string_view kZipNote =
    "ZIP archives are opened by the program itself; they do not need PKUNZIP.";

inline constexpr std::string_view kFastBlockText = "Fast LDIR/LDDR/CPIR/CPDR emulation On";

// ---- Colour maps ----
//
// A colour map is a palette (video_sound's Palette and its 32-byte form): a .qcm file, the
// "Colors" setting and the "COLR" chunk hold it alike.
inline constexpr std::string_view kColorMapSizeMessage =
    "Load failed: size of color map file must be 32 bytes.";

// Exactly 32 bytes, else nullopt and kColorMapSizeMessage in *error.
std::optional<Palette> readColorMap(std::span<const std::uint8_t> bytes, std::string* error);

// The "R", "G" and "B" fields and sliders.
enum class ColorComponent : std::uint8_t { Red, Green, Blue };
constexpr int componentMax(ColorComponent c) {
    return c == ColorComponent::Green ? 63 : 31;
}
constexpr int componentOf(std::uint16_t colour, ColorComponent c) {
    switch (c) {
    case ColorComponent::Red:
        return colour >> 11;
    case ColorComponent::Green:
        return (colour >> 5) & 63;
    case ColorComponent::Blue:
        return colour & 31;
    }
    return 0;
}
// A field may hold more than its component takes ("40" in "R"): each keeps its low bits.
constexpr std::uint16_t composeColor(int red, int green, int blue) {
    return std::uint16_t((red & 31) << 11 | (green & 63) << 5 | (blue & 31));
}
// The number a component field holds: its leading digits (at most five taken), 0 when there are none.
int componentFieldValue(std::string_view text);

} // namespace quillon
