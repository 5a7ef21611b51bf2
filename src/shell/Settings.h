// Settings: the values the program keeps between runs, and the .qsn file type.
//
// One flat group of named values ("Settings"): integers that read as 0 when absent or not a
// number, strings that read as empty, and the 32-byte palette "Colors". Options that are on by
// default are stored negated ("NoAutoPause" = 1 when auto pause is off), so that an absent value
// means on. Booleans are written as 0 or 1. The store behind it is the toolkit's (an INI file);
// the rules of reading and writing live here.
#pragma once

#include "core/WorkArea.h"
#include "video_sound/VideoOutUnit.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillon {

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    virtual bool contains(std::string_view name) const = 0;
    // 0 when absent or not an integer.
    virtual int readInt(std::string_view name) const = 0;
    // Empty when absent.
    virtual std::string readString(std::string_view name) const = 0;
    // nullopt when absent or not binary.
    virtual std::optional<std::vector<std::uint8_t>> readBinary(std::string_view name) const = 0;
    virtual void writeInt(std::string_view name, int value) = 0;
    virtual void writeString(std::string_view name, std::string_view value) = 0;
    virtual void writeBinary(std::string_view name, const std::vector<std::uint8_t>& value) = 0;
    virtual void remove(std::string_view name) = 0;
};

// A store in memory: tests, and a fallback when no file can be used.
class MemorySettingsStore final : public SettingsStore {
  public:
    using Value = std::variant<int, std::string, std::vector<std::uint8_t>>;
    bool contains(std::string_view name) const override;
    int readInt(std::string_view name) const override;
    std::string readString(std::string_view name) const override;
    std::optional<std::vector<std::uint8_t>> readBinary(std::string_view name) const override;
    void writeInt(std::string_view name, int value) override;
    void writeString(std::string_view name, std::string_view value) override;
    void writeBinary(std::string_view name, const std::vector<std::uint8_t>& value) override;
    void remove(std::string_view name) override;
    const std::map<std::string, Value, std::less<>>& values() const { return m_values; }

  private:
    std::map<std::string, Value, std::less<>> m_values;
};

// The radio entries of "Display Border": None, Thin (8), Small (16), Medium (24), Thick (40).
inline constexpr std::array<int, 5> kBorderSizes = {0, 8, 16, 24, 40};
inline constexpr int kDefaultBorder = 32;
inline constexpr int kMediumBorderMark = 3;
// The picture has 64 lines above the screen and 56 below; a border is at most this wide.
inline constexpr int kMaxBorder = 48;

// The main window's values, read at start-up and written at exit.
struct MainSettings {
    int border = kDefaultBorder;
    // The checked "Display Border" entry (index into kBorderSizes).
    int borderMark = kMediumBorderMark;
    bool fastLoad = true;
    bool flashLoad = true;
    bool autoPlayTape = true;
    bool doublePilot = true;
    // A tape opened in the window resets the machine and types its load command.
    bool autoLoadTapes = true;
    // The user's palette, when "Colors" holds exactly 32 bytes.
    std::optional<Palette> colors;
    int fullScreenScale = 0;
    bool fullScreenInterlaced = false;
    bool fullScreenNormalRefresh = true;
    bool autoPause = true;
    int speed = 3500;
    bool aboveNormalPriority = false;
    bool hideToolbar = false;
    int refreshMode = 0;
    bool fastBlock = true;
    std::string pkunzipPath;
    bool neverReport = false;
    bool proportional = false;
};

// The screen area's size and the window's position, read at first show.
struct WindowPlacement {
    std::optional<std::pair<int, int>> size;     // "Width", "Height" when both are > 0
    std::optional<std::pair<int, int>> position; // "Left", "Top" when "Left" exists
};

// Read at late initialisation.
struct LateSettings {
    bool soundOff = false;
    int joystickCount = 1;
    int joystick1 = 0;
    int joystick2 = 2;
    bool joystick1InvertY = false;
    bool joystick2InvertY = false;
};

// The mark of a stored "DisplayBorder": 1 None, 2-8 Thin, 9-16 Small, 17-24 Medium, 25-64 Thick;
// nullopt for other values (the mark stays).
std::optional<int> borderMarkFor(int displayBorder);

MainSettings readMainSettings(const SettingsStore& store);
WindowPlacement readWindowPlacement(const SettingsStore& store);
LateSettings readLateSettings(const SettingsStore& store);

// What the program writes when it ends. screenSize is the screen area's client size (before full
// screen, when it ends in full screen); soundOff and pcSpeaker as the Sound menu shows them.
struct ExitState {
    std::pair<int, int> screenSize;
    std::pair<int, int> position;
    bool soundOff = false;
    bool pcSpeaker = false;
};
void writeExitSettings(SettingsStore& store, const MainSettings& settings, const ExitState& state);

// The open dialog's recent folders: "FormOpenFolder1" to "FormOpenFolder30", every non-empty one
// in that order; written back as the first ten (names 1-10; a shorter list removes the rest).
std::vector<std::string> readRecentFolders(const SettingsStore& store);
void writeRecentFolders(SettingsStore& store, const std::vector<std::string>& folders);
// A folder becomes the first of the list; it appears once; at most 30 are kept.
std::vector<std::string> withRecentFolder(std::vector<std::string> folders, const std::string& folder);

// A secondary window's stored bounds: prefix + "Left", "Top", "Width", "Height". The size only when
// wider than 100 and higher than 50 pixels; the position only when "Left" is stored.
struct StoredBounds {
    std::optional<std::pair<int, int>> size;
    std::optional<std::pair<int, int>> position;
};
StoredBounds readStoredBounds(const SettingsStore& store, std::string_view prefix);
void writeStoredBounds(SettingsStore& store, std::string_view prefix, int left, int top, int width, int height);

// The .qsn file type for the desktop: a shared-mime-info type and a desktop entry that opens it
// with the program, under the user's data directory ($XDG_DATA_HOME). Files are written only when
// their content changed; true when something was written (the desktop's caches need refreshing).
inline constexpr const char* kQsnMimeType = "application/x-quillon-snapshot";
inline constexpr const char* kDesktopEntryName = "quillon.desktop";
std::string qsnMimeInfo();
std::string desktopEntry(const std::filesystem::path& program);
bool registerQsnFileType(const std::filesystem::path& dataHome, const std::filesystem::path& program);

} // namespace quillon
