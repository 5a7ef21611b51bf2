#include "core/Quilunit.h"
#include "core/Z80Tables.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillon {
namespace {

using namespace z80;

// 313 lines of 224 T-states with INT for the first 22, as the machine's line hook does; the frame
// position is the event clock plus tBase.
struct TestFrame : LineHook {
    int line = 312;
    bool intPhase = false;
    int frames = 0;
    int stopAtFrame = -1;
    // Before the first interrupt the clock counts towards frame 1's start.
    std::int64_t tBase = 70112;

    void advance(Z80Machine& m, int period) {
        m.advanceEvent(period);
        tBase += period;
    }
    void lineEvent(Z80Machine& m) override {
        if (line == 312 && !intPhase) {
            ++frames;
            if (frames == stopAtFrame) {
                m.stop();
                return;
            }
            tBase = 0;
            m.setIntLine(true);
            intPhase = true;
            advance(m, 22);
        } else if (line == 312) {
            // Line 0 starts with the end of INT; the next event is line 1.
            m.setIntLine(false);
            intPhase = false;
            line = 1;
            advance(m, 202);
        } else {
            advance(m, line == 311 ? 448 : 224);
            line = line == 311 ? 312 : line + 1;
        }
    }
    // T-states since the start of frame 1.
    std::int64_t now(const Z80Machine& m) const {
        return std::int64_t(frames - 1) * 70112 + m.eventClock() + tBase;
    }
};

// A flat 48K machine with a programmable ROM and program bytes at 0x8000.
struct Rig {
    std::array<std::uint8_t, 0x4000> rom{};
    std::unique_ptr<BankedMemory> memory;
    std::unique_ptr<Z80Machine> m;
    TestFrame frame;

    explicit Rig(std::initializer_list<std::uint8_t> program = {}, std::uint16_t origin = 0x8000,
                 std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> romPatches = {}) {
        for (auto& [at, bytes] : romPatches)
            for (std::size_t i = 0; i < bytes.size(); ++i)
                rom[at + i] = bytes[i];
        memory = std::make_unique<BankedMemory>(rom, rom);
        m = std::make_unique<Z80Machine>(memory.get());
        m->setLineHook(&frame);
        poke(origin, program);
        m->setPc(origin);
        m->setSp(0xFF00);
    }
    void poke(std::uint16_t at, std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes)
            memory->writeByte(at++, b);
    }
    std::uint8_t peek(std::uint16_t at) const { return memory->readByte(at); }
    // Runs n instructions one step at a time, far from any event; returns the T-states spent.
    int steps(int n) {
        m->setEventClock(-1000000);
        for (int i = 0; i < n; ++i)
            m->step();
        return m->eventClock() + 1000000;
    }
};

struct FlagCase {
    const char* name;
    std::vector<std::uint8_t> program;
    std::uint16_t afIn;
    std::uint16_t bcIn;
    std::uint16_t afOut;
    std::uint16_t bcOut;
    int tstates;
};

// Single instructions whose results and flags are easy to get wrong.
TEST(Quilunit, InstructionResultsAndFlags) {
    // clang-format off
    const FlagCase cases[] = {
        {"INC A 7F",      {0x3C},             0x7F00, 0,      0x8094, 0,      4},  // S H V
        {"DEC A 80",      {0x3D},             0x8000, 0,      0x7F3E, 0,      4},  // Y H X V N
        {"CCF C=0 H=1",   {0x3F},             0x0010, 0,      0x0001, 0,      4},
        {"DAA 9A",        {0x27},             0x9A00, 0,      0x0055, 0,      4},  // Z H P C
        {"DAA 0F N",      {0x27},             0x0F02, 0,      0x090E, 0,      4},  // real: 0F - 06
        {"DAA 15 N H",    {0x27},             0x1512, 0,      0x0F1E, 0,      4},
        {"DAA 9F C",      {0x27},             0x9F01, 0,      0x0515, 0,      4},
        {"BIT 7,A 80",    {0xCB, 0x7F},       0x8000, 0,      0x8090, 0,      8},  // S set, X Y from A
        {"BIT 3,A 08",    {0xCB, 0x5F},       0x0800, 0,      0x0818, 0,      8},
        {"SLL B 80",      {0xCB, 0x30},       0x0000, 0x8000, 0x0001, 0x0100, 8},
        {"NEG 80",        {0xED, 0x44},       0x8000, 0,      0x8087, 0,      8},  // S V N C
        {"NEG 00",        {0xED, 0x44},       0x0000, 0,      0x0042, 0,      8},  // Z N
        {"CPL",           {0x2F},             0x5A01, 0,      0xA533, 0,      4},
        {"ED 00 no-op",   {0xED, 0x00},       0x1234, 0x5678, 0x1234, 0x5678, 8},
        {"ED 77 no-op",   {0xED, 0x77},       0x1234, 0x5678, 0x1234, 0x5678, 8},
        {"RLD",           {0xED, 0x6F},       0x1200, 0,      0x1300, 0,      18},
        {"RRD",           {0xED, 0x67},       0x1200, 0,      0x1404, 0,      18},
    };
    // clang-format on
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (std::size_t i = 0; i < c.program.size(); ++i)
            rig.memory->writeByte(std::uint16_t(0x8000 + i), c.program[i]);
        Z80Registers r = rig.m->registers();
        r.af = c.afIn;
        r.bc = c.bcIn;
        r.hl = 0x9000;
        rig.m->setRegisters(r);
        rig.poke(0x9000, {0x34});
        EXPECT_EQ(rig.steps(1), c.tstates);
        EXPECT_EQ(rig.m->registers().af, c.afOut);
        EXPECT_EQ(rig.m->registers().bc, c.bcOut);
    }
}

// DAA against the documented tables (correction by C, high and low digit and H; new C and H),
// for every A and every combination of C, H and N.
TEST(Quilunit, DaaMatchesTheDocumentedTablesForAllInputs) {
    Rig rig({0x27});
    for (int n = 0; n < 2; ++n) {
        for (int h = 0; h < 2; ++h) {
            for (int c = 0; c < 2; ++c) {
                for (int a = 0; a < 256; ++a) {
                    const int hi = a >> 4, lo = a & 15;
                    int diff;
                    if (!c) {
                        if (hi <= 9 && !h && lo <= 9)
                            diff = 0x00;
                        else if (hi <= 9 && h && lo <= 9)
                            diff = 0x06;
                        else if (hi <= 8 && lo >= 10)
                            diff = 0x06;
                        else if (hi >= 10 && !h && lo <= 9)
                            diff = 0x60;
                        else if (hi >= 9 && lo >= 10)
                            diff = 0x66;
                        else
                            diff = 0x66; // hi >= 10, h, lo <= 9
                    } else {
                        diff = (!h && lo <= 9) ? 0x60 : 0x66;
                    }
                    const int newC = c || (hi >= 9 && lo >= 10) || (hi >= 10 && lo <= 9);
                    const int newH = n ? (h && lo <= 5) : (lo >= 10);
                    const int r = (n ? a - diff : a + diff) & 0xFF;
                    const int flags = (r & 0xA8) | (r == 0 ? 0x40 : 0) | (newH ? 0x10 : 0) |
                                      (evenParity(unsigned(r)) ? 0x04 : 0) | (n ? 0x02 : 0) | newC;
                    rig.m->setPc(0x8000);
                    Z80Registers regs = rig.m->registers();
                    regs.af = std::uint16_t(a << 8 | (n ? 0x02 : 0) | (h ? 0x10 : 0) | c);
                    rig.m->setRegisters(regs);
                    rig.steps(1);
                    ASSERT_EQ(rig.m->registers().af, (r << 8) | flags)
                        << "A=" << a << " N=" << n << " H=" << h << " C=" << c;
                }
            }
        }
    }
}

// SCF and CCF take X and Y from (Q ^ F) | A: Q is F when the previous instruction set the flags.
TEST(Quilunit, ScfCcfUndocumentedFlagsFollowQ) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> program;
        std::uint16_t afIn;
        std::uint8_t xyOut;
    };
    const Case cases[] = {
        {"NOP; SCF keeps F's X Y", {0x00, 0x37}, 0x0028, 0x28},
        {"OR A; SCF takes A's", {0xB7, 0x37}, 0x0028, 0x00},
        {"OR A; CCF takes A's", {0xB7, 0x3F}, 0x0828, 0x08},
        {"POP AF; SCF keeps F's", {0xF1, 0x37}, 0x0000, 0x28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (std::size_t i = 0; i < c.program.size(); ++i)
            rig.memory->writeByte(std::uint16_t(0x8000 + i), c.program[i]);
        rig.poke(0xFF00, {0x28, 0x00}); // popped AF: F = 0x28, A = 0
        Z80Registers r = rig.m->registers();
        r.af = c.afIn;
        rig.m->setRegisters(r);
        rig.steps(2);
        EXPECT_EQ(rig.m->f() & kFlagsXY, c.xyOut);
    }
}

TEST(Quilunit, TimingOfConditionalsAndPrefixes) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> program;
        std::uint8_t f;
        int tstates;
        int refresh;
    };
    // clang-format off
    const Case cases[] = {
        {"JR Z taken",        {0x28, 0x05},             0x40, 12, 1},
        {"JR Z not taken",    {0x28, 0x05},             0x00, 7,  1},
        {"RET NZ taken",      {0xC0},                   0x00, 11, 1},
        {"RET NZ not taken",  {0xC0},                   0x40, 5,  1},
        {"CALL Z taken",      {0xCC, 0x00, 0x90},       0x40, 17, 1},
        {"CALL Z not taken",  {0xCC, 0x00, 0x90},       0x00, 10, 1},
        {"RLC B",             {0xCB, 0x00},             0x00, 8,  2},
        {"BIT 0,(HL)",        {0xCB, 0x46},             0x00, 12, 2},
        {"LD (IX+5),12",      {0xDD, 0x36, 0x05, 0x12}, 0x00, 19, 2},
        {"RLC (IX+1)",        {0xDD, 0xCB, 0x01, 0x06}, 0x00, 23, 2},
        {"BIT 0,(IX+1)",      {0xDD, 0xCB, 0x01, 0x46}, 0x00, 20, 2},
        {"DD NOP",            {0xDD, 0x00},             0x00, 8,  2},
        {"DD NEG",            {0xDD, 0xED, 0x44},       0x00, 12, 3},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (std::size_t i = 0; i < c.program.size(); ++i)
            rig.memory->writeByte(std::uint16_t(0x8000 + i), c.program[i]);
        rig.m->setF(c.f);
        rig.m->setHl(0x9000);
        rig.m->setIx(0x9000);
        rig.m->setR(0x7F);
        EXPECT_EQ(rig.steps(1), c.tstates);
        EXPECT_EQ(rig.m->r(), (0x7F + c.refresh) & 0x7F); // R wraps within 7 bits
    }
}

TEST(Quilunit, IndexedOperationsAndMemptr) {
    // LD (IX+5),12 sets MEMPTR to IX+5.
    Rig rig({0xDD, 0x36, 0x05, 0x12});
    rig.m->setIx(0x90FE);
    rig.steps(1);
    EXPECT_EQ(rig.peek(0x9103), 0x12);
    EXPECT_EQ(rig.m->memptr(), 0x9103);

    // DD CB d 00 (RLC (IX+d),B) changes the memory byte and B; DD CB d 04 changes H, not IXH.
    Rig rot({0xDD, 0xCB, 0x02, 0x00, 0xDD, 0xCB, 0x02, 0x04});
    rot.m->setIx(0x9000);
    rot.m->setHl(0x1111);
    rot.poke(0x9002, {0x81});
    rot.steps(1);
    EXPECT_EQ(rot.peek(0x9002), 0x03);
    EXPECT_EQ(rot.m->bc() >> 8, 0x03);
    rot.steps(1);
    EXPECT_EQ(rot.peek(0x9002), 0x06);
    EXPECT_EQ(rot.m->hl(), 0x0611);
    EXPECT_EQ(rot.m->ix(), 0x9000);

    // BIT 0,(IX-1) with IX = 0x0100 takes X and Y from the address's high byte, 0x00.
    Rig bit({0xDD, 0xCB, 0xFF, 0x46});
    bit.m->setIx(0x0100);
    bit.m->setF(0x28);
    bit.steps(1);
    EXPECT_EQ(bit.m->f() & kFlagsXY, 0);
}

TEST(Quilunit, BlockIoParityFlag) {
    // INI: k = byte + ((C + 1) & 0xFF); P/V = parity((k & 7) ^ new B); H = C = k > 0xFF.
    struct Ports : PortHandler {
        std::uint8_t value = 0;
        std::uint8_t portIn(Z80Machine&, std::uint16_t) override { return value; }
        void portOut(Z80Machine&, std::uint16_t, std::uint8_t) override {}
    } ports;
    for (int byte : {0x00, 0x7F, 0xF0, 0xFF}) {
        for (int b : {0x01, 0x02, 0x80}) {
            Rig rig({0xED, 0xA2});
            rig.m->setPortHandler(&ports);
            ports.value = std::uint8_t(byte);
            rig.m->setBc(std::uint16_t(b << 8 | 0x10));
            rig.m->setHl(0x9000);
            rig.steps(1);
            const unsigned k = unsigned(byte) + 0x11;
            const unsigned newB = unsigned(b - 1);
            const bool parity = evenParity(((k & 7) ^ newB) & 0xFF);
            SCOPED_TRACE(byte * 256 + b);
            EXPECT_EQ((rig.m->f() & kFlagPV) != 0, parity);
            EXPECT_EQ((rig.m->f() & kFlagC) != 0, k > 0xFF);
            EXPECT_EQ((rig.m->f() & kFlagN) != 0, (byte & 0x80) != 0);
            EXPECT_EQ(rig.peek(0x9000), byte);
        }
    }
}

TEST(Quilunit, MemoryWrapAndRomProtection) {
    // LD (0xFFFF),HL writes L at 0xFFFF and H at 0x0000, which is ROM: dropped.
    Rig rig({0x22, 0xFF, 0xFF, 0x32, 0xFF, 0x3F});
    rig.m->setHl(0x1234);
    rig.m->setA(0x99);
    rig.steps(2);
    EXPECT_EQ(rig.peek(0xFFFF), 0x34);
    EXPECT_EQ(rig.peek(0x0000), 0x00);
    EXPECT_EQ(rig.peek(0x3FFF), 0x00);

    // PUSH with SP = 0 writes the high byte at 0xFFFF, the low byte below it.
    Rig push({0xC5});
    push.m->setSp(0x0000);
    push.m->setBc(0xABCD);
    push.steps(1);
    EXPECT_EQ(push.m->sp(), 0xFFFE);
    EXPECT_EQ(push.peek(0xFFFF), 0xAB);
    EXPECT_EQ(push.peek(0xFFFE), 0xCD);

    // The same instruction in the paged model writes to the discard block.
    std::array<std::uint8_t, 0x8000> both{};
    push.memory->setModel(true, both);
    push.memory->setRom(1);
    push.poke(0x8000, {0x32, 0x34, 0x12});
    push.m->setPc(0x8000);
    push.m->setA(0x77);
    push.steps(1);
    EXPECT_EQ(push.peek(0x1234), 0x00);
}

// A port handler that pages like 0x7FFD: the instruction after the OUT reads the new bank.
TEST(Quilunit, OutReloadsThePagingOfTheCore) {
    struct Pager : PortHandler {
        BankedMemory* memory = nullptr;
        std::uint8_t portIn(Z80Machine&, std::uint16_t port) override { return std::uint8_t(port >> 8); }
        void portOut(Z80Machine&, std::uint16_t, std::uint8_t value) override {
            memory->setRamBank(value & 7);
        }
    } pager;
    Rig rig;
    std::array<std::uint8_t, 0x8000> both{};
    rig.memory->setModel(true, both);
    pager.memory = rig.memory.get();
    rig.m->setPortHandler(&pager);
    rig.memory->writeByte(0x0000, 0x11, 0);
    rig.memory->writeByte(0x0000, 0x44, 4);
    // LD A,4; OUT (0xFD),A; LD A,(0xC000)
    rig.poke(0x8000, {0x3E, 0x04, 0xD3, 0xFD, 0x3A, 0x00, 0xC0});
    rig.memory->setRamBank(0);
    rig.steps(3);
    EXPECT_EQ(rig.m->a(), 0x44);
}

TEST(Quilunit, InterruptModeOneAndTwo) {
    // IM 1: push the next address, jump to 0x38, IFF off, 13 T-states, R + 1.
    Rig rig({0x00, 0x00});
    rig.m->setRegisters([&] {
        Z80Registers r = rig.m->registers();
        r.iff1 = r.iff2 = 1;
        r.im = 1;
        r.sp = 0xFF00;
        r.pc = 0x8000;
        return r;
    }());
    rig.m->setIntLine(true);
    rig.m->setEventClock(0); // an event is due: the hook must not move the INT line here
    struct Due : LineHook {
        void lineEvent(Z80Machine& m) override { m.advanceEvent(1000); }
    } due;
    rig.m->setLineHook(&due);
    const std::uint8_t r0 = rig.m->r();
    rig.m->step();
    EXPECT_EQ(rig.m->pc(), 0x0038);
    EXPECT_EQ(rig.m->sp(), 0xFEFE);
    EXPECT_EQ(rig.peek(0xFEFE), 0x00);
    EXPECT_EQ(rig.peek(0xFEFF), 0x80);
    EXPECT_EQ(rig.m->iff1(), 0);
    EXPECT_EQ(rig.m->iff2(), 0);
    EXPECT_EQ(rig.m->eventClock(), -1000 + 13);
    EXPECT_EQ(rig.m->r(), (r0 + 1) & 0x7F);

    // IM 2 with I = 0x39: the vector is the word at 0x39FF/0x3A00; 19 T-states.
    Rig im2({0x00}, 0x8000, {{0x39FF, {0x34, 0x12}}});
    Z80Registers r = im2.m->registers();
    r.iff1 = r.iff2 = 1;
    r.im = 2;
    r.i = 0x39;
    im2.m->setRegisters(r);
    im2.m->setIntLine(true);
    im2.m->setEventClock(0);
    im2.m->setLineHook(&due);
    im2.m->step();
    EXPECT_EQ(im2.m->pc(), 0x1234);
    EXPECT_EQ(im2.m->eventClock(), -1000 + 19);
    EXPECT_EQ(im2.m->memptr(), 0x1234);
}

// Frame-level interrupt behaviour with the 313-line frame.
TEST(Quilunit, InterruptsAtFrameStart) {
    // ROM 0x38: INC B; EI; RET. Program: EI; HALT; JR -3 (back to the HALT).
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> isr = {{0x38, {0x04, 0xFB, 0xC9}}};
    Rig rig({0xFB, 0x76, 0x18, 0xFD}, 0x8000, isr);
    Z80Registers r = rig.m->registers();
    r.im = 1;
    rig.m->setRegisters(r);
    rig.frame.stopAtFrame = 11;
    rig.m->run();
    // Ten interrupts were taken (frames 1-10), one per frame, each returning after the HALT.
    EXPECT_EQ(rig.m->bc() >> 8, 10);
    EXPECT_EQ(rig.m->pc(), 0x8001);
    EXPECT_TRUE(rig.m->halted());

    // DI; HALT never returns: the HALT repeats, counting 4 T-states and one refresh each time.
    Rig dead({0xF3, 0x76}, 0x8000, isr);
    dead.frame.stopAtFrame = 3;
    dead.m->run();
    EXPECT_EQ(dead.m->pc(), 0x8001);
    EXPECT_TRUE(dead.m->halted());
    EXPECT_EQ(dead.m->bc(), 0);
}

TEST(Quilunit, EiJustBeforeTheInterruptLosesThatFrame) {
    // Interrupts off; EI is the last instruction before the event at frame position 0.
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> isr = {{0x38, {0x04, 0xC9}}};
    Rig rig({0xFB, 0x00, 0x00, 0x00}, 0x8000, isr);
    Z80Registers r = rig.m->registers();
    r.im = 1;
    rig.m->setRegisters(r);
    rig.m->setEventClock(-4); // EI ends exactly at the event
    rig.frame.stopAtFrame = 2;
    rig.m->run();
    EXPECT_EQ(rig.m->bc() >> 8, 0);

    // The same with one NOP more before the event: the interrupt is taken.
    Rig late({0x00, 0xFB, 0x00, 0x00}, 0x8000, isr);
    late.m->setRegisters(r);
    late.m->setEventClock(-8);
    late.frame.stopAtFrame = 2;
    late.m->run();
    EXPECT_EQ(late.m->bc() >> 8, 0);
    Rig early({0xFB, 0x00, 0x00, 0x00}, 0x8000, isr);
    early.m->setRegisters(r);
    early.m->setEventClock(-8); // EI, then a NOP crosses the event
    early.frame.stopAtFrame = 2;
    early.m->run();
    EXPECT_EQ(early.m->bc() >> 8, 1);
}

// A HALT reached while INT is active (the 22 T-states from the frame's start) with interrupts
// enabled accepts that frame's interrupt at once.
TEST(Quilunit, HaltWithinTheInterruptPulseAcceptsAtOnce) {
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> isr = {{0x38, {0x04, 0xFB, 0xC9}}};
    // NOP (ends at the frame's start, interrupts still off); EI; HALT at position 4; JR back.
    Rig rig({0x00, 0xFB, 0x76, 0x18, 0xFD}, 0x8000, isr);
    Z80Registers r = rig.m->registers();
    r.im = 1;
    rig.m->setRegisters(r);
    rig.m->setEventClock(-4);
    rig.frame.stopAtFrame = 2;
    rig.m->run();
    EXPECT_EQ(rig.m->bc() >> 8, 1) << "frame 1's interrupt was taken by the HALT";
    EXPECT_EQ(rig.m->pc(), 0x8002);
    EXPECT_TRUE(rig.m->halted());
}

TEST(Quilunit, AtMostOneInterruptPerFrame) {
    // The service routine re-enables interrupts at once, well inside the 22 T-states of INT.
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> isr = {{0x38, {0xFB, 0x04, 0xC9}}};
    Rig rig({0x18, 0xFE}, 0x8000, isr); // JR $
    Z80Registers r = rig.m->registers();
    r.im = 1;
    r.iff1 = r.iff2 = 1;
    rig.m->setRegisters(r);
    rig.frame.stopAtFrame = 6;
    rig.m->run();
    EXPECT_EQ(rig.m->bc() >> 8, 5);
}

// A stop requested at the interrupt's event leaves before the interrupt is examined; the next
// run examines it first, so pausing at the start of a frame never loses an interrupt.
TEST(Quilunit, StopAtTheInterruptEventDefersItsExamination) {
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> isr = {{0x38, {0x04, 0xFB, 0xC9}}};
    Rig rig({0x18, 0xFE}, 0x8000, isr); // JR $
    Z80Registers r = rig.m->registers();
    r.im = 1;
    r.iff1 = r.iff2 = 1;
    rig.m->setRegisters(r);
    rig.frame.stopAtFrame = 1;
    struct StopAtInt : LineHook {
        TestFrame* frame;
        void lineEvent(Z80Machine& m) override {
            const bool before = m.intLine();
            frame->lineEvent(m);
            if (!before && m.intLine())
                m.stop();
        }
    } hook;
    hook.frame = &rig.frame;
    rig.frame.stopAtFrame = -1;
    rig.m->setLineHook(&hook);
    rig.m->run();
    EXPECT_TRUE(rig.m->intLine());
    EXPECT_TRUE(rig.m->interruptPending());
    EXPECT_EQ(rig.m->bc() >> 8, 0);
    rig.m->step(); // the acceptance, before any instruction
    EXPECT_EQ(rig.m->pc(), 0x0038);
    EXPECT_FALSE(rig.m->interruptPending());
}

TEST(Quilunit, BreakpointsStopBeforeTheInstruction) {
    Rig rig({0x04, 0x04, 0x18, 0xFC}); // INC B; INC B; JR -4
    rig.m->addBreakpoint(0x8001);
    rig.m->run();
    EXPECT_TRUE(rig.m->breakpointHit());
    EXPECT_EQ(rig.m->pc(), 0x8001);
    EXPECT_EQ(rig.m->bc() >> 8, 1);
    // Counter word 1 stops at every pass.
    rig.m->clearBreakpointHit();
    rig.m->run();
    EXPECT_EQ(rig.m->pc(), 0x8001);
    EXPECT_EQ(rig.m->bc() >> 8, 1);

    // Counter word 6: the third pass stops, the first two run the instruction in their time.
    Rig counted({0x04, 0x04, 0x18, 0xFC});
    counted.m->addBreakpoint(0x8001);
    counted.memory->setCounterWord(0x8001, 6);
    counted.m->setEventClock(-1000000);
    counted.m->run();
    EXPECT_TRUE(counted.m->breakpointHit());
    EXPECT_EQ(counted.m->bc() >> 8, 5);
    // 2 full loops (4 + 4 + 12) and INC B: instructions keep their T-states under a breakpoint.
    EXPECT_EQ(counted.m->eventClock() + 1000000, 2 * 20 + 4);

    counted.m->removeBreakpoint(0x8001);
    EXPECT_FALSE(counted.memory->hasBreakpoint(0x8001));
    EXPECT_TRUE(counted.m->breakpoints().empty());
}

TEST(Quilunit, BreakpointListFindsNeighboursAndWraps) {
    Rig rig;
    for (std::uint16_t a : {0x9000, 0x8000, 0xC000})
        rig.m->addBreakpoint(a);
    ASSERT_EQ(rig.m->breakpoints().size(), 3u);
    EXPECT_EQ(rig.m->breakpoints()[0].key, 0x8000u);
    EXPECT_NE(rig.m->findBreakpoint(0x9000), nullptr);
    EXPECT_EQ(rig.m->findBreakpoint(0x9001), nullptr);
    EXPECT_EQ(rig.m->nextBreakpoint(0x8000), 0x9000);
    EXPECT_EQ(rig.m->nextBreakpoint(0xC000), 0x8000);
    EXPECT_EQ(rig.m->previousBreakpoint(0x8000), 0xC000);
    EXPECT_EQ(rig.memory->counterWord(0x9000), 1);
}

TEST(Quilunit, StepAtAnEventRunsTheHookFirst) {
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> isr = {{0x38, {0xC9}}};
    struct RaiseInt : LineHook {
        int calls = 0;
        void lineEvent(Z80Machine& m) override {
            ++calls;
            m.setIntLine(true);
            m.advanceEvent(22);
        }
    };
    // With an interrupt to accept, the step ends after the acceptance: the instruction has not run.
    Rig rig({0x04}, 0x8000, isr);
    RaiseInt hook;
    rig.m->setLineHook(&hook);
    Z80Registers r = rig.m->registers();
    r.iff1 = r.iff2 = 1;
    r.im = 1;
    rig.m->setRegisters(r);
    rig.m->setEventClock(0);
    rig.m->step();
    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(rig.m->pc(), 0x0038);
    EXPECT_EQ(rig.m->bc(), 0);
    EXPECT_EQ(rig.m->eventClock(), -22 + 13);

    // Without one the instruction runs after the hook.
    Rig plain({0x04}, 0x8000, isr);
    plain.m->setLineHook(&hook);
    plain.m->setEventClock(0);
    plain.m->step();
    EXPECT_EQ(plain.m->pc(), 0x8001);
    EXPECT_EQ(plain.m->bc() >> 8, 1);
    EXPECT_EQ(plain.m->eventClock(), -22 + 4);
}

TEST(Quilunit, StopFromAnotherThreadEndsAHaltLoop) {
    Rig rig({0xF3, 0x76}); // DI; HALT
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rig.m->stop();
    });
    rig.m->run();
    stopper.join();
    EXPECT_EQ(rig.m->pc(), 0x8001);
    EXPECT_EQ(rig.m->continuation(), Continuation::Exit);
    EXPECT_FALSE(rig.m->breakpointHit());
}

TEST(Quilunit, DiAtAddressZeroSendsTheResetNotification) {
    struct Observer : ResetObserver {
        int resets = 0, notifications = 0;
        void machineReset(Z80Machine&) override { ++resets; }
        void resetNotification(Z80Machine&, bool tellTape, bool full) override {
            EXPECT_TRUE(tellTape);
            EXPECT_TRUE(full);
            ++notifications;
        }
    } observer;
    // ROM 0: DI; JP 0x8000. RAM 0x8000: DI; JP 0x0000 would loop; stop after two DIs.
    Rig rig({0xF3, 0x76}, 0x8000, {{0x0000, {0xF3, 0xC3, 0x00, 0x80}}});
    rig.m->setResetObserver(&observer);
    rig.m->setPc(0x0000);
    rig.steps(4); // DI at 0, JP, DI elsewhere, HALT
    EXPECT_EQ(observer.notifications, 1);
    rig.m->reset();
    EXPECT_EQ(observer.resets, 1);

    // While a stop is on its way (requested during the run, due at the next event) the program's
    // reset is not reported.
    struct StopOnOut : PortHandler {
        std::uint8_t portIn(Z80Machine&, std::uint16_t) override { return 0xFF; }
        void portOut(Z80Machine& m, std::uint16_t, std::uint8_t) override { m.stop(); }
    } ports;
    Rig stopping({0xD3, 0x10, 0xC3, 0x00, 0x00}, 0x8000, {{0x0000, {0xF3, 0x76}}}); // OUT; JP 0
    stopping.m->setResetObserver(&observer);
    stopping.m->setPortHandler(&ports);
    stopping.m->setEventClock(-1000);
    stopping.m->run();
    EXPECT_EQ(stopping.m->pc(), 0x0001);
    EXPECT_EQ(observer.notifications, 1);
}

TEST(Quilunit, ResetClearsRegistersButKeepsTheRegisterSetAndClock) {
    Rig rig({0xD9}); // EXX
    Z80Registers r;
    r.af = 0x1234;
    r.bc = 0x1111;
    r.bc2 = 0x2222;
    r.ix = 0x3333;
    r.sp = 0x4444;
    r.pc = 0x8000;
    r.i = 0x55;
    r.r = 0xC5;
    r.iff1 = r.iff2 = 1;
    r.im = 2;
    rig.m->setRegisters(r);
    rig.steps(1);
    EXPECT_EQ(rig.m->bc(), 0x2222);
    rig.m->addBreakpoint(0x9000);
    rig.memory->setCounterWord(0x9000, 6);
    const int clock = rig.m->eventClock();
    rig.m->reset();
    EXPECT_EQ(rig.m->registers(), Z80Registers{});
    EXPECT_EQ(rig.m->eventClock(), clock);
    EXPECT_EQ(rig.memory->counterWord(0x9000), 1);
}

TEST(Quilunit, FastBlockModeKeepsTimesAndLeavesAtEvents) {
    // LD HL,0x9000; LD DE,0xA000; LD BC,0x1000; LDIR; HALT
    const std::initializer_list<std::uint8_t> program = {0x21, 0x00, 0x90, 0x11, 0x00, 0xA0,
                                                         0x01, 0x00, 0x10, 0xED, 0xB0, 0x76};
    // Returns the T-states of the LDIR; *dispatches counts how often it was fetched.
    auto measure = [&](bool fast, int* dispatches) {
        Rig rig(program);
        for (int i = 0; i < 0x1000; ++i)
            rig.memory->writeByte(std::uint16_t(0x9000 + i), std::uint8_t(i * 7));
        rig.m->setFastBlockMode(fast);
        rig.m->addBreakpoint(0x8009);
        rig.memory->setCounterWord(0x8009, 0xFFFE); // counts passes, never stops
        rig.m->addBreakpoint(0x800B);
        for (int i = 0; i < 3; ++i)
            rig.m->step();
        const std::int64_t start = rig.frame.now(*rig.m);
        rig.m->run();
        EXPECT_EQ(rig.m->pc(), 0x800B);
        for (int i = 0; i < 0x1000; i += 0x111)
            EXPECT_EQ(rig.peek(std::uint16_t(0xA000 + i)), std::uint8_t(i * 7));
        *dispatches = (0xFFFE - rig.memory->counterWord(0x8009)) / 2;
        return rig.frame.now(*rig.m) - start;
    };
    int normalDispatches = 0, fastDispatches = 0;
    const std::int64_t normal = measure(false, &normalDispatches);
    const std::int64_t fast = measure(true, &fastDispatches);
    EXPECT_EQ(normal, 21 * 0x1000 - 5);
    EXPECT_EQ(fast, normal);
    EXPECT_EQ(normalDispatches, 0x1000);
    EXPECT_GT(fastDispatches, 370);
    EXPECT_LT(fastDispatches, 400);
}

// A block copy that runs into its own instruction fetches the overwritten opcode, as the real
// repeat does; the fast mode stops before each of the instruction's two bytes to let that happen.
TEST(Quilunit, LdirOverwritingItselfRunsTheNewInstruction) {
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast);
        Rig rig;
        for (int i = 0; i < 0x100; ++i)
            rig.memory->writeByte(std::uint16_t(0x7000 + i), 0x76); // HALT
        rig.poke(0x8010, {0xED, 0xB0});
        rig.m->setPc(0x8010);
        rig.m->setHl(0x7000);
        rig.m->setDe(0x8000);
        rig.m->setBc(0x0100);
        rig.m->setFastBlockMode(fast);
        rig.frame.stopAtFrame = 2;
        rig.m->run();
        EXPECT_EQ(rig.m->pc(), 0x8010);
        EXPECT_TRUE(rig.m->halted());
        EXPECT_EQ(rig.peek(0x8010), 0x76);
        EXPECT_EQ(rig.peek(0x8011), 0xB0);
        EXPECT_EQ(rig.m->de(), 0x8011);
        EXPECT_EQ(rig.m->bc(), 0x0100 - 17);
    }
}

// One step of a repeating block instruction: the extra 5-T cycle that moves PC back also sets
// MEMPTR to the instruction's address + 1 and copies bits 13 and 11 of that address into F's bits
// 5 and 3; the block I/O repeats fold B once more into H and P/V. The final step keeps the
// single instruction's flags. Expected values follow the published hardware results (interrupted
// block instructions; repeating INIR/OTIR and MEMPTR).
TEST(Quilunit, RepeatingBlockStepFlagsAndMemptr) {
    struct Ports : PortHandler {
        std::uint8_t value = 0;
        std::uint8_t portIn(Z80Machine&, std::uint16_t) override { return value; }
        void portOut(Z80Machine&, std::uint16_t, std::uint8_t) override {}
    };
    struct Case {
        const char* name;
        std::uint8_t opcode;
        std::uint16_t at;   // the instruction's address: 0xA8xx gives bits 13 and 11, 0x80xx neither
        std::uint8_t a;     // A
        std::uint16_t bc;   // BC before the step
        std::uint16_t hl;   // HL before the step
        std::uint8_t value; // the byte at (HL), or read from the port
        std::uint8_t f;     // F after the step
        std::uint16_t memptr;
        bool repeats;
    };
    // clang-format off
    static const Case cases[] = {
        // LDIR: n = A + byte gives 5 (n bit 1) and 3 (n bit 3) on the final step only.
        {"LDIR repeat", 0xB0, 0xA800, 0x00, 0x0002, 0x9000, 0x12, 0x2C, 0xA801, true},
        {"LDIR final",  0xB0, 0xA800, 0x00, 0x0001, 0x9000, 0x12, 0x20, 0x0000, false},
        {"LDDR repeat", 0xB8, 0x8000, 0x00, 0x0002, 0x9000, 0x0A, 0x04, 0x8001, true},
        {"LDDR final",  0xB8, 0x8000, 0x00, 0x0001, 0x9000, 0x0A, 0x28, 0x0000, false},
        // CPIR/CPDR: MEMPTR + 1 / - 1 on the final step.
        {"CPIR repeat", 0xB1, 0xA800, 0x20, 0x0002, 0x9000, 0x10, 0x2E, 0xA801, true},
        {"CPIR final",  0xB1, 0xA800, 0x20, 0x0001, 0x9000, 0x10, 0x02, 0x0001, false},
        {"CPDR repeat", 0xB9, 0x8000, 0x20, 0x0002, 0x9000, 0x16, 0x16, 0x8001, true},
        {"CPDR final",  0xB9, 0x8000, 0x20, 0x0001, 0x9000, 0x16, 0x1A, 0xFFFF, false},
        // INIR: k = byte + C + 1 = 0x101 (C set), N set: P/V folds parity((B - 1) & 7), H = (B & 15) == 0.
        {"INIR repeat", 0xB2, 0xA800, 0x00, 0x0210, 0x9000, 0xF0, 0x2F, 0xA801, true},
        {"INIR final",  0xB2, 0xA800, 0x00, 0x0110, 0x9000, 0xF0, 0x53, 0x0111, false},
        // INDR: k = 0x7F + C - 1 = 0x8E (C clear): P/V folds parity(B & 7).
        {"INDR repeat", 0xBA, 0x8000, 0x00, 0x1010, 0x9000, 0x7F, 0x00, 0x8001, true},
        // OTIR: k = byte + new L = 0x7F + 0xF1 (C set), N clear: parity((B + 1) & 7), H = (B & 15) == 15.
        {"OTIR repeat", 0xB3, 0xA800, 0x00, 0x1010, 0x90F0, 0x7F, 0x3D, 0xA801, true},
        // OTDR: k = 0x80 + 0xFF (C set), N set.
        {"OTDR repeat", 0xBB, 0x8000, 0x00, 0x1110, 0x9000, 0x80, 0x13, 0x8001, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        {
            SCOPED_TRACE(c.name);
            Rig rig({0xED, c.opcode}, c.at);
            Ports ports;
            ports.value = c.value;
            rig.m->setPortHandler(&ports);
            rig.poke(c.hl, {c.value});
            Z80Registers r = rig.m->registers();
            r.af = std::uint16_t(c.a << 8);
            r.bc = c.bc;
            r.hl = c.hl;
            r.de = 0xB000;
            r.memptr = 0;
            rig.m->setRegisters(r);
            const int t = rig.steps(1);
            EXPECT_EQ(t, c.repeats ? 21 : 16);
            EXPECT_EQ(rig.m->pc(), c.repeats ? c.at : c.at + 2);
            EXPECT_EQ(rig.m->f(), c.f) << std::hex << int(rig.m->f());
            EXPECT_EQ(rig.m->registers().memptr, c.memptr) << std::hex << rig.m->registers().memptr;
        }
    }
}

// The fast block mode leaves a copy or compare at an event in the state of a real repeat step.
TEST(Quilunit, FastBlockModeStopsInTheRepeatStepsState) {
    for (std::uint8_t opcode : {0xB0, 0xB8, 0xB1, 0xB9}) {
        SCOPED_TRACE(int{opcode});
        Z80Registers stopped[2];
        for (bool fast : {false, true}) {
            Rig rig({0xED, opcode}, 0xA800);
            Z80Registers r = rig.m->registers();
            r.af = 0x5500; // never equal to the bytes compared
            r.bc = 0x3000;
            r.hl = 0x9000;
            r.de = 0xC000;
            rig.m->setRegisters(r);
            rig.m->setFastBlockMode(fast);
            rig.frame.stopAtFrame = 2;
            rig.m->run();
            stopped[fast] = rig.m->registers();
            EXPECT_EQ(rig.m->pc(), 0xA800);
            EXPECT_EQ(rig.m->f() & kFlagsXY, kFlagsXY);
            EXPECT_EQ(stopped[fast].memptr, 0xA801);
        }
        EXPECT_EQ(stopped[1].af, stopped[0].af);
        EXPECT_EQ(stopped[1].bc, stopped[0].bc);
        EXPECT_EQ(stopped[1].hl, stopped[0].hl);
        EXPECT_EQ(stopped[1].de, stopped[0].de);
    }
}

} // namespace
} // namespace quillon
