// Settings: absent values, stored values and their marks, the exit round trip, window placement,
// and the desktop's file type.
#include "shell/MainWindowRules.h"
#include "shell/Settings.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace quillon {
namespace {

TEST(Settings, FirstStartDefaults) {
    const MemorySettingsStore empty;
    const MainSettings s = readMainSettings(empty);
    EXPECT_EQ(s.border, 32);
    EXPECT_EQ(s.borderMark, kMediumBorderMark);
    EXPECT_EQ(scaledArea(1, s.border), (AreaSize{320, 256}));
    EXPECT_EQ(s.speed, 3500);
    EXPECT_TRUE(s.fastLoad && s.flashLoad && s.autoPlayTape && s.doublePilot && s.autoPause);
    EXPECT_FALSE(s.hideToolbar);
    EXPECT_EQ(s.refreshMode, 0);
    EXPECT_TRUE(s.fastBlock);
    EXPECT_FALSE(s.colors);
    EXPECT_FALSE(s.aboveNormalPriority);
    EXPECT_FALSE(s.proportional);
    EXPECT_TRUE(s.fullScreenNormalRefresh);
    const WindowPlacement placement = readWindowPlacement(empty);
    EXPECT_FALSE(placement.size);
    EXPECT_FALSE(placement.position);
    const LateSettings late = readLateSettings(empty);
    EXPECT_FALSE(late.soundOff);
    EXPECT_EQ(late.joystickCount, 1);
    EXPECT_EQ(late.joystick1, 0);
    EXPECT_EQ(late.joystick2, 2);
}

TEST(Settings, StoredValuesAndTheirMarks) {
    struct Case {
        const char* name;
        int value;
        int border, borderMark, speed, refreshMode;
    };
    // clang-format off
    static constexpr std::array cases{
        //    value                 border mark speed  refresh
        Case{"DisplayBorder", 8,    8,     1,   3500,  0},
        Case{"DisplayBorder", 1,    0,     0,   3500,  0},
        Case{"DisplayBorder", 20,   16,    3,   3500,  0},
        Case{"DisplayBorder", 40,   40,    4,   3500,  0},
        Case{"DisplayBorder", 64,   48,    4,   3500,  0},   // the picture holds 48 pixels at most
        Case{"DisplayBorder", 0,    32,    3,   3500,  0},
        Case{"DisplayBorder", 65,   32,    3,   3500,  0},
        Case{"DisplayBorder", -8,   32,    3,   3500,  0},
        Case{"Speed",         7000, 32,    3,   7000,  0},
        Case{"Speed",         28000,32,    3,   28000, 0},
        Case{"Speed",         0,    32,    3,   3500,  0},
        Case{"Speed",         100,  32,    3,   3500,  0},   // outside 50 %..800 %: kept at 100 %
        Case{"RefreshRate",   7,    32,    3,   3500,  0},
        Case{"RefreshRate",   4,    32,    3,   3500,  3},
        Case{"RefreshRate",   1,    32,    3,   3500,  0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " = " << c.value);
        MemorySettingsStore store;
        store.writeInt(c.name, c.value);
        const MainSettings s = readMainSettings(store);
        EXPECT_EQ(s.border, c.border);
        EXPECT_EQ(s.borderMark, c.borderMark);
        EXPECT_EQ(s.speed, c.speed);
        EXPECT_EQ(s.refreshMode, c.refreshMode);
    }
}

TEST(Settings, ValuesOfTheWrongTypeReadAsAbsent) {
    MemorySettingsStore store;
    store.writeString("NoAutoPause", "yes");
    store.writeBinary("Speed", {1, 2, 3});
    store.writeBinary("Colors", std::vector<std::uint8_t>(31, 0xFF));
    const MainSettings s = readMainSettings(store);
    EXPECT_TRUE(s.autoPause);
    EXPECT_EQ(s.speed, 3500);
    EXPECT_FALSE(s.colors) << "only exactly 32 bytes are a palette";
    store.writeInt("Colors", 5);
    EXPECT_FALSE(readMainSettings(store).colors);
}

TEST(Settings, ExitValuesReadBackTheSame) {
    MainSettings s;
    s.border = 8;
    s.borderMark = 1;
    s.fastLoad = false;
    s.flashLoad = false;
    s.autoPlayTape = false;
    s.doublePilot = false;
    s.autoPause = false;
    s.speed = 10500;
    s.aboveNormalPriority = true;
    s.hideToolbar = true;
    s.refreshMode = 2;
    s.fastBlock = false;
    s.pkunzipPath = "/usr/bin/unzip";
    s.proportional = true;
    s.fullScreenScale = 2;
    s.fullScreenInterlaced = true;
    s.fullScreenNormalRefresh = false;
    MemorySettingsStore store;
    writeExitSettings(store, s, ExitState{{576, 448}, {100, 50}, true, false});
    // Booleans are stored as 0 or 1; "No" values negated.
    EXPECT_EQ(store.readInt("NoAutoPause"), 1);
    EXPECT_EQ(store.readInt("HideToolbar"), 1);
    EXPECT_EQ(store.readInt("RefreshRate"), 3);
    EXPECT_EQ(store.readInt("SoundOff"), 1);
    EXPECT_EQ(store.readInt("PCSpeaker"), 1);
    EXPECT_FALSE(store.contains("Colors")) << "the palette is written by the colour page, not at exit";
    MainSettings back = readMainSettings(store);
    EXPECT_EQ(back.border, s.border);
    EXPECT_EQ(back.borderMark, s.borderMark);
    EXPECT_EQ(back.fastLoad, s.fastLoad);
    EXPECT_EQ(back.flashLoad, s.flashLoad);
    EXPECT_EQ(back.autoPlayTape, s.autoPlayTape);
    EXPECT_EQ(back.doublePilot, s.doublePilot);
    EXPECT_EQ(back.autoPause, s.autoPause);
    EXPECT_EQ(back.speed, s.speed);
    EXPECT_EQ(back.aboveNormalPriority, s.aboveNormalPriority);
    EXPECT_EQ(back.hideToolbar, s.hideToolbar);
    EXPECT_EQ(back.refreshMode, s.refreshMode);
    EXPECT_EQ(back.fastBlock, s.fastBlock);
    EXPECT_EQ(back.pkunzipPath, s.pkunzipPath);
    EXPECT_EQ(back.proportional, s.proportional);
    EXPECT_EQ(back.fullScreenScale, s.fullScreenScale);
    EXPECT_EQ(back.fullScreenInterlaced, s.fullScreenInterlaced);
    EXPECT_EQ(back.fullScreenNormalRefresh, s.fullScreenNormalRefresh);
    const WindowPlacement placement = readWindowPlacement(store);
    EXPECT_EQ(placement.size, (std::pair{576, 448}));
    EXPECT_EQ(placement.position, (std::pair{100, 50}));
    EXPECT_TRUE(readLateSettings(store).soundOff);

    // No border is written as 1, which reads back as no border with "None" marked.
    s.border = 0;
    writeExitSettings(store, s, ExitState{});
    EXPECT_EQ(store.readInt("DisplayBorder"), 1);
    back = readMainSettings(store);
    EXPECT_EQ(back.border, 0);
    EXPECT_EQ(back.borderMark, 0);
}

TEST(Settings, PaletteBytes) {
    Palette palette{};
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = std::uint16_t(0x1234 * (i + 1));
    const std::vector<std::uint8_t> bytes = paletteBytes(palette);
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[1], 0x12);
    EXPECT_EQ(paletteFromBytes(bytes), palette);
    MemorySettingsStore store;
    store.writeBinary("Colors", bytes);
    EXPECT_EQ(readMainSettings(store).colors, palette);
}

TEST(Settings, StoredWindowSizeIsTakenOnlyWhenBothArePositive) {
    struct Case {
        int width, height;
        bool taken;
    };
    static constexpr std::array cases{Case{640, 480, true}, Case{0, 480, false}, Case{640, -1, false},
                                      Case{100000, 480, false}};
    for (const Case& c : cases) {
        MemorySettingsStore store;
        store.writeInt("Width", c.width);
        store.writeInt("Height", c.height);
        EXPECT_EQ(readWindowPlacement(store).size.has_value(), c.taken) << c.width << "x" << c.height;
    }
}

TEST(Settings, QsnFileTypeForTheDesktop) {
    char pattern[] = "/tmp/quillon-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path home = pattern;
    const std::filesystem::path program = "/opt/My Games/quillon";
    EXPECT_TRUE(registerQsnFileType(home, program));
    EXPECT_FALSE(registerQsnFileType(home, program)) << "unchanged files are not written again";
    auto read = [](const std::filesystem::path& file) {
        std::ifstream in(file);
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    const std::string mime = read(home / "mime/packages/quillon.xml");
    EXPECT_NE(mime.find("<comment>Quillon Spectrum Emulator Snapshot</comment>"), std::string::npos);
    EXPECT_NE(mime.find("<glob pattern=\"*.qsn\"/>"), std::string::npos);
    const std::string entry = read(home / "applications/quillon.desktop");
    EXPECT_NE(entry.find("Exec=\"/opt/My Games/quillon\" %f\n"), std::string::npos);
    EXPECT_NE(entry.find("MimeType=application/x-quillon-snapshot;"), std::string::npos);
    // A data directory that cannot be written is ignored.
    EXPECT_FALSE(registerQsnFileType("/proc/quillon-nowhere", program));
    std::filesystem::remove_all(home);
}

TEST(Settings, OpenDialogFoldersAndBounds) {
    MemorySettingsStore store;
    store.writeString("FormOpenFolder2", "/games");
    store.writeString("FormOpenFolder7", "/demos");
    store.writeString("FormOpenFolder30", "/last");
    store.writeString("FormOpenFolder31", "/beyond");
    EXPECT_EQ(readRecentFolders(store), (std::vector<std::string>{"/games", "/demos", "/last"}));
    std::vector<std::string> folders = withRecentFolder(readRecentFolders(store), "/demos");
    EXPECT_EQ(folders, (std::vector<std::string>{"/demos", "/games", "/last"}));
    for (int i = 0; i < 40; ++i)
        folders = withRecentFolder(folders, "/f" + std::to_string(i));
    EXPECT_EQ(folders.size(), 30u);
    EXPECT_EQ(folders.front(), "/f39");
    writeRecentFolders(store, {"/a", "/b"});
    EXPECT_EQ(store.readString("FormOpenFolder1"), "/a");
    EXPECT_FALSE(store.contains("FormOpenFolder7")) << "a shorter list removes the rest of 1-10";
    EXPECT_TRUE(store.contains("FormOpenFolder30")) << "beyond ten the names are only read";

    EXPECT_FALSE(readStoredBounds(store, "FormOpen").size);
    writeStoredBounds(store, "FormOpen", 10, 20, 100, 50);
    EXPECT_FALSE(readStoredBounds(store, "FormOpen").size) << "100 x 50 or less is ignored";
    EXPECT_EQ(readStoredBounds(store, "FormOpen").position, (std::pair{10, 20}));
    writeStoredBounds(store, "FormOpen", 10, 20, 101, 51);
    EXPECT_EQ(readStoredBounds(store, "FormOpen").size, (std::pair{101, 51}));
}

} // namespace
} // namespace quillon
