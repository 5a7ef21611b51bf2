// BreakPropsUnit: what each condition source reads, masks and comparisons, the condition texts,
// counter words, and when a stop at a breakpoint is a stop.
#include "core/MapMemBanXunit.h"
#include "debugger/BreakPropsUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

namespace quillon {
namespace {

struct Machine {
    std::array<std::uint8_t, 0x4000> rom{};
    BankedMemory memory{rom, rom};
    Z80Machine machine{&memory};
    Machine() {
        Z80Registers r;
        r.af = 0x1234;
        r.bc = 0x5678;
        r.de = 0xABCD; // D = ABh, E = CDh
        r.hl = 0x8000;
        r.ix = 0x9000;
        r.iy = 0xA000;
        r.sp = 0xFF00;
        r.pc = 0xC000;
        r.i = 0x3F;
        r.im = 1;
        r.iff1 = 1;
        machine.setRegisters(r);
        memory.writeByte(0x8000, 0x11);
        memory.writeByte(0x8001, 0x22);
        memory.writeByte(0x8FFE, 0x33);
        memory.writeByte(0x8FFF, 0x44);
        memory.writeByte(0x5C3A, 0x90);
        memory.writeByte(0xC000, 0xF3);
    }
    BreakContext context(int position = 100) { return {machine, memory, position}; }
};

using enum BreakComparison;

BreakCondition condition(BreakSource source, std::uint32_t argument, BreakComparison comparison,
                         std::uint32_t value) {
    return {source, argument, comparison, value};
}

TEST(BreakPropsUnit, ConditionsReadTheirSources) {
    Machine m;
    struct Case {
        BreakCondition condition;
        bool holds;
        const char* text;
    };
    const Case cases[] = {
        {condition(BreakSource::A, 0xFFFF, Equal, 0x12), true, "A = 12"},
        {condition(BreakSource::D, 0xFFFF, Equal, 0xAB), true, "D = AB"}, // D, not B
        {condition(BreakSource::B, 0xFFFF, Equal, 0xAB), false, "B = AB"},
        {condition(BreakSource::A, 0x0F, Equal, 0x2), true, "A & 0F = 2"},
        {condition(BreakSource::MemHL, 0xFFFF, Equal, 0x2211), true, "(HL) = 2211"},
        {condition(BreakSource::MemIX, 0xFFFE, Equal, 0x4433), true, "(IX-02) = 4433"},
        {condition(BreakSource::MemIY, 0x0005, NotEqual, 0), false, "(IY+05) <> 0"},
        {condition(BreakSource::MemIX, 0x8000, Less, 1), true, "(IX-8000) < 1"},
        {condition(BreakSource::Mem, 0x5C3A, GreaterOrEqual, 0x80), true, "(5C3A) >= 80"}, // no mask applied
        {condition(BreakSource::MemPC, 0xFFFF, Equal, 0xF3), true, "(PC) = F3"},
        {condition(BreakSource::Im, 0xFFFF, Greater, 0), true, "IM > 0"},
        {condition(BreakSource::Iff2, 0xFFFF, Equal, 0), true, "IFF2 = 0"},
        {condition(BreakSource::SP, 0xFFFF, LessOrEqual, 0xFF00), true, "SP <= FF00"},
        {condition(BreakSource::Tacts, kNoMask, Equal, 100), true, "Tacts = 64"}, // entered as 100
        // The 48K model, as the debugger's paging fields show it.
        {condition(BreakSource::Ram, 0xFFFF, Equal, 0), true, "RAM = 0"},
        {condition(BreakSource::Rom, 0xFFFF, Equal, 1), true, "ROM = 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(breakConditionHolds(c.condition, m.context()), c.holds) << c.text;
        EXPECT_EQ(breakConditionText(c.condition), c.text);
    }
    BreakpointRecord record;
    EXPECT_FALSE(CheckBreakConditions(record, m.context())) << "no conditions: false";
    record.conditions = {cases[2].condition, cases[1].condition};
    EXPECT_TRUE(CheckBreakConditions(record, m.context())) << "one holding is enough";
}

// Every source reads its own register, memory word or byte, paging field or frame position: the
// machine holds a different value for each (a 128K machine, so that the paging fields are not
// fixed), and the table's rows are the sources in order.
TEST(BreakPropsUnit, EverySourceReadsItsValue) {
    const std::array<std::uint8_t, 0x4000> rom{};
    const std::array<std::uint8_t, 0x8000> roms{};
    BankedMemory memory(rom, rom);
    memory.setModel(true, roms);
    memory.setRamBank(3);
    memory.setRom(0);
    Z80Machine machine(&memory);
    Z80Registers r;
    r.af = 0x1234;
    r.bc = 0x5678;
    r.de = 0x9ABC;
    r.hl = 0x8142;
    r.ix = 0x9000;
    r.iy = 0xA000;
    r.sp = 0xFF00;
    r.pc = 0xC000;
    r.i = 0x3F;
    r.r = 0x55;
    r.im = 2;
    r.iff1 = 1;
    r.iff2 = 0;
    machine.setRegisters(r);
    const auto poke = [&memory](std::uint16_t at, std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes)
            memory.writeByte(at++, b);
    };
    poke(0x5678, {0x11, 0x22}); // (BC)
    poke(0x9ABC, {0x33, 0x44}); // (DE)
    poke(0x8142, {0x55, 0x66}); // (HL)
    poke(0x8FFE, {0x77, 0x88}); // (IX-02)
    poke(0xA005, {0x99, 0xAA}); // (IY+05)
    poke(0x5C3A, {0xBB});       // (5C3A)
    poke(0xC000, {0xF3});       // (PC)
    const BreakContext context{machine, memory, 12345};

    struct Row {
        BreakSource source;
        std::uint32_t argument; // the displacement or address of the memory sources
        std::uint32_t value;
    };
    // clang-format off
    const Row rows[] = {
        {BreakSource::A, 0, 0x12},       {BreakSource::B, 0, 0x56},       {BreakSource::BC, 0, 0x5678},
        {BreakSource::MemBC, 0, 0x2211}, {BreakSource::C, 0, 0x78},       {BreakSource::D, 0, 0x9A},
        {BreakSource::DE, 0, 0x9ABC},    {BreakSource::MemDE, 0, 0x4433}, {BreakSource::E, 0, 0xBC},
        {BreakSource::F, 0, 0x34},       {BreakSource::H, 0, 0x81},       {BreakSource::HL, 0, 0x8142},
        {BreakSource::MemHL, 0, 0x6655}, {BreakSource::I, 0, 0x3F},       {BreakSource::Iff1, 0, 1},
        {BreakSource::Iff2, 0, 0},       {BreakSource::Im, 0, 2},         {BreakSource::IX, 0, 0x9000},
        {BreakSource::MemIX, 0xFFFE, 0x8877}, {BreakSource::IY, 0, 0xA000}, {BreakSource::MemIY, 5, 0xAA99},
        {BreakSource::L, 0, 0x42},       {BreakSource::Mem, 0x5C3A, 0xBB}, {BreakSource::PC, 0, 0xC000},
        {BreakSource::MemPC, 0, 0xF3},   {BreakSource::R, 0, 0x55},       {BreakSource::Ram, 0, 3},
        {BreakSource::Rom, 0, 0},        {BreakSource::SP, 0, 0xFF00},    {BreakSource::Tacts, 0, 12345},
    };
    // clang-format on
    static_assert(std::size(rows) == kBreakSources);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string(kBreakSourceRows[i].listed));
        ASSERT_EQ(std::size_t(row.source), i) << "the rows follow the sources";
        EXPECT_EQ(breakSourceValue(condition(row.source, row.argument, Equal, 0), context), row.value);
    }
}

TEST(BreakPropsUnit, CounterWordsAndStops) {
    EXPECT_EQ(breakCounterWord(0, true), 0);
    EXPECT_EQ(breakCounterWord(3, false), 6);
    EXPECT_EQ(breakCounterWord(3, true), 7);
    EXPECT_EQ(breakCounterWord(0x8000, true), 1);
    EXPECT_EQ(breakCounterWord(0x8000, false), 1) << "a count the word cannot hold: every pass is judged";

    // Closing the dialog keeps a countdown under way; only the low bit says who counts.
    struct Close {
        std::uint16_t word;
        std::uint32_t stopCount;
        bool conditions;
        std::uint16_t closed;
    };
    const Close closes[] = {
        {6, 5, false, 6},     // three passes to go
        {7, 5, false, 6},     // conditions taken away: the core counts on
        {6, 5, true, 7},      // conditions in force: every pass comes to them
        {1, 5, false, 10},    // a plain breakpoint given a count: the count starts
        {0, 5, false, 10},    // the countdown had run out
        {1, 0, false, 1},     // no count
        {0, 0, false, 1},     // the count was taken away
        {1, 40000, false, 1}, // counted by the judge
    };
    for (const Close& c : closes) {
        SCOPED_TRACE(testing::Message() << c.word << " " << c.stopCount << " " << c.conditions);
        EXPECT_EQ(closedCounterWord(c.word, c.stopCount, c.conditions), c.closed);
    }

    Machine m;
    // A plain breakpoint stops at every pass and counts them.
    BreakpointRecord plain;
    EXPECT_TRUE(ShouldStopAtBreakpoint(plain, 1, m.context()));
    EXPECT_TRUE(ShouldStopAtBreakpoint(plain, 1, m.context()));
    EXPECT_EQ(plain.passCount, 2u);
    // With conditions in force: only when one holds.
    BreakpointRecord conditional;
    conditional.conditionsActive = true;
    conditional.conditions = {condition(BreakSource::Tacts, 0xFFFF, Greater, 500)};
    EXPECT_FALSE(ShouldStopAtBreakpoint(conditional, 1, m.context(100)));
    EXPECT_TRUE(ShouldStopAtBreakpoint(conditional, 1, m.context(600)));
    EXPECT_EQ(conditional.passCount, 2u);
    // A stop count alone: the core counted down to its n-th pass (the word now even).
    BreakpointRecord counted;
    counted.stopCount = 3;
    EXPECT_TRUE(ShouldStopAtBreakpoint(counted, 0, m.context()));
    EXPECT_EQ(counted.passCount, 3u);
    // A count above 7FFFh: the core stops at every pass (odd word) and the passes are counted here.
    BreakpointRecord large;
    large.stopCount = 40000;
    for (std::uint32_t pass = 1; pass < 40000; ++pass)
        ASSERT_FALSE(ShouldStopAtBreakpoint(large, 1, m.context())) << pass;
    EXPECT_TRUE(ShouldStopAtBreakpoint(large, 1, m.context()));
    // An empty mask compares every bit: a frame position past FFFFh.
    EXPECT_TRUE(
        breakConditionHolds(condition(BreakSource::Tacts, kNoMask, GreaterOrEqual, 70000), m.context(70001)));
    EXPECT_EQ(breakConditionText(condition(BreakSource::Tacts, kNoMask, GreaterOrEqual, 70000)),
              "Tacts >= 11170");
    EXPECT_EQ(breakConditionText(condition(BreakSource::Tacts, 0xFFFF, GreaterOrEqual, 1)),
              "Tacts & FFFF >= 1");
    EXPECT_EQ(breakConditionText(condition(BreakSource::HL, kNoMask, Equal, 1)), "HL = 1");
    // A stop count with conditions: every pass reaches here; the count must match first.
    BreakpointRecord both;
    both.stopCount = 2;
    both.conditionsActive = true;
    both.conditions = {condition(BreakSource::A, 0xFFFF, Equal, 0x12)};
    EXPECT_FALSE(ShouldStopAtBreakpoint(both, 5, m.context()));
    EXPECT_TRUE(ShouldStopAtBreakpoint(both, 5, m.context()));

    // Where a key is visible: the flat 48K memory shows it at its address.
    BreakpointRecord& at = m.machine.addBreakpoint(0x8123);
    EXPECT_EQ(breakpointAddress(at, m.memory), std::optional<std::uint16_t>(0x8123));
}

TEST(BreakPropsUnit, TraceStops) {
    Machine m;
    BreakpointRecord trace;
    trace.key = kTraceRecordKey;
    EXPECT_EQ(breakpointAddress(trace, m.memory), std::nullopt) << "the Trace record marks no address";
    trace.stopCount = 3;
    std::uint16_t word = 1;
    EXPECT_FALSE(traceShouldStop(trace, nullptr, word, m.context()));
    EXPECT_FALSE(traceShouldStop(trace, nullptr, word, m.context()));
    EXPECT_TRUE(traceShouldStop(trace, nullptr, word, m.context())) << "the third instruction";
    // A plain breakpoint always stops a trace, counting its pass.
    BreakpointRecord plain;
    trace.passCount = 0;
    EXPECT_TRUE(traceShouldStop(trace, &plain, word, m.context()));
    EXPECT_EQ(plain.passCount, 1u);
    EXPECT_EQ(word, 3);
    // A counted one at its count; one with conditions when one holds.
    BreakpointRecord counted;
    counted.stopCount = 2;
    EXPECT_FALSE(traceShouldStop(trace, &counted, word, m.context()));
    EXPECT_TRUE(traceShouldStop(trace, &counted, word, m.context()));
    BreakpointRecord conditional;
    conditional.conditionsActive = true;
    conditional.conditions = {condition(BreakSource::A, 0xFFFF, Equal, 0x99)};
    trace.stopCount = 0;
    EXPECT_FALSE(traceShouldStop(trace, &conditional, word, m.context()));
    conditional.conditions.push_back(condition(BreakSource::A, 0xFFFF, Equal, 0x12));
    EXPECT_TRUE(traceShouldStop(trace, &conditional, word, m.context()));
    // The Trace record's own conditions.
    trace.conditionsActive = true;
    trace.conditions = {condition(BreakSource::PC, 0xFFFF, Equal, 0xC000)};
    EXPECT_TRUE(traceShouldStop(trace, nullptr, word, m.context()));
}

} // namespace
} // namespace quillon
