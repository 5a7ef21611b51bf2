// MainZXS: captions, the custom ROM's messages, model switches, the speed and size rules.
#include "machine/MainZXS.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace quillon {
namespace {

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

} // namespace
} // namespace quillon
