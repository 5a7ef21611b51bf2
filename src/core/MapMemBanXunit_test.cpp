/*
 * Tests BankedMemory in both models, using ROM images whose bytes reveal which ROM and offset they
 * came from. The flat tests check that the paging setters are pinned, that only four blocks exist,
 * and that writes below 0x4000 leave ROM unchanged in both models. The paged tests switch with
 * setModel first. They then check that paging swaps views of the same bank cells without copying,
 * that bank selectors and cell byte offsets reach the right bytes, and that the screen follows
 * bank 5 or 7. They also check that a reset keeps breakpoints and ROM counters, and that block
 * addresses round-trip only while visible.
 */
#include "core/MapMemBanXunit.h"

#include <gtest/gtest.h>

#include <array>

namespace quillon {
namespace {

// ROM images whose bytes tell which ROM they are: ROM 0 is all 0x00 plus its index, ROM 1 0x80.
struct Roms {
    // The low 7 bits of each byte are the offset's low 7 bits, and bit 7 marks ROM 1. So offset 5
    // reads 0x85 in ROM 1 and 0x05 in ROM 0; both lays the two out ROM 0 first, as setModel
    // expects.
    std::array<std::uint8_t, 0x4000> rom0{}, rom1{};
    std::array<std::uint8_t, 0x8000> both{};
    Roms() {
        for (int i = 0; i < 0x4000; ++i) {
            rom0[i] = std::uint8_t(i & 0x7F);
            rom1[i] = std::uint8_t(0x80 | (i & 0x7F));
            both[i] = rom0[i];
            both[0x4000 + i] = rom1[i];
        }
    }
};

TEST(MapMemBanXunit, Flat48ModelPinsPagingAndHoldsOnlyItsBlocks) {
    Roms roms;
    BankedMemory m(roms.rom0, roms.rom1);
    EXPECT_FALSE(m.isPaged());
    EXPECT_EQ(m.readByte(0x0005), 0x85); // ROM 1 at 0x0000
    m.setRamBank(0);
    m.setRom(0);
    m.setScreen(1);
    EXPECT_EQ(m.ramBank(), 7);
    EXPECT_EQ(m.rom(), 1);
    EXPECT_EQ(m.screen(), 0);
    // The flat model holds only blocks 1, 9, 6 and 11, laid end to end in address order.
    EXPECT_EQ(m.blockCells(ramBlock(0)), nullptr);
    EXPECT_EQ(m.blockCells(kBlockRom0), nullptr);
    EXPECT_EQ(m.blockCells(kBlockRom1), m.flatCells());
    EXPECT_EQ(m.blockCells(ramBlock(5)), m.flatCells() + 0x4000);
    EXPECT_EQ(m.blockCells(ramBlock(2)), m.flatCells() + 0x8000);
    EXPECT_EQ(m.blockCells(ramBlock(7)), m.flatCells() + 0xC000);
    EXPECT_EQ(m.screenCells(), m.flatCells() + 0x4000);
    EXPECT_EQ(m.blockAddress(0xC123), 0xC123u);
}

TEST(MapMemBanXunit, DebuggerWritesNeverChangeRom) {
    Roms roms;
    BankedMemory flat(roms.rom0, roms.rom1);
    BankedMemory paged(roms.rom0, roms.rom1);
    paged.setModel(true, roms.both);
    // In each model the ROM byte reads back unchanged after the write, while a RAM write at 0x5000
    // sticks.
    for (BankedMemory* m : {&flat, &paged}) {
        const std::uint8_t before = m->readByte(0x1234);
        m->writeByte(0x1234, 0x55);
        EXPECT_EQ(m->readByte(0x1234), before);
        m->writeCellWord(0x1234, 0xBEEF, 1);
        m->writeByte(0x5000, 0x66);
        EXPECT_EQ(m->readByte(0x5000), 0x66);
    }
    // The paged model sends ROM writes to the discard block; the flat one drops them.
    EXPECT_EQ(flat.readByte(0x1234, kCurrentPaging, 1), 0);
}

TEST(MapMemBanXunit, PagingSharesBlocksWithoutCopying) {
    Roms roms;
    BankedMemory m(roms.rom0, roms.rom1);
    m.setModel(true, roms.both);
    m.setRamBank(3);
    // 0xC000 is bank 3's first cell, so the write lands in block 7. Paging bank 0 in hides it and
    // paging bank 3 back shows it again, with no copy in between.
    m.writeByte(0xC000, 0xAB);
    EXPECT_EQ(m.blockCells(ramBlock(3))[0].value, 0xAB);
    m.setRamBank(0);
    EXPECT_NE(m.readByte(0xC000), 0xAB);
    m.setRamBank(3);
    EXPECT_EQ(m.readByte(0xC000), 0xAB);

    // Bank 5 is always at 0x4000 and also at 0xC000 when selected.
    m.writeByte(0x4000, 0x5A);
    for (int rom = 0; rom < 2; ++rom) {
        for (int bank = 0; bank < 8; ++bank) {
            m.setRom(rom);
            m.setRamBank(bank);
            EXPECT_EQ(m.readByte(0x4000), 0x5A);
        }
    }
    m.setRamBank(5);
    EXPECT_EQ(m.readByte(0xC000), 0x5A);
    m.setRom(0);
    // ROM 0's byte 1 is 0x01 and ROM 1's is 0x81, so each read shows which ROM quarter 0 holds.
    EXPECT_EQ(m.readByte(0x0001), 0x01);
    m.setRom(1);
    EXPECT_EQ(m.readByte(0x0001), 0x81);
}

TEST(MapMemBanXunit, BankSelectorAndCellOffsets) {
    Roms roms;
    BankedMemory m(roms.rom0, roms.rom1);
    m.setModel(true, roms.both);
    // Selector 6 writes bank 6 at cell 0x123 although bank 6 is not paged in; only the low 14 bits
    // of the address count.
    m.writeByte(0x0123, 0x77, 6);
    EXPECT_EQ(m.blockCells(ramBlock(6))[0x123].value, 0x77);
    EXPECT_EQ(m.readByte(0x0123, 6), 0x77);
    // Offsets 2 and 3 are the counter's low and high bytes, which together give 0x1234.
    m.writeByte(0x0123, 0x34, 6, 2);
    m.writeByte(0x0123, 0x12, 6, 3);
    EXPECT_EQ(m.blockCells(ramBlock(6))[0x123].counter, 0x1234);
    m.setRamBank(6);
    EXPECT_EQ(m.counterWord(0xC123), 0x1234);
    // Offset 1 with value 0 clears the breakpoint byte and the counter's low byte, so offset 2
    // reads 0 while the value 0x77 stays.
    m.writeCellWord(0xC123, 0, 1);
    EXPECT_EQ(m.readByte(0xC123, kCurrentPaging, 2), 0);
    EXPECT_EQ(m.readByte(0xC123), 0x77);
    // The word at 0xFFFF takes its high byte from 0x0000.
    EXPECT_EQ(m.readWord(0xFFFF), std::uint16_t(m.readByte(0xFFFF) | m.readByte(0x0000) << 8));
}

TEST(MapMemBanXunit, ScreenSelectsBank5Or7) {
    Roms roms;
    BankedMemory m(roms.rom0, roms.rom1);
    m.setModel(true, roms.both);
    EXPECT_EQ(m.screenCells(), m.blockCells(ramBlock(5)));
    m.setScreen(1);
    EXPECT_EQ(m.screenCells(), m.blockCells(ramBlock(7)));
}

TEST(MapMemBanXunit, ModelSwitchCopiesRoms) {
    Roms roms;
    BankedMemory m(roms.rom0, roms.rom1);
    m.setModel(true, roms.both);
    EXPECT_TRUE(m.isPaged());
    m.setRom(0);
    EXPECT_EQ(m.readByte(0x0010), 0x10);
    m.setModel(false, roms.both);
    EXPECT_FALSE(m.isPaged());
    EXPECT_EQ(m.readByte(0x0010), 0x90);
    EXPECT_EQ(m.ramBank(), 7);
    EXPECT_EQ(m.rom(), 1);
}

TEST(MapMemBanXunit, ResetCounterWordsKeepsBreakpointsAndRomCaches) {
    Roms roms;
    BankedMemory m(roms.rom0, roms.rom1);
    m.setModel(true, roms.both);
    // 0x8000 is bank 2 RAM with a breakpoint, so the reset leaves its counter at 1. 0x8001 has no
    // breakpoint and drops to 0, while the ROM cells at 0x0100 and 0x0200 keep their words.
    m.setBreakpointBit(0x8000, true);
    m.setCounterWord(0x8000, 6);
    m.setCounterWord(0x8001, 0x0302);
    m.setBreakpointBit(0x0100, true);
    m.setCounterWord(0x0100, 6);
    m.setCounterWord(0x0200, 0x0501);
    m.resetCounterWords();
    EXPECT_TRUE(m.hasBreakpoint(0x8000));
    EXPECT_EQ(m.counterWord(0x8000), 1);
    EXPECT_EQ(m.counterWord(0x8001), 0);
    EXPECT_EQ(m.counterWord(0x0100), 6);
    EXPECT_EQ(m.counterWord(0x0200), 0x0501);
}

TEST(MapMemBanXunit, BlockAddressesRoundTripWhenVisible) {
    Roms roms;
    BankedMemory m(roms.rom0, roms.rom1);
    m.setModel(true, roms.both);
    m.setRom(0);
    m.setRamBank(3);
    struct Case {
        std::uint16_t address;
        std::uint32_t key;
    };
    // With ROM 0 and bank 3: 0x0000 is block 0, 0x4000 is bank 5 (block 9), 0x8000 is bank 2
    // (block 6) and 0xC000 is bank 3 (block 7).
    const Case cases[] = {
        {0x0123, 0x00000123}, {0x4123, 0x00090123}, {0x8123, 0x00060123}, {0xC123, 0x00070123}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(m.blockAddress(c.address), c.key);
        EXPECT_EQ(m.addressOfBlockAddress(c.key), c.address);
    }
    // Once bank 4 is paged in, bank 3's key has no address, and neither does ROM 1's while ROM 0
    // is shown.
    m.setRamBank(4);
    EXPECT_EQ(m.addressOfBlockAddress(0x00070123), std::nullopt);
    EXPECT_EQ(m.addressOfBlockAddress(0x00010123), std::nullopt);
}

} // namespace
} // namespace quillon
