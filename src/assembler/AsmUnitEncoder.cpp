// AsmUnit: the instruction patterns, the matcher, the encoder, the directives and the passes.
#include "assembler/AsmUnit.h"
#include "core/HexText.h"
#include "core/MapMemBanXunit.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <optional>

namespace quillon {

// Adjacent literals, one entry each; together they are the one text the patterns are split from.
// Besides the classic list they take JP (HL), JP (IX), JP (IY), LD SP,IX/IY and INC/DEC of IX, IY,
// their halves and (IX+d), each placed before the entry that would read its operand as a name.
// Each row is labelled with the bytes it makes, prefixes first (operand bytes left out), so that
// it can be found by opcode.
// clang-format off
const std::string_view kAsmPatternText =
    // bytes made           pattern : encoding
    /* 00                */ R"p(NOP : 0; )p"
    /* 07-3F             */ R"p({RLCA\RRCA\RLA\RRA\DAA\CPL\SCF\CCF}_o : 7+o*8; )p"
    /* F3/FB             */ R"p({DI\EI}_o : 0F3h+o*8; )p"
    /* 09-39             */ R"p(ADD HL,{BC\DE\HL\SP}_p : 9+p*16; )p"
    /* ED 4A-7A          */ R"p(ADC HL,{BC\DE\HL\SP}_p : 0EDh,4Ah+p*16; )p"
    /* ED 42-72          */ R"p(SBC HL,{BC\DE\HL\SP}_p : 0EDh,42h+p*16; )p"
    /* DD 09-39          */ R"p(ADD IX,{BC\DE\IX\SP}_p : 0DDh,9+p*16; )p"
    /* FD 09-39          */ R"p(ADD IY,{BC\DE\IY\SP}_p : 0FDh,9+p*16; )p"
    /* 80-BF             */ R"p({ADD\ADC\SUB\SBC\AND\XOR\OR\CP}_o A,{B\C\D\E\H\L\(HL)=M\A}_r : 80h+o*8+r; )p"
    /* 80-BF             */ R"p({ADD\ADC\SUB\SBC\AND\XOR\OR\CP}_o {B\C\D\E\H\L\(HL)=M\A}_r : 80h+o*8+r; )p"
    /* DD 84-BD          */ R"p({ADD\ADC\SUB\SBC\AND\XOR\OR\CP}_o A,{IXH\IXL}_i : 0DDh,84h+i+o*8; )p"
    /* DD 84-BD          */ R"p({ADD\ADC\SUB\SBC\AND\XOR\OR\CP}_o {IXH\IXL}_i : 0DDh,84h+i+o*8; )p"
    /* FD 84-BD          */ R"p({ADD\ADC\SUB\SBC\AND\XOR\OR\CP}_o A,{IYH\IYL}_i : 0FDh,84h+i+o*8; )p"
    /* FD 84-BD          */ R"p({ADD\ADC\SUB\SBC\AND\XOR\OR\CP}_o {IYH\IYL}_i : 0FDh,84h+i+o*8; )p"
    /* DD/FD 86-BE       */ R"p({ADD\ADC\SUB\SBC\AND\XOR\OR\CP}_o A,({IX\IY}_s+#_f[-128..127]) : 0DDh+s*20h,86h+o*8,f; )p"
    /* DD/FD 86-BE 00    */ R"p({ADD\ADC\SUB\SBC\AND\XOR\OR\CP}_o A,({IX\IY}_s) : 0DDh+s*20h,86h+o*8,0; )p"
    /* DD/FD 86-BE       */ R"p({ADD\ADC\SUB\SBC\AND\XOR\OR\CP}_o ({IX\IY}_s+#_f[-128..127]) : 0DDh+s*20h,86h+o*8,f; )p"
    /* DD/FD 86-BE 00    */ R"p({ADD\ADC\SUB\SBC\AND\XOR\OR\CP}_o ({IX\IY}_s) : 0DDh+s*20h,86h+o*8,0; )p"
    /* C6-FE             */ R"p({ADD\ADC\SUB\SBC\AND\XOR\OR\CP}_o A,#_n : 0C6h+o*8,n; )p"
    /* C6-FE             */ R"p({ADD\ADC\SUB\SBC\AND\XOR\OR\CP}_o #_n : 0C6h+o*8,n; )p"
    /* 03-3B             */ R"p({INC\DEC}_o {BC\DE\HL\SP}_p : 3+o*8+p*16; )p"
    /* 04-3D             */ R"p({INC\DEC}_o {B\C\D\E\H\L\(HL)=M\A}_r : 4+o+r*8; )p"
    /* DD/FD 23/2B       */ R"p({INC\DEC}_o {IX\IY}_p : 0DDh+p*20h,23h+o*8; )p"
    /* DD 24-2D          */ R"p({INC\DEC}_o {IXH\IXL}_r : 0DDh,24h+o+r*8; )p"
    /* FD 24-2D          */ R"p({INC\DEC}_o {IYH\IYL}_r : 0FDh,24h+o+r*8; )p"
    /* DD/FD 34/35       */ R"p({INC\DEC}_o ({IX\IY}_p+#_d[-128..127]) : 0DDh+p*20h,34h+o,d; )p"
    /* DD/FD 34/35 00    */ R"p({INC\DEC}_o ({IX\IY}_p) : 0DDh+p*20h,34h+o,0; )p"
    /* ED 44             */ R"p(NEG : 0EDh,44h; )p"
    /* ED 6F             */ R"p(RLD : 0EDh,6Fh; )p"
    /* ED 67             */ R"p(RRD : 0EDh,67h; )p"
    /* CB 00-3F          */ R"p({RLC\RRC\RL\RR\SLA\SRA\SLI=SLL\SRL}_o {B\C\D\E\H\L\(HL)=M\A}_r : 0CBh,o*8+r; )p"
    /* DD/FD CB 06-3E    */ R"p({RLC\RRC\RL\RR\SLA\SRA\SLI=SLL\SRL}_o ({IX\IY}_p+#_d[-128..127]) : 0DDh+p*20h,0CBh,d,6+o*8; )p"
    /* DD/FD CB 00 06-3E */ R"p({RLC\RRC\RL\RR\SLA\SRA\SLI=SLL\SRL}_o ({IX\IY}_p) : 0DDh+p*20h,0CBh,0,6+o*8; )p"
    /* DD/FD CB 00-3F    */ R"p({RLC\RRC\RL\RR\SLA\SRA\SLI=SLL\SRL}_o ({IX\IY}_p+#_d[-128..127]),{B\C\D\E\H\L\\A}_r : 0DDh+p*20h,0CBh,d,r+o*8; )p"
    /* DD/FD CB 00 00-3F */ R"p({RLC\RRC\RL\RR\SLA\SRA\SLI=SLL\SRL}_o ({IX\IY}_p),{B\C\D\E\H\L\\A}_r : 0DDh+p*20h,0CBh,0,r+o*8; )p"
    /* CB 40-FF          */ R"p({BIT\RES\SET}_o #_n[0..7],{B\C\D\E\H\L\(HL)=M\A}_r : 0CBh,40h+o*40h+n*8+r; )p"
    /* DD/FD CB 40-FF    */ R"p({BIT\RES\SET}_o #_n[0..7],({IX\IY}_p+#_d[-128..127]),{B\C\D\E\H\L\\A}_r : 0DDh+p*20h,0CBh,d,40h+o*40h+n*8+r; )p"
    /* DD/FD CB 00 40-FF */ R"p({BIT\RES\SET}_o #_n[0..7],({IX\IY}_p),{B\C\D\E\H\L\\A}_r : 0DDh+p*20h,0CBh,0,40h+o*40h+n*8+r; )p"
    /* DD/FD CB 46-FE    */ R"p({BIT\RES\SET}_o #_n[0..7],({IX\IY}_p+#_d[-128..127]) : 0DDh+p*20h,0CBh,d,46h+o*40h+n*8; )p"
    /* DD/FD CB 00 46-FE */ R"p({BIT\RES\SET}_o #_n[0..7],({IX\IY}_p) : 0DDh+p*20h,0CBh,0,46h+o*40h+n*8; )p"
    /* F9                */ R"p(LD SP,HL : 0F9h; )p"
    /* DD/FD F9          */ R"p(LD SP,{IX\IY}_p : 0DDh+p*20h,0F9h; )p"
    /* 2A                */ R"p(LD HL,(#_a) : 2Ah,a,a>>8; )p"
    /* DD/FD 2A          */ R"p(LD {IX\IY}_r,(#_a) : 0DDh+r*20h,2Ah,a,a>>8; )p"
    /* ED 4B-7B          */ R"p(LD {BC\DE\\SP}_p,(#_a) : 0EDh,4Bh+p*16,a,a>>8; )p"
    /* 01-31             */ R"p(LD {BC\DE\HL\SP}_p,#_w : 1+p*16,w,w>>8; )p"
    /* DD/FD 21          */ R"p(LD {IX\IY}_p,#_w : 0DDh+p*20h,21h,w,w>>8; )p"
    /* ED 57/5F          */ R"p(LD A,{I\R}_q : 0EDh,57h+q*8; )p"
    /* refused           */ R"p(LD {(HL)=M},{(HL)=M} : !Invalid combination of operands - use HALT;)p"
    /* 76                */ R"p(HALT : 76h; )p"
    /* 40-7F             */ R"p(LD {B\C\D\E\H\L\(HL)=M\A}_r, {B\C\D\E\H\L\(HL)=M\A}_s : 40h+r*8+s; )p"
    /* DD 60-6F          */ R"p(LD {IXH\IXL}_r, {B\C\D\E\IXH\IXL\\A}_s : 0DDh,60h+r*8+s; )p"
    /* FD 60-6F          */ R"p(LD {IYH\IYL}_r, {B\C\D\E\IYH\IYL\\A}_s : 0FDh,60h+r*8+s; )p"
    /* DD 44-7D          */ R"p(LD {B\C\D\E\IXH\IXL\\A}_r,{IXH\IXL}_s : 0DDh,44h+s+r*8; )p"
    /* FD 44-7D          */ R"p(LD {B\C\D\E\IYH\IYL\\A}_r,{IYH\IYL}_s : 0FDh,44h+s+r*8; )p"
    /* DD/FD 46-7E       */ R"p(LD {B\C\D\E\H\L\\A}_r,({IX\IY}_s+#_f[-128..127]) : 0DDh+s*20h,46h+r*8,f; )p"
    /* DD/FD 46-7E 00    */ R"p(LD {B\C\D\E\H\L\\A}_r,({IX\IY}_s) : 0DDh+s*20h,46h+r*8,0; )p"
    /* DD/FD 70-77       */ R"p(LD ({IX\IY}_p+#_d[-128..127]),{B\C\D\E\H\L\\A}_r : 0DDh+p*20h,70h+r,d; )p"
    /* DD/FD 70-77 00    */ R"p(LD ({IX\IY}_p),{B\C\D\E\H\L\\A}_r : 0DDh+p*20h,70h+r,0; )p"
    /* 0A/1A             */ R"p(LD A,{(BC)\(DE)}_p : 0Ah+p*16; )p"
    /* 3A                */ R"p(LD A,(#_a) : 3Ah,a,a>>8; )p"
    /* 06-3E             */ R"p(LD {B\C\D\E\H\L\(HL)=M\A}_r,#_n : 6+r*8,n; )p"
    /* DD 26/2E          */ R"p(LD {IXH\IXL}_r,#_n : 0DDh,26h+r*8,n; )p"
    /* FD 26/2E          */ R"p(LD {IYH\IYL}_r,#_n : 0FDh,26h+r*8,n; )p"
    /* DD/FD 36          */ R"p(LD ({IX\IY}_r+#_f[-128..127]),#_n : 0DDh+r*20h,36h,f,n; )p"
    /* DD/FD 36 00       */ R"p(LD ({IX\IY}_r),#_n : 0DDh+r*20h,36h,0,n; )p"
    /* ED 47/4F          */ R"p(LD {I\R}_q,A : 0EDh,47h+q*8; )p"
    /* 02/12             */ R"p(LD {(BC)\(DE)}_r,A : 2+r*16; )p"
    /* 22                */ R"p(LD (#_a),HL : 22h,a,a>>8; )p"
    /* DD 22             */ R"p(LD (#_a),IX : 0DDh,22h,a,a>>8; )p"
    /* FD 22             */ R"p(LD (#_a),IY : 0FDh,22h,a,a>>8; )p"
    /* ED 43-73          */ R"p(LD (#_a),{BC\DE\\SP}_p : 0EDh,43h+p*16,a,a>>8; )p"
    /* 32                */ R"p(LD (#_a),A : 32h,a,a>>8; )p"
    /* 08                */ R"p(EX AF,AF' : 8; )p"
    /* EB                */ R"p(EX DE,HL : 0EBh; )p"
    /* DD/FD EB          */ R"p(EX DE,{IX\IY}_p : 0DDh+p*20h,0EBh; )p"
    /* E3                */ R"p(EX (SP),HL : 0E3h; )p"
    /* DD/FD E3          */ R"p(EX (SP),{IX\IY}_p : 0DDh+p*20h,0E3h; )p"
    /* D9                */ R"p(EXX : 0D9h; )p"
    /* ED 46-5E          */ R"p({IM0\\IM1\IM2}_k : 0EDh,46h+k*8; )p"
    /* ED 46-5E          */ R"p(IM {0\\1\2}_k : 0EDh,46h+k*8; )p"
    /* ED 45/4D          */ R"p({RETN\RETI}_o : 0EDh,45h+o*8; )p"
    /* ED 45/4D          */ R"p(RET {N\I}_o : 0EDh,45h+o*8; )p"
    /* C5-F5             */ R"p(PUSH {BC\DE\HL\AF}_p : 0C5h+p*16; )p"
    /* DD/FD E5          */ R"p(PUSH {IX\IY}_p : 0DDh+p*20h,0E5h; )p"
    /* C1-F1             */ R"p(POP {BC\DE\HL\AF}_p : 0C1h+p*16; )p"
    /* DD/FD E1          */ R"p(POP {IX\IY}_p : 0DDh+p*20h,0E1h; )p"
    /* ED 40-78          */ R"p(IN {B\C\D\E\H\L\F\A}_r,(C) : 0EDh,40h+r*8; )p"
    /* ED 78             */ R"p(IN (C) : 0EDh,78h; )p"
    /* DB                */ R"p(IN A,(#_b) : 0DBh,b; )p"
    /* DB                */ R"p(IN (#_b) : 0DBh,b; )p"
    /* ED 41-79          */ R"p(OUT (C),{B\C\D\E\H\L\F=0\A}_r : 0EDh,41h+r*8; )p"
    /* D3                */ R"p(OUT (#_b),A : 0D3h,b; )p"
    /* D3                */ R"p(OUT (#_b) : 0D3h,b; )p"
    /* 20-38             */ R"p(JR {NZ\Z\NC\C}_c,%_f : 20h+c*8,f; )p"
    /* 10/18             */ R"p({DJNZ\JR}_o %_f : 10h+o*8,f; )p"
    /* C9                */ R"p(RET : 0C9h; )p"
    /* C0-F8             */ R"p(RET {NZ\Z\NC\C\PO\PE\P\M}_c : 0C0h+c*8; )p"
    /* E9                */ R"p(JP (HL) : 0E9h; )p"
    /* DD/FD E9          */ R"p(JP ({IX\IY}_p) : 0DDh+p*20h,0E9h; )p"
    /* C2-FA             */ R"p(JP {NZ\Z\NC\C\PO\PE\P\M}_c,#_a : 0C2h+c*8,a,a>>8; )p"
    /* C3                */ R"p(JP #_a : 0C3h,a,a>>8; )p"
    /* C4-FC             */ R"p(CALL {NZ\Z\NC\C\PO\PE\P\M}_c,#_a : 0C4h+c*8,a,a>>8; )p"
    /* CD                */ R"p(CALL #_a : 0CDh,a,a>>8; )p"
    /* C7-FF             */ R"p(RST {0\1\2\3\4\5\6\7}_n : 0C7h+n*8; )p"
    /* C7-FF             */ R"p(RST {0\8h\10h\18h\20h\28h\30h\38h}_n : 0C7h+n*8; )p"
    /* ED A0-A3          */ R"p({LDI\CPI\INI\OUTI}_o : 0EDh,0A0h+o; )p"
    /* ED A8-AB          */ R"p({LDD\CPD\IND\OUTD}_o : 0EDh,0A8h+o; )p"
    /* ED B0-B3          */ R"p({LDIR\CPIR\INIR\OTIR=OUTIR}_o : 0EDh,0B0h+o; )p"
    /* ED B8-BB          */ R"p({LDDR\CPDR\INDR\OTDR=OUTDR}_o : 0EDh,0B8h+o)p";
// clang-format on

namespace {

constexpr std::string_view kCompiledPrefix = "*** Compiled successful, last ADDR = ";

// Bank selector of ORG's bank clause: the current paging, RAM bank 0-7, or ROM 16 + n.
constexpr int kAsmCurrentBank = -1;
constexpr int kAsmRomBank = 16;

bool blank(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

// The directives; DB and DEFM are DEFB, DW is DEFW, DS is DEFS, as other assemblers spell them.
enum class Directive { Org, Equ, Defb, Db, Defm, Defw, Dw, Defs, Ds, None };
constexpr std::string_view kDirectiveWords[] = {"ORG",  "EQU", "DEFB", "DB", "DEFM",
                                                "DEFW", "DW",  "DEFS", "DS", ""};

bool digit(char c) {
    return c >= '0' && c <= '9';
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

void skipBlanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && blank(text[pos]))
        ++pos;
}

std::string_view trimmed(std::string_view text) {
    std::size_t start = 0;
    skipBlanks(text, start);
    std::size_t end = text.size();
    while (end > start && blank(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

// Where a word or an alternative may end: the end, a blank, ) + , - or ;.
bool boundaryAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || blank(text[pos]))
        return true;
    const char c = text[pos];
    return c == ')' || c == '+' || c == ',' || c == '-' || c == ';';
}

// text at pos holds word (letter case ignored).
bool wordAt(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos > text.size() || text.size() - pos < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (upper(text[pos + i]) != upper(word[i]))
            return false;
    }
    return true;
}

// Where text at pos holds word (letter case ignored, blanks allowed inside its brackets: "( HL )"
// is "(HL)"), the position after it; npos when it does not.
std::size_t textAt(std::string_view text, std::size_t pos, std::string_view word) {
    for (const char c : word) {
        if (c == ')')
            skipBlanks(text, pos);
        if (pos >= text.size() || upper(text[pos]) != upper(c))
            return std::string_view::npos;
        ++pos;
        if (c == '(')
            skipBlanks(text, pos);
    }
    return pos;
}

// Where the comment starts: the first ";" outside quotes. A quote opens a string only where an
// operand can begin, not straight after a name (the apostrophe of EX AF,AF' opens none); a doubled
// quote closes the string and opens it again.
std::size_t commentStart(std::string_view line) {
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == ';')
            return i;
        const auto before = i > 0 ? static_cast<unsigned char>(line[i - 1]) : 0;
        if ((c == '"' || c == '\'') && !(std::isalnum(before) || before == '_' || before >= 0x80))
            quote = c;
    }
    return line.size();
}

// A directive word (any letter case) at the statement's start, followed by its end or a boundary.
Directive directiveAt(std::string_view statement) {
    for (int i = 0; i < int(Directive::None); ++i) {
        const std::string_view word = kDirectiveWords[i];
        if (wordAt(statement, 0, word) && boundaryAt(statement, word.size()))
            return Directive(i);
    }
    return Directive::None;
}

// The words that begin an instruction or a directive: each pattern's first word, or every
// alternative of the list it starts with.
std::vector<std::string> mnemonics(const AsmPatterns& patterns) {
    std::vector<std::string> words(std::begin(kDirectiveWords), std::end(kDirectiveWords) - 1);
    for (const AsmPattern& entry : patterns) {
        const std::string_view pattern = entry.pattern;
        if (pattern.starts_with('{')) {
            std::string_view list = pattern.substr(1, pattern.find('}') - 1);
            while (!list.empty()) {
                const std::size_t end = list.find_first_of("\\=");
                if (end != 0)
                    words.emplace_back(list.substr(0, end));
                list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
            }
        } else if (!pattern.empty()) {
            words.emplace_back(pattern.substr(0, pattern.find(' ')));
        }
    }
    return words;
}

// Column 1 starts a label with a letter, ! # $ \ _ @, or a letter of the Cyrillic code page.
bool labelStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (upper(c) >= 'A' && upper(c) <= 'Z') || c == '!' || c == '#' || c == '$' || c == '\\' ||
           c == '_' || c == '@' || u == 0xA8 || u == 0xB8 || u >= 0xC0;
}

// A variable's name after "}", "#" or "%": an optional "_", then up to a blank, ) + , - ; } or [.
std::string readVariable(std::string_view pattern, std::size_t& pos) {
    if (pos < pattern.size() && pattern[pos] == '_')
        ++pos;
    const std::size_t start = pos;
    while (pos < pattern.size() && !blank(pattern[pos]) &&
           std::string_view(")+,-;}[").find(pattern[pos]) == std::string_view::npos)
        ++pos;
    return std::string(pattern.substr(start, pos - start));
}

// The range after an operand's variable, "[lo..hi]"; a negative lo reads the value as signed.
struct OperandRange {
    int low;
    int high;
};
OperandRange readRange(std::string_view pattern, std::size_t& pos) {
    const std::size_t close = pattern.find(']', pos);
    assert(close != std::string_view::npos);
    const std::string_view text = pattern.substr(pos + 1, close - pos - 1);
    const std::size_t dots = text.find("..");
    assert(dots != std::string_view::npos);
    OperandRange range{};
    std::from_chars(text.data(), text.data() + dots, range.low);
    std::from_chars(text.data() + dots + 2, text.data() + text.size(), range.high);
    pos = close + 1;
    return range;
}

// A byte bound for memory, with the bank selector in force when it was produced.
struct StoredByte {
    int bank;
    std::uint16_t address;
    std::uint8_t value;
};

// One compile run: the label table it builds and the state of its passes.
class AsmRun {
  public:
    AsmRun(const AsmPatterns& patterns, const BankedMemory& memory, std::vector<AsmMessage>& messages,
           const std::vector<AsmUnmappedChar>& unmapped)
        : m_patterns(patterns), m_memory(memory), m_messages(messages), m_unmapped(unmapped),
          m_mnemonics(mnemonics(patterns)),
          m_eval([this](const std::string& message) { ReportAsmError(message); }) {
        m_eval.setLabelRead([this](std::size_t index) {
            if (m_pass == 2 && !m_defined[index])
                m_usedAhead[index] = true;
        });
    }
    AsmRun(const AsmRun&) = delete;
    AsmRun& operator=(const AsmRun&) = delete;

    // One pass over the lines; true when it reported no error.
    bool runPass(int pass, const std::vector<std::string_view>& lines) {
        m_pass = pass;
        m_eval.setPass(pass);
        m_lineAddress = m_running = m_store = 0;
        m_bank = kAsmCurrentBank;
        m_bytes.clear();
        m_defined.assign(m_labels.size(), false);
        m_usedAhead.assign(m_labels.size(), false);
        const int errorsBefore = m_errors;
        for (m_line = 0; m_line < lines.size(); ++m_line) {
            m_lineMessages = m_messages.size();
            if (!assembleLine(lines[m_line]))
                break;
        }
        return m_errors == errorsBefore;
    }

    std::uint16_t runningAddress() const { return m_running; }
    const std::vector<StoredByte>& bytes() const { return m_bytes; }

  private:
    // The label, the statement, then the label's value. False: the rest of the source is skipped.
    bool assembleLine(std::string_view line) {
        line = line.substr(0, commentStart(line));
        if (line.empty() || line[0] == '*')
            return true;
        if (!allCharactersHaveCodes(line.size()))
            return true;
        m_eval.setLineAddress(m_lineAddress);
        std::string label;
        std::string_view rest = line;
        m_mnemonicLabel = false;
        if (labelStart(line[0])) {
            const std::size_t end = line.find_first_of(": \t");
            label = std::string(line.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
            m_mnemonicLabel = (end == std::string_view::npos || line[end] != ':') && isMnemonic(label);
            if (m_pass == 1) {
                if (findLabel(label)) {
                    ReportAsmError("Duplicated label " + label);
                    return false;
                }
                m_labels.emplace_back(label, m_lineAddress);
            }
        }
        const std::string_view statement = trimmed(rest);
        const Directive directive = directiveAt(statement);
        const std::size_t pos = kDirectiveWords[int(directive)].size();
        switch (directive) {
        case Directive::Org:
            org(statement, pos);
            break;
        case Directive::Equ:
            if (label.empty())
                ReportAsmError("Label not defined.");
            else
                equ(label, statement, pos);
            break;
        case Directive::Defb:
        case Directive::Db:
        case Directive::Defm:
            defineBytes(statement, pos, 1);
            break;
        case Directive::Defw:
        case Directive::Dw:
            if (!defineBytes(statement, pos, 2))
                return false;
            break;
        case Directive::Defs:
        case Directive::Ds:
            defineSpace(statement, pos);
            break;
        case Directive::None:
            // A word alone in column 1 is a label, whatever it spells.
            if (!statement.empty())
                instruction(statement);
            break;
        }
        const bool equ = directive == Directive::Equ;
        if (!label.empty() && !equ)
            defineLabel(label, m_lineAddress);
        m_lineAddress = m_running;
        return true;
    }

    // A character without a Windows-1251 code before the comment: the line is reported and left out.
    bool allCharactersHaveCodes(std::size_t statementEnd) {
        const int line = int(m_line + 1);
        const auto first = std::lower_bound(m_unmapped.begin(), m_unmapped.end(), line,
                                            [](const AsmUnmappedChar& c, int l) { return c.line < l; });
        for (auto c = first; c != m_unmapped.end() && c->line == line; ++c) {
            if (c->column < statementEnd) {
                ReportAsmError("Character U+" + hexText(c->code, c->code > 0xFFFF ? 6 : 4) +
                               " has no Windows-1251 code.");
                return false;
            }
        }
        return true;
    }

    void equ(const std::string& label, std::string_view s, std::size_t pos) {
        std::uint16_t value = 0;
        if (evaluateOperand(s, pos, value) && statementEnds(s, pos))
            defineLabel(label, value);
    }

    // DEFS count[,fill]: count bytes of fill, or count bytes reserved and left as they are.
    void defineSpace(std::string_view s, std::size_t pos) {
        std::uint16_t count = 0;
        if (!evaluateOperand(s, pos, count))
            return;
        skipBlanks(s, pos);
        std::optional<std::uint16_t> fill;
        if (pos < s.size()) {
            std::uint16_t value = 0;
            if (!expect(s, pos, ',') || !evaluateOperand(s, pos, value) || !statementEnds(s, pos))
                return;
            fill = value;
        }
        for (unsigned i = 0; i < count; ++i) {
            if (fill)
                emitByte(std::uint8_t(*fill));
            else
                advance(1);
        }
    }

    // Nothing but blanks may follow the last operand.
    bool statementEnds(std::string_view s, std::size_t pos) {
        skipBlanks(s, pos);
        if (pos >= s.size())
            return true;
        ReportAsmError("Waiting for the end of the line but '" + std::string(s.substr(pos)) + "' found.");
        return false;
    }

    std::pair<std::string, std::uint16_t>* findLabel(const std::string& name) {
        for (auto& entry : m_labels) {
            if (entry.first == name)
                return &entry;
        }
        return nullptr;
    }

    // Pass 1 gives a label its value; pass 2 gives it again and checks that a use before its line
    // did not take a value that has moved since (a name defined after the ORG, EQU or DEFS that
    // uses it shifts the addresses that follow).
    void defineLabel(const std::string& name, std::uint16_t value) {
        auto* entry = findLabel(name);
        if (m_pass == 2) {
            const auto index = std::size_t(entry - m_labels.data());
            if (entry->second != value && m_usedAhead[index])
                ReportAsmError("Label " + name + " changed between passes: " + hexText(entry->second, 4) +
                               "H, then " + hexText(value, 4) +
                               "H (a name that ORG, EQU or DEFS uses is defined after them)");
            m_defined[index] = true;
        }
        entry->second = value;
    }

    bool evaluateOperand(std::string_view text, std::size_t& pos, std::uint16_t& value) {
        return m_eval.evaluate(text, pos, m_labels, true, value);
    }

    // ORG [RAM n,|ROM n,] address [,store address]
    void org(std::string_view s, std::size_t pos) {
        skipBlanks(s, pos);
        const bool ram = wordAt(s, pos, "RAM");
        if ((ram || wordAt(s, pos, "ROM")) && pos + 3 < s.size() && blank(s[pos + 3])) {
            pos += 3;
            skipBlanks(s, pos);
            const std::size_t start = pos;
            int number = 0;
            for (; pos < s.size() && digit(s[pos]); ++pos)
                number = std::min(number * 10 + (s[pos] - '0'), 1000);
            std::string numberText(s.substr(start, pos - start));
            if (numberText.empty()) {
                ReportAsmError("Incorrect number " + std::string(s.substr(pos)));
                numberText = "0";
            }
            skipBlanks(s, pos);
            if (!expect(s, pos, ','))
                return;
            const int bank = ram ? number : kAsmRomBank + number;
            if (number > (ram ? 7 : 1) || !bankHeld(bank))
                ReportAsmError((ram ? "Invalid RAM bank number: " : "Invalid ROM bank number: ") +
                               numberText);
            else
                m_bank = bank;
        }
        std::uint16_t address = 0;
        if (!m_eval.evaluate(s, pos, m_labels, true, address))
            return;
        m_lineAddress = m_running = m_store = address;
        m_eval.setLineAddress(address);
        skipBlanks(s, pos);
        if (pos >= s.size())
            return;
        if (!expect(s, pos, ','))
            return;
        if (m_eval.evaluate(s, pos, m_labels, true, address) && statementEnds(s, pos))
            m_store = address;
    }

    // The model must hold the bank: the 48K machine has only RAM 2, 5, 7 and ROM 1.
    bool bankHeld(int bank) const {
        return m_memory.blockCells(bank >= kAsmRomBank ? kBlockRom0 + bank - kAsmRomBank : ramBlock(bank)) !=
               nullptr;
    }

    // Moves past the expected character, or reports what stands there instead.
    bool expect(std::string_view s, std::size_t& pos, char expected) {
        if (pos < s.size() && s[pos] == expected) {
            ++pos;
            return true;
        }
        ReportAsmError(std::string("Waiting for '") + expected + "' but '" + std::string(s.substr(pos)) +
                       "' found.");
        return false;
    }

    // DEFB (size 1) and DEFW (size 2): strings (DEFB only), expressions, empty items reserving room.
    // False only for DEFW without operands, which ends the pass.
    bool defineBytes(std::string_view s, std::size_t pos, int size) {
        skipBlanks(s, pos);
        if (pos >= s.size()) {
            if (size == 1)
                return true;
            ReportAsmError("Expression not found.");
            return false;
        }
        while (true) {
            skipBlanks(s, pos);
            if (pos >= s.size())
                return true;
            if (s[pos] == ',') {
                advance(size);
                if (++pos >= s.size())
                    return true;
                continue;
            }
            if (size == 1 && (s[pos] == '"' || s[pos] == '\'')) {
                if (!defineString(s, pos))
                    return true;
            } else if (std::uint16_t value = 0; m_eval.evaluate(s, pos, m_labels, true, value)) {
                emitByte(std::uint8_t(value));
                if (size == 2)
                    emitByte(std::uint8_t(value >> 8));
            }
            skipBlanks(s, pos);
            if (pos >= s.size() || !expect(s, pos, ','))
                return true;
            if (pos >= s.size())
                return true;
        }
    }

    // A quoted string at pos, one byte a character, a doubled quote giving one quote.
    bool defineString(std::string_view s, std::size_t& pos) {
        const char quote = s[pos++];
        if (pos >= s.size()) {
            ReportAsmError("Unterminated string constant.");
            return false;
        }
        while (pos < s.size()) {
            if (s[pos] == quote) {
                if (pos + 1 < s.size() && s[pos + 1] == quote) {
                    emitByte(std::uint8_t(quote));
                    pos += 2;
                    continue;
                }
                ++pos;
                return true;
            }
            if (pos + 1 == s.size()) {
                // The closing quote belongs where the last character stands.
                expect(s, pos, quote);
                return false;
            }
            emitByte(static_cast<std::uint8_t>(s[pos++]));
        }
        ReportAsmError("Unterminated string constant.");
        return false;
    }

    void instruction(std::string_view statement) {
        for (const AsmPattern& entry : m_patterns) {
            if (MatchPattern(entry.pattern, statement)) {
                // Only the pattern that matched judges its operands' ranges.
                for (const std::string& message : m_outOfRange)
                    ReportAsmError(message);
                EmitCode(entry.code);
                return;
            }
        }
        ReportAsmError(m_mnemonicLabel ? std::string(kAsmColumnOneHint) : "Syntax invalid.");
    }

    // A label that is an instruction's or a directive's word, written without a colon: most likely
    // an instruction typed in column 1.
    bool isMnemonic(std::string_view word) const {
        return std::any_of(m_mnemonics.begin(), m_mnemonics.end(), [&](const std::string& m) {
            return m.size() == word.size() && wordAt(word, 0, m);
        });
    }

    bool MatchPattern(std::string_view pattern, std::string_view text) {
        m_operands.clear();
        m_outOfRange.clear();
        std::size_t p = 0;
        std::size_t s = 0;
        while (p < pattern.size() && s < text.size() && pattern[p] != ';') {
            const char c = pattern[p];
            if (blank(c)) {
                skipBlanks(pattern, p);
                skipBlanks(text, s);
                continue;
            }
            if (c == ')' || c == '+' || c == ',' || c == '-') {
                skipBlanks(text, s);
                if (s >= text.size())
                    break;
            }
            if (c == '+') {
                // The sign stays with the displacement: (IX-2) is -2.
                if (text[s] != '+' && text[s] != '-')
                    return false;
                ++p;
                skipBlanks(pattern, p);
                continue;
            }
            if (c == '{') {
                if (!matchAlternatives(pattern, p, text, s))
                    return false;
                continue;
            }
            if (c == '#' || c == '%') {
                std::uint16_t value = 0;
                if (!evaluateOperand(text, s, value))
                    return false;
                if (c == '%')
                    value = relativeJump(value);
                ++p;
                std::string variable = readVariable(pattern, p);
                if (p < pattern.size() && pattern[p] == '[')
                    checkRange(value, readRange(pattern, p));
                m_operands.emplace_back(std::move(variable), value);
                continue;
            }
            if (upper(c) != upper(text[s]))
                return false;
            ++p;
            ++s;
            if (c == '(' || c == ')' || c == ',') {
                skipBlanks(pattern, p);
                skipBlanks(text, s);
            }
        }
        return p >= pattern.size() && s >= text.size();
    }

    // A bit number or an index displacement that does not fit would turn into another instruction
    // (SET 9,(HL) is RRC (HL)); like a jump's distance, it is known for sure only in pass 2.
    void checkRange(std::uint16_t value, OperandRange range) {
        const int number = range.low < 0 ? int(std::int16_t(value)) : int(value);
        if (m_pass == 2 && (number < range.low || number > range.high))
            m_outOfRange.push_back("Value out of range: " + std::to_string(number) + " (" +
                                   std::to_string(range.low) + " to " + std::to_string(range.high) + ")");
    }

    std::uint16_t relativeJump(std::uint16_t target) {
        const auto displacement = std::int16_t(std::uint16_t(target - (m_lineAddress + 2)));
        if (m_pass == 2 && (displacement < -128 || displacement > 127))
            ReportAsmError("Too long jump.");
        return std::uint16_t(displacement);
    }

    // {a\b=c\\d}_v at p. Text alternatives are tried before numeric ones, so that a register never
    // gets evaluated as a name (OUT (C),A with a label A).
    bool matchAlternatives(std::string_view pattern, std::size_t& p, std::string_view text, std::size_t& s) {
        const std::size_t close = pattern.find('}', p);
        assert(close != std::string_view::npos);
        const std::string_view list = pattern.substr(p + 1, close - p - 1);
        p = close + 1;
        const std::string variable = readVariable(pattern, p);
        for (const bool numeric : {false, true}) {
            bool evaluated = false;
            std::uint16_t value = 0;
            std::size_t valueEnd = s;
            int index = 0;
            for (std::size_t at = 0; at <= list.size(); ++index) {
                std::size_t end = list.find('\\', at);
                if (end == std::string_view::npos)
                    end = list.size();
                const std::string_view choice = list.substr(at, end - at);
                at = end + 1;
                for (std::size_t from = 0; from <= choice.size();) {
                    std::size_t to = choice.find('=', from);
                    if (to == std::string_view::npos)
                        to = choice.size();
                    const std::string_view alternative = choice.substr(from, to - from);
                    from = to + 1;
                    // An empty alternative only keeps its index unused.
                    if (alternative.empty() || digit(alternative[0]) != numeric)
                        continue;
                    if (!numeric) {
                        const std::size_t after = textAt(text, s, alternative);
                        if (after != std::string_view::npos && boundaryAt(text, after)) {
                            s = after;
                            m_operands.emplace_back(variable, std::uint16_t(index));
                            return true;
                        }
                        continue;
                    }
                    if (!evaluated) {
                        evaluated = true;
                        if (!evaluateOperand(text, valueEnd, value))
                            return false;
                    }
                    if (m_eval.TokenValue(alternative, {}, false) == value) {
                        s = valueEnd;
                        m_operands.emplace_back(variable, std::uint16_t(index));
                        return true;
                    }
                }
            }
        }
        return false;
    }

    // The code's byte expressions over the operand variables, or a refusal after "!".
    void EmitCode(std::string_view code) {
        if (!code.empty() && code[0] == '!') {
            ReportAsmError(std::string(code.substr(1)));
            return;
        }
        std::size_t pos = 0;
        while (pos < code.size()) {
            std::uint16_t value = 0;
            if (!m_eval.evaluate(code, pos, m_operands, false, value))
                return;
            emitByte(std::uint8_t(value));
            skipBlanks(code, pos);
            if (pos >= code.size() || code[pos] != ',')
                return;
            ++pos;
        }
    }

    void emitByte(std::uint8_t value) {
        if (m_pass == 2)
            m_bytes.push_back({m_bank, m_store, value});
        advance(1);
    }

    void advance(int count) {
        m_store = std::uint16_t(m_store + count);
        m_running = std::uint16_t(m_running + count);
    }

    // "   12: message". The same message twice on one line (an operand tried by several patterns)
    // is listed once but counted.
    void ReportAsmError(const std::string& message) {
        ++m_errors;
        std::string text = std::to_string(m_line + 1);
        text.insert(0, text.size() < 5 ? 5 - text.size() : 0, ' ');
        text += ": " + message;
        for (std::size_t i = m_lineMessages; i < m_messages.size(); ++i) {
            if (m_messages[i].text == text)
                return;
        }
        m_messages.push_back({int(m_line + 1), std::move(text), message});
    }

    const AsmPatterns& m_patterns;
    const BankedMemory& m_memory;
    std::vector<AsmMessage>& m_messages;
    const std::vector<AsmUnmappedChar>& m_unmapped;
    std::vector<std::string> m_mnemonics;
    ExpressionEvaluator m_eval;
    AsmNameTable m_labels;
    AsmNameTable m_operands;
    // What the pattern being tried found out of range.
    std::vector<std::string> m_outOfRange;
    // The line's label is written like an instruction's word.
    bool m_mnemonicLabel = false;
    // Per label in pass 2: given its value on its line yet; read before that.
    std::vector<bool> m_defined;
    std::vector<bool> m_usedAhead;
    std::vector<StoredByte> m_bytes;
    int m_pass = 1;
    int m_errors = 0;
    std::size_t m_line = 0;
    std::size_t m_lineMessages = 0;
    std::uint16_t m_lineAddress = 0;
    std::uint16_t m_running = 0;
    std::uint16_t m_store = 0;
    int m_bank = kAsmCurrentBank;
};

std::vector<std::string_view> splitLines(std::string_view source) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos)
            end = source.size();
        std::string_view line = source.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void storeByte(BankedMemory& memory, const StoredByte& byte) {
    if (byte.bank >= kAsmRomBank) {
        MemoryCell* rom = memory.blockCells(kBlockRom0 + byte.bank - kAsmRomBank);
        assert(rom);
        rom[byte.address & 0x3FFF].value = byte.value;
    } else {
        memory.writeByte(byte.address, byte.value, byte.bank);
    }
}

} // namespace

AsmPatterns buildAsmPatterns(std::string_view text) {
    AsmPatterns patterns;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t colon = text.find(':', pos);
        if (colon == std::string_view::npos)
            colon = text.size();
        std::size_t semicolon = colon < text.size() ? text.find(';', colon + 1) : text.size();
        if (semicolon == std::string_view::npos)
            semicolon = text.size();
        const std::string_view code =
            colon < text.size() ? text.substr(colon + 1, semicolon - colon - 1) : "";
        patterns.push_back({std::string(trimmed(text.substr(pos, colon - pos))), std::string(trimmed(code))});
        pos = semicolon + 1;
    }
    return patterns;
}

bool Assembler::CompileSource(std::string_view source, BankedMemory& memory, bool write,
                              std::vector<AsmMessage>& messages,
                              const std::vector<AsmUnmappedChar>& unmapped) const {
    const std::vector<std::string_view> lines = splitLines(source);
    AsmRun run(m_patterns, memory, messages, unmapped);
    if (!run.runPass(1, lines))
        return false;
    if (!write)
        return true;
    // The bytes reach memory only when the whole pass went through: a failed run changes nothing.
    if (!run.runPass(2, lines))
        return false;
    for (const StoredByte& byte : run.bytes())
        storeByte(memory, byte);
    const std::string success = std::string(kCompiledPrefix) + hexText(run.runningAddress(), 4) + "H";
    messages.push_back({0, success, success});
    return true;
}

bool Assembler::compile(std::string_view source, BankedMemory& memory, std::vector<AsmMessage>& messages,
                        const std::vector<AsmUnmappedChar>& unmapped) const {
    messages.clear();
    return CompileSource(source, memory, false, messages, unmapped) &&
           CompileSource(source, memory, true, messages, unmapped);
}

} // namespace quillon
