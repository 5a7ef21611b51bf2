// AsmUnit: the pattern text, encodings of every pattern family, directives, labels, passes, error
// lines, banks, and the round trip through the debugger's disassembler.
#include "assembler/AsmUnit.h"

#include "core/HexText.h"
#include "core/MapMemBanXunit.h"
#include "debugger/DisasmUnit.h"
#include "testsupport/BlankMachine.h"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>

namespace quillon {
namespace {

// Every RAM byte starts at this value, so an expected byte equal to it means the assembler wrote
// nothing there; the tables use it as the "u" shorthand and some checks use it directly.
constexpr std::uint8_t kUntouched = 0xEE;

// A machine's memory with every RAM cell holding kUntouched and zero ROMs; 128K shows bank 0 at C000h.
struct Machine : test::BlankMemory {
    // Kept for the Machine's lifetime, so Encodings and DisassemblyAssemblesBack run many compiles
    // through one Assembler and rely on each compile starting fresh.
    Assembler assembler;
    // Filled by compile; Encodings expects exactly one success line after each of its compiles on
    // the same Machine, so each compile leaves only its own messages here.
    std::vector<AsmMessage> messages;

    // The 128K branch pages RAM bank 0 in at C000h before the fill; the 48K branch leaves the
    // model as BlankMemory set it. Only RAM is filled, so ROM blocks keep their zeros.
    explicit Machine(bool is128 = true) {
        if (is128) {
            memory.setModel(true, rom);
            memory.setRamBank(0);
        }
        // Banks the model lacks give a null block and are skipped, which lets the loop always run
        // over eight banks.
        for (int bank = 0; bank < 8; ++bank) {
            if (MemoryCell* cells = memory.blockCells(ramBlock(bank)))
                for (int i = 0; i < kBlockCells; ++i)
                    cells[i].value = kUntouched;
        }
    }

    // Returns the assembler's result; the messages land in the member list.
    bool compile(std::string_view source) { return assembler.compile(source, memory, messages); }

    // Only the texts, in order, so a case can compare them with a literal list; source line
    // numbers are checked separately in ErrorLinesNameTheirSourceLine.
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const AsmMessage& m : messages)
            result.push_back(m.text);
        return result;
    }

    // Reads through the current paging, so on 128K an address from C000h up sees bank 0; the cast
    // wraps the address, e.g. at FFFFh with count 2 reads FFFFh then 0000h.
    std::vector<std::uint8_t> bytes(std::uint16_t at, std::size_t count) const {
        std::vector<std::uint8_t> result;
        for (std::size_t i = 0; i < count; ++i)
            result.push_back(memory.readByte(std::uint16_t(at + i)));
        return result;
    }
};

// The last address is the one after the final byte written, e.g. a single NOP at 8000h gives "last
// ADDR = 8001H"; hexText pads to four digits.
std::string success(std::uint16_t last) {
    return "*** Compiled successful, last ADDR = " + hexText(last, 4) + "H";
}

// The four blanks match the message format only for one-digit line numbers: messages right-align
// the number in five columns, e.g. "    7:" and "12345:".
std::string hint(int line) {
    return "    " + std::to_string(line) + ": " + std::string(kAsmColumnOneHint);
}

// Entries are "pattern : code" separated by semicolons; a brace group lists alternatives split by
// backslashes, "=" gives a second spelling such as M for (HL), and the _o suffix binds the
// alternative's index to o in the code. RLCA is o = 0, so 7+0*8 = 07h, and CCF is o = 7, so 7+7*8
// = 3Fh, as Encodings expects.
TEST(AsmUnitEncoder, PatternTextSplitsIntoEntriesInOrder) {
    EXPECT_TRUE(
        kAsmPatternText.starts_with("NOP : 0; {RLCA\\RRCA\\RLA\\RRA\\DAA\\CPL\\SCF\\CCF}_o : 7+o*8; "));
    EXPECT_NE(kAsmPatternText.find("- use HALT;HALT : 76h; "), std::string_view::npos);
    const AsmPatterns patterns = buildAsmPatterns();
    // The indexes checked below depend on this count and on the entries keeping their order.
    ASSERT_EQ(patterns.size(), 110u);
    EXPECT_EQ(patterns[0].pattern, "NOP");
    EXPECT_EQ(patterns[0].code, "0");
    EXPECT_EQ(patterns[48].pattern, "LD {(HL)=M},{(HL)=M}");
    // A code starting with "!" holds an error text: SourcesDirectivesAndErrors shows LD (HL),(HL)
    // reporting exactly the words after the "!".
    EXPECT_EQ(patterns[48].code, "!Invalid combination of operands - use HALT");
    EXPECT_EQ(patterns[49].pattern, "HALT");
    // OUTDR is the second spelling of the fourth alternative, o = 3, so 0B8h+3 gives ED BBh, the
    // same bytes as OTDR.
    EXPECT_EQ(patterns[109].pattern, "{LDDR\\CPDR\\INDR\\OTDR=OUTDR}_o");
    EXPECT_EQ(patterns[109].code, "0EDh,0B8h+o");
    // Checks every entry, so an empty pattern or code anywhere in the split fails with that
    // entry's pattern in the output.
    for (const AsmPattern& p : patterns)
        EXPECT_FALSE(p.pattern.empty() || p.code.empty()) << p.pattern;
}

// One statement at 8000h per row, every pattern family at least once.
TEST(AsmUnitEncoder, Encodings) {
    // One statement and the exact bytes it must produce at 8000h.
    struct Case {
        const char* statement;
        std::vector<std::uint8_t> bytes;
    };
    // clang-format off
    const Case cases[] = {
        {"NOP", {0x00}},                    {"rlca", {0x07}},                        {"CCF", {0x3F}},
        {"DI", {0xF3}},                     {"EI", {0xFB}},                          {"ADD HL,SP", {0x39}},
        {"ADC HL,DE", {0xED, 0x5A}},        {"SBC HL,BC", {0xED, 0x42}},             {"ADD IX,IX", {0xDD, 0x29}},
        {"ADD IY,SP", {0xFD, 0x39}},        {"ADD A,(HL)", {0x86}},                  {"XOR M", {0xAE}},
        {"CP A", {0xBF}},                   {"sub a,b", {0x90}},                     {"ADC A,IXL", {0xDD, 0x8D}},
        {"OR IYH", {0xFD, 0xB4}},           {"AND IXH", {0xDD, 0xA4}},               {"SBC A,IYL", {0xFD, 0x9D}},
        {"AND (IX+7)", {0xDD, 0xA6, 0x07}}, {"SBC A,(IY)", {0xFD, 0x9E, 0x00}},      {"CP (IY-1)", {0xFD, 0xBE, 0xFF}},
        {"ADD A,(IX+2)", {0xDD, 0x86, 0x02}}, {"XOR (IX)", {0xDD, 0xAE, 0x00}},      {"ADD A,10h", {0xC6, 0x10}},
        {"CP 'A'", {0xFE, 0x41}},           {"INC SP", {0x33}},                      {"DEC BC", {0x0B}},
        {"INC (HL)", {0x34}},               {"DEC A", {0x3D}},                       {"NEG", {0xED, 0x44}},
        {"RLD", {0xED, 0x6F}},              {"RRD", {0xED, 0x67}},                   {"SLI B", {0xCB, 0x30}},
        {"SLL B", {0xCB, 0x30}},            {"RR (HL)", {0xCB, 0x1E}},               {"SRL (IX+3)", {0xDD, 0xCB, 0x03, 0x3E}},
        {"RLC (IY)", {0xFD, 0xCB, 0x00, 0x06}}, {"RL (IX+1),C", {0xDD, 0xCB, 0x01, 0x11}},
        {"SRA (IY),A", {0xFD, 0xCB, 0x00, 0x2F}}, {"BIT 7,(HL)", {0xCB, 0x7E}},      {"SET 0,A", {0xCB, 0xC7}},
        {"RES 3,(IX+4),B", {0xDD, 0xCB, 0x04, 0x98}}, {"SET 1,(IY),L", {0xFD, 0xCB, 0x00, 0xCD}},
        {"BIT 2,(IX-2)", {0xDD, 0xCB, 0xFE, 0x56}}, {"RES 5,(IY)", {0xFD, 0xCB, 0x00, 0xAE}},
        {"LD SP,HL", {0xF9}},               {"LD HL,(5C3Ah)", {0x2A, 0x3A, 0x5C}},   {"LD IY,(4000h)", {0xFD, 0x2A, 0x00, 0x40}},
        {"LD DE,(1234h)", {0xED, 0x5B, 0x34, 0x12}}, {"LD SP,(1234h)", {0xED, 0x7B, 0x34, 0x12}},
        {"LD BC,1234h", {0x01, 0x34, 0x12}}, {"LD IX,0FFFFh", {0xDD, 0x21, 0xFF, 0xFF}}, {"LD A,R", {0xED, 0x5F}},
        {"LD A,I", {0xED, 0x57}},           {"HALT", {0x76}},                        {"LD B,C", {0x41}},
        {"LD (HL),A", {0x77}},              {"LD M,B", {0x70}},                      {"LD IXH,B", {0xDD, 0x60}},
        {"LD IYL,IYH", {0xFD, 0x6C}},       {"LD A,IXL", {0xDD, 0x7D}},              {"LD E,IYH", {0xFD, 0x5C}},
        {"ld a , ( ix - 3 )", {0xDD, 0x7E, 0xFD}}, {"LD A,(IX)", {0xDD, 0x7E, 0x00}}, {"LD (IY+5),L", {0xFD, 0x75, 0x05}},
        {"LD (IX),A", {0xDD, 0x77, 0x00}},  {"LD A,(DE)", {0x1A}},                   {"LD A,(5C00h)", {0x3A, 0x00, 0x5C}},
        {"LD A,300", {0x3E, 0x2C}},         {"LD (HL),0FFh", {0x36, 0xFF}},          {"LD IXL,9", {0xDD, 0x2E, 0x09}},
        {"LD IYH,1", {0xFD, 0x26, 0x01}},   {"LD (IX+1),2", {0xDD, 0x36, 0x01, 0x02}}, {"LD (IY),3", {0xFD, 0x36, 0x00, 0x03}},
        {"LD R,A", {0xED, 0x4F}},           {"LD (BC),A", {0x02}},                   {"LD (4000h),HL", {0x22, 0x00, 0x40}},
        {"LD (4000h),IX", {0xDD, 0x22, 0x00, 0x40}}, {"LD (4000h),IY", {0xFD, 0x22, 0x00, 0x40}},
        {"LD (4000h),SP", {0xED, 0x73, 0x00, 0x40}}, {"LD (4000h),A", {0x32, 0x00, 0x40}},
        {"EX AF,AF'", {0x08}},              {"EX DE,HL", {0xEB}},                    {"EX DE,IY", {0xFD, 0xEB}},
        {"EX (SP),HL", {0xE3}},             {"EX (SP),IX", {0xDD, 0xE3}},            {"EXX", {0xD9}},
        {"IM 2", {0xED, 0x5E}},             {"IM2", {0xED, 0x5E}},                   {"IM 0", {0xED, 0x46}},
        {"IM1", {0xED, 0x56}},              {"RETI", {0xED, 0x4D}},                  {"RET N", {0xED, 0x45}},
        {"RET I", {0xED, 0x4D}},            {"RET NZ", {0xC0}},                      {"RET", {0xC9}},
        {"RET M", {0xF8}},                  {"PUSH AF", {0xF5}},                     {"PUSH IY", {0xFD, 0xE5}},
        {"POP HL", {0xE1}},                 {"POP IX", {0xDD, 0xE1}},                {"IN F,(C)", {0xED, 0x70}},
        {"IN A,(C)", {0xED, 0x78}},         {"IN (C)", {0xED, 0x78}},                {"IN A,(0FEh)", {0xDB, 0xFE}},
        {"IN (1Fh)", {0xDB, 0x1F}},         {"OUT (C),0", {0xED, 0x71}},             {"OUT (C),A", {0xED, 0x79}},
        {"OUT (0FEh),A", {0xD3, 0xFE}},     {"OUT (7)", {0xD3, 0x07}},               {"JR NZ,.+2", {0x20, 0x00}},
        {"JR C,.", {0x38, 0xFE}},           {"DJNZ .-5", {0x10, 0xF9}},              {"JR .+129", {0x18, 0x7F}},
        {"JR .-126", {0x18, 0x80}},         {"JP 1234h", {0xC3, 0x34, 0x12}},        {"JP PE,0", {0xEA, 0x00, 0x00}},
        {"CALL NZ,5", {0xC4, 0x05, 0x00}},  {"CALL 0FFFFh", {0xCD, 0xFF, 0xFF}},     {"RST 5", {0xEF}},
        {"RST 28h", {0xEF}},                {"RST 8", {0xCF}},                       {"RST 38h", {0xFF}},
        {"LDI", {0xED, 0xA0}},              {"OUTI", {0xED, 0xA3}},                  {"LDD", {0xED, 0xA8}},
        {"OUTD", {0xED, 0xAB}},             {"OUTIR", {0xED, 0xB3}},                 {"OTIR", {0xED, 0xB3}},
        {"CPIR", {0xED, 0xB1}},             {"OUTDR", {0xED, 0xBB}},                 {"INDR", {0xED, 0xBA}},
        // Expressions: blanks between tokens, a sign taking only its operand.
        {"LD A,0x1F", {0x3E, 0x1F}},        {"LD A,%0101", {0x3E, 0x05}},            {"JR $", {0x18, 0xFE}},
        {"LD HL,$+3", {0x21, 0x03, 0x80}},  {"LD A,3!=4", {0x3E, 0xFF}},
        {"LD A,(IX-128)", {0xDD, 0x7E, 0x80}}, {"LD A,(IY+127)", {0xFD, 0x7E, 0x7F}}, {"LD (IX+-1),B", {0xDD, 0x70, 0xFF}},
        {"JP (HL)", {0xE9}},                {"JP (IX)", {0xDD, 0xE9}},               {"JP ( IY )", {0xFD, 0xE9}},
        {"LD SP,IX", {0xDD, 0xF9}},         {"LD SP,IY", {0xFD, 0xF9}},              {"INC IX", {0xDD, 0x23}},
        {"DEC IY", {0xFD, 0x2B}},           {"INC IXL", {0xDD, 0x2C}},               {"DEC IYH", {0xFD, 0x25}},
        {"INC (IX+5)", {0xDD, 0x34, 0x05}}, {"DEC (IY-2)", {0xFD, 0x35, 0xFE}},      {"INC (IY)", {0xFD, 0x34, 0x00}},
        {"LD A,1 + 2 * 3", {0x3E, 0x07}},   {"LD A,(IX-2+1)", {0xDD, 0x7E, 0xFF}},  {"LD B,2*(3+1)", {0x06, 0x08}},
    };
    // clang-format on
    Machine m;
    // One Machine serves every row: each compile overwrites from 8000h, and only as many bytes as
    // the row expects are read back, so leftovers of a longer earlier row do not matter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        EXPECT_TRUE(m.compile(std::string(" ORG 8000h\n ") + c.statement));
        // The last address is 8000h plus the byte count, e.g. "LD BC,1234h" writes three bytes and
        // reports 8003H; a wrong length fails here even when the bytes match.
        EXPECT_EQ(m.texts(), std::vector<std::string>{success(std::uint16_t(0x8000 + c.bytes.size()))});
        EXPECT_EQ(m.bytes(0x8000, c.bytes.size()), c.bytes);
    }
}

// Whole sources: the message list after the compile command and the bytes from an address
// (kUntouched: not written).
TEST(AsmUnitEncoder, SourcesDirectivesAndErrors) {
    // One whole source, the complete message list it must give, and the bytes expected from
    // address "at", where kUntouched marks a byte that must not be written.
    struct Case {
        const char* source;
        std::vector<std::string> messages;
        std::uint16_t at;
        std::vector<std::uint8_t> bytes;
    };
    // Short name for the table rows.
    constexpr std::uint8_t u = kUntouched;
    // clang-format off
    const Case cases[] = {
        // Column 1 holds labels, a mnemonic too when a colon marks it; comments and "*" lines are
        // skipped.
        {"NOP:\n; note\n* note\n NOP ; comment", {success(1)}, 0, {}},
        {"CP CP A\nLOOP\n JR LOOP", {success(3)}, 0, {}},
        {" ORG 8000h\nSTART: LD A,1\nLOOP JR LOOP\n JP START", {success(0x8007)}, 0x8000,
         {0x3E, 0x01, 0x18, 0xFE, 0xC3, 0x00, 0x80}},
        // Forward references resolve in pass 2.
        {" ORG 8000h\n JR FWD\n DEFW FWD\nFWD NOP", {success(0x8005)}, 0x8000, {0x18, 0x02, 0x04, 0x80, 0x00}},
        {"X EQU 5\n ORG X*1000h\n LD A,X\n DEFW .", {success(0x5004)}, 0x5000, {0x3E, 0x05, 0x02, 0x50}},
        {" ORG 8000h,6000h\nL JP L", {success(0x8003)}, 0x6000, {0xC3, 0x00, 0x80}},
        {" ORG 8000h\n DEFB 1,,2", {success(0x8003)}, 0x8000, {0x01, u, 0x02}},
        {" ORG 8000h\n DEFB ,1,", {success(0x8002)}, 0x8000, {u, 0x01, u}},
        {" ORG 8000h\n DEFB \"It\"\"s\",'A',300", {success(0x8006)}, 0x8000, {'I', 't', '"', 's', 'A', 0x2C}},
        {" ORG 8000h\n DEFW 1234h,,'AB'", {success(0x8006)}, 0x8000, {0x34, 0x12, u, u, 0x42, 0x41}},
        {" ORG 8000h\n DEFB", {success(0x8000)}, 0x8000, {u}},
        // The other spellings of the data directives, and DEFS with and without a fill.
        {" ORG 8000h\n DS 2,0AAh\n DEFM \"Hi\",0\n DW 1234h\n DB 7", {success(0x8008)}, 0x8000,
         {0xAA, 0xAA, 'H', 'i', 0x00, 0x34, 0x12, 0x07}},
        {" ORG 8000h\n DEFS 3\n db 1\n defs 1,300", {success(0x8005)}, 0x8000, {u, u, u, 0x01, 0x2C}},
        {" ORG 8000h\nN EQU 2\n DEFS N*2,$FF", {success(0x8004)}, 0x8000, {0xFF, 0xFF, 0xFF, 0xFF}},
        {" DEFS", {"    1: Expression missed."}, 0, {}},
        {" DEFS 2,1,3", {"    1: Waiting for the end of the line but ',3' found."}, 0, {}},
        {"X EQU 1 2", {"    1: Waiting for the end of the line but '2' found."}, 0, {}},
        {" ORG 8000h,6000h,", {"    1: Waiting for the end of the line but ',' found."}, 0, {}},
        // A semicolon inside quotes is no comment; the apostrophe of AF' opens no string.
        {" ORG 8000h\n DEFB \"a;b\",';' ; note \"\n EX AF,AF' ; ';'\n CP ';'", {success(0x8007)}, 0x8000,
         {'a', ';', 'b', ';', 0x08, 0xFE, ';'}},
        {" ORG 8000h\n DEFB \"It\"\";s\" ; \"", {success(0x8005)}, 0x8000, {'I', 't', '"', ';', 's'}},
        // Blanks inside a register's brackets.
        {" ORG 8000h\n LD A,( HL )\n LD ( BC ),A\n EX ( SP ),HL\n INC ( HL )", {success(0x8004)}, 0x8000,
         {0x7E, 0x02, 0xE3, 0x34}},
        // A register name beats a label of that name.
        {"A EQU 0\n ORG 8000h\n OUT (C),A", {success(0x8002)}, 0x8000, {0xED, 0x79}},
        // Errors: nothing is written.
        {" ORG 8000h\n LD (HL),(HL)", {"    2: Invalid combination of operands - use HALT"}, 0x8000, {u}},
        {"L NOP\nL NOP\nL NOP", {"    2: Duplicated label L"}, 0, {}},

        {" ORG 8000h\n DEFB 1,\"ab", {"    2: Waiting for '\"' but 'b' found."}, 0x8000, {u, u}},
        {" DEFB 1,\"", {"    1: Unterminated string constant."}, 0, {}},
        {" DEFB \"A\" 2", {"    1: Waiting for ',' but '2' found."}, 0, {}},
        {" DEFB 'A'+1", {"    1: Waiting for ',' but '+1' found."}, 0, {}},
        {" DEFW\n BOGUS", {"    1: Expression not found."}, 0, {}},
        {" EQU 5", {"    1: Label not defined."}, 0, {}},
        {" ORG RAM 9,0C000h", {"    1: Invalid RAM bank number: 9"}, 0, {}},
        {" ORG ROM 2,0", {"    1: Invalid ROM bank number: 2"}, 0, {}},
        {" ORG RAM ,0C000h", {"    1: Incorrect number ,0C000h"}, 0, {}},
        {" ORG 8000h)", {"    1: Waiting for ',' but ')' found."}, 0, {}},
        {" ORG 8000h\n LD A,12x", {"    2: Incorrect number 12x"}, 0x8000, {u}},
        // An instruction or directive in column 1 is read as a label: a hint where that leaves no
        // sense. A word alone there is a label, whatever it spells.
        {"NOP\nret\nLD A,1\nRET NZ\nORG 8000h\nDEFB 1\nEX AF,AF'\nLOOP A,1",
         {hint(3), hint(4), hint(5), hint(6), hint(7), "    8: Syntax invalid."}, 0, {}},
        // An empty alternative matches nothing.
        {" LD ,IXH", {"    1: Syntax invalid."}, 0, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // A fresh Machine per row, so an untouched byte really means this source did not write it;
        // error rows expect even the lines before the error to leave memory unchanged, e.g. DEFB 1
        // before the broken string leaves 8000h at kUntouched.
        Machine m;
        // The return value is not checked here; the message list decides the row.
        m.compile(c.source);
        EXPECT_EQ(m.texts(), c.messages);
        EXPECT_EQ(m.bytes(c.at, c.bytes.size()), c.bytes);
    }
}

// Pass 1 takes a name's value once it is defined, so an ORG with names places the code where
// forward references point; a name defined after its use moves what follows, which pass 2 reports
// on the moved label's line.
TEST(AsmUnitEncoder, OrgWithNamesAndForwardReferences) {
    // Three 3-byte instructions put NEXT at offset 9, so with ORG 8000h it is 8009h, the 09h 80h
    // in the expected operands.
    const std::string code = " JP NEXT\n LD HL,NEXT\n CALL NEXT\nNEXT RET\n";
    struct Case {
        std::string source;
        std::vector<std::string> messages;
        std::vector<std::uint8_t> bytes;
    };
    constexpr std::uint8_t u = kUntouched;
    const Case cases[] = {
        {"BASE EQU 8000h\n ORG BASE\n" + code,
         {success(0x800A)},
         {0xC3, 0x09, 0x80, 0x21, 0x09, 0x80, 0xCD, 0x09, 0x80, 0xC9}},
        {"HIGH EQU 80h\nLOW EQU 0\n ORG HIGH*256+LOW\n" + code,
         {success(0x800A)},
         {0xC3, 0x09, 0x80, 0x21, 0x09, 0x80, 0xCD, 0x09, 0x80, 0xC9}},
        {" ORG BASE\n" + code + "BASE EQU 8000h",
         {"    5: Label NEXT changed between passes: 0009H, then 8009H (a name that ORG, EQU or DEFS uses "
          "is defined after them)"},
         {u, u, u, u, u, u, u, u, u, u}},
        {" ORG 8000h\n DEFS N\n" + code + "N EQU 2",
         {"    6: Label NEXT changed between passes: 8009H, then 800BH (a name that ORG, EQU or DEFS uses "
          "is defined after them)"},
         {u, u, u, u, u, u, u, u, u, u, u, u}},
        // A label computed from later ones but used only after its line is fine.
        {" ORG 8000h\nSIZE EQU END-START\nSTART LD A,SIZE\nEND", {success(0x8002)}, {0x3E, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // A new Machine per row, so the failing rows can expect kUntouched all the way from 8000h.
        Machine m;
        m.compile(c.source);
        EXPECT_EQ(m.texts(), c.messages);
        EXPECT_EQ(m.bytes(0x8000, c.bytes.size()), c.bytes);
    }
}

// Pass 1 gives labels not yet defined 0 and checks no jump distance or operand range, so these
// errors come from the writing run alone; the run then writes nothing. An operand tried by several
// patterns is reported once.
TEST(AsmUnitEncoder, PassTwoErrorsWriteNothing) {
    // A source and the messages the writing run must give.
    struct Case {
        const char* source;
        std::vector<std::string> messages;
    };
    // clang-format off
    const Case cases[] = {
        {" ORG 8000h\n LD A,1\n JR FAR\n ORG 8084h\nFAR NOP", {"    3: Too long jump."}},
        {" ORG 8000h\n LD A,1\n JR .-127", {"    3: Too long jump."}},
        {" ORG 8000h\n LD (UNDEF),A\n JP (BC)", {"    2: Name UNDEF not defined.", "    3: Name BC not defined."}},
        // Bit numbers and index displacements that do not fit.
        {" ORG 8000h\n SET 9,(HL)", {"    2: Value out of range: 9 (0 to 7)"}},
        {" ORG 8000h\n BIT 8,A", {"    2: Value out of range: 8 (0 to 7)"}},
        {" ORG 8000h\n RES -1,B", {"    2: Value out of range: 65535 (0 to 7)"}},
        {" ORG 8000h\n SET 8,(IX+1)", {"    2: Value out of range: 8 (0 to 7)"}},
        {" ORG 8000h\n LD A,(IX-129)", {"    2: Value out of range: -129 (-128 to 127)"}},
        {" ORG 8000h\n LD A,(IX+128)", {"    2: Value out of range: 128 (-128 to 127)"}},
        {" ORG 8000h\n LD A,(IX+0FFh)", {"    2: Value out of range: 255 (-128 to 127)"}},
        {" ORG 8000h\n BIT 0,(IY+200)", {"    2: Value out of range: 200 (-128 to 127)"}},
        {" ORG 8000h\n LD (IX+130),5", {"    2: Value out of range: 130 (-128 to 127)"}},
        {" ORG 8000h\n RL (IY-200),B", {"    2: Value out of range: -200 (-128 to 127)"}},
        {" ORG 8000h\n XOR (IX+128)", {"    2: Value out of range: 128 (-128 to 127)"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Machine m;
        // A CompileSource call with the flag false accepts each source and reports nothing,
        // showing that pass 1 alone finds no error in them.
        EXPECT_TRUE(m.assembler.CompileSource(c.source, m.memory, false, m.messages));
        EXPECT_TRUE(m.messages.empty());
        // The full compile then fails. In the first row JR sits at 8002h, so the offset to FAR is
        // 8084h-8004h = 128, one past 127; in the second the target is 8002h-127 = 7F83h, giving
        // 7F83h-8004h = -129. RES -1 shows its value as the 16-bit 65535.
        EXPECT_FALSE(m.compile(c.source));
        EXPECT_EQ(m.texts(), c.messages);
        // LD A,1 would have put 3Eh 01h at 8000h; both bytes untouched show that no part of the
        // run was written.
        EXPECT_EQ(m.bytes(0x8000, 2), (std::vector<std::uint8_t>{kUntouched, kUntouched}));
    }
}

TEST(AsmUnitEncoder, ErrorLinesNameTheirSourceLine) {
    Machine m;
    EXPECT_FALSE(m.compile("\n\n\n\n\n\n BOGUS"));
    ASSERT_EQ(m.messages.size(), 1u);
    EXPECT_EQ(m.messages[0].text, "    7: Syntax invalid.");
    EXPECT_EQ(m.messages[0].line, 7);
    EXPECT_FALSE(m.compile(std::string(12344, '\n') + "\tBOGUS\r\n"));
    EXPECT_EQ(m.texts(), std::vector<std::string>{"12345: Syntax invalid."});
    EXPECT_EQ(m.messages[0].line, 12345);
    // The success line names no source line.
    EXPECT_TRUE(m.compile(" NOP"));
    EXPECT_EQ(m.messages[0].line, 0);
}

// A line of thousands of brackets is reported on its line; the lines around it assemble.
TEST(AsmUnitEncoder, DeepNestingIsReportedOnItsLine) {
    Machine m;
    EXPECT_FALSE(m.compile(" ORG 8000h\n LD A," + std::string(30000, '(') + "1\n NOP"));
    ASSERT_FALSE(m.messages.empty());
    // Only the first message is checked.
    EXPECT_EQ(m.messages[0].text, "    2: Expression too complex.");
    EXPECT_EQ(m.bytes(0x8000, 1), std::vector<std::uint8_t>{kUntouched});
}

// The editor's text reaches the assembler as Windows-1251: Cyrillic names, strings and character
// constants; a character without a code is an error outside comments. Messages quote the source in
// the same code page.
TEST(AsmUnitEncoder, CyrillicSourceText) {
    // The source and the expected messages in UTF-16, and the bytes expected from 8000h.
    struct Case {
        std::u16string_view source;
        std::vector<std::u16string> messages;
        std::vector<std::uint8_t> bytes;
    };
    constexpr std::uint8_t u = kUntouched;
    const Case cases[] = {
        {u" ORG 8000h\nМЕТКА LD A,'Ж'\n JP МЕТКА\n DEFB \"Привет\" ; ☺ Ā",
         {u"*** Compiled successful, last ADDR = 800BH"},
         {0x3E, 0xC6, 0xC3, 0x00, 0x80, 0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}},
        {u" ORG 8000h\n DEFB \"Ā\"", {u"    2: Character U+0100 has no Windows-1251 code."}, {u}},
        {u" ORG 8000h\nЁЖ☺ NOP\n NOP", {u"    2: Character U+263A has no Windows-1251 code."}, {u}},
        {u" ORG 8000h\n* Ā\n NOP", {u"*** Compiled successful, last ADDR = 8001H"}, {0x00}},
        {u" ORG 8000h\n JP МЕТКА", {u"    2: Name МЕТКА not defined."}, {u}},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE takes narrow text, so the UTF-16 source is shown as UTF-8.
        SCOPED_TRACE(utf8FromText(c.source));
        Machine m;
        // assemblerBytes turns the UTF-16 source into the Windows-1251 bytes the assembler reads,
        // as the editor's compile does; in the first row 'Ж' becomes C6h and "Привет" CFh F0h E8h
        // E2h E5h F2h, while ☺ and Ā sit in a comment and raise no error.
        m.assembler.compile(assemblerBytes(c.source), m.memory, m.messages);
        std::vector<std::u16string> texts;
        for (const AsmMessage& message : m.messages)
            texts.push_back(fromWindows1251(message.text));
        // Compared with ==; on a mismatch the first message is printed as UTF-8.
        EXPECT_TRUE(texts == c.messages) << utf8FromText(texts.empty() ? u"" : texts[0]);
        EXPECT_EQ(m.bytes(0x8000, c.bytes.size()), c.bytes);
    }
}

// ORG's bank clause writes into that bank whatever is paged in; the bank must exist in the model.
TEST(AsmUnitEncoder, OrgBankClauses) {
    // One model and source, then a direct look at one cell of a memory block past any paging, so
    // the bank written can be told from the bank paged in.
    struct Case {
        bool is128;
        const char* source;
        std::vector<std::string> messages;
        int block;
        int offset;
        std::uint8_t value;
    };
    // clang-format off
    const Case cases[] = {
        {true, " ORG RAM 3,0C000h\n DEFB 7", {success(0xC001)}, ramBlock(3), 0, 7},
        {true, " ORG RAM 3,0C000h\n DEFB 7", {success(0xC001)}, ramBlock(0), 0, kUntouched},
        {true, " ORG ROM 0,10h\n DEFB 9", {success(0x11)}, kBlockRom0, 0x10, 9},
        {true, " ORG 10h\n DEFB 9", {success(0x11)}, kBlockRom0, 0x10, 0}, // ROM writes are lost
        {true, " ORG RAM 9,0C000h\n DEFB 7", {"    1: Invalid RAM bank number: 9"}, ramBlock(0), 0, kUntouched},
        {false, " ORG RAM 5,0\n DEFB 1", {success(1)}, ramBlock(5), 0, 1},
        {false, " ORG ROM 1,0\n DEFB 0AAh", {success(1)}, kBlockRom1, 0, 0xAA},
        {false, " ORG 0\n DEFB 0AAh", {success(1)}, kBlockRom1, 0, 0},
        {false, " ORG RAM 3,0C000h\n DEFB 7", {"    1: Invalid RAM bank number: 3"}, ramBlock(7), 0, kUntouched},
        {false, " ORG ROM 0,0", {"    1: Invalid ROM bank number: 0"}, kBlockRom1, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Each row builds its own model.
        Machine m(c.is128);
        m.compile(c.source);
        EXPECT_EQ(m.texts(), c.messages);
        // Asserted first, so a block the model lacks stops the row instead of being indexed.
        ASSERT_NE(m.memory.blockCells(c.block), nullptr);
        // On 128K, RAM 3 at C000h lands in bank 3 while bank 0, paged there, stays untouched; ORG
        // ROM 0 writes into ROM, but a plain ORG 10h write to the paged ROM is lost and reads 0.
        // On 48K, of the banks tried, only RAM 5 and ROM 1 are accepted.
        EXPECT_EQ(m.memory.blockCells(c.block)[c.offset].value, c.value);
    }
}

// Every instruction the disassembler decodes, written back in assembler syntax, assembles to the
// same bytes; the exceptions are forms the patterns lack and the ED opcodes with a second encoding.
TEST(AsmUnitEncoder, DisassemblyAssemblesBack) {
    // The disassembled texts the assembler must refuse; the set of refusals has to equal this
    // exactly.
    const std::set<std::string> notAccepted{"NOP NOP"};
    // Texts that assemble to bytes other than the decoded ones; also compared for equality, so an
    // extra or a missing entry both fail.
    const std::set<std::string> otherEncoding{"NEG", "RETN",          "IM0",          "IM1",
                                              "IM2", "LD (1234H),HL", "LD HL,(1234H)"};

    const SystemNames noNames("");
    // Zero-filled 64K image the disassembler reads through source.read; each candidate is copied
    // to 8000h.
    std::array<std::uint8_t, 0x10000> code{};
    DisasmSource source;
    source.read = [&code](std::uint16_t a) { return code[a]; };
    source.names = &noNames;
    const auto disassemble = [&](const std::vector<std::uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), code.begin() + 0x8000);
        // Decodes one instruction at 8000h; bytes past the copied ones are whatever earlier
        // candidates left.
        const ListingLine d = disassembleOne(0x8000, source);
        // Assembler syntax: one blank after the mnemonic, no RST target, no indexed address, and
        // hex numbers that start with a digit.
        std::string text = std::regex_replace(d.text, std::regex(" +"), " ");
        // "RST n,..." becomes "RST n", since the assembler takes the restart number alone.
        text = std::regex_replace(text, std::regex("^(RST [0-7]),.*"), "$1");
        // An indexed operand followed by a four-digit address, ",XXXXH)", loses the address and
        // keeps the closing bracket.
        text = std::regex_replace(text, std::regex(",[0-9A-F]{4}H\\)"), ")");
        // A hex number starting with a letter gets a leading 0, e.g. FEH becomes 0FEH; otherwise
        // the assembler would read it as a name.
        text = std::regex_replace(text, std::regex("\\b([A-F][0-9A-F]*H)\\b"), "0$1");
        // length is the decoded instruction's size, used below to compare only its own bytes.
        return std::pair{text, std::size_t(d.length)};
    };

    std::vector<std::vector<std::uint8_t>> opcodes;
    // Candidates per byte: unprefixed with operands 34h 12h (the four prefix bytes skipped), CB
    // op, ED op with 34h 12h, and for DD and FD both op with 05h 99h and the CB form with
    // displacement FBh (-5); 252+256+256+1024 = 1788 in all.
    for (int op = 0; op < 256; ++op) {
        if (op != 0xCB && op != 0xDD && op != 0xED && op != 0xFD)
            opcodes.push_back({std::uint8_t(op), 0x34, 0x12});
        opcodes.push_back({0xCB, std::uint8_t(op)});
        opcodes.push_back({0xED, std::uint8_t(op), 0x34, 0x12});
        for (const std::uint8_t prefix : {std::uint8_t{0xDD}, std::uint8_t{0xFD}}) {
            opcodes.push_back({prefix, std::uint8_t(op), 0x05, 0x99});
            opcodes.push_back({prefix, 0xCB, 0xFB, std::uint8_t(op)});
        }
    }
    // One Machine for all candidates.
    Machine m;
    // The bytes from 8000h up to the last address of the success line.
    const auto assembled = [&m] {
        const std::string& last = m.messages.back().text;
        return m.bytes(0x8000, readHex(last.substr(last.find("= ") + 2)) - 0x8000);
    };
    int same = 0;
    std::set<std::string> refused;
    std::set<std::string> recoded;
    for (const std::vector<std::uint8_t>& bytes : opcodes) {
        const auto [text, length] = disassemble(bytes);
        if (text.starts_with("*"))
            continue; // a prefix standing alone
        SCOPED_TRACE(text);
        // A refusal must be an expected one; otherwise the first message is printed.
        if (!m.compile(" ORG 8000h\n " + text)) {
            refused.insert(text);
            EXPECT_TRUE(notAccepted.contains(text)) << m.texts()[0];
            continue;
        }
        const std::vector<std::uint8_t> result = assembled();
        // Only the instruction's own bytes are compared, so trailing operand bytes it did not use
        // are ignored.
        if (result == std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(length))) {
            ++same;
            continue;
        }
        recoded.insert(text);
        // A different encoding must still disassemble to the same text.
        EXPECT_EQ(disassemble(result).first, text);
    }
    EXPECT_EQ(refused, notAccepted);
    EXPECT_EQ(recoded, otherEncoding);
    // Well over 1200 candidates must round-trip byte for byte, so a change that quietly skips most
    // of them still fails.
    EXPECT_GT(same, 1200) << same;
}

} // namespace
} // namespace quillon
