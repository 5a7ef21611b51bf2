// BreakPropsUnit: breakpoint conditions, their texts, counter words and stop decisions.
#include "debugger/BreakPropsUnit.h"

#include "core/HexText.h"
#include "core/MapMemBanXunit.h"

#include <cstdio>

namespace quillon {

// clang-format off
constexpr std::array<BreakSourceRow, kBreakSources> kBreakSourceRows{{
    // source                 listed     in text
    {BreakSource::A,          " A",      "A"},
    {BreakSource::B,          " B",      "B"},
    {BreakSource::BC,         " BC",     "BC"},
    {BreakSource::MemBC,      " (BC)",   "(BC)"},
    {BreakSource::C,          " C",      "C"},
    {BreakSource::D,          " D",      "D"},
    {BreakSource::DE,         " DE",     "DE"},
    {BreakSource::MemDE,      " (DE)",   "(DE)"},
    {BreakSource::E,          " E",      "E"},
    {BreakSource::F,          " F",      "F"},
    {BreakSource::H,          " H",      "H"},
    {BreakSource::HL,         " HL",     "HL"},
    {BreakSource::MemHL,      " (HL)",   "(HL)"},
    {BreakSource::I,          " I ",     "I"},
    {BreakSource::Iff1,       " IFF1",   "IFF1"},
    {BreakSource::Iff2,       " IFF2",   "IFF2"},
    {BreakSource::Im,         " IM",     "IM"},
    {BreakSource::IX,         " IX",     "IX"},
    {BreakSource::MemIX,      " (IX)",   ""},
    {BreakSource::IY,         " IY",     "IY"},
    {BreakSource::MemIY,      " (IY)",   ""},
    {BreakSource::L,          " L",      "L"},
    {BreakSource::Mem,        " (mem)",  ""},
    {BreakSource::PC,         " PC",     "PC"},
    {BreakSource::MemPC,      " (PC)",   "(PC)"},
    {BreakSource::R,          " R",      "R"},
    {BreakSource::Ram,        " RAM",    "RAM"},
    {BreakSource::Rom,        " ROM",    "ROM"},
    {BreakSource::SP,         " SP",     "SP"},
    {BreakSource::Tacts,      "Tacts",   "Tacts"},
}};

constexpr std::array<BreakComparisonRow, kBreakComparisons> kBreakComparisonRows{{
    {BreakComparison::Equal,          " ="},
    {BreakComparison::NotEqual,       " <>"},
    {BreakComparison::Less,           " <"},
    {BreakComparison::LessOrEqual,    " <="},
    {BreakComparison::Greater,        " >"},
    {BreakComparison::GreaterOrEqual, " >="},
}};
// clang-format on

namespace {

// Row n of each table is value n of its enum: the dialog's list index is the value.
constexpr bool rowsFollowTheEnums() {
    for (std::size_t i = 0; i < kBreakSources; ++i)
        if (std::size_t(kBreakSourceRows[i].source) != i || kBreakSourceRows[i].listed.empty())
            return false;
    for (std::size_t i = 0; i < kBreakComparisons; ++i)
        if (std::size_t(kBreakComparisonRows[i].comparison) != i || kBreakComparisonRows[i].listed.empty())
            return false;
    return true;
}
// The build fails here if a table row is moved or left unnamed, because breakConditionText indexes
// both tables by enum value and the dialog maps its list indexes straight to rows.
static_assert(rowsFollowTheEnums());

std::uint16_t wordAt(const BankedMemory& memory, std::uint16_t address) {
    // Little-endian word: the low byte is at the address and the high byte at the next one, which
    // wraps from FFFFh to 0000h through the 16-bit cast. Bytes 34h at 8000h and 12h at 8001h give
    // 1234h.
    return std::uint16_t(memory.readByte(address) | memory.readByte(std::uint16_t(address + 1)) << 8);
}

// For these three sources the argument is a displacement or an address, not a mask, so
// breakConditionHolds compares their value unmasked.
bool masked(BreakSource source) {
    return source != BreakSource::MemIX && source != BreakSource::MemIY && source != BreakSource::Mem;
}

// "+05", "-02", "-1234".
std::string displacementText(std::uint32_t argument) {
    // Only the low 16 bits count. Below 8000h the sign is "+", so 0005h gives "+05". FF80h..FFFFh
    // are -128..-1 in two digits: FFFEh gives 10000h-FFFEh = 2, "-02". Any other negative value
    // takes four digits: EDCCh gives "-1234".
    const std::uint16_t d = std::uint16_t(argument);
    if (d < 0x8000)
        return "+" + hexText(d & 0xFF, 2);
    if (d >= 0xFF80)
        return "-" + hexText(0x10000 - d, 2);
    return "-" + hexText(0x10000 - d, 4);
}

} // namespace

// Register halves are split from their pairs (B is BC's high byte, C its low byte). The (BC),
// (DE), (HL), (IX+d) and (IY+d) sources read a 16-bit word, while (mem) and (PC) read one byte.
std::uint32_t breakSourceValue(const BreakCondition& condition, const BreakContext& context) {
    const Z80Machine& m = context.machine;
    const BankedMemory& memory = context.memory;
    switch (condition.source) {
    case BreakSource::A: return m.a();
    case BreakSource::B: return m.bc() >> 8;
    case BreakSource::BC: return m.bc();
    case BreakSource::MemBC: return wordAt(memory, m.bc());
    case BreakSource::C: return m.bc() & 0xFF;
    case BreakSource::D: return m.de() >> 8;
    case BreakSource::DE: return m.de();
    case BreakSource::MemDE: return wordAt(memory, m.de());
    case BreakSource::E: return m.de() & 0xFF;
    case BreakSource::F: return m.f();
    case BreakSource::H: return m.hl() >> 8;
    case BreakSource::HL: return m.hl();
    case BreakSource::MemHL: return wordAt(memory, m.hl());
    case BreakSource::I: return m.i();
    case BreakSource::Iff1: return m.iff1();
    case BreakSource::Iff2: return m.iff2();
    case BreakSource::Im: return m.im();
    case BreakSource::IX: return m.ix();
    // The argument is added as a displacement with 16-bit wraparound: IX = 8000h with argument
    // FFFEh reads the word at 7FFEh.
    case BreakSource::MemIX: return wordAt(memory, std::uint16_t(m.ix() + condition.argument));
    case BreakSource::IY: return m.iy();
    case BreakSource::MemIY: return wordAt(memory, std::uint16_t(m.iy() + condition.argument));
    case BreakSource::L: return m.hl() & 0xFF;
    case BreakSource::Mem: return memory.readByte(std::uint16_t(condition.argument));
    case BreakSource::PC: return m.pc();
    case BreakSource::MemPC: return memory.readByte(m.pc());
    case BreakSource::R: return m.r();
    // The paging as the debugger's fields show it: the bank at C000h and the ROM at 0000h (the
    // 48K model: bank 0, ROM 1).
    case BreakSource::Ram: return std::uint32_t(memory.isPaged() ? memory.ramBank() : 0);
    case BreakSource::Rom: return std::uint32_t(memory.isPaged() ? memory.rom() : 1);
    case BreakSource::SP: return m.sp();
    // A negative frame position is read as 0.
    case BreakSource::Tacts: return std::uint32_t(std::max(0, context.framePosition));
    }
    // Reached only by a source value outside the enum's cases.
    return 0;
}

bool breakConditionHolds(const BreakCondition& condition, const BreakContext& context) {
    // Unless kNoMask was kept, the argument clears bits first: A = 3Ah with mask 0Fh compares 0Ah
    // against the value. Every comparison below is unsigned.
    std::uint32_t value = breakSourceValue(condition, context);
    if (masked(condition.source))
        value &= condition.argument;
    switch (condition.comparison) {
    case BreakComparison::Equal:
        return value == condition.value;
    case BreakComparison::NotEqual:
        return value != condition.value;
    case BreakComparison::Less:
        return value < condition.value;
    case BreakComparison::LessOrEqual:
        return value <= condition.value;
    case BreakComparison::Greater:
        return value > condition.value;
    case BreakComparison::GreaterOrEqual:
        return value >= condition.value;
    }
    // A comparison value outside the enum never holds.
    return false;
}

bool CheckBreakConditions(const BreakpointRecord& record, const BreakContext& context) {
    // The conditions are "or"-ed, so the first one that holds ends the search. An empty list gives
    // false.
    for (const BreakCondition& condition : record.conditions) {
        if (breakConditionHolds(condition, context))
            return true;
    }
    return false;
}

std::string breakConditionText(const BreakCondition& condition) {
    // A source outside the enum is shown with A's row, which keeps the table index in bounds.
    const BreakSource source =
        std::size_t(condition.source) < kBreakSources ? condition.source : BreakSource::A;
    std::string text;
    switch (source) {
    case BreakSource::MemIX:
        text = "(IX" + displacementText(condition.argument) + ")";
        break;
    case BreakSource::MemIY:
        text = "(IY" + displacementText(condition.argument) + ")";
        break;
    case BreakSource::Mem:
        text = "(" + hexText(condition.argument & 0xFFFF, 4) + ")";
        break;
    default:
        text = std::string(kBreakSourceRows[std::size_t(source)].inText);
        // FFFFh keeps every bit of a register; the frame position may pass it.
        if (condition.argument != kNoMask && (condition.argument != 0xFFFF || source == BreakSource::Tacts))
            text += " & " + hexText(condition.argument, 2);
        break;
    }
    // An out-of-range comparison is shown as " =" for the same reason.
    const std::size_t comparison = std::size_t(condition.comparison) < kBreakComparisons
                                       ? std::size_t(condition.comparison)
                                       : std::size_t(BreakComparison::Equal);
    // The value is always written in hex, even for Tacts, which the dialog reads in decimal: a
    // typed 100 is listed as "Tacts = 64".
    return text + std::string(kBreakComparisonRows[comparison].listed) + " " + hexText(condition.value, 1);
}

std::optional<std::uint16_t> breakpointAddress(const BreakpointRecord& record, const BankedMemory& memory) {
    // The record's key is a block address. BankedMemory maps it to the Z80 address where that
    // block is paged in now.
    return memory.addressOfBlockAddress(record.key);
}

std::uint16_t breakCounterWord(std::uint32_t stopCount, bool conditionsInForce) {
    // Without a stop count the word is 0.
    if (stopCount == 0)
        return 0;
    const std::uint16_t low = conditionsInForce ? 1 : 0;
    // For example, count 3 with no conditions gives 6 and with conditions 7. From 8000h up, twice
    // the count overflows 16 bits, so the word becomes 1 and the count is kept by
    // ShouldStopAtBreakpoint.
    return stopCount <= 0x7FFF ? std::uint16_t(stopCount * 2 + low) : 1;
}

std::uint16_t closedCounterWord(std::uint16_t word, std::uint32_t stopCount, bool conditionsInForce) {
    // The core counts by itself only when the count fits in the word and no condition needs
    // checking at each pass.
    const bool coreCounts = stopCount != 0 && stopCount <= 0x7FFF && !conditionsInForce;
    if (!coreCounts)
        return std::uint16_t(word | 1u);
    const auto even = std::uint16_t(word & ~1u);
    // Clearing the low bit keeps the remaining countdown: word 7 with its conditions dropped
    // becomes 6. A word that clears to 0, such as 1, starts again from twice the stop count: 6 for
    // a count of 3.
    return even != 0 ? even : breakCounterWord(stopCount, false);
}

bool ShouldStopAtBreakpoint(BreakpointRecord& record, std::uint16_t counterWord, const BreakContext& context) {
    // The core counted the passes down itself and stopped at the last one.
    if (record.stopCount != 0 && !record.conditionsActive && (counterWord & 1) == 0) {
        // The core reported none of the earlier passes, so the count jumps straight to the stop
        // count.
        record.passCount = record.stopCount;
        return true;
    }
    // An odd word brings every pass here, so the count is kept on this side.
    ++record.passCount;
    // With a stop count, only the pass that equals it gets past here: count 3 returns false at
    // passes 1, 2 and 4.
    if (record.stopCount != 0 && record.stopCount != record.passCount)
        return false;
    if (record.conditionsActive && !CheckBreakConditions(record, context))
        return false;
    // With no stop count and no conditions in force, every pass stops.
    return true;
}

bool traceShouldStop(BreakpointRecord& trace, BreakpointRecord* record, std::uint16_t& counterWord,
                     const BreakContext& context) {
    // record is null when no breakpoint is at the new PC.
    if (record != nullptr) {
        ++record->passCount;
        counterWord = std::uint16_t(counterWord + 2);
        // The first test is the count being reached, the second is any condition holding, and the
        // third is a plain breakpoint with neither, which stops at once.
        if ((record->stopCount != 0 && record->stopCount == record->passCount) ||
            (record->conditionsActive && !record->conditions.empty() && CheckBreakConditions(*record, context)) ||
            (!record->conditionsActive && record->stopCount == 0))
            return true;
    }
    // The Trace record counts each traced instruction: a stop count of 10 stops after the tenth
    // one.
    ++trace.passCount;
    if (trace.stopCount != 0 && trace.stopCount == trace.passCount)
        return true;
    // Its conditions are checked only when active and non-empty.
    return trace.conditionsActive && !trace.conditions.empty() && CheckBreakConditions(trace, context);
}

} // namespace quillon
