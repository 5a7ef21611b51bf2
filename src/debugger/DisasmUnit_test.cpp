// DisasmUnit: instruction texts by table (prefixes standing alone, indexed operands, the ED
// oddities), names beside addresses, calculator literals after RST 28h, the listing's lines as data
// and in both views, its limit and its resumption, wrapping at FFFFh, and every instruction's
// length against the processor.
#include "core/Quilunit.h"
#include "debugger/DisasmUnit.h"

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

struct Memory {
    std::array<std::uint8_t, 0x10000> bytes{};
    DisasmSource source() {
        DisasmSource s;
        s.read = [this](std::uint16_t a) { return bytes[a]; };
        s.ix = 0x5C3A; // IX+05H is 5C3FH, LIST-SP
        s.iy = 0x5C3A; // IY-02H is 5C38H, SYS-RASP
        return s;
    }
    void put(std::uint16_t at, std::initializer_list<std::uint8_t> code) {
        for (std::uint8_t b : code)
            bytes[at++] = b;
    }
};

// An opcode with each prefix: none, CB, ED, DD, FD, DD CB and FD CB, with operand bytes after it.
std::array<std::vector<std::uint8_t>, 7> withEachPrefix(std::uint8_t o) {
    // clang-format off
    return {{{o, 0x34, 0x12}, {0xCB, o}, {0xED, o, 0x34, 0x12}, {0xDD, o, 0x05, 0x99}, {0xFD, o, 0x05, 0x99},
             {0xDD, 0xCB, 0x05, o}, {0xFD, 0xCB, 0x05, o}}};
    // clang-format on
}

std::vector<std::string> shown(const std::vector<ListingLine>& lines, bool decimal = false) {
    std::vector<std::string> texts;
    for (const ListingLine& line : lines)
        texts.push_back(showListingLine(line, decimal).text);
    return texts;
}

TEST(DisasmUnit, InstructionTexts) {
    struct Case {
        std::initializer_list<std::uint8_t> code;
        const char* text;
        int length;
    };
    const Case cases[] = {
        {{0x00}, "NOP", 1},
        {{0x01, 0x34, 0x12}, "LD   BC,1234H", 3},
        {{0x3A, 0x3A, 0x5C}, "LD   A,(5C3AH,ERR-NR)", 3},
        {{0xEF}, "RST  5,(0028H,FP-CALC)", 1},
        {{0x18, 0xFE}, "JR   8000H", 2},
        {{0xCB, 0x36}, "SLL  (HL)", 2},
        {{0xCB, 0x47}, "BIT  0,A", 2},
        {{0xDD, 0x00}, "*IX*", 1},       // the prefix alone, then NOP
        {{0xDD, 0xED, 0x44}, "*IX*", 1}, // then NEG
        {{0xED, 0x00}, "*ED*", 1},       // then NOP
        {{0xDD, 0xCB, 0x05, 0x06}, "RLC  (IX+05H,5C3FH=LIST-SP)", 4},
        {{0xDD, 0xCB, 0x05, 0x00}, "RLC  (IX+05H,5C3FH=LIST-SP),B", 4},
        {{0xFD, 0xCB, 0xFE, 0xFE}, "SET  7,(IY-02H,5C38H=SYS-RASP)", 4},
        {{0xDD, 0x7E, 0x80}, "LD   A,(IX-80H,5BBAH)", 3},
        {{0xDD, 0x66, 0x05}, "LD   H,(IX+05H,5C3FH=LIST-SP)", 3},
        {{0xDD, 0x36, 0x05, 0x99}, "LD   (IX+05H,5C3FH=LIST-SP),99H", 4},
        {{0xDD, 0x65}, "LD   IXH,IXL", 2},
        {{0xFD, 0xE9}, "JP   (IY)", 2},
        {{0xDD, 0xEB}, "*IX*", 1}, // EX DE,HL never takes an index register
        {{0xED, 0x70}, "IN   F,(C)", 2},
        {{0xED, 0x71}, "OUT  (C),0", 2},
        {{0xED, 0x77}, "NOP  NOP", 2},
        {{0xED, 0x46}, "IM0", 2},
        {{0xED, 0x6B, 0x00, 0x40}, "LD   HL,(4000H)", 4},
        {{0xEA, 0x00, 0x00}, "JP   PE, 0000H,START", 3},
        {{0x29}, "ADD  HL, HL", 1},
        {{0xD3, 0xFE}, "OUT  (FEH)", 2},
        {{0xC6, 0x01}, "ADD  A,01H", 2},
    };
    for (const Case& c : cases) {
        Memory m;
        m.put(0x8000, c.code);
        const ListingLine d = disassembleOne(0x8000, m.source());
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.length, c.length) << c.text;
    }
    // With ROM 0 shown the ROM's routines have no names; system variables keep theirs.
    Memory m;
    m.put(0x8000, {0xC3, 0x00, 0x00, 0x3A, 0x3A, 0x5C});
    DisasmSource rom0 = m.source();
    rom0.romField = 0;
    EXPECT_EQ(disassembleOne(0x8000, rom0).text, "JP   0000H");
    EXPECT_EQ(disassembleOne(0x8003, rom0).text, "LD   A,(5C3AH,ERR-NR)");
}

// What a line carries besides its text: the bytes it spans, its indexed operand and whether the
// calculator's literals follow; and the same line in both views.
TEST(DisasmUnit, LinesAsData) {
    struct Case {
        std::vector<std::uint8_t> code;
        std::size_t length;
        std::optional<IndexedOperand> indexed;
        bool calculatorStart;
        const char* hex;
        const char* decimal;
    };
    const Case cases[] = {
        {{0xF3}, 1, std::nullopt, false, "8000  F3       DI", "32768  243             DI"},
        {{0x01, 0x34, 0x12},
         3,
         std::nullopt,
         false,
         "8000  013412   LD   BC,1234H",
         "32768  001 052 018     LD   BC,4660"},
        {{0x3A, 0x3A, 0x5C},
         3,
         std::nullopt,
         false,
         "8000  3A3A5C   LD   A,(5C3AH,ERR-NR)",
         "32768  058 058 092     LD   A,(23610,ERR-NR)"},
        {{0xEF},
         1,
         std::nullopt,
         true,
         "8000  EF       RST  5,(0028H,FP-CALC)",
         "32768  239             RST  5,(40,FP-CALC)"},
        {{0xDD, 0xEF}, 1, std::nullopt, false, "8000  DD       *IX*", "32768  221             *IX*"},
        {{0xDD, 0x7E, 0x80},
         3,
         IndexedOperand{IndexRegister::IX, -128},
         false,
         "8000  DD7E80   LD   A,(IX-80H,5BBAH)",
         "32768  221 126 128     LD   A,(IX-128,23482)"},
        {{0xFD, 0xCB, 0xFE, 0xFE},
         4,
         IndexedOperand{IndexRegister::IY, -2},
         false,
         "8000  FDCBFEFE SET  7,(IY-02H,5C38H=SYS-RASP)",
         "32768  253 203 254 254 SET  7,(IY-2,23608=SYS-RASP)"},
        {{0xFD, 0x36, 0x05, 0x99},
         4,
         IndexedOperand{IndexRegister::IY, 5},
         false,
         "8000  FD360599 LD   (IY+05H,5C3FH=LIST-SP),99H",
         "32768  253 054 005 153 LD   (IY+5,23615=LIST-SP),153"},
        {{0xDD, 0xE9},
         2,
         std::nullopt,
         false,
         "8000  DDE9     JP   (IX)",
         "32768  221 233         JP   (IX)"},
    };
    for (const Case& c : cases) {
        Memory m;
        std::copy(c.code.begin(), c.code.end(), m.bytes.begin() + 0x8000);
        const ListingLine line = disassembleOne(0x8000, m.source());
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(line.address, 0x8000);
        ASSERT_EQ(line.length, c.length);
        EXPECT_TRUE(
            std::equal(c.code.begin(), c.code.begin() + std::ptrdiff_t(c.length), line.bytes.begin()));
        EXPECT_EQ(line.indexed, c.indexed);
        EXPECT_EQ(line.calculatorStart, c.calculatorStart);
        EXPECT_EQ(showListingLine(line, false).text, c.hex);
        EXPECT_EQ(showListingLine(line, true).text, c.decimal);
    }
}

TEST(DisasmUnit, ListingLinesNamesAndCalculator) {
    Memory m;
    // At 0000h (START): DI; XOR A; RST 28h; jump-true +2, an undefined literal, stk-date and its data,
    // end-calc; then code again.
    m.put(0x0000, {0xF3, 0xAF, 0xEF, 0x00, 0x02, 0x42, 0x34, 0x38, 0x00, 0x38, 0x00});
    std::vector<ListingLine> lines;
    EXPECT_TRUE(DisassembleListing(lines, {}, 0x0000, 0x000B, 0x0003, m.source()));
    const std::vector<std::string> expected{
        "    > START:",
        "0000  F3       DI",
        "0001  AF       XOR  A",
        "0002  EF       RST  5,(0028H,FP-CALC)",
        "0003  0002     DEFB 00H,02H,jump-true(0006H),36BF",
        "0005  42       DEFB 42H,",
        "0006  34       DEFB 34H,stk-date,33C6",
        "0007  38       DEFB 38H,end-calc,369B",
        "    > ERROR-1:",
        "0008  00       NOP",
        "0009  3800     JR   C,000BH",
    };
    EXPECT_EQ(shown(lines), expected);
    for (const ListingLine& line : lines)
        EXPECT_EQ(line.calculatorStart, !line.name && line.address == 0x0002) << line.text;
    // In decimal view the literals' numbers too; a name line and a routine stay as they are.
    EXPECT_EQ(shown(lines, true)[0], expected[0]);
    EXPECT_EQ(shown(lines, true)[4], "00003  000 002         DEFB 0,2,jump-true(6),36BF");
    EXPECT_FALSE(DisassembleListing(lines, {}, 0x0000, 0x0002, 0x0005, m.source())) << "0005 not reached";

    // A named address inside an instruction's operands gets no name line.
    Memory code;
    code.put(0x0007, {0x01, 0x00, 0x00}); // LD BC,0 over 0008h (ERROR-1)
    DisassembleListing(lines, {}, 0x0007, 0x000A, 0, code.source());
    EXPECT_EQ(shown(lines), (std::vector<std::string>{"0007  010000   LD   BC,0000H,START"}));
}

TEST(DisasmUnit, LimitWrapAndResume) {
    Memory m;
    // 120 lines at the most (name lines count); the addresses wrap from FFFFh to 0000h.
    std::vector<ListingLine> lines;
    DisassembleListing(lines, {}, 0x8000, kNoListingBound, 0, m.source());
    EXPECT_EQ(lines.size(), kListingLines);
    EXPECT_EQ(lines.back().address, 0x8077);
    m.put(0xFFFF, {0x01});
    m.put(0x0000, {0x34, 0x12});
    DisassembleListing(lines, {}, 0xFFFF, 0x10000, 0, m.source());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(showListingLine(lines[0], false).text, "FFFF  013412   LD   BC,1234H");

    // Scrolling back: the listing from 7FFEh stops where the previous one begins and takes it.
    std::vector<ListingLine> previous;
    DisassembleListing(previous, {}, 0x8000, 0x8003, 0, m.source());
    ASSERT_EQ(previous.size(), 3u);
    EXPECT_TRUE(DisassembleListing(lines, previous, 0x7FFE, kNoListingBound, 0x7FFF, m.source()));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].address, 0x7FFE);
    EXPECT_EQ(lines[2], previous[0]);
}

// The listing's length of every instruction that goes on to the next (no jump, call, return,
// repeat or halt) is how far the processor moves PC, for every opcode with every prefix. A prefix
// that the listing shows on a line of its own is run by the processor with what follows: an index
// prefix with the next instruction, ED with the one byte after it as a no-op.
TEST(DisasmUnit, LengthsAreThoseTheProcessorRuns) {
    const std::set<std::string> flow{"JP",   "JR",   "DJNZ", "CALL", "RET",  "RETN", "RETI", "RST", "HALT",
                                     "LDIR", "LDDR", "CPIR", "CPDR", "INIR", "INDR", "OTIR", "OTDR"};
    struct StopAfterOne : LineHook {
        void lineEvent(Z80Machine& machine) override { machine.stop(); }
    } stop;
    FlatRamBus bus;
    const SystemNames noNames("");
    DisasmSource source;
    source.read = [&bus](std::uint16_t a) { return bus.cells[a].value; };
    source.names = &noNames;
    int compared = 0;
    for (int op = 0; op < 256; ++op) {
        for (const std::vector<std::uint8_t>& code : withEachPrefix(std::uint8_t(op))) {
            for (std::size_t i = 0; i < 8; ++i)
                bus.cells[0x8000 + i].value = i < code.size() ? code[i] : 0;
            // The listing's lines up to the instruction the processor runs in one go.
            std::uint16_t at = 0x8000;
            std::size_t expected = 0;
            ListingLine line = disassembleOne(at, source);
            while (line.length == 1 && (line.bytes[0] == 0xDD || line.bytes[0] == 0xFD)) {
                expected += 1;
                line = disassembleOne(++at, source);
            }
            const std::string mnemonic = line.text.substr(0, line.text.find(' '));
            if (flow.contains(mnemonic))
                continue;
            expected += line.length == 1 && line.bytes[0] == 0xED ? 2 : line.length;

            Z80Machine machine(nullptr);
            machine.setLineHook(&stop);
            Z80Registers r;
            r.pc = 0x8000;
            r.sp = 0xFF00;
            machine.setRegisters(r);
            machine.setEventClock(-1);
            machine.runOn(bus);
            EXPECT_EQ(std::size_t(machine.pc() - 0x8000), expected)
                << std::hex << int(code[0]) << " " << int(code[1]) << " " << line.text;
            ++compared;
        }
    }
    EXPECT_GT(compared, 1500) << "most forms go on to the next instruction";
}

TEST(DisasmUnit, SystemNames) {
    const SystemNames& names = SystemNames::builtIn();
    EXPECT_GE(names.size(), 1085u + 155u);
    EXPECT_EQ(names.nameFor(0x0000), "START");
    EXPECT_EQ(names.nameFor(0x5C3A), "ERR-NR");
    EXPECT_EQ(names.nameFor(0x5BFF), "T-STACK");
    EXPECT_EQ(names.nameFor(0x5C3B), "SYS-FLAGS");
    EXPECT_EQ(names.nameFor(0x8000), "");
    EXPECT_EQ(names.nameFor(0x0000, 0), "");
    // The ROM's own places: the screen-character loop and the USR entry are different routines.
    EXPECT_EQ(names.nameFor(0x254F), "S-SCRN-LP");
    EXPECT_EQ(names.nameFor(0x25AF), "S-U-PLUS");
    EXPECT_EQ(names.nameFor(0x27E9), "SF-FLAG-6");
    EXPECT_EQ(names.nameFor(0x03B5), "beeper");
    // The table's own rules: the first name of an address wins; the hex reader stops at the first
    // other character; a "$" may lead.
    const SystemNames table("1234 FIRST\r\n1234 SECOND\r\n12G4 CUT\r\n$0ABC  SPACED  \r\nshort");
    EXPECT_EQ(table.nameFor(0x1234), "FIRST");
    EXPECT_EQ(table.nameFor(0x0012), "CUT");
    EXPECT_EQ(readHex("$0abc"), 0xABCu);
    EXPECT_EQ(readHex("12G4"), 0x12u);
}

} // namespace
} // namespace quillon
