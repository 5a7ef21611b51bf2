// DebugerUnit: stepping, listing and trace rules.
#include "debugger/DebugerUnit.h"

#include "core/HexText.h"
#include "core/MapMemBanXunit.h"
#include "core/Quilunit.h"
#include "debugger/BreakPropsUnit.h"
#include "machine/MainZXS.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillon {

// Matches the first byte against the listed opcodes. For a DD or FD prefix only the byte after it
// decides, so the IX and IY forms of POP, PUSH and JP (IX) count and every other prefixed
// instruction does not. Opcodes left out, CALL (CDh), RST and DJNZ among them, return false and
// are stepped over with temporary breakpoints.
bool stepOverStepsInto(std::uint8_t opcode, std::uint8_t next) {
    // clang-format off
    switch (opcode) {
    /* 1x-3x */ case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:                          // JR, JR cc
    /* Cx */    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC8: case 0xC9: case 0xCA: // RET cc, POP, JP cc, JP, PUSH, RET
    /* Dx */    case 0xD0: case 0xD1: case 0xD2: case 0xD5: case 0xD8: case 0xDA:               // RET cc, POP, JP cc, PUSH
    /* Ex */    case 0xE0: case 0xE1: case 0xE2: case 0xE5: case 0xE8: case 0xE9: case 0xEA:    // RET cc, POP, JP cc, PUSH, JP (HL)
    /* Fx */    case 0xF0: case 0xF1: case 0xF2: case 0xF5: case 0xF8: case 0xFA:               // RET cc, POP, JP cc, PUSH
        return true;
    case 0xDD:
    case 0xFD:
        switch (next) {
        /* Cx-Fx */ case 0xC1: case 0xC5: case 0xD1: case 0xD5: case 0xE1: case 0xE5: case 0xE9: case 0xF1: case 0xF5: // POP, PUSH, JP (IX)
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
    // clang-format on
}

// Four candidates cover every Z80 instruction length, and the sums wrap in 16 bits: from pc FFFEh
// they are FFFFh, 0000h, 0001h and 0002h. Example: pc 8000h, a user breakpoint at 8002h and
// currentPc 8003h give 8001h and 8004h.
std::vector<std::uint16_t> stepOverTargets(std::uint16_t pc, std::uint16_t currentPc,
                                           const std::function<bool(std::uint16_t)>& hasBreakpoint) {
    std::vector<std::uint16_t> targets;
    for (int k = 1; k <= 4; ++k) {
        const auto at = std::uint16_t(pc + k);
        // Addresses that already hold a breakpoint are skipped because removeTemporaryBreakpoints
        // removes every returned address, and it would otherwise take away one the user set.
        if (at != currentPc && !hasBreakpoint(at))
            targets.push_back(at);
    }
    return targets;
}

// The cell is looked up before the step and kept by reference, so the saved mark goes back to that
// cell even when the step pages in something else at the address. The saved option byte is written
// back whole after the step.
void stepOverBreakpoint(Z80Machine& machine) {
    MemoryCell& cell = machine.memory()->cellAt(machine.pc());
    const std::uint8_t mark = cell.breakpoint;
    const std::uint8_t option = machine.optionByte();
    cell.breakpoint = 0;
    machine.setOptionByte(std::uint8_t(option & ~Z80Machine::kOptionAccelerate));
    machine.step();
    machine.setOptionByte(option);
    cell.breakpoint = mark;
}

// cell is the one at PC before the step. Once stepOverBreakpoint has put its mark back, a marked
// cell gets counter 1 and an unmarked one is left alone.
void debuggerStepInto(Z80Machine& machine) {
    MemoryCell& cell = machine.memory()->cellAt(machine.pc());
    stepOverBreakpoint(machine);
    if (cell.breakpoint != 0)
        cell.counter = 1;
}

std::optional<std::vector<std::uint16_t>> debuggerStepOver(Z80Machine& machine) {
    BankedMemory* memory = machine.memory();
    const std::uint16_t pc = machine.pc();
    const std::uint8_t opcode = memory->readByte(pc);
    if (stepOverStepsInto(opcode, memory->readByte(std::uint16_t(pc + 1)))) {
        debuggerStepInto(machine);
        return std::nullopt;
    }
    // Under a breakpoint the instruction runs here first, and the saved SP shows whether it pushed
    // a return address. A CALL from SP FF00h leaves FEFEh, and the temporary breakpoints are still
    // placed after pc. LD A,1 leaves FF00h, and the Step Over ends with nullopt. Without a
    // breakpoint, machine.pc() still equals pc when the targets are chosen.
    if (memory->hasBreakpoint(pc)) {
        const std::uint16_t sp = machine.sp();
        debuggerStepInto(machine);
        // Nothing to return to: the step is the whole Step Over.
        if (machine.sp() != std::uint16_t(sp - 2))
            return std::nullopt;
    }
    const std::vector<std::uint16_t> targets =
        stepOverTargets(pc, machine.pc(), [&](std::uint16_t a) { return memory->hasBreakpoint(a); });
    for (std::uint16_t at : targets)
        machine.addBreakpoint(at);
    return targets;
}

void removeTemporaryBreakpoints(Z80Machine& machine, const std::vector<std::uint16_t>& addresses) {
    for (std::uint16_t at : addresses)
        machine.removeBreakpoint(at);
}

// Starts are tried from the farthest, address - 4n, towards address - 1, and the first whose
// decode lands exactly on address wins. Example: address 0002h with n = 1 gives start FFFEh, which
// lies above address, so its bound is 10003h and the decode runs across the wrap.
std::uint16_t listingStartAbove(std::uint16_t address, int lines, const DisasmSource& source) {
    std::vector<ListingLine> listing;
    for (int back = 4 * lines; back >= 1; --back) {
        const auto start = std::uint16_t(address - back);
        // The bound lets the instruction at address itself be decoded, so that its start is seen
        // (a bound of address alone stops before it); past the wrap for a start above address.
        const std::uint32_t bound = (start < address ? address : address + 0x10000u) + 1;
        if (DisassembleListing(listing, {}, start, bound, address, source))
            return start;
    }
    // Reached when no start decodes onto address, which includes lines of 0 or less, since the
    // loop then never runs.
    return address;
}

// A line of 47 characters or more is not cut, and the count is joined straight to its end.
// Example: "8000 NOP" gets 39 spaces, and a count of 12 makes 49 characters.
std::string listingLineWithCount(std::string_view line, std::uint32_t passCount) {
    std::string text(line);
    if (text.size() < 47)
        text.resize(47, ' ');
    return text + std::to_string(passCount);
}

// Only addresses written with exactly the view's digit count are clickable, so a two-digit byte
// never counts. Example: in hex view, an address starting at column 10 answers clicks on columns
// 10 to 13.
std::optional<std::uint16_t> addressAtColumn(const ListingLine& line, std::size_t column, bool decimal) {
    const std::size_t digits = decimal ? 5 : 4;
    for (const ShownListingLine::Address& address : showListingLine(line, decimal).addresses) {
        if (address.digits == digits && column >= address.begin && column < address.begin + digits)
            return address.value;
    }
    return std::nullopt;
}

std::string traceLogLine(const Z80Machine& machine, bool registers) {
    std::string line = hexText(machine.pc(), 4);
    if (registers) {
        line += " AF=" + hexText(machine.a(), 2) + hexText(machine.f(), 2) + " BC=" + hexText(machine.bc(), 4) +
                " DE=" + hexText(machine.de(), 4) + " HL=" + hexText(machine.hl(), 4) + " SP=" + hexText(machine.sp(), 4);
    }
    return line;
}

bool TraceRun::start(bool log, bool registers, const std::filesystem::path& logFile, std::string* error) {
    m_lines.clear();
    m_error.clear();
    m_instructions = 0;
    // An empty path turns logging off without any error.
    m_log = log && !logFile.empty();
    m_registers = registers;
    m_logFile = logFile;
    if (m_log) {
        std::error_code ec;
        std::filesystem::create_directories(logFile.parent_path(), ec);
        // Opening with "wb" empties the file, which is closed at once. flush later appends to it.
        std::FILE* file = std::fopen(logFile.c_str(), "wb");
        if (file == nullptr || std::fclose(file) != 0) {
            if (error)
                *error =
                    "Cannot write the trace log '" + logFile.string() + "': " + std::strerror(errno) + ".";
            return false;
        }
    }
    m_active = true;
    return true;
}

// An inactive trace reports a stop at once. Each log line holds the PC of the instruction about to
// run. After the step, the breakpoint at the new PC (if any) is judged together with the Trace
// record. traceShouldStop may change the counter word, which is written back only when a
// breakpoint is there and the trace goes on.
bool TraceRun::run(Spectrum& spectrum, BreakpointRecord& traceRecord, int instructions) {
    if (!m_active)
        return true;
    Z80Machine& m = spectrum.machine();
    BankedMemory& memory = spectrum.memory();
    for (int i = 0; i < instructions; ++i) {
        if (m_log) {
            m_lines.push_back(traceLogLine(m, m_registers));
            if (m_lines.size() >= kTraceLogFlushLines)
                flush();
        }
        // One instruction; a breakpoint under it does not stop it.
        stepOverBreakpoint(m);
        ++m_instructions;
        const std::uint16_t now = m.pc();
        BreakpointRecord* record = memory.hasBreakpoint(now) ? m.findBreakpoint(now) : nullptr;
        std::uint16_t word = memory.counterWord(now);
        const BreakContext context{m, memory, spectrum.video().framePosition(m)};
        const bool stop = traceShouldStop(traceRecord, record, word, context);
        if (record != nullptr && !stop)
            memory.setCounterWord(now, word);
        if (stop) {
            m_active = false;
            return true;
        }
    }
    return false;
}

// Writes stop at the first failed fprintf. errno is saved before fclose can change it; with no
// file, it is fopen's. Only the first error is kept, and the buffer is cleared even after a
// failure, so those lines are dropped rather than retried.
void TraceRun::flush() {
    if (!m_log || m_lines.empty())
        return;
    std::FILE* file = std::fopen(m_logFile.c_str(), "ab");
    bool written = file != nullptr;
    for (std::size_t i = 0; written && i < m_lines.size(); ++i)
        written = std::fprintf(file, "%s\r\n", m_lines[i].c_str()) > 0;
    const int cause = errno;
    if (file != nullptr && std::fclose(file) != 0 && written)
        written = false;
    if (!written && m_error.empty())
        m_error = "Cannot write the trace log '" + m_logFile.string() + "': " + std::strerror(cause) + ".";
    m_lines.clear();
}

bool TraceRun::finish(std::string* error) {
    flush();
    m_active = false;
    if (!m_error.empty()) {
        if (error)
            *error = m_error;
        return false;
    }
    return true;
}

// last is the index of the final digit: 1 in hex, 2 in decimal. row rounds down to a multiple of
// 8, so from 8005h Home gives {8000h, 0} and End gives {8007h, last}. In hex, Back from {8000h, 0}
// gives {7FFFh, 1}, and PageUp with pageRows 10 moves 80 bytes.
MemoryCursor moveMemoryCursor(MemoryCursor cursor, CursorMove move, bool decimal, int pageRows) {
    const int last = decimal ? 2 : 1;
    const auto row = std::uint16_t(cursor.address & ~7u);
    switch (move) {
    case CursorMove::Back:
        if (cursor.digit > 0)
            return {cursor.address, cursor.digit - 1};
        return {std::uint16_t(cursor.address - 1), last};
    case CursorMove::Forward:
        if (cursor.digit < last)
            return {cursor.address, cursor.digit + 1};
        return {std::uint16_t(cursor.address + 1), 0};
    case CursorMove::Up: return {std::uint16_t(cursor.address - 8), cursor.digit};
    case CursorMove::Down: return {std::uint16_t(cursor.address + 8), cursor.digit};
    case CursorMove::PageUp: return {std::uint16_t(cursor.address - 8 * pageRows), cursor.digit};
    case CursorMove::PageDown: return {std::uint16_t(cursor.address + 8 * pageRows), cursor.digit};
    case CursorMove::Home: return {row, 0};
    case CursorMove::End: return {std::uint16_t(row + 7), last};
    }
    return cursor;
}

// In decimal the byte is split into hundreds, tens and units, one digit is replaced and the number
// rebuilt. So 45 with '1' at digit 0 gives 145, while 199 with '2' there gives 299 and is refused.
// In hex, digit 0 is the high nibble and the key is uppercased, so 3Ch with 'a' at digit 1 gives
// 3Ah.
std::optional<std::uint8_t> typeMemoryDigit(std::uint8_t value, int digit, char typed, bool decimal) {
    const char c = char(std::toupper(static_cast<unsigned char>(typed)));
    if (decimal) {
        if (c < '0' || c > '9' || digit < 0 || digit > 2)
            return std::nullopt;
        int digits[3] = {value / 100, value / 10 % 10, value % 10};
        digits[digit] = c - '0';
        const int result = digits[0] * 100 + digits[1] * 10 + digits[2];
        if (result > 255)
            return std::nullopt;
        return std::uint8_t(result);
    }
    int nibble = -1;
    if (c >= '0' && c <= '9')
        nibble = c - '0';
    else if (c >= 'A' && c <= 'F')
        nibble = c - 'A' + 10;
    if (nibble < 0 || digit < 0 || digit > 1)
        return std::nullopt;
    return digit == 0 ? std::uint8_t((value & 0x0F) | (nibble << 4)) : std::uint8_t((value & 0xF0) | nibble);
}

} // namespace quillon
