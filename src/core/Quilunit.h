// Quilunit: the Z80 processor of the machine.
//
// The processor runs instructions until something stops it: a stop request, a breakpoint, or the
// end of a single step. It has no notion of lines or frames: it counts T-states and calls the line
// hook whenever the count reaches the next event; the hook schedules the following event, raises
// and drops the INT line and does the per-line work. Interrupts are examined only at these events.
//
// One instruction body serves every memory model: it is a template over a small bus policy
// (flat 48K, paged 128K, and a plain 64K RAM for tests and benchmarks). During a run the working
// registers live in locals; the record below holds them between runs.
#pragma once

#include "core/MapMemBanXunit.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <span>
#include <vector>

namespace quillon {

class Z80Machine;

// Called at every event, on the emulation thread, with eventClock() >= 0. It must move the next
// event away (advanceEvent) and may set the INT line and request a stop; it must not touch any
// other register.
class LineHook {
  public:
    virtual void lineEvent(Z80Machine& machine) = 0;
    // Something outside the processor's registers is about to change what the hook reads (a port
    // write, a loader trap, a write into the displayed screen after the capture point set with
    // Z80Machine::setCaptureDue): do the per-line work due up to the event clock value `upTo` (the
    // start of the writing instruction, as an event between instructions would). The registers
    // are current.
    virtual void catchUp(Z80Machine&, std::int32_t /*upTo*/) {}

  protected:
    ~LineHook() = default;
};

// IN and OUT of every instruction. The machine's event clock is current during the call.
class PortHandler {
  public:
    virtual std::uint8_t portIn(Z80Machine& machine, std::uint16_t port) = 0;
    virtual void portOut(Z80Machine& machine, std::uint16_t port, std::uint8_t value) = 0;

  protected:
    ~PortHandler() = default;
};

// Tape loader traps, consulted while the accelerate bit of the option byte is set and the trap
// disable byte is clear. The machine's registers are current during every call and are taken back
// afterwards.
class LoaderTraps {
  public:
    // IN A,(0xFE); address is the address after the instruction. Return true when the trap
    // handled the instruction and set PC (and whatever else it needed) itself; false to read the
    // port normally.
    virtual bool inFE(Z80Machine& machine, std::uint16_t address) = 0;
    // A taken DJNZ to itself (PC on the DJNZ, B not zero): may finish the delay loop at once,
    // leaving B = 0 and PC after the DJNZ.
    virtual void djnzLoop(Z80Machine& machine) = 0;
    // A taken JR NZ,-3 (PC on the instruction before it, decAddress): when that is a DEC, may
    // finish the delay loop at once and continue after the JR.
    virtual void decJrnzLoop(Z80Machine& machine, std::uint16_t decAddress) = 0;

  protected:
    ~LoaderTraps() = default;
};

// Reactions to resets.
class ResetObserver {
  public:
    // Machine reset (Z80Machine::reset): re-base the frame position, restore port decoding.
    virtual void machineReset(Z80Machine& machine) = 0;
    // The program executed DI at address 0 (tellTape and full true), or the shell loaded a file.
    virtual void resetNotification(Z80Machine& machine, bool tellTape, bool full) = 0;

  protected:
    ~ResetObserver() = default;
};

// The Z80 registers as a plain value: what snapshots, the debugger and tests exchange.
struct Z80Registers {
    std::uint16_t af = 0, bc = 0, de = 0, hl = 0;
    std::uint16_t af2 = 0, bc2 = 0, de2 = 0, hl2 = 0;
    std::uint16_t ix = 0, iy = 0, sp = 0, pc = 0;
    std::uint16_t memptr = 0;
    std::uint8_t i = 0, r = 0;
    std::uint8_t iff1 = 0, iff2 = 0, im = 0;
    bool operator==(const Z80Registers&) const = default;
};

// What a breakpoint condition reads: a register, the word at a register pair (Mem..), the word at
// IX or IY plus a displacement, the byte at an address (Mem), the paging, the frame position. In the
// order of the properties dialog's list; Tacts stays last (the debugger counts the sources up to it).
// clang-format off
enum class BreakSource : std::uint8_t {
    A, B, BC, MemBC, C, D, DE, MemDE, E, F, H, HL, MemHL, I, Iff1, Iff2, Im, IX, MemIX, IY, MemIY, L, Mem, PC,
    MemPC, R, Ram, Rom, SP, Tacts,
};
// clang-format on
// How a condition compares what it read with its value; GreaterOrEqual stays last.
enum class BreakComparison : std::uint8_t { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

// One condition of a breakpoint: source register or memory, argument (mask, displacement or
// address), comparison, value.
struct BreakCondition {
    BreakSource source = BreakSource::A;
    std::uint32_t argument = 0xFFFF;
    BreakComparison comparison = BreakComparison::Equal;
    std::uint32_t value = 0;
};

// An execution breakpoint, keyed by block address (BankedMemory::blockAddress).
struct BreakpointRecord {
    std::uint32_t key = 0;
    std::uint32_t passCount = 0;
    std::uint32_t stopCount = 0;
    bool conditionsActive = false;
    std::vector<BreakCondition> conditions;
};

// A flat 64K of cells, all writable, with an optional log of every access in order.
// Tests and benchmarks run the processor on it.
struct FlatRamBus {
    enum class Access : std::uint8_t { Read, Write, PortRead, PortWrite };
    struct Event {
        Access access;
        std::uint16_t address;
        std::uint8_t value;
        bool operator==(const Event&) const = default;
    };
    std::vector<MemoryCell> cells = std::vector<MemoryCell>(0x10000, MemoryCell{});
    std::vector<Event>* log = nullptr;
};

// Continuation: where control goes after each instruction.
enum class Continuation : std::uint8_t { Fetch, Exit };

class Z80Machine {
  public:
    // Bit 0 of the option byte: no synchronisation; the machine runs flat out and the tape
    // loader traps are active.
    static constexpr std::uint8_t kOptionAccelerate = 0x01;

    // Starts in the flat 48K handler set; setModel of the memory and selectModel() switch.
    explicit Z80Machine(BankedMemory* memory);
    Z80Machine(const Z80Machine&) = delete;
    Z80Machine& operator=(const Z80Machine&) = delete;

    void setLineHook(LineHook* hook) { m_lineHook = hook; }
    void setPortHandler(PortHandler* ports) { m_ports = ports; }
    void setLoaderTraps(LoaderTraps* traps) { m_traps = traps; }
    void setResetObserver(ResetObserver* observer) { m_resetObserver = observer; }
    BankedMemory* memory() const { return m_memory; }

    // Runs until a stop request (seen at the next event), a breakpoint, or the end of a single
    // step. The continuation is set to Fetch on entry.
    void run();
    // Runs on a plain 64K RAM instead of the banked memory (tests, benchmarks).
    void runOn(FlatRamBus& bus);
    // Exactly one instruction (or one interrupt acceptance). The accelerate bit must be clear.
    void step();
    // Any thread: the run returns at the next event (a line boundary, at most one frame step away),
    // with every register consistent.
    void stop() { m_continuation.store(Continuation::Exit, std::memory_order_relaxed); }
    Continuation continuation() const { return m_continuation.load(std::memory_order_relaxed); }

    // Registers cleared, IM 0, interrupts off, R 0; the current register set and the T-state
    // count stay. Observers re-base the frame and restore the ports; counter words are reset.
    void reset();
    // DI at address 0 and the shell's file loads end here.
    void resetNotification(bool tellTape, bool full);

    // Fast block mode: LDIR, LDDR, CPIR, CPDR repeat inside one dispatch.
    void setFastBlockMode(bool on) { m_fastBlock = on; }
    bool fastBlockMode() const { return m_fastBlock; }

    // The event clock: T-states relative to the next event; >= 0 means the event is due.
    // Exact also while a single step has moved the counter (see the instruction body).
    std::int32_t eventClock() const { return std::int32_t((m_ev + stepDelta()) >> 32); }
    // The line hook moves the next event period T-states further away.
    void advanceEvent(std::int32_t period) { m_ev -= std::int64_t(period) * kTState; }
    // A write into the displayed screen at or after this event clock value calls the line hook's
    // catchUp first. The hook sets it whenever it moves the clock; none by default.
    void setCaptureDue(std::int32_t clock) { m_captureDue = std::int64_t(clock) * kTState - stepDelta(); }
    void clearCaptureDue() { m_captureDue = INT64_MAX; }
    // Sets the clock directly (snapshot loads, tests).
    void setEventClock(std::int32_t clock) {
        m_ev = std::int64_t(clock) * kTState - stepDelta() + (m_ev & kRefreshMask);
    }

    // Registers as a value, and back. setRegisters leaves the halted state.
    Z80Registers registers() const;
    void setRegisters(const Z80Registers& r);

    std::uint16_t pc() const { return m_pc; }
    void setPc(std::uint16_t pc) {
        m_pc = pc;
        m_halted = false;
    }
    std::uint16_t sp() const { return m_sp; }
    void setSp(std::uint16_t sp) { m_sp = sp; }
    std::uint8_t a() const { return m_a; }
    void setA(std::uint8_t a) { m_a = a; }
    std::uint8_t f() const { return m_f; }
    void setF(std::uint8_t f) { m_f = f; }
    std::uint8_t a2() const { return m_a2; }
    std::uint16_t bc() const { return m_cur->bc; }
    void setBc(std::uint16_t v) { m_cur->bc = v; }
    std::uint16_t de() const { return m_cur->de; }
    void setDe(std::uint16_t v) { m_cur->de = v; }
    std::uint16_t hl() const { return m_cur->hl; }
    void setHl(std::uint16_t v) { m_cur->hl = v; }
    std::uint16_t ix() const { return m_ix; }
    void setIx(std::uint16_t v) { m_ix = v; }
    std::uint16_t iy() const { return m_iy; }
    std::uint8_t i() const { return m_i; }
    std::uint8_t r() const { return std::uint8_t(m_r7 | (m_ev & 0x7F)); }
    void setR(std::uint8_t r);
    std::uint16_t memptr() const { return m_memptr; }
    std::uint8_t im() const { return m_im; }
    std::uint8_t iff1() const { return m_iff1; }
    std::uint8_t iff2() const { return m_iff2; }
    bool halted() const { return m_halted; }
    void setHalted(bool halted) { m_halted = halted; }

    bool intLine() const { return m_intLine; }
    void setIntLine(bool active) { m_intLine = active; }
    // The next run examines the INT line before its first instruction (a stop came between an
    // event and its interrupt examination).
    bool interruptPending() const { return m_examinePending; }
    void setInterruptPending(bool pending) {
        m_examinePending = pending;
        m_examineBlocked = false;
    }
    // No interrupt is accepted before the next instruction (after EI or an acceptance).
    bool interruptBlocked() const { return m_interruptBlocked; }
    void setInterruptBlocked(bool blocked) { m_interruptBlocked = blocked; }

    std::uint8_t optionByte() const { return m_option; }
    void setOptionByte(std::uint8_t option) { m_option = option; }
    bool trapDisable() const { return m_trapDisable; }
    void setTrapDisable(bool disable) { m_trapDisable = disable; }
    bool reportSuppression() const { return m_reportSuppression; }
    void setReportSuppression(bool suppress) { m_reportSuppression = suppress; }
    bool breakpointHit() const { return m_breakpointHit; }
    void clearBreakpointHit() { m_breakpointHit = false; }
    bool singleStep() const { return m_singleStep; }

    // Tape loader trap scratch fields; cleared by reset.
    std::uint8_t trapByte = 0;
    std::uint32_t trapWord = 0;

    // Breakpoint list, sorted by block address.
    const std::vector<BreakpointRecord>& breakpoints() const { return m_breakpoints; }
    BreakpointRecord* findBreakpoint(std::uint16_t address);
    const BreakpointRecord* findBreakpoint(std::uint16_t address) const;
    // Adds a record (counter word 1: stop at every pass) and sets the cell's breakpoint bit.
    BreakpointRecord& addBreakpoint(std::uint16_t address);
    void removeBreakpoint(std::uint16_t address);
    // Switches the memory between the flat 48K and the paged 128K model (BankedMemory::setModel).
    // Breakpoints move with what they mark (the 48K model's ROM and banks 5, 2 and 7 exist in both);
    // those the new model cannot hold are dropped and counted in the result. Signature caches are
    // cleared, as the store's first blocks change meaning.
    int setMemoryModel(bool is128, std::span<const std::uint8_t, 0x8000> romImage);
    // Next and previous breakpoint address visible in the current configuration, wrapping.
    std::optional<std::uint16_t> nextBreakpoint(std::uint16_t address) const;
    std::optional<std::uint16_t> previousBreakpoint(std::uint16_t address) const;

    // One T-state and one refresh count in the event counter.
    static constexpr std::int64_t kTState = std::int64_t{1} << 32;
    static constexpr std::int64_t kRefreshMask = 0xFFFFFFFF;

  private:
    // The breakpoint list's index of an address's record; the list's size when there is none.
    std::size_t breakpointIndex(std::uint16_t address) const;
    struct RegisterSet {
        std::uint16_t bc = 0, de = 0, hl = 0;
    };
    template <class Bus> friend struct Z80Run;
    template <class Bus> void execute(Bus bus);

    BankedMemory* m_memory;
    LineHook* m_lineHook = nullptr;
    PortHandler* m_ports = nullptr;
    LoaderTraps* m_traps = nullptr;
    ResetObserver* m_resetObserver = nullptr;

    bool m_fastBlock = false;
    // Two register sets; EXX swaps the pointers, never the contents.
    RegisterSet m_sets[2];
    RegisterSet* m_cur = &m_sets[0];
    RegisterSet* m_other = &m_sets[1];
    std::uint16_t m_ix = 0, m_iy = 0, m_sp = 0;
    std::uint8_t m_f = 0, m_a = 0;
    // A' before F': the reverse of F, A.
    std::uint8_t m_a2 = 0, m_f2 = 0;
    std::uint16_t m_pc = 0;
    std::uint8_t m_i = 0;
    std::uint8_t m_r7 = 0;
    std::uint16_t m_memptr = 0;
    std::uint8_t m_im = 0;
    std::uint8_t m_iff1 = 0, m_iff2 = 0;
    bool m_intLine = false;
    bool m_singleStep = false;
    std::uint8_t m_option = 0;
    bool m_trapDisable = false;
    bool m_reportSuppression = false;
    bool m_breakpointHit = false;
    bool m_interruptBlocked = false;
    bool m_halted = false;
    // F of the last instruction when it changed the flags, else 0 (X and Y of SCF and CCF).
    std::uint8_t m_q = 0;
    // Run state: the event counter value right after EI or an interrupt acceptance (while it is
    // unchanged no instruction has run since, so no interrupt may be accepted), whether the index
    // prefix works on IY, and whether the loader traps are live.
    std::int64_t m_blockedAt = 0;
    bool m_xyIsIy = false;
    bool m_accel = false;
    std::int64_t m_captureDue = INT64_MAX;
    // An event whose interrupt examination was cut short by a stop: the next run does it first.
    bool m_examinePending = false;
    bool m_examineBlocked = false;
    // A single step in progress: the event clock has been moved by m_stepDelta.
    bool m_stepArmed = false;
    std::int64_t m_stepDelta = 0;
    std::int64_t stepDelta() const { return m_stepArmed ? m_stepDelta : 0; }
    // Event counter: T-states relative to the next event in the high 32 bits (the event is due
    // when they reach 0), the refresh count in the low 32 bits (R's low 7 bits are its low 7).
    std::int64_t m_ev = -225 * kTState;
    std::atomic<Continuation> m_continuation{Continuation::Fetch};
    std::vector<BreakpointRecord> m_breakpoints;
};

} // namespace quillon
