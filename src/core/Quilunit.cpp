// Quilunit: the Z80 processor of the machine.
#include "core/Quilunit.h"

#include "core/QuilunitBody.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>

namespace quillon {

// The instruction body is instantiated once per bus, each in a source file of its own
// (QuilunitFlat48Bus.cpp, QuilunitPagedBus.cpp, QuilunitRamBus.cpp): the two compile in parallel.
extern template void Z80Machine::execute<z80bus::Flat48Bus>(z80bus::Flat48Bus);
extern template void Z80Machine::execute<z80bus::PagedBus>(z80bus::PagedBus);

// ---- the machine record ----

Z80Machine::Z80Machine(BankedMemory* memory) : m_memory(memory) {}

void Z80Machine::run() {
    assert(m_memory);
    if (m_memory->isPaged()) {
        z80bus::PagedBus bus(*m_memory);
        execute(bus);
    } else {
        z80bus::Flat48Bus bus(*m_memory);
        execute(bus);
    }
}

void Z80Machine::step() {
    m_singleStep = true;
    run();
    m_singleStep = false;
}

void Z80Machine::reset() {
    m_a = m_f = m_a2 = m_f2 = 0;
    m_sets[0] = m_sets[1] = RegisterSet{};
    m_ix = m_iy = m_sp = m_pc = 0;
    m_i = 0;
    setR(0);
    m_memptr = 0;
    trapByte = 0;
    trapWord = 0;
    m_iff1 = m_iff2 = 0;
    m_im = 0;
    m_intLine = false;
    m_halted = false;
    m_examinePending = false;
    m_q = 0;
    if (m_resetObserver)
        m_resetObserver->machineReset(*this);
    if (m_memory)
        m_memory->resetCounterWords();
}

void Z80Machine::resetNotification(bool tellTape, bool full) {
    if (m_resetObserver)
        m_resetObserver->resetNotification(*this, tellTape, full);
    else if (m_memory)
        m_memory->resetCounterWords();
}

void Z80Machine::setR(std::uint8_t r) {
    m_r7 = r & 0x80;
    m_ev = (m_ev & ~kRefreshMask) | (r & 0x7F);
}

Z80Registers Z80Machine::registers() const {
    const std::uint8_t refresh = r();
    Z80Registers r;
    r.af = std::uint16_t(m_a << 8 | m_f);
    r.bc = m_cur->bc;
    r.de = m_cur->de;
    r.hl = m_cur->hl;
    r.af2 = std::uint16_t(m_a2 << 8 | m_f2);
    r.bc2 = m_other->bc;
    r.de2 = m_other->de;
    r.hl2 = m_other->hl;
    r.ix = m_ix;
    r.iy = m_iy;
    r.sp = m_sp;
    r.pc = m_pc;
    r.memptr = m_memptr;
    r.i = m_i;
    r.r = refresh;
    r.iff1 = m_iff1;
    r.iff2 = m_iff2;
    r.im = m_im;
    return r;
}

void Z80Machine::setRegisters(const Z80Registers& r) {
    m_a = std::uint8_t(r.af >> 8);
    m_f = std::uint8_t(r.af);
    m_cur->bc = r.bc;
    m_cur->de = r.de;
    m_cur->hl = r.hl;
    m_a2 = std::uint8_t(r.af2 >> 8);
    m_f2 = std::uint8_t(r.af2);
    m_other->bc = r.bc2;
    m_other->de = r.de2;
    m_other->hl = r.hl2;
    m_ix = r.ix;
    m_iy = r.iy;
    m_sp = r.sp;
    m_pc = r.pc;
    m_memptr = r.memptr;
    m_i = r.i;
    setR(r.r);
    m_iff1 = r.iff1 ? 1 : 0;
    m_iff2 = r.iff2 ? 1 : 0;
    m_im = r.im <= 2 ? r.im : 0;
    m_halted = false;
    m_q = 0;
}

// ---- breakpoint list ----

std::size_t Z80Machine::breakpointIndex(std::uint16_t address) const {
    const std::uint32_t key = m_memory->blockAddress(address);
    auto it = std::lower_bound(m_breakpoints.begin(), m_breakpoints.end(), key,
                               [](const BreakpointRecord& b, std::uint32_t k) { return b.key < k; });
    return it != m_breakpoints.end() && it->key == key ? std::size_t(it - m_breakpoints.begin())
                                                       : m_breakpoints.size();
}

const BreakpointRecord* Z80Machine::findBreakpoint(std::uint16_t address) const {
    const std::size_t i = breakpointIndex(address);
    return i < m_breakpoints.size() ? &m_breakpoints[i] : nullptr;
}

BreakpointRecord* Z80Machine::findBreakpoint(std::uint16_t address) {
    const std::size_t i = breakpointIndex(address);
    return i < m_breakpoints.size() ? &m_breakpoints[i] : nullptr;
}

BreakpointRecord& Z80Machine::addBreakpoint(std::uint16_t address) {
    if (BreakpointRecord* existing = findBreakpoint(address))
        return *existing;
    const std::uint32_t key = m_memory->blockAddress(address);
    auto it = std::lower_bound(m_breakpoints.begin(), m_breakpoints.end(), key,
                               [](const BreakpointRecord& b, std::uint32_t k) { return b.key < k; });
    it = m_breakpoints.insert(it, BreakpointRecord{});
    it->key = key;
    m_memory->setBreakpointBit(address, true);
    m_memory->setCounterWord(address, 1);
    return *it;
}

void Z80Machine::removeBreakpoint(std::uint16_t address) {
    const std::uint32_t key = m_memory->blockAddress(address);
    auto it = std::find_if(m_breakpoints.begin(), m_breakpoints.end(),
                           [key](const BreakpointRecord& b) { return b.key == key; });
    if (it == m_breakpoints.end())
        return;
    m_breakpoints.erase(it);
    m_memory->setBreakpointBit(address, false);
}

int Z80Machine::setMemoryModel(bool is128, std::span<const std::uint8_t, 0x8000> romImage) {
    if (is128 == m_memory->isPaged())
        return 0;
    struct Mark {
        int block;
        std::uint16_t offset;
        std::uint16_t counter;
    };
    std::vector<Mark> marks;
    for (const BreakpointRecord& b : m_breakpoints) {
        const auto [block, offset] = m_memory->blockOfKey(b.key);
        marks.push_back({block, offset, m_memory->blockCells(block)[offset].counter});
    }
    m_memory->clearCellMarks();
    m_memory->setModel(is128, romImage);
    std::vector<BreakpointRecord> kept;
    for (std::size_t i = 0; i < m_breakpoints.size(); ++i) {
        const auto key = m_memory->keyOfBlock(marks[i].block, marks[i].offset);
        if (!key)
            continue;
        MemoryCell& cell = m_memory->blockCells(marks[i].block)[marks[i].offset];
        cell.breakpoint = 1;
        cell.counter = marks[i].counter;
        kept.push_back(std::move(m_breakpoints[i]));
        kept.back().key = *key;
    }
    const int dropped = int(m_breakpoints.size() - kept.size());
    std::sort(kept.begin(), kept.end(),
              [](const BreakpointRecord& a, const BreakpointRecord& b) { return a.key < b.key; });
    m_breakpoints = std::move(kept);
    return dropped;
}

std::optional<std::uint16_t> Z80Machine::nextBreakpoint(std::uint16_t address) const {
    std::optional<std::uint16_t> first, next;
    for (const BreakpointRecord& b : m_breakpoints) {
        const auto at = m_memory->addressOfBlockAddress(b.key);
        if (!at)
            continue;
        if (!first || *at < *first)
            first = at;
        if (*at > address && (!next || *at < *next))
            next = at;
    }
    return next ? next : first;
}

std::optional<std::uint16_t> Z80Machine::previousBreakpoint(std::uint16_t address) const {
    std::optional<std::uint16_t> last, previous;
    for (const BreakpointRecord& b : m_breakpoints) {
        const auto at = m_memory->addressOfBlockAddress(b.key);
        if (!at)
            continue;
        if (!last || *at > *last)
            last = at;
        if (*at < address && (!previous || *at > *previous))
            previous = at;
    }
    return previous ? previous : last;
}

} // namespace quillon
