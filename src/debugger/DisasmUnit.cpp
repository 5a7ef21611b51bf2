// DisasmUnit: the template tables, the system names and the listing.
#include "debugger/DisasmUnit.h"

#include "core/HexText.h"

#include <array>
#include <optional>
#include <cctype>
#include <cstdio>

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
constexpr std::array<std::string_view, 16> kEdBlock{
    /* A0, A8 */ "LDI", "CPI", "INI", "OUTI", "LDD", "CPD", "IND", "OUTD",
    /* B0, B8 */ "LDIR", "CPIR", "INIR", "OTIR", "LDDR", "CPDR", "INDR", "OTDR",
};

constexpr std::array<std::string_view, 0x42> kCalculator{
    /* 00 */ "!h,jump-true(#g),36BF", "exchange,343C", "delete,33A1", "subtract,300F", "multiply,30CA", "division,31AF",
    /* 06 */ "to-power,3851", "or,351B", "no-&-no,3524", "no-|-equal,353B", "no-dg-eg,353B", "nos-neql,353B",
    /* 0C */ "no-gr-tr,353B", "no-less,353B", "nos-eql,353B", "addition,3014", "str-&-no,352D", "str-|-eql,353B",
    /* 12 */ "str-gr-eq,353B", "strs-neql,353B", "str-grtr,353B", "str-less,353B", "strs-eql,353B", "strs-add,359C",
    /* 18 */ "val$,35DE", "usr-$,34BC", "read-ln,3645", "negate,346E", "code,3669", "val,35DE", "len,3674", "sin,37B5",
    /* 20 */ "cos,37AA", "tan,37DA", "asn,3833", "acs,3843", "atn,37E2", "ln,3713", "exp,3634", "int,36AF", "sqr,384A",
    /* 29 */ "sgn,3492", "abs,346A", "peek,34AC", "ln,34A5", "usr-no,34B3", "str$,361F", "chr$,35C9", "not,3501",
    /* 31 */ "duplicate,33C0", "n-mod-m,36A0", "!h,jump(#g),3686", "stk-date,33C6", "!h,dec-jr-nz(#g),367A", "less-0,3506",
    /* 37 */ "greater-0,34F9", "end-calc,369B", "get-argt,3783", "truncate,3214", "fp-calc-2,33A2", "s-to-fp,2D4F",
    /* 3D */ "re-stack,3297", "series-06,3449", "stk-zero,342D", "st-mem-0,342D", "get-mem-0,342F",
};
// clang-format on

constexpr std::array<std::string_view, 8> kShiftOps{"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SLL", "SRL"};
constexpr std::array<std::string_view, 8> kRegisters{"B", "C", "D", "E", "H", "L", "(#iHL)", "A"};
constexpr std::array<std::string_view, 4> kBitOps{"", "BIT", "RES", "SET"};

// The operation of a CB byte up to its operand: "RLC " or "BIT 0,".
std::string cbOperation(std::uint8_t b) {
    if (b < 0x40)
        return std::string(kShiftOps[b >> 3]) + " ";
    return std::string(kBitOps[b >> 6]) + " " + std::to_string((b >> 3) & 7) + ",";
}

std::string cbTemplate(std::uint8_t b) {
    return cbOperation(b) + std::string(kRegisters[b & 7]);
}

// The operand is always the indexed one; a register other than (HL) also gets the result.
std::string indexCbTemplate(std::uint8_t b) {
    std::string text = cbOperation(b) + "(#iHL)";
    if ((b & 7) != 6)
        text += "," + std::string(kRegisters[b & 7]);
    return text;
}

std::string_view edTemplate(std::uint8_t b) {
    if (b >= 0x40 && b < 0x80)
        return kEdFirst[b - 0x40];
    if (b >= 0xA0 && b < 0xC0 && (b & 0x07) < 4)
        return kEdBlock[std::size_t(((b >> 3) & 3) * 4 + (b & 3))];
    return {};
}

std::string calculatorLiteral(std::uint8_t b) {
    if (b < kCalculator.size())
        return std::string(kCalculator[b]);
    if (b >= 0x80 && b <= 0x8F)
        return "series-0" + hexText(b & 15, 1);
    if (b >= 0xA0 && b <= 0xA4) {
        constexpr std::array<std::string_view, 5> stack{"stk-zero", "stk-one", "stk-half", "stk-pi/2", "stk-ten"};
        return std::string(stack[b - 0xA0]);
    }
    if (b >= 0xC0 && b <= 0xCF)
        return "st-mem-" + hexText(b & 15, 1);
    if (b >= 0xE0 && b <= 0xEF)
        return "get-mem-" + hexText(b & 15, 1);
    return {};
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

void replaceFirst(std::string& text, std::string_view what, std::string_view with) {
    if (const std::size_t at = text.find(what); at != std::string::npos)
        text.replace(at, what.size(), with);
}

// The mnemonic's column: what comes before the first blank (with it) is padded to five.
std::string padded(std::string text) {
    const std::size_t blank = text.find(' ');
    if (blank != std::string::npos && blank + 1 < 5)
        text.insert(blank + 1, 5 - (blank + 1), ' ');
    return text;
}

class Decoder {
  public:
    Decoder(const DisasmSource& source, std::uint16_t address)
        : m_source(source), m_names(source.names ? *source.names : SystemNames::builtIn()), m_pc(address) {}

    std::uint16_t pc() const { return m_pc; }
    bool calculator = false;

    // One instruction (or literal) at pc; pc moves past it.
    std::string decode() {
        const std::uint8_t b = next();
        if (calculator) {
            std::string text = "DEFB " + hexText(b, 2) + "H," + calculatorLiteral(b);
            if (b == 0x38)
                calculator = false;
            expand(text, calculator);
            return text;
        }
        std::string text(kMainTemplates[b]);
        if (text == "*CB*") {
            text = cbTemplate(next());
            expand(text, false);
        } else if (text == "*ED*") {
            const std::string_view ed = edTemplate(peek());
            if (!ed.empty()) {
                ++m_pc;
                text = std::string(ed);
                expand(text, false);
            }
        } else if (text == "*IX*" || text == "*IY*") {
            decodeIndexed(text, text == "*IX*" ? "IX" : "IY");
        } else {
            expand(text, false);
        }
        return text;
    }

  private:
    std::uint8_t peek() const { return m_source.read(m_pc); }
    std::uint8_t next() { return m_source.read(m_pc++); }

    std::string addressText(std::uint16_t address) const {
        std::string text = hexText(address, 4) + "H";
        const std::string_view name = m_names.nameFor(address, m_source.romField);
        if (!name.empty())
            text += "," + std::string(name);
        return text;
    }

    void decodeIndexed(std::string& text, std::string_view p) {
        const std::uint16_t after = m_pc;
        const std::uint8_t c = next();
        if (c == 0xCB) {
            const std::uint8_t op = m_source.read(std::uint16_t(m_pc + 1));
            text = indexCbTemplate(op);
            expandIndex(text, p);
            ++m_pc; // past the operation byte
            return;
        }
        const std::string_view main = kMainTemplates[c];
        if (c == 0xED || main.find('i') == std::string_view::npos) {
            // The prefix stands alone; what follows is an instruction of its own.
            m_pc = after;
            return;
        }
        text = std::string(main);
        expandIndex(text, p);
        expand(text, false);
    }

    void expandIndex(std::string& text, std::string_view p) {
        if (text.find("#iHL") != std::string::npos) {
            const std::uint8_t d = next();
            const std::uint16_t base = p == "IX" ? m_source.ix : m_source.iy;
            const auto ea = std::uint16_t(base + std::int8_t(d));
            std::string operand(p);
            operand += d >= 0x80 ? "-" + hexText(0x100 - d, 2) : "+" + hexText(d, 2);
            operand += "H," + hexText(ea, 4) + "H";
            const std::string_view name = m_names.nameFor(ea, m_source.romField);
            if (!name.empty())
                operand += "=" + std::string(name);
            replaceFirst(text, "#iHL", operand);
            return;
        }
        replaceAll(text, "iHL", p);
        replaceAll(text, "iH", std::string(p) + "H");
        replaceAll(text, "iL", std::string(p) + "L");
    }

    void expand(std::string& text, bool keepLetters) {
        if (!keepLetters) {
            replaceAll(text, "#i", "");
            std::erase(text, 'i');
        }
        const std::size_t hash = text.find('#');
        if (hash == std::string::npos || hash + 1 >= text.size())
            return;
        switch (text[hash + 1]) {
        case 'w': {
            const std::uint8_t low = next();
            const std::uint8_t high = next();
            text.replace(hash, 2, addressText(std::uint16_t(low | high << 8)));
            break;
        }
        case 'b':
            text.replace(hash, 2, hexText(next(), 2) + "H");
            break;
        case 'f': {
            const auto d = std::int8_t(next());
            text.replace(hash, 2, addressText(std::uint16_t(m_pc + d)));
            break;
        }
        case 'g': {
            const std::uint16_t at = m_pc;
            const std::uint8_t d = next();
            replaceFirst(text, "!h", hexText(d, 2) + "H");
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
};

std::string upper(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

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
        std::size_t end = table.find('\n', i);
        if (end == std::string_view::npos)
            end = table.size();
        std::string_view line = table.substr(i, end - i);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        i = end + 1;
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
        m_names.emplace_back(address, std::string(name));
        m_named.set(address);
    }
}

const SystemNames& SystemNames::builtIn() {
    static const SystemNames names(kSysTables);
    return names;
}

std::string_view SystemNames::nameFor(std::uint16_t address, int romField) const {
    if (address < 0x4000 && romField != 1)
        return {};
    if (!m_named.test(address))
        return {};
    for (const auto& [at, name] : m_names) {
        if (at == address)
            return name;
    }
    return {};
}

DecodedInstruction disassembleOne(std::uint16_t address, const DisasmSource& source) {
    Decoder decoder(source, address);
    const std::string text = decoder.decode();
    return {padded(text), decoder.pc()};
}

bool DisassembleListing(std::vector<std::string>& lines, const std::vector<std::string>& previous, std::uint16_t start,
                        std::uint32_t endBound, std::uint16_t sync, const DisasmSource& source) {
    const SystemNames& names = source.names ? *source.names : SystemNames::builtIn();
    std::optional<std::uint16_t> resume;
    if (previous.size() > 1) {
        const std::string& first = previous[0].find('>') != std::string::npos ? previous[1] : previous[0];
        resume = std::uint16_t(readHex(std::string_view(first).substr(0, 4)));
    }
    lines.clear();
    bool synced = false;
    Decoder decoder(source, start);
    while (lines.size() < kListingLines) {
        const std::uint16_t at = decoder.pc();
        if (resume && at == *resume) {
            lines.insert(lines.end(), previous.begin(), previous.end());
            break;
        }
        if (at == sync)
            synced = true;
        const std::string_view name = names.nameFor(at, source.romField);
        if (!name.empty())
            lines.push_back("    > " + std::string(name) + ":");
        const std::string text = padded(decoder.decode());
        std::string bytes;
        int count = 0;
        for (std::uint16_t a = at; a != decoder.pc(); ++a, ++count)
            bytes += hexText(source.read(a), 2);
        for (; count < 4; ++count)
            bytes += "  ";
        lines.push_back(hexText(at, 4) + "  " + bytes + " " + text);
        if (upper(text).find("RST  5") != std::string::npos)
            decoder.calculator = true;
        if (decoder.pc() >= endBound)
            break;
    }
    return synced;
}

} // namespace quillon
