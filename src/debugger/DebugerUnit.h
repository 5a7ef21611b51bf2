// DebugerUnit: the debugger's rules that need no window: which instructions Step Over steps into
// and where it puts its own breakpoints, scrolling the listing back by lines, the pass count
// written after a marked line, the address a click on a line names, and the Trace command's log
// lines.
#pragma once

#include "core/Quilunit.h"
#include "debugger/DisasmUnit.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

class Spectrum;
class Z80Machine;

// The registers of the debugger's panel, in its order (two columns of seven): the name, the hex
// digits shown, and the register, a word or a byte.
struct RegisterField {
    const char* name;
    int digits;
    std::uint16_t Z80Registers::*word;
    std::uint8_t Z80Registers::*byte;
};
// clang-format off
inline constexpr std::array<RegisterField, 14> kRegisterFields{{
    {"AF", 4, &Z80Registers::af, nullptr},   {"BC", 4, &Z80Registers::bc, nullptr},
    {"DE", 4, &Z80Registers::de, nullptr},   {"HL", 4, &Z80Registers::hl, nullptr},
    {"IX", 4, &Z80Registers::ix, nullptr},   {"PC", 4, &Z80Registers::pc, nullptr},
    {"SP", 4, &Z80Registers::sp, nullptr},   {"AF'", 4, &Z80Registers::af2, nullptr},
    {"BC'", 4, &Z80Registers::bc2, nullptr}, {"DE'", 4, &Z80Registers::de2, nullptr},
    {"HL'", 4, &Z80Registers::hl2, nullptr}, {"IY", 4, &Z80Registers::iy, nullptr},
    {"I", 2, nullptr, &Z80Registers::i},     {"R", 2, nullptr, &Z80Registers::r},
}};
// clang-format on
inline unsigned registerValue(const Z80Registers& r, const RegisterField& field) {
    return field.word ? unsigned(r.*field.word) : unsigned(r.*field.byte);
}
inline void setRegisterValue(Z80Registers& r, const RegisterField& field, unsigned value) {
    if (field.word)
        r.*field.word = std::uint16_t(value);
    else
        r.*field.byte = std::uint8_t(value);
}
struct BreakpointRecord;

// Jumps, returns and stack operations: Step Over executes them as Step Into does.
bool stepOverStepsInto(std::uint8_t opcode, std::uint8_t next);
// The temporary breakpoints of Step Over from pc: pc+1 to pc+4, except those with a breakpoint
// already and the current PC itself.
std::vector<std::uint16_t> stepOverTargets(std::uint16_t pc, std::uint16_t currentPc,
                                           const std::function<bool(std::uint16_t)>& hasBreakpoint);

// Executes the instruction at PC once with its breakpoint mark removed, then puts the mark back on
// the same cell (the instruction may page it away). The accelerate bit is cleared for the step, as
// a single step needs. The emulation thread's step over a breakpoint and each traced instruction.
void stepOverBreakpoint(Z80Machine& machine);
// Step Into: stepOverBreakpoint, and a breakpoint at PC starts counting again (counter word 1).
void debuggerStepInto(Z80Machine& machine);
// Step Over: jumps, returns and stack operations are a Step Into; so is an instruction under a
// breakpoint that pushes no return address (the result is then nullopt: the step is complete).
// Otherwise temporary breakpoints are placed after the instruction (stepOverTargets) and returned:
// the caller lets the machine run and removes them at the next stop. The list is empty when the
// user's own breakpoints already cover every place the instruction can come back to.
std::optional<std::vector<std::uint16_t>> debuggerStepOver(Z80Machine& machine);
void removeTemporaryBreakpoints(Z80Machine& machine, const std::vector<std::uint16_t>& addresses);

// The start of a listing n lines above address: the first start from address - 4n upwards whose
// listing, bounded by address, has an instruction starting exactly there; else address itself.
std::uint16_t listingStartAbove(std::uint16_t address, int lines, const DisasmSource& source);

// The line with its breakpoint's pass count: padded to 47 characters, then the count in decimal.
std::string listingLineWithCount(std::string_view line, std::uint32_t passCount);
// The address a click at a column of the shown line names: one of its addresses written with four
// hex digits (five decimal digits in decimal view), the click on one of the digits.
std::optional<std::uint16_t> addressAtColumn(const ListingLine& line, std::size_t column, bool decimal);

// The memory panel's edit cursor: a byte's address and the digit within it (0-1, or 0-2 in
// decimal view).
struct MemoryCursor {
    std::uint16_t address = 0;
    int digit = 0;
    bool operator==(const MemoryCursor&) const = default;
};
enum class CursorMove : std::uint8_t { Back, Forward, Up, Down, PageUp, PageDown, Home, End };
// A key's move: Back and Forward go digit by digit across bytes, Up and Down a row of 8 bytes, the
// page keys pageRows rows, Home and End the row's first and last digit; addresses wrap at FFFFh.
MemoryCursor moveMemoryCursor(MemoryCursor cursor, CursorMove move, bool decimal, int pageRows);
// A digit typed over the cursor's digit of a byte: the new byte, or nullopt when the key is not a
// digit of the view's base or the decimal number would pass 255.
std::optional<std::uint8_t> typeMemoryDigit(std::uint8_t value, int digit, char typed, bool decimal);

// A line of "Trace.log": PC, and with registers " AF=.... BC=.... DE=.... HL=.... SP=....".
std::string traceLogLine(const Z80Machine& machine, bool registers);
inline constexpr std::size_t kTraceLogFlushLines = 10000;

// A traced run (Trace, F10): one instruction after another, a breakpoint under an instruction
// stepped over, each logged when asked, until the Trace record's rules (or a breakpoint's) stop
// it. Its window runs it a slice at a time, so that the window stays live between slices.
class TraceRun {
  public:
    // Starts a trace. With a log, the file is made empty first (its folder made when missing);
    // false, with nothing started and a message naming the file, when it cannot be.
    bool start(bool log, bool registers, const std::filesystem::path& logFile, std::string* error);
    // Up to `instructions` more of the trace; true when it stopped by the rules (it is then ended).
    bool run(Spectrum& spectrum, BreakpointRecord& traceRecord, int instructions);
    // Ends it; the log's last lines are written. false with a message when some lines could not be.
    bool finish(std::string* error);
    bool active() const { return m_active; }
    std::uint64_t instructions() const { return m_instructions; }

  private:
    void flush();

    bool m_active = false;
    bool m_log = false;
    bool m_registers = false;
    std::filesystem::path m_logFile;
    std::vector<std::string> m_lines;
    std::string m_error;
    std::uint64_t m_instructions = 0;
};

} // namespace quillon
