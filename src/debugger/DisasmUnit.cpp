// DisasmUnit: the template tables, the system names and the listing.
#include "debugger/DisasmUnit.h"

#include "core/HexText.h"

#include <array>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <optional>

namespace quillon {

// The system names as the build embeds them (SysTablesData.cpp, made from resources/).
extern const std::string_view kSysTables;

namespace {

// clang-format off
constexpr std::array<std::string_view, 256> kMainTemplates{
    /* 00 */ "NOP", "LD BC,#w", "LD (BC),A", "INC BC", "INC B", "DEC B", "LD B,#b", "RLCA",
    /* 08 */ "EX AF,AF'", "ADD iHL,BC", "LD A,(BC)", "DEC BC", "INC C", "DEC C", "LD C,#b", "RRCA",
    /* 10 */ "DJNZ #f", "LD DE,#w", "LD (DE),A", "INC DE", "INC D", "DEC D", "LD D,#b", "RLA",
    /* 18 */ "JR #f", "ADD iHL,DE", "LD A,(DE)", "DEC DE", "INC E", "DEC E", "LD E,#b", "RRA",
    /* 20 */ "JR NZ,#f", "LD iHL,#w", "LD (#w),iHL", "INC iHL", "INC iH", "DEC iH", "LD iH,#b", "DAA",
    /* 28 */ "JR Z,#f", "ADD iHL, iHL", "LD iHL,(#w)", "DEC iHL", "INC iL", "DEC iL", "LD iL,#b", "CPL",
    /* 30 */ "JR NC,#f", "LD SP,#w", "LD (#w),A", "INC SP", "INC (#iHL)", "DEC (#iHL)", "LD (#iHL),#b", "SCF",
    /* 38 */ "JR C,#f", "ADD iHL,SP", "LD A,(#w)", "DEC SP", "INC A", "DEC A", "LD A,#b", "CCF",
    /* 40 */ "LD B,B", "LD B,C", "LD B,D", "LD B,E", "LD B,iH", "LD B,iL", "LD B,(#iHL)", "LD B,A",
    /* 48 */ "LD C,B", "LD C,C", "LD C,D", "LD C,E", "LD C,iH", "LD C,iL", "LD C,(#iHL)", "LD C,A",
    /* 50 */ "LD D,B", "LD D,C", "LD D,D", "LD D,E", "LD D,iH", "LD D,iL", "LD D,(#iHL)", "LD D,A",
    /* 58 */ "LD E,B", "LD E,C", "LD E,D", "LD E,E", "LD E,iH", "LD E,iL", "LD E,(#iHL)", "LD E,A",
    /* 60 */ "LD iH,B", "LD iH,C", "LD iH,D", "LD iH,E", "LD iH,iH", "LD iH,iL", "LD iH,(#iHL)", "LD iH,A",
    /* 68 */ "LD iL,B", "LD iL,C", "LD iL,D", "LD iL,E", "LD iL,iH", "LD iL,iL", "LD iL,(#iHL)", "LD iL,A",
    /* 70 */ "LD (#iHL),B", "LD (#iHL),C", "LD (#iHL),D", "LD (#iHL),E", "LD (#iHL),H", "LD (#iHL),L", "HALT", "LD (#iHL),A",
    /* 78 */ "LD A,B", "LD A,C", "LD A,D", "LD A,E", "LD A,iH", "LD A,iL", "LD A,(#iHL)", "LD A,A",
    /* 80 */ "ADD B", "ADD C", "ADD D", "ADD E", "ADD iH", "ADD iL", "ADD (#iHL)", "ADD A",
    /* 88 */ "ADC B", "ADC C", "ADC D", "ADC E", "ADC iH", "ADC iL", "ADC (#iHL)", "ADC A",
    /* 90 */ "SUB B", "SUB C", "SUB D", "SUB E", "SUB iH", "SUB iL", "SUB (#iHL)", "SUB A",
    /* 98 */ "SBC B", "SBC C", "SBC D", "SBC E", "SBC iH", "SBC iL", "SBC (#iHL)", "SBC A",
    /* A0 */ "AND B", "AND C", "AND D", "AND E", "AND iH", "AND iL", "AND (#iHL)", "AND A",
    /* A8 */ "XOR B", "XOR C", "XOR D", "XOR E", "XOR iH", "XOR iL", "XOR (#iHL)", "XOR A",
    /* B0 */ "OR B", "OR C", "OR D", "OR E", "OR iH", "OR iL", "OR (#iHL)", "OR A",
    /* B8 */ "CP B", "CP C", "CP D", "CP E", "CP iH", "CP iL", "CP (#iHL)", "CP A",
    /* C0 */ "RET NZ", "POP BC", "JP NZ,#w", "JP #w", "CALL NZ,#w", "PUSH BC", "ADD A,#b", "RST 0,(#r)",
    /* C8 */ "RET Z", "RET", "JP Z,#w", "*CB*", "CALL Z,#w", "CALL #w", "ADC A,#b", "RST 1,(#r)",
    /* D0 */ "RET NC", "POP DE", "JP NC,#w", "OUT (#b)", "CALL NC,#w", "PUSH DE", "SUB A,#b", "RST 2,(#r)",
    /* D8 */ "RET C", "EXX", "JP C,#w", "IN (#b)", "CALL C,#w", "*IX*", "SBC A,#b", "RST 3,(#r)",
    /* E0 */ "RET PO", "POP iHL", "JP PO,#w", "EX (SP),iHL", "CALL PO,#w", "PUSH iHL", "AND A,#b", "RST 4,(#r)",
    /* E8 */ "RET PE", "JP (iHL)", "JP PE, #w", "EX DE,HL", "CALL PE,#w", "*ED*", "XOR A,#b", "RST 5,(#r)",
    /* F0 */ "RET P", "POP AF", "JP P,#w", "DI", "CALL P,#w", "PUSH AF", "OR A,#b", "RST 6,(#r)",
    /* F8 */ "RET M", "LD SP,iHL", "JP M,#w", "EI", "CALL M,#w", "*IY*", "CP A,#b", "RST 7,(#r)",
};

// Indexed by the byte after ED minus 40h, so ED 40h to ED 7Fh map straight to entries; ED bytes
// outside this range and the block range have no template.
constexpr std::array<std::string_view, 64> kEdFirst{
    /* 40 */ "IN B,(C)", "OUT (C),B", "SBC iHL,BC", "LD (#w),BC", "NEG", "RETN", "IM0", "LD I,A",
    /* 48 */ "IN C,(C)", "OUT (C),C", "ADC iHL,BC", "LD BC,(#w)", "NEG", "RETI", "IM0", "LD R,A",
    /* 50 */ "IN D,(C)", "OUT (C),D", "SBC iHL,DE", "LD (#w),DE", "NEG", "RETN", "IM1", "LD A,I",
    /* 58 */ "IN E,(C)", "OUT (C),E", "ADC iHL,DE", "LD DE,(#w)", "NEG", "RETN", "IM2", "LD A,R",
    /* 60 */ "IN H,(C)", "OUT (C),H", "SBC iHL,iHL", "LD (#w),iHL", "NEG", "RETN", "IM0", "RRD",
    /* 68 */ "IN L,(C)", "OUT (C),L", "ADC iHL,iHL", "LD iHL,(#w)", "NEG", "RETN", "IM0", "RLD",
    /* 70 */ "IN F,(C)", "OUT (C),0", "SBC iHL,SP", "LD (#w),SP", "NEG", "RETN", "IM1", "NOP NOP",
    /* 78 */ "IN A,(C)", "OUT (C),A", "ADC iHL,SP", "LD SP,(#w)", "NEG", "RETN", "IM2", "NOP NOP",
};
// The block operations in the order edTemplate computes: four per row of A0h, A8h, B0h and B8h,
// taking the low two bits of the byte as the column.
constexpr std::array<std::string_view, 16> kEdBlock{
    /* A0, A8 */ "LDI", "CPI", "INI", "OUTI", "LDD", "CPD", "IND", "OUTD",
    /* B0, B8 */ "LDIR", "CPIR", "INIR", "OTIR", "LDDR", "CPDR", "INDR", "OTDR",
};

// The calculator's literals 00h-41h: the text, then the address of the routine that does it.
struct CalculatorLiteral {
    // What the listing shows after the literal's byte and a comma; "!h" and "#g" in it are filled
    // in from the byte that follows the literal.
    std::string_view text;
    // Shown in hex, as four digits, even in decimal view.
    std::uint16_t routine;
};
// Indexed by the literal byte itself, from 00h up to 41h; higher bytes are handled by
// calculatorLiteral's ranges.
constexpr std::array<CalculatorLiteral, 0x42> kCalculator{{
    {"!h,jump-true(#g)", 0x36BF}, {"exchange", 0x343C}, {"delete", 0x33A1}, {"subtract", 0x300F},
    {"multiply", 0x30CA}, {"division", 0x31AF}, {"to-power", 0x3851}, {"or", 0x351B}, {"no-&-no", 0x3524},
    {"no-|-equal", 0x353B}, {"no-dg-eg", 0x353B}, {"nos-neql", 0x353B}, {"no-gr-tr", 0x353B},
    {"no-less", 0x353B}, {"nos-eql", 0x353B}, {"addition", 0x3014}, {"str-&-no", 0x352D},
    {"str-|-eql", 0x353B}, {"str-gr-eq", 0x353B}, {"strs-neql", 0x353B}, {"str-grtr", 0x353B},
    {"str-less", 0x353B}, {"strs-eql", 0x353B}, {"strs-add", 0x359C}, {"val$", 0x35DE}, {"usr-$", 0x34BC},
    {"read-ln", 0x3645}, {"negate", 0x346E}, {"code", 0x3669}, {"val", 0x35DE}, {"len", 0x3674},
    {"sin", 0x37B5}, {"cos", 0x37AA}, {"tan", 0x37DA}, {"asn", 0x3833}, {"acs", 0x3843}, {"atn", 0x37E2},
    {"ln", 0x3713}, {"exp", 0x3634}, {"int", 0x36AF}, {"sqr", 0x384A}, {"sgn", 0x3492}, {"abs", 0x346A},
    {"peek", 0x34AC}, {"ln", 0x34A5}, {"usr-no", 0x34B3}, {"str$", 0x361F}, {"chr$", 0x35C9}, {"not", 0x3501},
    {"duplicate", 0x33C0}, {"n-mod-m", 0x36A0}, {"!h,jump(#g)", 0x3686}, {"stk-date", 0x33C6},
    {"!h,dec-jr-nz(#g)", 0x367A}, {"less-0", 0x3506}, {"greater-0", 0x34F9}, {"end-calc", 0x369B},
    {"get-argt", 0x3783}, {"truncate", 0x3214}, {"fp-calc-2", 0x33A2}, {"s-to-fp", 0x2D4F},
    {"re-stack", 0x3297}, {"series-06", 0x3449}, {"stk-zero", 0x342D}, {"st-mem-0", 0x342D},
    {"get-mem-0", 0x342F},
}};
// clang-format on

constexpr std::array<std::string_view, 8> kShiftOps{"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SLL", "SRL"};
// Index 6 is the memory operand, left as a marker so that an index prefix can put its displacement
// there.
constexpr std::array<std::string_view, 8> kRegisters{"B", "C", "D", "E", "H", "L", "(#iHL)", "A"};
constexpr std::array<std::string_view, 4> kBitOps{"", "BIT", "RES", "SET"};

// The operation of a CB byte up to its operand: "RLC " or "BIT 0,".
std::string cbOperation(std::uint8_t b) {
    // Below 40h, bits 3 to 5 choose the shift: for 38h, 38h >> 3 = 7 gives "SRL ". Above it, bits
    // 6 and 7 choose BIT, RES or SET and bits 3 to 5 the bit number: for 7Eh that gives 1 and 7,
    // "BIT 7,". kBitOps[0] is never reached, because the bytes that would select it are below 40h.
    if (b < 0x40)
        return std::string(kShiftOps[b >> 3]) + " ";
    return std::string(kBitOps[b >> 6]) + " " + std::to_string((b >> 3) & 7) + ",";
}

std::string cbTemplate(std::uint8_t b) {
    // The low three bits name the operand, so 7Eh becomes "BIT 7,(#iHL)", which expand turns into
    // "BIT 7,(HL)".
    return cbOperation(b) + std::string(kRegisters[b & 7]);
}

// The operand is always the indexed one; a register other than (HL) also gets the result.
std::string indexCbTemplate(std::uint8_t b) {
    // For byte 00h this gives "RLC (#iHL),B"; for 06h it gives just "RLC (#iHL)".
    std::string text = cbOperation(b) + "(#iHL)";
    if ((b & 7) != 6)
        text += "," + std::string(kRegisters[b & 7]);
    return text;
}

std::string_view edTemplate(std::uint8_t b) {
    // Returns an empty view for any byte without a template, and decodeText takes that as the
    // prefix standing alone.
    if (b >= 0x40 && b < 0x80)
        return kEdFirst[b - 0x40];
    if (b >= 0xA0 && b < 0xC0 && (b & 0x07) < 4)
        return kEdBlock[std::size_t(((b >> 3) & 3) * 4 + (b & 3))];
    return {};
}

// A calculator literal's text, and the routine that does it where the table names one.
struct LiteralText {
    std::string text;
    std::optional<std::uint16_t> routine;
};
LiteralText calculatorLiteral(std::uint8_t b) {
    // Bytes 80h-8Fh, C0h-CFh and E0h-EFh carry a hex digit from their low nibble, so 86h reads
    // "series-06". Bytes in no range come back with empty text and no routine.
    if (b < kCalculator.size())
        return {std::string(kCalculator[b].text), kCalculator[b].routine};
    if (b >= 0x80 && b <= 0x8F)
        return {"series-0" + hexText(b & 15, 1), std::nullopt};
    if (b >= 0xA0 && b <= 0xA4) {
        constexpr std::array<std::string_view, 5> stack{"stk-zero", "stk-one", "stk-half", "stk-pi/2", "stk-ten"};
        return {std::string(stack[b - 0xA0]), std::nullopt};
    }
    if (b >= 0xC0 && b <= 0xCF)
        return {"st-mem-" + hexText(b & 15, 1), std::nullopt};
    if (b >= 0xE0 && b <= 0xEF)
        return {"get-mem-" + hexText(b & 15, 1), std::nullopt};
    return {};
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a replacement that contains `what` is not
    // scanned again and cannot loop forever.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

void replaceFirst(std::string& text, std::string_view what, std::string_view with) {
    // Only the first occurrence changes, which lets "#iHL" be replaced while other text stays as
    // it is.
    if (const std::size_t at = text.find(what); at != std::string::npos)
        text.replace(at, what.size(), with);
}

// The mnemonic's column: what comes before the first blank (with it) is padded to five.
std::string padded(std::string text) {
    const std::size_t blank = text.find(' ');
    // "LD A,B" has its blank at 2, so two blanks are inserted, giving "LD   A,B". "CALL 1234H" is
    // left as it is, and so is a text with no blank such as "EI".
    if (blank != std::string::npos && blank + 1 < 5)
        text.insert(blank + 1, 5 - (blank + 1), ' ');
    return text;
}

// How a number stands in a line's text in hex: "5C3AH", "05H", and a routine's "36BF".
std::size_t hexWidth(ListingNumberKind kind) {
    // Each width is the length of the hex text numberText writes for that kind: "05H", "5C3FH" and
    // "36BF". showListingLine uses it to skip that text in a line's stored text.
    switch (kind) {
    case ListingNumberKind::Value:
        return 3;
    case ListingNumberKind::Address:
        return 5;
    case ListingNumberKind::Routine:
        return 4;
    }
    return 0;
}

std::string numberText(const ListingNumber& number, bool decimal) {
    switch (number.kind) {
    case ListingNumberKind::Value:
        // A value or an address is written as plain decimal in decimal view, with no H; a routine
        // stays four hex digits in either view.
        return decimal ? std::to_string(number.value) : hexText(number.value, 2) + "H";
    case ListingNumberKind::Address:
        return decimal ? std::to_string(number.value) : hexText(number.value, 4) + "H";
    case ListingNumberKind::Routine:
        return hexText(number.value, 4);
    }
    return {};
}

std::string decimalText(unsigned value, int digits) {
    char text[12];
    // The value is zero-padded to the given width, so 123 with 5 digits becomes "00123". Twelve
    // characters hold any unsigned 32-bit number and its terminator.
    std::snprintf(text, sizeof text, "%0*u", digits, value);
    return text;
}

// While an instruction's text is built from its template, each number in it is one marker
// character (its index from kFirstMark), so that the template's rewriting carries it along; the
// finished text gets the numbers written out and their places noted.
constexpr char kFirstMark = '\x10';
// The markers run from 10h to 1Fh, control characters that appear in no template or name table
// text.
constexpr std::size_t kMaxNumbers = 16;

// RST 28h: the floating-point calculator, which reads the literals after it.
constexpr std::uint8_t kRst28 = 0xEF;

class Decoder {
  public:
    // Without its own names table, the source falls back to the built-in one. The decoder keeps
    // references, so the source must outlive it.
    Decoder(const DisasmSource& source, std::uint16_t address)
        : m_source(source), m_names(source.names ? *source.names : SystemNames::builtIn()), m_pc(address) {}

    std::uint16_t pc() const { return m_pc; }

    // One instruction (or literal) at pc; pc moves past it. After RST 28h the decoder reads the
    // calculator's literals.
    ListingLine decode() {
        // m_calculator is kept from one call to the next, so a decoder that goes on past RST 28h
        // reads the bytes after it as literals.
        ListingLine line;
        line.address = m_pc;
        m_numbers.clear();
        m_indexed.reset();
        // Read before decodeText, which clears the flag at end-calc. A literal byte of EFh is
        // therefore never taken as a new RST 28h.
        const bool literal = m_calculator;
        const std::string text = padded(decodeText());
        // The difference is taken in 16 bits so that an instruction crossing FFFFh still measures
        // right: FFFEh to 0001h is 3 bytes.
        line.length = std::uint8_t(std::uint16_t(m_pc - line.address));
        assert(line.length >= 1 && line.length <= line.bytes.size());
        // The bytes are read again from the source rather than gathered while decoding.
        for (std::size_t i = 0; i < line.length; ++i)
            line.bytes[i] = m_source.read(std::uint16_t(line.address + i));
        line.indexed = m_indexed;
        line.calculatorStart = !literal && line.bytes[0] == kRst28;
        // Set only after this line is done, so the bytes after RST 28h, and not the RST itself,
        // are decoded as literals.
        if (line.calculatorStart)
            m_calculator = true;
        for (const char c : text) {
            // Only characters from 10h up to the last marker used are replaced; every other
            // character is copied as it is.
            if (c < kFirstMark || c >= kFirstMark + char(m_numbers.size())) {
                line.text += c;
                continue;
            }
            ListingNumber number = m_numbers[std::size_t(c - kFirstMark)];
            // The offset points into the hex form of the text. showListingLine relies on this when
            // it rewrites numbers for decimal view.
            number.offset = std::uint16_t(line.text.size());
            line.text += numberText(number, false);
            line.numbers.push_back(number);
        }
        return line;
    }

  private:
    std::string decodeText() {
        const std::uint8_t b = next();
        if (m_calculator) {
            const LiteralText literal = calculatorLiteral(b);
            // Literal 02h becomes "DEFB 02H,delete,33A1". The table's "!h" and "#g" are still in
            // the text here, so expand can fill them in.
            std::string text = "DEFB " + mark(b, ListingNumberKind::Value) + "," + literal.text;
            if (literal.routine)
                text += "," + mark(*literal.routine, ListingNumberKind::Routine);
            // 38h, the literal the table calls end-calc, ends the run of literals; the byte after
            // it decodes as an instruction again.
            if (b == 0x38)
                m_calculator = false;
            // While literals go on, the letter i is kept, since literal names such as "sin" and
            // "division" contain it. Only after end-calc is it stripped, and end-calc has no i.
            expand(text, m_calculator);
            return text;
        }
        std::string text(kMainTemplates[b]);
        if (text == "*CB*") {
            text = cbTemplate(next());
            // Stripping "#i" turns "(#iHL)" into "(HL)". CB templates hold no '#' after that, so
            // the result is two bytes long.
            expand(text, false);
        } else if (text == "*ED*") {
            // peek leaves pc on the ED byte's successor. When no template matches, the ED byte is
            // listed alone on a one-byte line and the following byte starts the next line.
            const std::string_view ed = edTemplate(peek());
            if (!ed.empty()) {
                ++m_pc;
                text = std::string(ed);
                expand(text, false);
            }
        } else if (text == "*IX*" || text == "*IY*") {
            decodeIndexed(text, text == "*IX*" ? IndexRegister::IX : IndexRegister::IY);
        } else {
            expand(text, false);
        }
        return text;
    }

    // peek does not move pc.
    std::uint8_t peek() const { return m_source.read(m_pc); }
    // next moves pc on and wraps from FFFFh to 0000h.
    std::uint8_t next() { return m_source.read(m_pc++); }

    // The marker of a number in the text being built.
    std::string mark(std::uint16_t value, ListingNumberKind kind) {
        // No template produces more than a few numbers, which keeps the markers within the sixteen
        // from 10h.
        assert(m_numbers.size() < kMaxNumbers);
        m_numbers.push_back({0, value, kind});
        return std::string(1, char(kFirstMark + char(m_numbers.size() - 1)));
    }

    std::string addressText(std::uint16_t address) {
        // The address is followed by ",NAME" when the names table knows it for the current ROM.
        std::string text = mark(address, ListingNumberKind::Address);
        const std::string_view name = m_names.nameFor(address, m_source.romField);
        if (!name.empty())
            text += "," + std::string(name);
        return text;
    }

    void decodeIndexed(std::string& text, IndexRegister index) {
        // This is the position just past the prefix, kept so that pc can go back to it when the
        // prefix stands alone.
        const std::uint16_t after = m_pc;
        const std::uint8_t c = next();
        if (c == 0xCB) {
            // The layout is DD/FD, CB, displacement, operation, so the operation byte lies one
            // past the displacement. expandIndex then reads the displacement with next, and pc
            // skips the operation byte, for four bytes in all.
            const std::uint8_t op = m_source.read(std::uint16_t(m_pc + 1));
            text = indexCbTemplate(op);
            expandIndex(text, index);
            ++m_pc; // past the operation byte
            return;
        }
        const std::string_view main = kMainTemplates[c];
        // Templates that use HL or its halves all contain a lowercase i. Without one, as with POP
        // BC, or after ED, the prefix makes a one-byte line of its own.
        if (c == 0xED || main.find('i') == std::string_view::npos) {
            // The prefix stands alone; what follows is an instruction of its own.
            m_pc = after;
            return;
        }
        text = std::string(main);
        expandIndex(text, index);
        expand(text, false);
    }

    void expandIndex(std::string& text, IndexRegister index) {
        const std::string_view p = index == IndexRegister::IX ? "IX" : "IY";
        // "LD (#iHL),#b" reads the displacement here, before expand reads the immediate byte,
        // matching the order DD 36 d n.
        if (text.find("#iHL") != std::string::npos) {
            const std::uint8_t d = next();
            m_indexed = IndexedOperand{index, std::int8_t(d)};
            const std::uint16_t base = index == IndexRegister::IX ? m_source.ix : m_source.iy;
            // This is the signed displacement added to the base with 16-bit wrap: with IX at 5C3Ah
            // and d = 05h, the text is "IX+05H,5C3FH".
            const auto ea = std::uint16_t(base + std::int8_t(d));
            std::string operand(p);
            // A displacement of 80h or more is shown negated after a minus sign, so FBh is shown
            // as "-05H".
            operand += d >= 0x80 ? "-" + mark(std::uint16_t(0x100 - d), ListingNumberKind::Value)
                                 : "+" + mark(d, ListingNumberKind::Value);
            operand += "," + mark(ea, ListingNumberKind::Address);
            const std::string_view name = m_names.nameFor(ea, m_source.romField);
            if (!name.empty())
                operand += "=" + std::string(name);
            replaceFirst(text, "#iHL", operand);
            // The iH and iL left in the template become plain H and L through expand, because an
            // instruction with an indexed memory operand uses H and L and not the halves of the
            // index register.
            return;
        }
        // "iHL" is replaced before "iH", or the shorter pattern would also match inside the longer
        // one.
        replaceAll(text, "iHL", p);
        replaceAll(text, "iH", std::string(p) + "H");
        replaceAll(text, "iL", std::string(p) + "L");
    }

    void expand(std::string& text, bool keepLetters) {
        if (!keepLetters) {
            // "#i" goes first, so that "(#iHL)" becomes "(HL)" and not "(#HL)".
            replaceAll(text, "#i", "");
            std::erase(text, 'i');
        }
        // Only the first '#' in the text is expanded.
        const std::size_t hash = text.find('#');
        if (hash == std::string::npos || hash + 1 >= text.size())
            return;
        switch (text[hash + 1]) {
        case 'w': {
            // The operand is little-endian: low byte first.
            const std::uint8_t low = next();
            const std::uint8_t high = next();
            text.replace(hash, 2, addressText(std::uint16_t(low | high << 8)));
            break;
        }
        case 'b':
            text.replace(hash, 2, mark(next(), ListingNumberKind::Value));
            break;
        case 'f': {
            const auto d = std::int8_t(next());
            // The target is relative to pc after the offset byte: JR at 8000h with offset FEh
            // gives 8002h - 2 = 8000h.
            text.replace(hash, 2, addressText(std::uint16_t(m_pc + d)));
            break;
        }
        case 'g': {
            const std::uint16_t at = m_pc;
            // at is the offset byte's own address, so literal 33h with an offset byte of 05h at
            // 8002h jumps to 8007h.
            const std::uint8_t d = next();
            replaceFirst(text, "!h", mark(d, ListingNumberKind::Value));
            replaceFirst(text, "#g", addressText(std::uint16_t(at + std::int8_t(d))));
            break;
        }
        case 'r': {
            const std::size_t digit = text.find_first_of("01234567");
            if (digit != std::string::npos)
                text.replace(hash, 2, addressText(std::uint16_t((text[digit] - '0') * 8)));
            break;
        }
        default:
            break;
        }
    }

    const DisasmSource& m_source;
    const SystemNames& m_names;
    std::uint16_t m_pc;
    // Turned on by a decoded RST 28h and off by end-calc; each new Decoder starts with it off.
    bool m_calculator = false;
    // Cleared for each line; a marker's index points into this list.
    std::vector<ListingNumber> m_numbers;
    std::optional<IndexedOperand> m_indexed;
};

} // namespace

// An optional leading '$' is skipped, and reading stops at the first character that is not a hex
// digit. Empty text or text with no digits gives 0, and digits beyond what unsigned holds wrap.
unsigned readHex(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '$')
        ++i;
    unsigned value = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = char(std::toupper(static_cast<unsigned char>(text[i])));
        value = value * 16 + unsigned(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return value;
}

SystemNames::SystemNames(std::string_view table) {
    std::size_t i = 0;
    while (i < table.size()) {
        // The lines are split on '\n', and a '\r' at the end of a line is dropped, so CRLF text
        // reads the same.
        std::size_t end = table.find('\n', i);
        if (end == std::string_view::npos)
            end = table.size();
        std::string_view line = table.substr(i, end - i);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        i = end + 1;
        // Each usable line is four hex digits of address followed by the name. Lines shorter than
        // five characters, and lines whose name is blank once trimmed, are skipped.
        if (line.size() < 5)
            continue;
        const auto address = std::uint16_t(readHex(line.substr(0, 4)));
        std::string_view name = line.substr(4);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        if (name.empty())
            continue;
        // A duplicate address is stored again, but nameFor returns the entry that comes first.
        m_names.emplace_back(address, std::string(name));
        // The bitset lets nameFor turn down unnamed addresses without scanning the list.
        m_named.set(address);
    }
}

const SystemNames& SystemNames::builtIn() {
    // Built once, on first use, from the embedded table.
    static const SystemNames names(kSysTables);
    return names;
}

std::string_view SystemNames::nameFor(std::uint16_t address, int romField) const {
    // Addresses below 4000h have names only when romField is 1.
    if (address < 0x4000 && romField != 1)
        return {};
    if (!m_named.test(address))
        return {};
    // This is a linear scan, reached only for addresses the bitset marks.
    for (const auto& [at, name] : m_names) {
        if (at == address)
            return name;
    }
    return {};
}

ListingLine disassembleOne(std::uint16_t address, const DisasmSource& source) {
    // A fresh decoder starts outside calculator mode, so the bytes after RST 28h are decoded as
    // instructions here.
    Decoder decoder(source, address);
    return decoder.decode();
}

bool DisassembleListing(std::vector<ListingLine>& lines, const std::vector<ListingLine>& previous,
                        std::uint16_t start, std::uint32_t endBound, std::uint16_t sync,
                        const DisasmSource& source) {
    const SystemNames& names = source.names ? *source.names : SystemNames::builtIn();
    // A name line has the address of the instruction it names.
    std::optional<std::uint16_t> resume;
    // When previous has more than one line, decoding stops on reaching previous's first address
    // and appends previous whole. The result can then hold more than kListingLines lines.
    if (previous.size() > 1)
        resume = previous.front().address;
    lines.clear();
    bool synced = false;
    Decoder decoder(source, start);
    while (lines.size() < kListingLines) {
        const std::uint16_t at = decoder.pc();
        // Only a line start that lands exactly on that address resumes; an instruction stepping
        // over it goes on decoding.
        if (resume && at == *resume) {
            lines.insert(lines.end(), previous.begin(), previous.end());
            break;
        }
        // Reports whether some instruction started exactly at sync.
        if (at == sync)
            synced = true;
        const std::string_view name = names.nameFor(at, source.romField);
        // A name line comes before the instruction it names and carries that instruction's
        // address.
        if (!name.empty()) {
            ListingLine line;
            line.name = true;
            line.address = at;
            line.text = std::string(name);
            lines.push_back(std::move(line));
        }
        lines.push_back(decoder.decode());
        // endBound is 32-bit so that it can be 10000h. If pc wraps past FFFFh it drops back below
        // the bound, and decoding then goes on until the line limit.
        if (decoder.pc() >= endBound)
            break;
    }
    return synced;
}

ShownListingLine showListingLine(const ListingLine& line, bool decimal) {
    ShownListingLine shown;
    if (line.name) {
        // The name lines carry no clickable addresses.
        shown.text = "    > " + line.text + ":";
        return shown;
    }
    // The address, then the bytes: hex pairs in four columns and a blank, or decimal triples each
    // with its blank.
    shown.text = decimal ? decimalText(line.address, 5) : hexText(line.address, 4);
    // Each address entry gives a start column, a width and the address that a click there names.
    shown.addresses.push_back({0, shown.text.size(), line.address});
    shown.text += "  ";
    for (std::size_t i = 0; i < line.bytes.size(); ++i) {
        if (i < line.length)
            shown.text += decimal ? decimalText(line.bytes[i], 3) + " " : hexText(line.bytes[i], 2);
        else
            shown.text += decimal ? "    " : "  ";
    }
    if (!decimal)
        shown.text += " ";
    std::size_t from = 0;
    for (const ListingNumber& number : line.numbers) {
        shown.text.append(line.text, from, number.offset - from);
        const std::string written = numberText(number, decimal);
        if (number.kind != ListingNumberKind::Value) {
            const std::size_t digits =
                decimal || number.kind == ListingNumberKind::Routine ? written.size() : 4;
            shown.addresses.push_back({shown.text.size(), digits, number.value});
        }
        shown.text += written;
        // This skips the number's hex text in line.text by its fixed width, so the copy resumes
        // right after it.
        from = number.offset + hexWidth(number.kind);
    }
    shown.text.append(line.text, from);
    return shown;
}

} // namespace quillon
