// BreakPropsUnit: the rules of execution breakpoints beyond the core's cells: pass counts, a stop
// count, conditions on registers and memory ("or"-ed), the text a condition is listed with, the
// counter word a breakpoint's cell gets, and the Trace command's stop rules.
//
// The core stops at a marked cell when its counter word says so (odd: every pass; even: counted
// down by 2 per pass, stop at 0). A stop count n with no conditions is the word 2n: the core
// stops at the n-th pass, and that stop is taken as the n-th pass here.
#pragma once

#include "core/Quilunit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

class BankedMemory;

// The sources and comparisons (core/Quilunit.h), each with the names it is shown by, one row per
// value in the enum's order; the tables are checked against the enums where they are built.
inline constexpr std::size_t kBreakSources = std::size_t(BreakSource::Tacts) + 1;
inline constexpr std::size_t kBreakComparisons = std::size_t(BreakComparison::GreaterOrEqual) + 1;
struct BreakSourceRow {
    BreakSource source;
    std::string_view listed; // in the properties dialog's list
    std::string_view inText; // in a condition's text; empty where the text spells out the address
};
struct BreakComparisonRow {
    BreakComparison comparison;
    std::string_view listed; // " =", " <>", " <", " <=", " >", " >="
};
extern const std::array<BreakSourceRow, kBreakSources> kBreakSourceRows;
extern const std::array<BreakComparisonRow, kBreakComparisons> kBreakComparisonRows;

// What the conditions read: the machine's registers (the current set), memory as mapped, and the
// T-state position in the frame.
struct BreakContext {
    const Z80Machine& machine;
    const BankedMemory& memory;
    int framePosition = 0;
};

// The value a condition's source has now (before the mask).
std::uint32_t breakSourceValue(const BreakCondition& condition, const BreakContext& context);
bool breakConditionHolds(const BreakCondition& condition, const BreakContext& context);
// True when one of the record's conditions holds (none: false).
bool CheckBreakConditions(const BreakpointRecord& record, const BreakContext& context);

// "A & 0F = 5", "(IX+05) <> FF", "(5C3A) >= 80", "Tacts = 64".
std::string breakConditionText(const BreakCondition& condition);

// The Z80 address at which a record's key is visible now, or nullopt.
std::optional<std::uint16_t> breakpointAddress(const BreakpointRecord& record, const BankedMemory& memory);

// A condition's mask when none was typed: all bits (a Tacts position passes FFFFh).
inline constexpr std::uint32_t kNoMask = 0xFFFFFFFF;

// The counter word for a stop count: 0 when there is none; else stopCount x 2 with the low bit set
// when conditions are in force. A count the word cannot hold (above 7FFFh) stops at every pass
// (word 1) and is counted by ShouldStopAtBreakpoint.
std::uint16_t breakCounterWord(std::uint32_t stopCount, bool conditionsInForce);
// The counter word when the properties dialog closes: the word as it stands, so that a countdown
// under way goes on, with its low bit cleared when the core counts the stop count down itself and
// set when every pass must come to ShouldStopAtBreakpoint. A cleared word with no countdown left in
// it starts the count anew.
std::uint16_t closedCounterWord(std::uint16_t word, std::uint32_t stopCount, bool conditionsInForce);

// The core stopped at the record's breakpoint (counterWord: the cell's word at the stop). Counts
// the pass; true when it is a stop: the stop count reached, else the conditions (when in force).
bool ShouldStopAtBreakpoint(BreakpointRecord& record, std::uint16_t counterWord, const BreakContext& context);

// The Trace command's rules after each traced instruction: a breakpoint at the new PC (record,
// with its cell's counter word) counts its pass and stops the trace when its count is reached,
// when one of its conditions in force holds, or always when it is a plain one; then the Trace
// record counts the instruction and stops at its count or when one of its conditions holds.
// The Trace record's key is block 3, which neither model has: it marks no address.
inline constexpr std::uint32_t kTraceRecordKey = 0x30000;
bool traceShouldStop(BreakpointRecord& trace, BreakpointRecord* record, std::uint16_t& counterWord,
                     const BreakContext& context);

} // namespace quillon
