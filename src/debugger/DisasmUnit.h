// DisasmUnit: the debugger's listing of Z80 code. Table driven: every opcode has a text template
// whose lower-case placeholders stand for operands (#b byte, #w word, #f relative target, #r RST
// target, iHL/iH/iL the HL registers or IX/IY ones, #iHL the indexed operand, #g and !h the
// calculator's jump literals); decoding picks the template by the opcode bytes and fills it from
// memory. Addresses are shown with their names: the 48K ROM's routines (only while ROM 1 is the
// one shown) and the system variables. After RST 28h the bytes are the floating-point
// calculator's literals, up to end-calc (38h). The listing only reads memory.
//
// A listing is data: each line carries its address, length, bytes, indexed operand and the
// numbers in its text, so the debugger never reads its own text back. The text is for display:
//   0000  F3       DI                 address, the bytes (4 columns of 2), the text
//       > START:                      a name line before a named address
// and in decimal view the address, the bytes and the numbers written with "H" in decimal:
//   32768  058 058 092     LD   A,(23610,ERR-NR)
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// The names of addresses: ROM routines and system variables ("SYS_TABLES": one "XXXX NAME" per
// line, in file order). An address with two names shows the first.
class SystemNames {
  public:
    explicit SystemNames(std::string_view table);
    // The program's own table, read at its first use.
    static const SystemNames& builtIn();

    // The name of an address, or empty. romField is the ROM the debugger shows: below 0x4000 only
    // ROM 1 (the 48K BASIC ROM) has names.
    std::string_view nameFor(std::uint16_t address, int romField = 1) const;
    std::size_t size() const { return m_names.size(); }

  private:
    std::vector<std::pair<std::uint16_t, std::string>> m_names;
    std::bitset<65536> m_named;
};

// What the listing reads: memory as the processor sees it, IX and IY for the indexed operands, and
// the ROM the debugger shows.
struct DisasmSource {
    std::function<std::uint8_t(std::uint16_t)> read;
    std::uint16_t ix = 0;
    std::uint16_t iy = 0;
    int romField = 1;
    const SystemNames* names = nullptr; // the built-in table when null
};

// A number in a line's text: where it stands, its value, and what it is. Addresses and values are
// written in hex with an "H" ("5C3AH", "05H"), in decimal view as decimal numbers; the calculator
// literal's routine is written as four hex digits in both views.
enum class ListingNumberKind : std::uint8_t { Value, Address, Routine };
struct ListingNumber {
    std::uint16_t offset = 0; // in the line's text
    std::uint16_t value = 0;
    ListingNumberKind kind = ListingNumberKind::Value;
    bool operator==(const ListingNumber&) const = default;
};

// The indexed operand of an instruction: (IX+d) or (IY+d).
enum class IndexRegister : std::uint8_t { IX, IY };
struct IndexedOperand {
    IndexRegister index = IndexRegister::IX;
    std::int8_t displacement = 0;
    bool operator==(const IndexedOperand&) const = default;
};

// One line of the listing. A name line ("> START:") carries the name as its text and the address
// of the instruction it names, with no bytes of its own.
struct ListingLine {
    bool name = false;
    std::uint16_t address = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 4> bytes{};
    std::optional<IndexedOperand> indexed;
    // RST 28h: the bytes after it are the calculator's literals.
    bool calculatorStart = false;
    // The instruction's text as listed ("LD   A,(5C3AH,ERR-NR)"), or the name.
    std::string text;
    std::vector<ListingNumber> numbers;
    bool operator==(const ListingLine&) const = default;
};

inline constexpr std::uint32_t kNoListingBound = 0xFFFFFF;
inline constexpr std::size_t kListingLines = 120;

// Fills lines (cleared first) from start on: at most 120 lines, ending after the first instruction
// that reaches endBound. When the previous listing's first address is met, the previous listing is
// appended and the listing ends (scrolling back decodes only the new lines). True when an
// instruction began exactly at sync.
bool DisassembleListing(std::vector<ListingLine>& lines, const std::vector<ListingLine>& previous,
                        std::uint16_t start, std::uint32_t endBound, std::uint16_t sync,
                        const DisasmSource& source);

// One instruction at address, outside calculator mode.
ListingLine disassembleOne(std::uint16_t address, const DisasmSource& source);

// The line as the listing shows it, in hex or in decimal view (see the top of this file), with
// where the digits of its addresses stand, the line's own address first.
struct ShownListingLine {
    struct Address {
        std::size_t begin = 0;
        std::size_t digits = 0;
        std::uint16_t value = 0;
    };
    std::string text;
    std::vector<Address> addresses;
};
ShownListingLine showListingLine(const ListingLine& line, bool decimal);

// The common hex reader: an optional "$", then hex digits (either case) up to the first other
// character.
unsigned readHex(std::string_view text);

} // namespace quillon
