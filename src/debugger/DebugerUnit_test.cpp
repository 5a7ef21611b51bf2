// DebugerUnit: Step Over's choices, scrolling the listing back, pass counts, clicked addresses and
// trace log lines.
#include "core/MapMemBanXunit.h"
#include "core/Quilunit.h"
#include "debugger/DebugerUnit.h"
#include "machine/MainZXS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillon {
namespace {

// An opcode with each prefix: none, CB, ED, DD, FD, DD CB and FD CB, with operand bytes after it.
std::array<std::vector<std::uint8_t>, 7> withEachPrefix(std::uint8_t o) {
    // clang-format off
    return {{{o, 0x34, 0x12}, {0xCB, o}, {0xED, o, 0x34, 0x12}, {0xDD, o, 0x05, 0x99}, {0xFD, o, 0x05, 0x99},
             {0xDD, 0xCB, 0x05, o}, {0xFD, 0xCB, 0x05, o}}};
    // clang-format on
}

// Step Over steps into what the listing names JR, JP, RET, PUSH and POP, and runs everything else
// (CALL, RST, DJNZ, the block repeats, HALT, RETN and RETI among them) with its breakpoints on the
// four bytes after it, which hold the place after the instruction: where it goes on, and where a
// CALL or RST comes back to. Every opcode with every prefix; the only forms that differ are the
// stack operations behind an index prefix the listing shows on a line of its own, which the
// processor runs as PUSH and POP.
TEST(DebugerUnit, StepOverChoices) {
    const std::set<std::string> steppedInto{"JR", "JP", "RET", "PUSH", "POP"};
    const SystemNames noNames("");
    std::array<std::uint8_t, 0x10000> memory{};
    DisasmSource source;
    source.read = [&memory](std::uint16_t a) { return memory[a]; };
    source.names = &noNames;
    const std::vector<std::uint16_t> targets =
        stepOverTargets(0x8000, 0x8000, [](std::uint16_t) { return false; });
    EXPECT_EQ(targets, (std::vector<std::uint16_t>{0x8001, 0x8002, 0x8003, 0x8004}));
    std::set<std::vector<std::uint8_t>> differing;
    for (int op = 0; op < 256; ++op) {
        for (const std::vector<std::uint8_t>& code : withEachPrefix(std::uint8_t(op))) {
            std::copy(code.begin(), code.end(), memory.begin() + 0x8000);
            const ListingLine line = disassembleOne(0x8000, source);
            const std::string mnemonic = line.text.substr(0, line.text.find(' '));
            const bool into = stepOverStepsInto(code[0], code[1]);
            if (into != steppedInto.contains(mnemonic))
                differing.insert({code[0], code[1]});
            if (!into)
                EXPECT_NE(std::find(targets.begin(), targets.end(), 0x8000 + line.length), targets.end())
                    << line.text;
        }
    }
    std::set<std::vector<std::uint8_t>> stackBehindPrefix;
    for (const std::uint8_t prefix : {0xDD, 0xFD})
        for (const std::uint8_t op : {0xC1, 0xC5, 0xD1, 0xD5, 0xF1, 0xF5})
            stackBehindPrefix.insert({prefix, op});
    EXPECT_EQ(differing, stackBehindPrefix);

    // Not on a user's breakpoint, nor on PC after the step; the addresses wrap at FFFFh.
    const std::set<std::uint16_t> user{0x8003};
    EXPECT_EQ(stepOverTargets(0x8000, 0x8000, [&](std::uint16_t a) { return user.count(a) != 0; }),
              (std::vector<std::uint16_t>{0x8001, 0x8002, 0x8004}));
    EXPECT_EQ(stepOverTargets(0xFFFE, 0x0001, [](std::uint16_t) { return false; }),
              (std::vector<std::uint16_t>{0xFFFF, 0x0000, 0x0002}));
}

// Scrolling back starts at the farthest address, up to four bytes a line, whose instructions meet
// the address; bytes that decode differently from each start lose the address from some of them.
TEST(DebugerUnit, ScrollingBackFindsInstructionStarts) {
    struct Case {
        std::uint16_t at;
        std::initializer_list<std::uint8_t> code;
        std::uint16_t address;
        int lines;
        std::uint16_t start;
    };
    const Case cases[] = {
        // LD BC,nn; LD A,n; NOP before 8006h, NOPs before them.
        {0x8000, {0x01, 0x34, 0x12, 0x3E, 0x01, 0x00}, 0x8006, 2, 0x7FFE},
        // LD BC,0101h over and over: from 9000h and 9001h the instructions step over 9008h.
        {0x9000, {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, 0x9008, 2, 0x9002},
        // LD A,n just before A004h: no start meets it, the listing stays where it is.
        {0xA000, {0x00, 0x00, 0x00, 0x3E}, 0xA004, 1, 0xA004},
        // Back over 0000h.
        {0x0000, {0x00, 0x00}, 0x0002, 1, 0xFFFE},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 0x10000> memory{};
        std::copy(c.code.begin(), c.code.end(), memory.begin() + c.at);
        DisasmSource source;
        source.read = [&](std::uint16_t a) { return memory[a]; };
        EXPECT_EQ(listingStartAbove(c.address, c.lines, source), c.start) << std::hex << c.address;
    }
}

// A click names an address written whole: four hex digits, five decimal digits in decimal view
// (the line's own address, the operands' addresses, the calculator's routines in hex); never the
// bytes or a value.
TEST(DebugerUnit, PassCountsAndClickedAddresses) {
    const std::string line = "0000  F3       DI";
    EXPECT_EQ(listingLineWithCount(line, 12), line + std::string(47 - line.size(), ' ') + "12");

    struct Click {
        std::initializer_list<std::uint8_t> code;
        bool decimal;
        const char* at; // the click is on this text of the line
        std::size_t into;
        std::optional<std::uint16_t> address;
    };
    const Click clicks[] = {
        {{0xCD, 0x34, 0x12}, false, "1234", 2, 0x1234},
        {{0xCD, 0x34, 0x12}, false, "8000", 1, 0x8000},
        {{0xCD, 0x34, 0x12}, false, "CD3412", 1, std::nullopt},
        {{0xCD, 0x34, 0x12}, false, "1234H", 4, std::nullopt},
        {{0xCD, 0x34, 0x12}, true, "32768", 4, 0x8000},
        {{0xCD, 0x34, 0x12}, true, "4660", 1, std::nullopt},
        {{0xCD, 0x40, 0x9C}, true, "40000", 0, 0x9C40},
        {{0xDD, 0x7E, 0x05}, false, "5C3F", 3, 0x5C3F},
        {{0xDD, 0x7E, 0x05}, false, "05H", 1, std::nullopt},
        {{0xEF, 0x02}, false, "33A1", 0, 0x33A1}, // the literal after RST 28h: delete
        {{0xEF, 0x02}, true, "33A1", 0, std::nullopt},
    };
    for (const Click& c : clicks) {
        std::array<std::uint8_t, 0x10000> memory{};
        std::copy(c.code.begin(), c.code.end(), memory.begin() + 0x8000);
        DisasmSource source;
        source.read = [&](std::uint16_t a) { return memory[a]; };
        source.ix = 0x5C3A;
        std::vector<ListingLine> lines;
        DisassembleListing(lines, {}, 0x8000, 0x8000 + c.code.size(), 0, source);
        const ListingLine& clicked = lines.back();
        const std::string shown = showListingLine(clicked, c.decimal).text;
        const std::size_t column = shown.find(c.at);
        ASSERT_NE(column, std::string::npos) << shown;
        EXPECT_EQ(addressAtColumn(clicked, column + c.into, c.decimal), c.address) << shown << " at " << c.at;
    }
}

TEST(DebugerUnit, TraceLogLines) {
    std::array<std::uint8_t, 0x4000> rom{};
    BankedMemory memory(rom, rom);
    Z80Machine machine(&memory);
    Z80Registers r;
    r.pc = 0x8000;
    r.af = 0x3C45;
    r.de = 0x5CB6;
    r.hl = 0x4000;
    r.sp = 0xFF54;
    machine.setRegisters(r);
    EXPECT_EQ(traceLogLine(machine, false), "8000");
    EXPECT_EQ(traceLogLine(machine, true), "8000 AF=3C45 BC=0000 DE=5CB6 HL=4000 SP=FF54");
}

// Step Into and Step Over on a running machine: a breakpoint at PC does not stop them there; Step
// Over of a CALL stops after the call returns, its own breakpoints go, a user's stays.
TEST(DebugerUnit, SteppingOverACall) {
    RomImage rom;
    Spectrum spectrum(rom);
    Z80Machine& m = spectrum.machine();
    BankedMemory& memory = spectrum.memory();
    // 8000: CALL 8010h; 8003: NOP; 8004: NOP ... 8010: INC B; RET
    const std::uint8_t code[] = {0xCD, 0x10, 0x80, 0x00, 0x00};
    for (std::size_t i = 0; i < sizeof code; ++i)
        memory.writeByte(std::uint16_t(0x8000 + i), code[i]);
    memory.writeByte(0x8010, 0x04);
    memory.writeByte(0x8011, 0xC9);
    m.setPc(0x8000);
    m.setSp(0xFF00);
    m.addBreakpoint(0x8000); // on the current instruction
    m.addBreakpoint(0x8003); // the user's, after the call

    const std::vector<std::uint16_t> temporary = debuggerStepOver(m).value_or(std::vector<std::uint16_t>{0});
    // The breakpoint at PC made the CALL a step first; it pushed a return address.
    EXPECT_EQ(m.pc(), 0x8010);
    EXPECT_EQ(temporary, (std::vector<std::uint16_t>{0x8001, 0x8002, 0x8004}));
    for (int runs = 0; runs < 100 && !m.breakpointHit(); ++runs)
        m.run();
    ASSERT_TRUE(m.breakpointHit());
    EXPECT_EQ(m.pc(), 0x8003);
    EXPECT_EQ(m.bc() >> 8, 1);
    m.clearBreakpointHit();
    removeTemporaryBreakpoints(m, temporary);
    EXPECT_FALSE(memory.hasBreakpoint(0x8001));
    EXPECT_FALSE(memory.hasBreakpoint(0x8004));
    EXPECT_TRUE(memory.hasBreakpoint(0x8003));
    EXPECT_TRUE(memory.hasBreakpoint(0x8000));

    // Step Into at a breakpoint executes the instruction; the mark stays with counter word 1.
    memory.setCounterWord(0x8003, 6);
    debuggerStepInto(m);
    EXPECT_EQ(m.pc(), 0x8004);
    EXPECT_TRUE(memory.hasBreakpoint(0x8003));
    EXPECT_EQ(memory.counterWord(0x8003), 1);
    // A jump is stepped into, never run over.
    memory.writeByte(0x8004, 0xC3);
    memory.writeByte(0x8005, 0x00);
    memory.writeByte(0x8006, 0x90);
    EXPECT_EQ(debuggerStepOver(m), std::nullopt);
    EXPECT_EQ(m.pc(), 0x9000);

    // A CALL whose every return place carries the user's breakpoints still runs: they stop it.
    memory.writeByte(0x9000, 0xCD);
    memory.writeByte(0x9001, 0x10);
    memory.writeByte(0x9002, 0x80);
    for (std::uint16_t at = 0x9001; at <= 0x9004; ++at)
        m.addBreakpoint(at);
    EXPECT_EQ(debuggerStepOver(m), std::optional<std::vector<std::uint16_t>>(std::vector<std::uint16_t>{}));
    EXPECT_EQ(m.pc(), 0x9000) << "nothing stepped: the machine runs the CALL";
}

TEST(DebugerUnit, MemoryEditCursorAndDigits) {
    struct Move {
        MemoryCursor from;
        CursorMove move;
        bool decimal;
        MemoryCursor to;
    };
    const Move moves[] = {
        {{0x8000, 1}, CursorMove::Back, false, {0x8000, 0}},
        {{0x8000, 0}, CursorMove::Back, false, {0x7FFF, 1}},
        {{0x0000, 0}, CursorMove::Back, true, {0xFFFF, 2}},
        {{0x8000, 1}, CursorMove::Forward, false, {0x8001, 0}},
        {{0x8000, 1}, CursorMove::Forward, true, {0x8000, 2}},
        {{0xFFFF, 1}, CursorMove::Forward, false, {0x0000, 0}},
        {{0x0003, 1}, CursorMove::Up, false, {0xFFFB, 1}},
        {{0x8003, 0}, CursorMove::Down, false, {0x800B, 0}},
        {{0x8003, 0}, CursorMove::PageDown, false, {0x8003 + 8 * 9, 0}},
        {{0x8003, 0}, CursorMove::PageUp, false, {0x8003 - 8 * 9, 0}},
        {{0x800D, 1}, CursorMove::Home, false, {0x8008, 0}},
        {{0x8009, 0}, CursorMove::End, true, {0x800F, 2}},
    };
    for (const Move& m : moves)
        EXPECT_EQ(moveMemoryCursor(m.from, m.move, m.decimal, 9), m.to)
            << std::hex << m.from.address << " digit " << m.from.digit << " move " << int(m.move);

    EXPECT_EQ(typeMemoryDigit(0x3E, 0, 'c', false), std::optional<std::uint8_t>(0xCE));
    EXPECT_EQ(typeMemoryDigit(0x3E, 1, '7', false), std::optional<std::uint8_t>(0x37));
    EXPECT_EQ(typeMemoryDigit(0x3E, 1, 'G', false), std::nullopt);
    EXPECT_EQ(typeMemoryDigit(123, 2, '9', true), std::optional<std::uint8_t>(129));
    EXPECT_EQ(typeMemoryDigit(199, 0, '2', true), std::nullopt) << "299 is no byte";
    EXPECT_EQ(typeMemoryDigit(12, 0, 'A', true), std::nullopt);

}

} // namespace
} // namespace quillon
