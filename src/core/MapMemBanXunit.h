// MapMemBanXunit: the 48K/128K memory map.
//
// Every Z80 address is a 4-byte cell (value, breakpoint flag, counter word) so that the
// instruction fetch reads value and breakpoint in one access. All memory lives in a store of
// 13 blocks of 16384 cells:
//
//   block  0      ROM 0 (128K editor ROM)
//   block  1      ROM 1 (48K BASIC ROM)
//   block  3      discard block: receives instruction writes aimed at ROM (paged model)
//   block  4 + n  RAM bank n (n = 0..7)
//   blocks 2, 12  spare
//
// Two models share the store:
//   flat 48K  the first four blocks hold the cells of 0x0000-0xFFFF directly (ROM 1, banks 5, 2, 7);
//             the core drops writes below 0x4000 by comparing the address.
//   paged     the 16 paging configurations (ROM x 8 + bank) each have a ready-made table of read
//             and write pointers per 16K quarter; paging swaps the table pointer, never copies memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace quillon {

struct MemoryCell {
    std::uint8_t value;
    // 0 or 1: the dispatcher indexes its 512-entry table with value | breakpoint << 8.
    std::uint8_t breakpoint;
    // Breakpoint pass counter (odd = stop at every pass, else passes left x 2); after an
    // IN A,(0xFE) it holds the tape-loader signature cache instead (low byte: signature number,
    // high byte: failed examinations).
    std::uint16_t counter;
};
static_assert(sizeof(MemoryCell) == 4);

inline constexpr int kBlockCells = 0x4000;
inline constexpr int kBlockCount = 13;
inline constexpr int kBlockRom0 = 0;
inline constexpr int kBlockRom1 = 1;
inline constexpr int kBlockDiscard = 3;
constexpr int ramBlock(int bank) {
    return 4 + bank;
}

// Read and write pointers of one paging configuration, one per 16K quarter.
struct PageTable {
    std::array<MemoryCell*, 4> read;
    std::array<MemoryCell*, 4> write;
};

// Selector of the byte access operations: the current paging, or RAM bank 0-7.
inline constexpr int kCurrentPaging = -1;

// The display file's layout: pixel line y (0-191) of the 6144-byte bitmap starts at
// screenLineOffset(y) (thirds, then character rows, then pixel rows); its 32 attributes at
// attributeLineOffset(y).
constexpr std::size_t screenLineOffset(int y) {
    return std::size_t((y & 0xC0) << 5 | (y & 0x07) << 8 | (y & 0x38) << 2);
}
constexpr std::size_t attributeLineOffset(int y) {
    return 0x1800 + std::size_t(y >> 3) * 32;
}

class BankedMemory {
  public:
    using RomImage = std::span<const std::uint8_t, 0x4000>;

    // Builds the flat 48K model with ROM 1 at 0x0000; ROM 0 is kept in block 0 for SetModel.
    BankedMemory(RomImage rom0, RomImage rom1);
    BankedMemory(const BankedMemory&) = delete;
    BankedMemory& operator=(const BankedMemory&) = delete;

    // true while the paged (128K) model is active.
    bool isPaged() const { return m_paged; }
    int ramBank() const { return m_ramBank; }
    int rom() const { return m_rom; }
    int screen() const { return m_screen; }

    // Paging. In the flat 48K model they pin RAM bank 7, ROM 1 and screen 0.
    void setRamBank(int bank);
    void setRom(int rom);
    void setScreen(int screen);

    // Switches between flat 48K and paged. romImage holds ROM 0 then ROM 1: 128K copies both into
    // blocks 0 and 1, 48K copies ROM 1 to 0x0000. Does nothing when the model is already right.
    void setModel(bool is128, std::span<const std::uint8_t, 0x8000> romImage);

    // What the core reads through.
    MemoryCell* flatCells() { return m_store.get(); }
    const PageTable* pageTable() const { return m_current; }
    // Cells of the displayed screen bank (bank 5 or 7), as the renderer reads them.
    const MemoryCell* screenCells() const { return m_screenCells; }

    // First cell of a block, or null when the model does not hold it. In the flat 48K model only
    // blocks 1, 9, 6 and 11 exist, standing for 0x0000, 0x4000, 0x8000 and 0xC000.
    MemoryCell* blockCells(int block);
    const MemoryCell* blockCells(int block) const;
    // Writes count bytes into the value bytes of cells[first...]; other cell bytes stay.
    static void copyToCells(const std::uint8_t* source, MemoryCell* cells, std::size_t first,
                            std::size_t count);

    // Byte access for the debugger, snapshots and search. selector is kCurrentPaging or a RAM
    // bank; offset 0-3 picks the value, breakpoint or counter bytes of the cell.
    std::uint8_t readByte(std::uint16_t address, int selector = kCurrentPaging, int offset = 0) const;
    std::uint16_t readWord(std::uint16_t address) const;
    // Current paging: the paged model writes through the write map (ROM writes are lost), the
    // flat 48K model drops writes below 0x4000.
    void writeByte(std::uint16_t address, std::uint8_t value, int selector = kCurrentPaging, int offset = 0);
    // Writes 16 bits at byte offset 0-2 of the cell shown at address (the loader trap clears a
    // signature cache with offset 1, value 0). Dropped below 0x4000 in the flat 48K model.
    void writeCellWord(std::uint16_t address, std::uint16_t value, int offset);

    // Breakpoint cell operations, all on the cell that the read map shows at the address.
    bool hasBreakpoint(std::uint16_t address) const { return cellAt(address).breakpoint != 0; }
    void setBreakpointBit(std::uint16_t address, bool on) { cellAt(address).breakpoint = on ? 1 : 0; }
    std::uint16_t counterWord(std::uint16_t address) const { return cellAt(address).counter; }
    void setCounterWord(std::uint16_t address, std::uint16_t value) { cellAt(address).counter = value; }
    void subtractCounterWord(std::uint16_t address, std::uint16_t amount);
    // Machine reset: RAM cells keep value and breakpoint, their counter word becomes 1 where a
    // breakpoint is set and 0 elsewhere. ROM cells keep their counters and signature caches.
    void resetCounterWords();

    // Every cell's breakpoint bit and counter word cleared (a model switch, which gives the store's
    // first blocks another meaning).
    void clearCellMarks();

    // (block << 16) | (address & 0x3FFF) in the current configuration; the plain address in the
    // flat 48K model. Breakpoint records are keyed by it.
    std::uint32_t blockAddress(std::uint16_t address) const;
    // What a key marks whatever the model: block number and offset (the flat model's quarters stand
    // for ROM 1 and banks 5, 2 and 7). And back: the current model's key of a block offset, or
    // nothing when the model does not hold that block.
    std::pair<int, std::uint16_t> blockOfKey(std::uint32_t key) const;
    std::optional<std::uint32_t> keyOfBlock(int block, std::uint16_t offset) const;
    // The address at which a block address is visible now, if it is.
    std::optional<std::uint16_t> addressOfBlockAddress(std::uint32_t key) const;

    MemoryCell& cellAt(std::uint16_t address);
    const MemoryCell& cellAt(std::uint16_t address) const;

  private:
    // The cells behind blockCells and cellAt, for both their const and their writable forms: the
    // store and the page tables reach the cells through writable pointers.
    MemoryCell* storeBlock(int block) const;
    MemoryCell& storeCell(std::uint16_t address) const;
    void selectConfiguration();
    MemoryCell* block(int n) { return m_store.get() + n * kBlockCells; }
    MemoryCell* bankCells(int bank);
    const MemoryCell* bankCells(int bank) const;

    std::unique_ptr<MemoryCell[]> m_store;
    std::array<PageTable, 16> m_tables{};
    const PageTable* m_current = nullptr;
    const MemoryCell* m_screenCells = nullptr;
    bool m_paged = false;
    int m_ramBank = 7;
    int m_rom = 1;
    int m_screen = 0;
};

} // namespace quillon
