// TapeUnit: the tape stream: header names, blocks and their checks.
#include "core/HexText.h"
#include "input/KeybRemapFrameUnit.h"
#include "pluginapi/PluginUnit.h"
#include "tape/FastLoadUnit.h"
#include "tape/TapeUnit.h"
#include "tape/TapeUnitParts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quillon {

using namespace tapeparts;

namespace {

// ---- the keyword table ----

constexpr auto kCharacters = [] {
    // A table holding every byte value as a char. kKeywordTable points its one-character views
    // into this array. The array is a constexpr object at namespace scope, so it has static
    // storage and those views stay valid.
    std::array<char, 256> chars{};
    for (int i = 0; i < 256; ++i)
        chars[std::size_t(i)] = char(i);
    return chars;
}();

// clang-format off
constexpr std::array<std::string_view, 9> kControls06 = {
    " PRINT ", " EDIT ", " <- ", " -> ", " down ", " up ", " DELETE ", " ENTER ", " number "};
// kKeywordTable places these words at codes 0x10 to 0x17. Codes 0x18 to 0x1F get no entry and stay
// empty.
constexpr std::array<std::string_view, 8> kControls10 = {
    " INK ", " PAPER ", " FLASH ", " BRIGHT ", " INVERSE ", " OVER ", " AT ", " TAB "};
// kKeywordTable places these names at codes 0x90 to 0xA4.
constexpr std::array<std::string_view, 21> kUserGraphics = {
    "(A)", "(B)", "(C)", "(D)", "(E)", "(F)", "(G)", "(H)", "(I)", "(J)", "(K)",
    "(L)", "(M)", "(N)", "(O)", "(P)", "(Q)", "(R)", "(S)", "(T)", "(U)"};
// 0xA5 to 0xFF in token order. 0xA4 stands for the dollar sign; LLIST has no trailing space.
constexpr std::array<std::string_view, 91> kKeywords = {
    " RND ", " INKEY\xA4 ", " PI ", " FN ", " POINT ", " SCREEN\xA4 ", " ATTR ", " AT ", " TAB ",
    " VAL\xA4 ", " CODE ", " VAL ", " LEN ", " SIN ", " COS ", " TAN ", " ASN ", " ACS ", " ATN ",
    " LN ", " EXP ", " INT ", " SQR ", " SGN ", " ABS ", " PEEK ", " IN ", " USR ", " STR\xA4 ",
    " CHR\xA4 ", " NOT ", " BIN ", " OR ", " AND ", " <= ", " >= ", " <> ", " LINE ", " THEN ", " TO ",
    " STEP ", " DEF FN ", " CAT ", " FORMAT ", " MOVE ", " ERASE ", " OPEN# ", " CLOSE# ", " MERGE ",
    " VERIFY ", " BEEP ", " CIRCLE ", " INK ", " PAPER ", " FLASH ", " BRIGHT ", " INVERSE ", " OVER ",
    " OUT ", " LPRINT ", " LLIST", " STOP ", " READ ", " DATA ", " RESTORE ", " NEW ", " BORDER ",
    " CONTINUE ", " DIM ", " REM ", " FOR ", " GO TO ", " GO SUB ", " INPUT ", " LOAD ", " LIST ",
    " LET ", " PAUSE ", " NEXT ", " POKE ", " PRINT ", " PLOT ", " RUN ", " SAVE ", " RANDOMIZE ",
    " IF ", " CLS ", " DRAW ", " CLEAR ", " RETURN ", " COPY "};
// clang-format on
static_assert(kKeywords.size() == 0x100 - 0xA5);
// The user-graphics run ends exactly where the keyword run begins. The two fill loops below
// therefore neither overlap nor leave a gap between 0x90 and 0xFF.
static_assert(kUserGraphics.size() == 0xA5 - 0x90);

// One view per byte value. Codes that no loop fills keep a default, empty view: 0x00 to 0x05,
// 0x0F, 0x18 to 0x1F and 0x80 to 0x8F. keywordText returns that empty view for them, and
// expandHeaderName drops them.
constexpr std::array<std::string_view, 256> kKeywordTable = [] {
    std::array<std::string_view, 256> table{};
    // The printable run maps each code to its own character. 0x7E and 0x7F lie outside this range
    // and are set on their own below.
    for (int c = 0x20; c <= 0x7D; ++c)
        table[std::size_t(c)] = std::string_view(kCharacters.data() + c, 1);
    for (std::size_t i = 0; i < kControls06.size(); ++i)
        table[0x06 + i] = kControls06[i];
    for (std::size_t i = 0; i < kControls10.size(); ++i)
        table[0x10 + i] = kControls10[i];
    // 0x7E falls just past the loop above, which stops at 0x7D, so it needs its own entry.
    table[0x7E] = "~";
    table[0x7F] = "\xA9";
    for (std::size_t i = 0; i < kUserGraphics.size(); ++i)
        table[0x90 + i] = kUserGraphics[i];
    for (std::size_t i = 0; i < kKeywords.size(); ++i)
        table[0xA5 + i] = kKeywords[i];
    return table;
}();

} // namespace

// ---------------------------------------------------------------------------------------------------
// Keywords and header names
// ---------------------------------------------------------------------------------------------------

std::string_view keywordText(std::uint8_t code) {
    // A uint8_t can only hold 0 to 255, so it always indexes inside the 256-entry table. An empty
    // result means the code has no text.
    return kKeywordTable[code];
}

// Turns a 10-byte header name into 10 display characters, expanding tokens into their words.
// Example {0x41,0xEF,0x20,0x42, six spaces}: from the end it builds "B      ", then " B      ".
// Then 0xEF drops that leading space and gives " LOAD B      ", and 'A' gives "A LOAD B      ".
// The result is cut to "A LOAD B  ".
std::string expandHeaderName(std::span<const std::uint8_t> name) {
    // Built from the last byte backwards: a token that follows knows the text after it.
    std::string text;
    // Counts down without going below zero. An empty span skips the loop and yields ten spaces.
    for (std::size_t i = name.size(); i-- > 0;) {
        const std::uint8_t c = name[i];
        // Printable bytes go in as they are. Only codes outside this range are looked up.
        if (c >= 0x20 && c <= 0x7D) {
            text.insert(text.begin(), char(c));
            continue;
        }
        const std::string_view word = keywordText(c);
        if (word.empty())
            continue;
        // The token's own trailing space replaces the space or control byte that follows it. The
        // unsigned cast matters: without it, a high byte at the front (such as the single byte
        // stored for 0x7F) could read as a negative char and be erased.
        if (!text.empty() && std::uint8_t(text.front()) <= 0x20)
            text.erase(text.begin());
        text.insert(0, word);
    }
    // Padding to ten then cutting to ten gives exactly ten characters. Expansion can make the text
    // longer, and dropped codes can make it shorter.
    text.append(10, ' ');
    text.resize(10);
    return text;
}

// ---------------------------------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------------------------------

TapeBlockStatus readTapeBlock(std::span<const std::uint8_t> s, std::uint32_t offset, TapeBlock* block) {
    // The caller's block is written only through finish or on the invalid-kind path. After a
    // Truncated result, *block keeps whatever it held before.
    TapeBlock b;
    b.offset = offset;
    // The arithmetic is done in 64 bits, so offset + 1 and the later p + n sums cannot wrap for
    // any 32-bit offset.
    const std::uint64_t size = s.size();
    if (offset >= size)
        return TapeBlockStatus::Truncated;
    b.kind = s[offset];
    std::uint64_t p = std::uint64_t(offset) + 1;
    // Checks that n bytes remain from p. It tests n <= size first, so size - n never underflows.
    // Example: with size 10 and p 8, n = 2 fits (8 <= 8) but n = 3 does not.
    auto fits = [&](std::uint64_t n) { return n <= size && p <= size - n; };
    // The end is narrowed back to 32 bits here. Every end passed in has already passed a fits
    // check.
    auto finish = [&](std::uint64_t end) {
        b.end = std::uint32_t(end);
        *block = b;
        return TapeBlockStatus::Ok;
    };
    // A kind byte that matches no case leaves the switch and is reported as InvalidKind below.
    switch (TapeBlockKind(b.kind)) {
    case TapeBlockKind::Standard:
        if (!fits(2))
            return TapeBlockStatus::Truncated;
        // The length is 16-bit little-endian and the payload follows it. Example: bytes 00 13 00
        // followed by 19 payload bytes give dataOffset = offset + 3 and end = offset + 22.
        b.length = le16(s, p);
        p += 2;
        b.dataOffset = std::uint32_t(p);
        if (!fits(b.length))
            return TapeBlockStatus::Truncated;
        return finish(p + b.length);
    case TapeBlockKind::Tone:
    case TapeBlockKind::Pure: {
        const bool pure = b.kind == std::uint8_t(TapeBlockKind::Pure);
        // A PURE block carries a second 16-bit pulse length, so its fixed part is 8 bytes instead
        // of 6.
        if (!fits(pure ? 8 : 6))
            return TapeBlockStatus::Truncated;
        b.pulse0 = le16(s, p);
        p += 2;
        if (pure) {
            b.pulse1 = le16(s, p);
            p += 2;
        }
        b.count = le32(s, p);
        p += 4;
        b.dataOffset = std::uint32_t(p);
        // The pulses are packed one bit each, eight per byte, rounded up: count 10 needs 2 bytes.
        // The sum is done in 64 bits so a count near 2^32 cannot wrap.
        const std::uint64_t bytes = (std::uint64_t(b.count) + 7) / 8;
        if (!fits(bytes))
            return TapeBlockStatus::Truncated;
        return finish(p + bytes);
    }
    case TapeBlockKind::Stop:
    case TapeBlockKind::LoopEnd:
    case TapeBlockKind::Return:
    case TapeBlockKind::Wait:
        // These kinds are just the kind byte, so end is offset + 1.
        return finish(p);
    case TapeBlockKind::Jump:
    case TapeBlockKind::Call:
    case TapeBlockKind::If48:
        if (!fits(4))
            return TapeBlockStatus::Truncated;
        // For these kinds fieldOffset is offset + 1, the position of the signed 32-bit
        // displacement. The displacement is counted from there.
        b.fieldOffset = std::uint32_t(p);
        b.displacement = std::int32_t(le32(s, p));
        return finish(p + 4);
    case TapeBlockKind::Loop:
        if (!fits(4))
            return TapeBlockStatus::Truncated;
        // LOOP keeps only its repeat count. It sets no fieldOffset, and its block is always five
        // bytes.
        b.count = le32(s, p);
        return finish(p + 4);
    case TapeBlockKind::Text: {
        if (!fits(1))
            return TapeBlockStatus::Truncated;
        // A TEXT block is a one-byte entry count followed by entries. Each entry is a 4-byte value
        // and a zero-terminated text.
        b.count = s[p];
        ++p;
        b.fieldOffset = std::uint32_t(p);
        // An entry count of 0 still holds one entry.
        const unsigned entries = std::max(1u, b.count);
        for (unsigned e = 0; e < entries; ++e) {
            // Each entry needs its 4-byte value before its text. A missing terminator makes
            // textLength fail, and that also counts as truncated.
            if (!fits(4))
                return TapeBlockStatus::Truncated;
            p += 4;
            const auto length = textLength(s, p);
            if (!length)
                return TapeBlockStatus::Truncated;
            if (e == 0)
                b.text = std::string_view(reinterpret_cast<const char*>(s.data() + p), *length);
            // Skips the text and its terminator to reach the next entry.
            p += *length + 1;
        }
        return finish(p);
    }
    case TapeBlockKind::Message: {
        if (!fits(1))
            return TapeBlockStatus::Truncated;
        // A MSG block holds a seconds byte and one zero-terminated text.
        b.seconds = s[p];
        ++p;
        const auto length = textLength(s, p);
        if (!length)
            return TapeBlockStatus::Truncated;
        b.text = std::string_view(reinterpret_cast<const char*>(s.data() + p), *length);
        return finish(p + *length + 1);
    }
    }
    // An unknown kind still gets an end one byte past its start. scanCatalogue uses this to step
    // over the byte and keep listing.
    b.end = offset + 1;
    *block = b;
    return TapeBlockStatus::InvalidKind;
}

// Returns true only if the stream is within the size cap and within the block cap. Every block
// must also read as Ok, and no TEXT block may have an entry count of 0. The first failure is
// described in *error when error is non-null.
bool validateTapeStream(std::span<const std::uint8_t> stream, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (stream.size() > kTapeStreamLimit)
        return fail("the tape stream is " + std::to_string(stream.size()) + " bytes; at most " +
                    std::to_string(kTapeStreamLimit) + " are allowed");
    std::uint32_t offset = 0;
    int index = 0;
    // Each Ok block ends at least one byte past its start, so offset keeps growing and the loop
    // ends.
    while (offset < stream.size()) {
        // The cap is checked before each block is read. A stream of exactly kTapeBlockLimit blocks
        // passes, and one more block fails.
        if (std::size_t(index) == kTapeBlockLimit)
            return fail("the tape has more than " + std::to_string(kTapeBlockLimit) + " blocks");
        TapeBlock b;
        const TapeBlockStatus status = readTapeBlock(stream, offset, &b);
        const std::string where =
            "tape block " + std::to_string(index + 1) + " at offset " + std::to_string(offset);
        if (status == TapeBlockStatus::InvalidKind)
            return fail(where + " has the invalid kind " + std::to_string(b.kind));
        if (status == TapeBlockStatus::Truncated)
            return fail(where + " (kind " + std::to_string(stream[offset]) + ") runs past the end of the " +
                        std::to_string(stream.size()) + "-byte stream");
        // readTapeBlock reads a zero count as one entry. Refusing it is left to this check.
        if (b.kind == std::uint8_t(TapeBlockKind::Text) && b.count == 0)
            return fail(where + " is a TEXT block without entries");
        offset = b.end;
        ++index;
    }
    return true;
}

std::vector<CatalogueEntry> scanCatalogue(std::span<const std::uint8_t> stream) {
    std::vector<CatalogueEntry> entries;
    const std::string blank(8, ' ');
    std::uint64_t offset = 0;
    // readTapeBlock takes a 32-bit offset, so scanning stops where offsets no longer fit.
    while (offset < stream.size() && offset <= std::numeric_limits<std::uint32_t>::max()) {
        TapeBlock b;
        const TapeBlockStatus status = readTapeBlock(stream, std::uint32_t(offset), &b);
        if (status == TapeBlockStatus::Truncated)
            break;
        std::string d;
        if (status == TapeBlockStatus::InvalidKind) {
            d = blank + "??" + hexText(b.kind, 2);
        } else {
            switch (TapeBlockKind(b.kind)) {
            case TapeBlockKind::Standard: {
                d = rightAligned8(b.length);
                // A zero-length block has no flag byte to read. Three spaces keep the type column
                // the same width.
                if (b.length == 0) {
                    d += "   ";
                    break;
                }
                const std::uint8_t flag = stream[b.dataOffset];
                // Flag 0x00 shows as "HD " and 0xFF as "DAT". Any other flag shows as two hex
                // digits and a space, so 0x7F gives "7F ".
                d += flag == 0x00 ? "HD " : flag == 0xFF ? "DAT" : hexText(flag, 2) + " ";
                // Only a 19-byte block with flag 0 is decoded as a header: a type byte then 10
                // name bytes. Both reads stay inside the block. Types 0 to 3 map to P, N, S and C;
                // type 3 shows "C" and type 9 shows "?".
                if (flag == 0x00 && b.length == 19) {
                    static constexpr char kTypes[] = "PNSC";
                    const std::uint8_t type = stream[b.dataOffset + 1];
                    d += type < 4 ? kTypes[type] : '?';
                    d += ' ';
                    d += expandHeaderName(stream.subspan(b.dataOffset + 2, 10));
                }
                break;
            }
            case TapeBlockKind::Tone:
                // The length column shows data bytes rather than pulses: count 10 shows 2.
                d = rightAligned8((std::uint64_t(b.count) + 7) / 8) + "TONE L(" + std::to_string(b.pulse0) +
                    "), total:" + std::to_string(b.count);
                break;
            case TapeBlockKind::Pure:
                d = rightAligned8((std::uint64_t(b.count) + 7) / 8) + "PURE L(" + std::to_string(b.pulse0) +
                    "/" + std::to_string(b.pulse1) + "), total:" + std::to_string(b.count);
                break;
            case TapeBlockKind::Stop:
                d = blank + "STOP";
                break;
            case TapeBlockKind::LoopEnd:
                d = blank + "LEND";
                break;
            case TapeBlockKind::Return:
                d = blank + "RET";
                break;
            case TapeBlockKind::Wait:
                d = blank + "WAIT";
                break;
            case TapeBlockKind::Jump:
            case TapeBlockKind::Call:
            case TapeBlockKind::If48: {
                const char* word = b.kind == std::uint8_t(TapeBlockKind::Jump)   ? "JUMP"
                                   : b.kind == std::uint8_t(TapeBlockKind::Call) ? "CALL"
                                                                                 : "IF48";
                // Only positive values get an explicit "+". Negatives already carry "-", and zero
                // gets no sign: "JUMP +4", "JUMP -10", "CALL 0".
                d = blank + word + (b.displacement > 0 ? " +" : " ") + std::to_string(b.displacement);
                break;
            }
            case TapeBlockKind::Loop:
                d = blank + "LOOP " + std::to_string(b.count);
                break;
            case TapeBlockKind::Text:
                // More than one entry shows as MENU with its count. One entry shows as TEXT with
                // the first text directly after it, with no space.
                if (b.count > 1)
                    d = blank + "MENU" + std::to_string(b.count);
                else
                    d = blank + "TEXT" + std::string(b.text);
                break;
            case TapeBlockKind::Message:
                // This row starts with seven spaces instead of eight, so its words begin one
                // column earlier than the other kinds.
                d = "       MSG " + std::to_string(b.seconds) + " sec: " + std::string(b.text);
                break;
            }
        }
        // The stored offset is where the block starts. It is read before offset is advanced to the
        // block's end.
        entries.push_back({std::move(d), std::uint32_t(offset)});
        offset = b.end;
    }
    return entries;
}

// Splits a description on its fixed columns. The number is 1-based and the start is shown in
// decimal and as four hex digits, for example "0 (0000H)".
CatalogueRow catalogueRow(const CatalogueEntry& entry, int index) {
    CatalogueRow row;
    const std::string& d = entry.description;
    row.number = std::to_string(index + 1);
    row.type = d.size() > 8 ? d.substr(8, 4) : std::string();
    row.name = d.size() > 12 ? d.substr(12) : std::string();
    row.start = std::to_string(entry.offset) + " (" + hexText(entry.offset, 4) + "H)";
    // The first eight columns hold the length, right-aligned, or spaces for control blocks.
    row.length = d.substr(0, std::min<std::size_t>(8, d.size()));
    std::uint64_t length = 0;
    bool digits = false, other = false;
    for (char c : row.length) {
        if (c >= '0' && c <= '9') {
            length = length * 10 + std::uint64_t(c - '0');
            digits = true;
        } else if (c != ' ') {
            other = true;
        }
    }
    // Hex is added only when the column holds digits and spaces alone. "      19" becomes "
    // 19 (0013H)", and a blank column stays eight spaces.
    if (digits && !other)
        row.length += " (" + hexText(length, 4) + "H)";
    return row;
}

std::optional<std::vector<std::uint8_t>> tapeStreamFromChunks(std::span<const std::uint8_t> chunks,
                                                              std::string* error) {
    // With ZeroRunsToEnd, a chunk whose length field is 0 takes every remaining byte as its
    // payload.
    ChunkReader reader(chunks, ChunkLength::ZeroRunsToEnd);
    // The first chunk tagged as tape wins. Earlier chunks with other tags are skipped, and any
    // later tape chunk is ignored.
    while (const auto chunk = reader.next())
        if (chunk->tag == kChunkTape)
            return std::vector<std::uint8_t>(chunk->payload.begin(), chunk->payload.end());
    if (error)
        *error = reader.failed() ? reader.error() : "the plug-in returned no tape";
    return std::nullopt;
}

} // namespace quillon
