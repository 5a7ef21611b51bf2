// MainZXS: captions, the custom ROM's messages, model switches, the speed and size rules.
#include "shell/MainZXS.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace quillon {
namespace {

TEST(MainZXS, Captions) {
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
    EXPECT_EQ(fileTextFor("/games/manic.z80"), ": /games/manic.z80");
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

TEST(MainZXS, CustomRomAcceptsOnly16Or32K) {
    const TempDir dir;
    struct Case {
        std::size_t size;
        bool ok;
    };
    static constexpr std::array cases{Case{16384, true},  Case{32768, true},  Case{0, false},
                                      Case{16383, false}, Case{20000, false}, Case{32769, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string message;
        const auto rom = loadCustomRom(dir.file("x.rom", c.size), &message);
        EXPECT_EQ(rom.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(rom->is16k, c.size == 16384);
            EXPECT_EQ(rom->bytes[0x4000], 0x3C);
            EXPECT_EQ(rom->bytes[0x0000], c.size == 16384 ? 0x00 : 0x3C);
        } else {
            EXPECT_EQ(message, kMsgRomWrongSize);
        }
    }
    std::string message;
    EXPECT_FALSE(loadCustomRom(dir.path() / "missing.rom", &message));
    EXPECT_EQ(message, "Can not load file " + (dir.path() / "missing.rom").string() +
                           "\r\nError 2: No such file or directory");
}

TEST(MainZXS, ModelsFollowTheRom) {
    RomImage rom32;
    RomImage rom16;
    rom16.is16k = true;
    Spectrum spectrum(rom32);
    EXPECT_STREQ(spectrum.modelText(), " [128K]");
    spectrum.setSpectrum48();
    EXPECT_STREQ(spectrum.modelText(), " [48K]");
    EXPECT_TRUE(spectrum.setSpectrum128());
    EXPECT_STREQ(spectrum.modelText(), " [128K]");
    spectrum.setRom(rom16);
    EXPECT_STREQ(spectrum.modelText(), " [48K]");
    EXPECT_FALSE(spectrum.setSpectrum128()) << "a 16 KB ROM has no 128K model";
    EXPECT_STREQ(spectrum.modelText(), " [48K]");
}

// Breakpoints move with what they mark when the model changes: the 48K ROM, banks 5, 2 and 7 exist
// in both models; a breakpoint in a bank the 48K model lacks is dropped and counted. Signature
// caches in the cells are cleared, since the store's blocks change meaning.
TEST(MainZXS, ModelSwitchMovesBreakpoints) {
    RomImage rom;
    Spectrum spectrum(rom);
    Z80Machine& m = spectrum.machine();
    BankedMemory& memory = spectrum.memory();
    spectrum.setSpectrum48();
    m.addBreakpoint(0x0123);               // 48K ROM
    m.addBreakpoint(0x8123);               // bank 2
    m.addBreakpoint(0xC123);               // bank 7
    memory.setCounterWord(0x8123, 6);      // stops at the third pass
    memory.setCounterWord(0x4100, 0x0105); // a signature cache
    // As a snapshot switches it: no reset, so pass counts stay.
    spectrum.switchModel(false);
    memory.setRom(0);
    memory.setRamBank(7);
    EXPECT_EQ(spectrum.takeDroppedBreakpoints(), 0);
    ASSERT_EQ(m.breakpoints().size(), 3u);
    EXPECT_FALSE(memory.hasBreakpoint(0x0123)) << "ROM 0 is not the 48K ROM";
    EXPECT_FALSE(m.findBreakpoint(0x0123));
    EXPECT_TRUE(memory.hasBreakpoint(0x8123));
    EXPECT_EQ(memory.counterWord(0x8123), 6);
    EXPECT_TRUE(memory.hasBreakpoint(0xC123));
    EXPECT_EQ(memory.counterWord(0x4100), 0);
    memory.setRom(1);
    EXPECT_TRUE(memory.hasBreakpoint(0x0123));
    EXPECT_TRUE(m.findBreakpoint(0x0123));
    m.removeBreakpoint(0x0123);
    EXPECT_FALSE(memory.hasBreakpoint(0x0123));
    memory.setRamBank(3);
    m.addBreakpoint(0xC200); // bank 3: no such memory on a 48K machine
    spectrum.switchModel(true);
    EXPECT_EQ(spectrum.takeDroppedBreakpoints(), 1);
    EXPECT_EQ(spectrum.takeDroppedBreakpoints(), 0);
    ASSERT_EQ(m.breakpoints().size(), 2u);
    EXPECT_TRUE(m.findBreakpoint(0x8123));
    EXPECT_TRUE(m.findBreakpoint(0xC123));
    EXPECT_EQ(memory.counterWord(0x8123), 6);
    for (unsigned a = 0; a < 0x10000; ++a)
        ASSERT_EQ(memory.hasBreakpoint(std::uint16_t(a)), a == 0x8123 || a == 0xC123) << a;
}

// A border write made in a single step lands on the line the beam is on, as in a free run: the
// frame's border column is the same either way.
TEST(MainZXS, SteppedOutsShowOnTheirLine) {
    // clang-format off
    const std::vector<std::uint8_t> program = {
        0xF3,             // DI
        0x3E, 0x02,       // LD A,2
        0xD3, 0xFE,       // OUT (FEh),A
        0x06, 0x64,       // LD B,100
        0x10, 0xFE,       // DJNZ $
        0x3E, 0x05,       // LD A,5
        0xD3, 0xFE,       // OUT (FEh),A
        0x76,             // HALT
    };
    // clang-format on
    struct EveryFrame final : VideoOut::Host {
        void frameBoundary(VideoOut&, Z80Machine& machine) override { machine.stop(); }
        void frameEnd(VideoOut&, Z80Machine&) override {}
    };
    auto borders = [&](bool stepped) {
        RomImage rom;
        rom.is16k = true;
        Spectrum spectrum(rom);
        EveryFrame host;
        spectrum.setFrameHost(&host);
        Z80Machine& m = spectrum.machine();
        for (std::size_t i = 0; i < program.size(); ++i)
            spectrum.memory().writeByte(std::uint16_t(0x8000 + i), program[i]);
        m.setPc(0x8000);
        spectrum.video().setFramePosition(m, 224 * 100 - 9);
        m.addBreakpoint(0x800D);
        while (m.pc() != 0x800D) {
            if (stepped)
                m.step();
            else
                m.run();
        }
        m.removeBreakpoint(0x800D);
        const std::uint32_t frame = spectrum.video().frameNumber();
        while (spectrum.video().frameNumber() == frame)
            m.run();
        return spectrum.video().borders;
    };
    const auto free = borders(false);
    // The first OUT ends 13 T-states into line 100, after its capture.
    EXPECT_EQ(free[100], 7);
    EXPECT_EQ(free[101], 2);
    EXPECT_EQ(free[200], 5);
    EXPECT_EQ(borders(true), free);
}

TEST(MainZXS, SpeedRules) {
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

TEST(MainZXS, DisplaySizes) {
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
