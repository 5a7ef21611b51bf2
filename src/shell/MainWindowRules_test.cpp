// MainWindowRules: captions, the ROM loader's refusals and the custom ROM's messages, the speed and
// size rules.
#include "shell/MainWindowRules.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <unistd.h>

namespace quillon {
namespace {

TEST(MainWindowRules, Captions) {
    struct Case {
        const char* model;
        const char* file;
        const char* status;
        const char* title;
        const char* caption;
    };
    static constexpr std::array cases{
        Case{" [128K]", "", "", "Quillon v2.1 [128K]", "Quillon v2.1 [128K]"},
        Case{" [48K]", ": /games/manic.z80", "", "Quillon v2.1 [48K]: /games/manic.z80",
             "Quillon v2.1 [48K]: /games/manic.z80"},
        Case{" [48K]", ": /games/a.qsn", kStatusPaused, "Quillon v2.1 [48K]: /games/a.qsn",
             "Quillon v2.1 [48K]: /games/a.qsn - Paused (any key to resume)"},
    };
    for (const Case& c : cases) {
        const Captions captions = makeCaptions(c.model, c.file, c.status);
        EXPECT_EQ(captions.title, c.title);
        EXPECT_EQ(captions.caption, c.caption);
        EXPECT_EQ(captions.trayTip, c.title);
    }
    EXPECT_EQ(fileTextFor("/home/someone/Spectrum/games/collection/manic.z80"), ": manic.z80");
}

TEST(MainWindowRules, FirstStartScaleFitsHalfTheScreen) {
    struct Case {
        int height, border, scale;
    };
    const Case cases[] = {{600, 24, 1},  {768, 24, 1}, {1024, 24, 2}, {1080, 24, 2}, {1440, 24, 3},
                          {2160, 24, 4}, {1080, 0, 2}, {1440, 40, 2}, {300, 40, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(firstStartScale(c.height, c.border), c.scale) << c.height << " " << c.border;
}

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/quillon-mainzxs-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::filesystem::path file(const char* name, std::size_t size) const {
        const std::filesystem::path path = m_path / name;
        std::ofstream(path, std::ios::binary) << std::string(size, '\x3C');
        return path;
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

TEST(MainWindowRules, CustomRomAcceptsOnly16Or32K) {
    const TempDir dir;
    struct Case {
        std::size_t size;
        bool ok;
    };
    static constexpr std::array cases{Case{16384, true},  Case{32768, true},  Case{0, false},
                                      Case{16383, false}, Case{20000, false}, Case{32769, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        RomLoadError error;
        const std::filesystem::path file = dir.file("x.rom", c.size);
        const auto rom = loadRomImage(file, &error);
        EXPECT_EQ(rom.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(rom->is16k, c.size == 16384);
            EXPECT_EQ(rom->bytes[0x4000], 0x3C);
            EXPECT_EQ(rom->bytes[0x0000], c.size == 16384 ? 0x00 : 0x3C);
        } else {
            EXPECT_EQ(customRomMessage(error), kMsgRomWrongSize);
            EXPECT_EQ(error.text(), "ROM '" + file.string() + "' is " + std::to_string(c.size) +
                                        " bytes; expected 16384 or 32768.");
        }
    }
    RomLoadError error;
    EXPECT_FALSE(loadRomImage(dir.path() / "missing.rom", &error));
    EXPECT_EQ(customRomMessage(error), "Can not load file " + (dir.path() / "missing.rom").string() +
                                           "\r\nError 2: No such file or directory");
    EXPECT_EQ(error.text(),
              "Can not read ROM '" + (dir.path() / "missing.rom").string() + "': No such file or directory.");
}

TEST(MainWindowRules, SpeedRules) {
    EXPECT_EQ(speedEntry(3500), 2);
    EXPECT_EQ(speedEntry(28000), 10);
    EXPECT_EQ(speedEntry(3000), -1);
    struct Case {
        int from;
        bool alt;
        int to;
    };
    // Num * toggles 100 % and 200 %; Alt+Num * goes 100 % -> 50 % -> 800 % -> 50 %.
    static constexpr std::array cases{Case{3500, false, 7000},  Case{7000, false, 3500},
                                      Case{14000, false, 3500}, Case{3500, true, 1750},
                                      Case{1750, true, 28000},  Case{28000, true, 1750}};
    for (const Case& c : cases)
        EXPECT_EQ(fastSwitchSpeed(c.from, c.alt), c.to) << c.from << (c.alt ? " alt" : "");
    EXPECT_FALSE(speedButtonPressed(3500));
    EXPECT_TRUE(speedButtonPressed(5250));
    EXPECT_FALSE(speedButtonPressed(1750));
}

TEST(MainWindowRules, DisplaySizes) {
    EXPECT_EQ(scaledArea(1, 24), (AreaSize{304, 240}));
    EXPECT_EQ(scaledArea(2, 24), (AreaSize{608, 480}));
    EXPECT_EQ(scaledArea(3, 0), (AreaSize{768, 576}));
    // Reduce and Increase by the current width (border 24: 2:1 is 608 wide).
    EXPECT_EQ(reducedScale(912, 24), 2);
    EXPECT_EQ(reducedScale(608, 24), 1);
    EXPECT_EQ(increasedScale(304, 24, 1024), 2);
    EXPECT_EQ(increasedScale(608, 24, 1024), 3);
    EXPECT_EQ(increasedScale(608, 24, 700), 2);
    // A new border keeps the 2:1 scale.
    EXPECT_EQ(areaForBorder({608, 480}, 24, 8), (AreaSize{544, 416}));
    // Proportional: the right edge dragged to 560 with border Medium makes 442 lines.
    EXPECT_EQ(proportionalArea({560, 240}, 24, false), (AreaSize{560, 442}));
    EXPECT_EQ(proportionalArea({304, 480}, 24, true), (AreaSize{608, 480}));
    EXPECT_EQ(proportionalArea({608, 480}, 24, false), (AreaSize{608, 480}));
}

} // namespace
} // namespace quillon
