// MapMemBanXunit: the 48K/128K memory map; 16 paging configurations, each a table of page pointers.
#include "core/MapMemBanXunit.h"

#include <cassert>
#include <cstring>

namespace quillon {

namespace {

// Flat 48K model: the blocks that stand for the four quarters of the address space.
constexpr int kFlatQuarterBlock[4] = {kBlockRom1, ramBlock(5), ramBlock(2), ramBlock(7)};

// Gives the quarter of the address space that a block fills in the flat 48K model, or -1. For
// example ramBlock(2), block 6, gives 2, while ROM 0 or any bank other than 5, 2 and 7 gives -1.
int flatQuarterOfBlock(int block) {
    for (int q = 0; q < 4; ++q)
        if (kFlatQuarterBlock[q] == block)
            return q;
    return -1;
}

} // namespace

// All 16 paged tables are built once, indexed rom * 8 + bank. Quarter 0 reads the ROM block and
// writes to the discard block, quarters 1 and 2 are banks 5 and 2, and quarter 3 is the chosen
// bank; ROM 1 with bank 3 is table 11, reading block 7 at 0xC000. In the flat model store block 0
// is address 0x0000, so ROM 1 is copied there.
BankedMemory::BankedMemory(RomImage rom0, RomImage rom1)
    : m_store(std::make_unique<MemoryCell[]>(std::size_t{kBlockCount} * kBlockCells)) {
    for (int rom = 0; rom < 2; ++rom) {
        for (int bank = 0; bank < 8; ++bank) {
            PageTable& t = m_tables[rom * 8 + bank];
            const int blocks[4] = {rom, ramBlock(5), ramBlock(2), ramBlock(bank)};
            for (int q = 0; q < 4; ++q) {
                t.read[q] = block(blocks[q]);
                t.write[q] = q == 0 ? block(kBlockDiscard) : block(blocks[q]);
            }
        }
    }
    // Flat 48K model: ROM 1 at 0x0000; ROM 0 is brought in by setModel from the caller's image.
    (void)rom0;
    copyToCells(rom1.data(), block(0), 0, kBlockCells);
    selectConfiguration();
}

MemoryCell* BankedMemory::bankCells(int bank) {
    return blockCells(ramBlock(bank));
}

const MemoryCell* BankedMemory::bankCells(int bank) const {
    return blockCells(ramBlock(bank));
}

void BankedMemory::selectConfiguration() {
    // Paged: the table pointer and the screen bank follow m_rom, m_ramBank and m_screen, which is
    // why every setter ends with this call. Flat: there is no table, and the screen is store block
    // 1, the cells of 0x4000.
    if (m_paged) {
        m_current = &m_tables[m_rom * 8 + m_ramBank];
        m_screenCells = block(ramBlock(m_screen ? 7 : 5));
    } else {
        m_current = nullptr;
        m_screenCells = block(1);
    }
}

void BankedMemory::setRamBank(int bank) {
    assert(bank >= 0 && bank < 8);
    // In the flat model the argument is ignored and bank 7 is kept, matching the block at 0xC000.
    m_ramBank = m_paged ? bank : 7;
    selectConfiguration();
}

void BankedMemory::setRom(int rom) {
    assert(rom == 0 || rom == 1);
    m_rom = m_paged ? rom : 1;
    selectConfiguration();
}

void BankedMemory::setScreen(int screen) {
    assert(screen == 0 || screen == 1);
    m_screen = m_paged ? screen : 0;
    selectConfiguration();
}

void BankedMemory::setModel(bool is128, std::span<const std::uint8_t, 0x8000> romImage) {
    // Returning early stops a repeated call from recopying the ROMs. Store blocks 0 and 1 hold
    // 0x0000-0x7FFF in the flat model but the two ROMs in the paged one, so each switch overwrites
    // them. The paged banks live in blocks 4-11, which the flat model leaves unused.
    if (is128 == m_paged)
        return;
    m_paged = is128;
    if (is128) {
        copyToCells(romImage.data(), block(kBlockRom0), 0, kBlockCells);
        copyToCells(romImage.data() + kBlockCells, block(kBlockRom1), 0, kBlockCells);
    } else {
        // Back to flat: ROM 1 goes to 0x0000 and paging is pinned to the same values the setters
        // pin.
        copyToCells(romImage.data() + kBlockCells, block(0), 0, kBlockCells);
        m_ramBank = 7;
        m_rom = 1;
        m_screen = 0;
    }
    selectConfiguration();
}

MemoryCell* BankedMemory::blockCells(int n) {
    return storeBlock(n);
}

const MemoryCell* BankedMemory::blockCells(int n) const {
    return storeBlock(n);
}

MemoryCell* BankedMemory::storeBlock(int n) const {
    if (m_paged) {
        // Paged: only the ROMs and RAM banks exist; spare blocks 2 and 12 and discard block 3 give
        // null. Flat: a block maps to its quarter, so block 9 (bank 5) is store offset 0x4000.
        if (n == 0 || n == 1 || (n >= 4 && n <= 11))
            return m_store.get() + n * kBlockCells;
        return nullptr;
    }
    const int q = flatQuarterOfBlock(n);
    return q < 0 ? nullptr : m_store.get() + q * kBlockCells;
}

void BankedMemory::copyToCells(const std::uint8_t* source, MemoryCell* cells, std::size_t first,
                               std::size_t count) {
    // Only the value byte is set, and the breakpoint and counter bytes keep what they held. first
    // + count must stay within the cells passed in.
    for (std::size_t i = 0; i < count; ++i)
        cells[first + i].value = source[i];
}

MemoryCell& BankedMemory::cellAt(std::uint16_t address) {
    return storeCell(address);
}

const MemoryCell& BankedMemory::cellAt(std::uint16_t address) const {
    return storeCell(address);
}

MemoryCell& BankedMemory::storeCell(std::uint16_t address) const {
    // Flat: the address indexes the store directly. Paged: the top two bits pick the quarter in
    // the read table and the low 14 bits the cell, so 0xC123 is cell 0x0123 of quarter 3.
    if (!m_paged)
        return m_store[address];
    return m_current->read[address >> 14][address & 0x3FFF];
}

std::uint8_t BankedMemory::readByte(std::uint16_t address, int selector, int offset) const {
    assert(offset >= 0 && offset < 4);
    const MemoryCell* cell;
    // A bank selector reads that bank whatever is paged in, using only the low 14 bits of the
    // address. In the flat model a bank other than 5, 2 or 7 has no cells and reads 0xFF.
    if (selector == kCurrentPaging) {
        cell = &cellAt(address);
    } else {
        const MemoryCell* bank = bankCells(selector);
        assert(bank);
        if (!bank)
            return 0xFF;
        cell = bank + (address & 0x3FFF);
    }
    std::uint8_t bytes[4];
    // Copying the whole 4-byte cell lets offset 0 give the value, 1 the breakpoint flag and 2-3
    // the counter's bytes in host order.
    std::memcpy(bytes, cell, 4);
    return bytes[offset];
}

std::uint16_t BankedMemory::readWord(std::uint16_t address) const {
    // The second address wraps, so the word at 0xFFFF takes its high byte from 0x0000.
    return std::uint16_t(readByte(address) | readByte(std::uint16_t(address + 1)) << 8);
}

void BankedMemory::writeByte(std::uint16_t address, std::uint8_t value, int selector, int offset) {
    assert(offset >= 0 && offset < 4);
    MemoryCell* cell;
    if (selector == kCurrentPaging) {
        // Flat: nothing below 0x4000 can be written. Paged: the write table sends quarter 0 to the
        // discard block, so the ROM stays as loaded.
        if (!m_paged) {
            if (address < 0x4000)
                return;
            cell = &m_store[address];
        } else {
            cell = &m_current->write[address >> 14][address & 0x3FFF];
        }
    } else {
        MemoryCell* bank = bankCells(selector);
        assert(bank);
        if (!bank)
            return;
        cell = bank + (address & 0x3FFF);
    }
    reinterpret_cast<std::uint8_t*>(cell)[offset] = value;
}

void BankedMemory::writeCellWord(std::uint16_t address, std::uint16_t value, int offset) {
    assert(offset >= 0 && offset <= 2);
    // Goes through cellAt, the read map, so in the paged model it reaches the ROM cells
    // themselves. Offset is at most 2 so that both bytes stay inside the cell.
    if (!m_paged && address < 0x4000)
        return;
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&cellAt(address));
    bytes[offset] = std::uint8_t(value);
    bytes[offset + 1] = std::uint8_t(value >> 8);
}

void BankedMemory::subtractCounterWord(std::uint16_t address, std::uint16_t amount) {
    MemoryCell& c = cellAt(address);
    // The counter wraps modulo 65536 when amount is larger than it.
    c.counter = std::uint16_t(c.counter - amount);
}

void BankedMemory::resetCounterWords() {
    auto resetBlock = [](MemoryCell* cells) {
        for (int i = 0; i < kBlockCells; ++i)
            cells[i].counter = cells[i].breakpoint ? 1 : 0;
    };
    // Only RAM is reset: banks 0-7 when paged, or store blocks 1-3 (0x4000-0xFFFF) when flat. ROM
    // cells therefore keep their counters.
    if (m_paged) {
        for (int bank = 0; bank < 8; ++bank)
            resetBlock(block(ramBlock(bank)));
    } else {
        for (int q = 1; q < 4; ++q)
            resetBlock(block(q));
    }
}

void BankedMemory::clearCellMarks() {
    // Covers all 13 blocks, the spare and discard blocks included, and leaves the values alone.
    for (std::size_t i = 0; i < std::size_t{kBlockCount} * kBlockCells; ++i) {
        m_store[i].breakpoint = 0;
        m_store[i].counter = 0;
    }
}

std::pair<int, std::uint16_t> BankedMemory::blockOfKey(std::uint32_t key) const {
    // Flat keys are plain addresses, so bits 14-15 choose the block: 0x8123 gives block 6, offset
    // 0x0123. Paged keys carry the block number in their high 16 bits.
    if (!m_paged)
        return {kFlatQuarterBlock[(key >> 14) & 3], std::uint16_t(key & 0x3FFF)};
    return {int(key >> 16), std::uint16_t(key & 0x3FFF)};
}

std::optional<std::uint32_t> BankedMemory::keyOfBlock(int blockNumber, std::uint16_t offset) const {
    offset &= 0x3FFF;
    // Flat: only blocks that have a quarter get keys. Block 11 at offset 0x0123 gives 0xC123,
    // while bank 3's block 7 gives nothing.
    if (!m_paged) {
        const int q = flatQuarterOfBlock(blockNumber);
        return q < 0 ? std::nullopt : std::optional<std::uint32_t>(std::uint32_t(q) << 14 | offset);
    }
    if (!blockCells(blockNumber))
        return std::nullopt;
    return std::uint32_t(blockNumber) << 16 | offset;
}

std::uint32_t BankedMemory::blockAddress(std::uint16_t address) const {
    if (!m_paged)
        return address;
    static constexpr int kFixed[4] = {-1, ramBlock(5), ramBlock(2), -1};
    const int q = address >> 14;
    // Quarter 0's block number is m_rom itself, since ROM n is block n, and quarter 3 follows the
    // bank; the -1 entries of kFixed are never reached. ROM 0 with bank 3 maps 0xC123 to
    // 0x00070123.
    const int blockNumber = q == 0 ? m_rom : q == 3 ? ramBlock(m_ramBank) : kFixed[q];
    return std::uint32_t(blockNumber) << 16 | (address & 0x3FFF);
}

std::optional<std::uint16_t> BankedMemory::addressOfBlockAddress(std::uint32_t key) const {
    if (!m_paged)
        return key <= 0xFFFF ? std::optional<std::uint16_t>(std::uint16_t(key)) : std::nullopt;
    const int blockNumber = int(key >> 16);
    const auto offset = std::uint16_t(key & 0x3FFF);
    // Checked in quarter order, so when bank 5 or 2 is also paged in at 0xC000 its key maps to the
    // fixed address 0x4000 or 0x8000.
    if (blockNumber == m_rom)
        return offset;
    if (blockNumber == ramBlock(5))
        return std::uint16_t(0x4000 + offset);
    if (blockNumber == ramBlock(2))
        return std::uint16_t(0x8000 + offset);
    if (blockNumber == ramBlock(m_ramBank))
        return std::uint16_t(0xC000 + offset);
    return std::nullopt;
}

} // namespace quillon
