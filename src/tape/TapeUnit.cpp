// TapeUnit: the tape stream, its catalogue, and the tape deck that plays it.
#include "tape/TapeUnit.h"

#include "core/HexText.h"
#include "input/KeybRemapFrameUnit.h"
#include "plugins/common/PluginUnit.h"
#include "tape/FastLoadUnit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quillon {

namespace {

// ---- the keyword table ----

constexpr auto kCharacters = [] {
    std::array<char, 256> chars{};
    for (int i = 0; i < 256; ++i)
        chars[std::size_t(i)] = char(i);
    return chars;
}();

// clang-format off
constexpr std::array<std::string_view, 9> kControls06 = {
    " PRINT ", " EDIT ", " <- ", " -> ", " down ", " up ", " DELETE ", " ENTER ", " number "};
constexpr std::array<std::string_view, 8> kControls10 = {
    " INK ", " PAPER ", " FLASH ", " BRIGHT ", " INVERSE ", " OVER ", " AT ", " TAB "};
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
static_assert(kUserGraphics.size() == 0xA5 - 0x90);

constexpr std::array<std::string_view, 256> kKeywordTable = [] {
    std::array<std::string_view, 256> table{};
    for (int c = 0x20; c <= 0x7D; ++c)
        table[std::size_t(c)] = std::string_view(kCharacters.data() + c, 1);
    for (std::size_t i = 0; i < kControls06.size(); ++i)
        table[0x06 + i] = kControls06[i];
    for (std::size_t i = 0; i < kControls10.size(); ++i)
        table[0x10 + i] = kControls10[i];
    table[0x7E] = "~";
    table[0x7F] = "\xA9";
    for (std::size_t i = 0; i < kUserGraphics.size(); ++i)
        table[0x90 + i] = kUserGraphics[i];
    for (std::size_t i = 0; i < kKeywords.size(); ++i)
        table[0xA5 + i] = kKeywords[i];
    return table;
}();

// ---- little helpers ----

std::uint16_t le16(std::span<const std::uint8_t> s, std::size_t at) {
    return std::uint16_t(s[at] | s[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> s, std::size_t at) {
    return std::uint32_t(s[at]) | std::uint32_t(s[at + 1]) << 8 | std::uint32_t(s[at + 2]) << 16 |
           std::uint32_t(s[at + 3]) << 24;
}
void putLe32(std::vector<std::uint8_t>& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

std::string rightAligned8(std::uint64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8llu", static_cast<unsigned long long>(value));
    return buf;
}
constexpr bool isSignalKind(std::uint8_t kind) {
    return kind == std::uint8_t(TapeBlockKind::Standard) || kind == std::uint8_t(TapeBlockKind::Tone) ||
           kind == std::uint8_t(TapeBlockKind::Pure);
}

// A zero-terminated text starting at `at`: its length, or nullopt when no terminator follows.
std::optional<std::size_t> textLength(std::span<const std::uint8_t> s, std::size_t at) {
    if (at > s.size())
        return std::nullopt;
    const auto end = std::find(s.begin() + std::ptrdiff_t(at), s.end(), std::uint8_t(0));
    if (end == s.end())
        return std::nullopt;
    return std::size_t(end - (s.begin() + std::ptrdiff_t(at)));
}

// Control blocks executed in one poll before the poll gives up: a loop of jumps produces no signal
// but must not hang the machine.
constexpr int kControlStepLimit = 1000;

std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Keywords and header names
// ---------------------------------------------------------------------------------------------------

std::string_view keywordText(std::uint8_t code) {
    return kKeywordTable[code];
}

std::string expandHeaderName(std::span<const std::uint8_t> name) {
    // Built from the last byte backwards: a token that follows knows the text after it.
    std::string text;
    for (std::size_t i = name.size(); i-- > 0;) {
        const std::uint8_t c = name[i];
        if (c >= 0x20 && c <= 0x7D) {
            text.insert(text.begin(), char(c));
            continue;
        }
        const std::string_view word = keywordText(c);
        if (word.empty())
            continue;
        if (!text.empty() && std::uint8_t(text.front()) <= 0x20)
            text.erase(text.begin());
        text.insert(0, word);
    }
    text.append(10, ' ');
    text.resize(10);
    return text;
}

// ---------------------------------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------------------------------

TapeBlockStatus readTapeBlock(std::span<const std::uint8_t> s, std::uint32_t offset, TapeBlock* block) {
    TapeBlock b;
    b.offset = offset;
    const std::uint64_t size = s.size();
    if (offset >= size)
        return TapeBlockStatus::Truncated;
    b.kind = s[offset];
    std::uint64_t p = std::uint64_t(offset) + 1;
    auto fits = [&](std::uint64_t n) { return n <= size && p <= size - n; };
    auto finish = [&](std::uint64_t end) {
        b.end = std::uint32_t(end);
        *block = b;
        return TapeBlockStatus::Ok;
    };
    switch (TapeBlockKind(b.kind)) {
    case TapeBlockKind::Standard:
        if (!fits(2))
            return TapeBlockStatus::Truncated;
        b.length = le16(s, p);
        p += 2;
        b.dataOffset = std::uint32_t(p);
        if (!fits(b.length))
            return TapeBlockStatus::Truncated;
        return finish(p + b.length);
    case TapeBlockKind::Tone:
    case TapeBlockKind::Pure: {
        const bool pure = b.kind == std::uint8_t(TapeBlockKind::Pure);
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
        const std::uint64_t bytes = (std::uint64_t(b.count) + 7) / 8;
        if (!fits(bytes))
            return TapeBlockStatus::Truncated;
        return finish(p + bytes);
    }
    case TapeBlockKind::Stop:
    case TapeBlockKind::LoopEnd:
    case TapeBlockKind::Return:
    case TapeBlockKind::Wait:
        return finish(p);
    case TapeBlockKind::Jump:
    case TapeBlockKind::Call:
    case TapeBlockKind::If48:
        if (!fits(4))
            return TapeBlockStatus::Truncated;
        b.fieldOffset = std::uint32_t(p);
        b.displacement = std::int32_t(le32(s, p));
        return finish(p + 4);
    case TapeBlockKind::Loop:
        if (!fits(4))
            return TapeBlockStatus::Truncated;
        b.count = le32(s, p);
        return finish(p + 4);
    case TapeBlockKind::Text: {
        if (!fits(1))
            return TapeBlockStatus::Truncated;
        b.count = s[p];
        ++p;
        b.fieldOffset = std::uint32_t(p);
        // An entry count of 0 still holds one entry.
        const unsigned entries = std::max(1u, b.count);
        for (unsigned e = 0; e < entries; ++e) {
            if (!fits(4))
                return TapeBlockStatus::Truncated;
            p += 4;
            const auto length = textLength(s, p);
            if (!length)
                return TapeBlockStatus::Truncated;
            if (e == 0)
                b.text = std::string_view(reinterpret_cast<const char*>(s.data() + p), *length);
            p += *length + 1;
        }
        return finish(p);
    }
    case TapeBlockKind::Message: {
        if (!fits(1))
            return TapeBlockStatus::Truncated;
        b.seconds = s[p];
        ++p;
        const auto length = textLength(s, p);
        if (!length)
            return TapeBlockStatus::Truncated;
        b.text = std::string_view(reinterpret_cast<const char*>(s.data() + p), *length);
        return finish(p + *length + 1);
    }
    }
    b.end = offset + 1;
    *block = b;
    return TapeBlockStatus::InvalidKind;
}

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
    while (offset < stream.size()) {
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
                if (b.length == 0) {
                    d += "   ";
                    break;
                }
                const std::uint8_t flag = stream[b.dataOffset];
                d += flag == 0x00 ? "HD " : flag == 0xFF ? "DAT" : hexText(flag, 2) + " ";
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
                d = blank + word + (b.displacement > 0 ? " +" : " ") + std::to_string(b.displacement);
                break;
            }
            case TapeBlockKind::Loop:
                d = blank + "LOOP " + std::to_string(b.count);
                break;
            case TapeBlockKind::Text:
                if (b.count > 1)
                    d = blank + "MENU" + std::to_string(b.count);
                else
                    d = blank + "TEXT" + std::string(b.text);
                break;
            case TapeBlockKind::Message:
                d = "       MSG " + std::to_string(b.seconds) + " sec: " + std::string(b.text);
                break;
            }
        }
        entries.push_back({std::move(d), std::uint32_t(offset)});
        offset = b.end;
    }
    return entries;
}

CatalogueRow catalogueRow(const CatalogueEntry& entry, int index) {
    CatalogueRow row;
    const std::string& d = entry.description;
    row.number = std::to_string(index + 1);
    row.type = d.size() > 8 ? d.substr(8, 4) : std::string();
    row.name = d.size() > 12 ? d.substr(12) : std::string();
    row.start = std::to_string(entry.offset) + " (" + hexText(entry.offset, 4) + "H)";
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
    if (digits && !other)
        row.length += " (" + hexText(length, 4) + "H)";
    return row;
}

std::optional<std::vector<std::uint8_t>> tapeStreamFromChunks(std::span<const std::uint8_t> chunks,
                                                              std::string* error) {
    ChunkReader reader(chunks, ChunkLength::ZeroRunsToEnd);
    while (const auto chunk = reader.next())
        if (chunk->tag == kChunkTape)
            return std::vector<std::uint8_t>(chunk->payload.begin(), chunk->payload.end());
    if (error)
        *error = reader.failed() ? reader.error() : "the plug-in returned no tape";
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------
// The host without windows
// ---------------------------------------------------------------------------------------------------

void setTapeTurbo(Spectrum& spectrum, bool on) {
    Z80Machine& m = spectrum.machine();
    const std::uint8_t option = m.optionByte();
    m.setOptionByte(on ? std::uint8_t(option | Z80Machine::kOptionAccelerate)
                       : std::uint8_t(option & ~Z80Machine::kOptionAccelerate));
}

void MachineTapeHost::setTurbo(bool on) {
    m_turbo = on;
    setTapeTurbo(m_spectrum, on);
}

// ---------------------------------------------------------------------------------------------------
// The deck: tape and catalogue
// ---------------------------------------------------------------------------------------------------

TapeDeck::TapeDeck(Spectrum& spectrum, TapeDeckHost& host) : m_spectrum(spectrum), m_host(host) {
    rebuildCatalogue({});
    rewind();
}

TapeDeck::~TapeDeck() {
    if (m_turbo)
        m_host.setTurbo(false);
    if (m_spectrum.tapeDeck() == this)
        m_spectrum.setTapeDeck(nullptr);
}

std::vector<std::uint8_t> TapeDeck::marks() const {
    std::vector<std::uint8_t> out(m_catalogue.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = m_marks[i].load(std::memory_order_relaxed);
    return out;
}

void TapeDeck::rebuildCatalogue(std::vector<std::uint8_t> marks) {
    m_catalogue = scanCatalogue(m_stream);
    m_marks = std::make_unique<std::atomic<std::uint8_t>[]>(m_catalogue.size());
    for (std::size_t i = 0; i < m_catalogue.size(); ++i)
        m_marks[i].store(i < marks.size() ? marks[i] : 0, std::memory_order_relaxed);
}

void TapeDeck::replaceStream(std::vector<std::uint8_t> stream) {
    m_stream = std::move(stream);
}

bool TapeDeck::loadStream(std::span<const std::uint8_t> stream, std::string* error) {
    if (!validateTapeStream(stream, error))
        return false;
    setRunning(false);
    replaceStream(std::vector<std::uint8_t>(stream.begin(), stream.end()));
    rebuildCatalogue({});
    m_loops.clear();
    m_calls.clear();
    rewind();
    return true;
}

void TapeDeck::clear() {
    setRunning(false);
    replaceStream({});
    rebuildCatalogue({});
    rewind();
}

bool TapeDeck::appendStream(std::span<const std::uint8_t> stream, std::string* error) {
    if (!validateTapeStream(stream, error))
        return false;
    const std::size_t separator = 1 + 1 + 4 + kAppendSeparator.size() + 1;
    if (m_stream.size() + separator + stream.size() > kTapeStreamLimit) {
        if (error)
            *error = "the tape would grow beyond " + std::to_string(kTapeStreamLimit) + " bytes";
        return false;
    }
    std::vector<std::uint8_t> marks = this->marks();
    std::vector<std::uint8_t> grown;
    grown.reserve(m_stream.size() + separator + stream.size());
    grown = m_stream;
    grown.push_back(std::uint8_t(TapeBlockKind::Text));
    grown.push_back(1);
    grown.insert(grown.end(), 4, 0);
    grown.insert(grown.end(), kAppendSeparator.begin(), kAppendSeparator.end());
    grown.push_back(0);
    grown.insert(grown.end(), stream.begin(), stream.end());
    setRunning(false);
    replaceStream(std::move(grown));
    rebuildCatalogue(std::move(marks));
    rewind();
    return true;
}

bool TapeDeck::appendTapeFile(std::span<const std::uint8_t> file, const TapeFileConverter& convert,
                              std::string* error) {
    std::string why;
    std::optional<std::vector<std::uint8_t>> stream;
    if (convert)
        stream = convert(file, &why);
    else
        why = "no tape plug-in";
    if (stream && stream->empty()) {
        stream.reset();
        why = "the tape file holds no blocks";
    }
    if (!stream) {
        if (error)
            *error = why.empty() ? "the tape file could not be converted" : why;
        return false;
    }
    return appendStream(*stream, error);
}

bool TapeDeck::deleteBlock(int index) {
    if (index < 0 || std::size_t(index) >= m_catalogue.size())
        return false;
    const std::int64_t start = m_catalogue[std::size_t(index)].offset;
    const std::int64_t end = std::size_t(index) + 1 < m_catalogue.size()
                                 ? m_catalogue[std::size_t(index) + 1].offset
                                 : m_stream.size();
    const std::int64_t removed = end - start;

    std::vector<std::uint8_t> s;
    s.reserve(m_stream.size() - std::size_t(removed));
    s.insert(s.end(), m_stream.begin(), m_stream.begin() + start);
    s.insert(s.end(), m_stream.begin() + end, m_stream.end());

    // A target keeps pointing at the same byte; a target inside the removed block now points at
    // the block that took its place.
    auto newTarget = [&](std::int64_t target) {
        if (target <= start)
            return target;
        if (target >= end)
            return target - removed;
        return start;
    };
    auto fix = [&](std::uint32_t field, std::int64_t base) {
        const std::int64_t oldBase = base < start ? base : base + removed;
        const auto d = std::int32_t(le32(s, field));
        const std::int64_t fixed = newTarget(oldBase + d) - base;
        if (fixed >= std::numeric_limits<std::int32_t>::min() &&
            fixed <= std::numeric_limits<std::int32_t>::max())
            putLe32(s, field, std::uint32_t(std::int32_t(fixed)));
    };
    std::uint32_t offset = 0;
    while (offset < s.size()) {
        TapeBlock b;
        if (readTapeBlock(s, offset, &b) != TapeBlockStatus::Ok)
            break;
        const auto kind = TapeBlockKind(b.kind);
        if (kind == TapeBlockKind::Jump || kind == TapeBlockKind::Call || kind == TapeBlockKind::If48) {
            fix(b.fieldOffset, b.fieldOffset);
        } else if (kind == TapeBlockKind::Text) {
            std::uint32_t p = b.fieldOffset;
            for (unsigned e = 0; e < std::max(1u, b.count); ++e) {
                fix(p, b.fieldOffset);
                p += 4;
                p += std::uint32_t(textLength(s, p).value_or(0)) + 1;
            }
        }
        offset = b.end;
    }

    std::vector<std::uint8_t> marks = this->marks();
    marks.erase(marks.begin() + index);
    setRunning(false);
    replaceStream(std::move(s));
    rebuildCatalogue(std::move(marks));
    rewind();
    return true;
}

bool TapeDeck::deleteBlocksToEnd(int index) {
    if (index < 0 || std::size_t(index) >= m_catalogue.size())
        return false;
    std::vector<std::uint8_t> s(m_stream.begin(), m_stream.begin() + m_catalogue[std::size_t(index)].offset);
    std::vector<std::uint8_t> marks = this->marks();
    marks.resize(std::size_t(index));
    setRunning(false);
    replaceStream(std::move(s));
    rebuildCatalogue(std::move(marks));
    rewind();
    return true;
}

int TapeDeck::blockAt(std::uint32_t offset) const {
    if (m_catalogue.empty())
        return -1;
    const auto it = std::upper_bound(m_catalogue.begin(), m_catalogue.end(), offset,
                                     [](std::uint32_t o, const CatalogueEntry& e) { return o < e.offset; });
    return it == m_catalogue.begin() ? 0 : int(it - m_catalogue.begin()) - 1;
}

bool TapeDeck::stopMark(int index) const {
    if (index < 0 || std::size_t(index) >= m_catalogue.size())
        return false;
    return m_marks[std::size_t(index)].load(std::memory_order_relaxed) != 0;
}

void TapeDeck::setStopMark(int index, bool on) {
    if (index >= 0 && std::size_t(index) < m_catalogue.size())
        m_marks[std::size_t(index)].store(on ? 1 : 0, std::memory_order_relaxed);
}

void TapeDeck::toggleStopMark(int index) {
    setStopMark(index, !stopMark(index));
}

// ---------------------------------------------------------------------------------------------------
// The deck: time and commands
// ---------------------------------------------------------------------------------------------------

std::int64_t TapeDeck::now() const {
    VideoOut& video = m_spectrum.video();
    return std::int64_t(video.frameNumber()) * kFrameTStates + video.framePosition(m_spectrum.machine());
}

std::int64_t TapeDeck::elapsed() const {
    if (!playing())
        return m_offset;
    return std::max<std::int64_t>(0, now() - m_ref);
}

void TapeDeck::resetTime() {
    m_ref = now();
    m_offset = 0;
}

void TapeDeck::updateTurbo() {
    // Every frame of a playing tape is shown, turbo or not (frame skipping would hide the stripes).
    m_spectrum.video().setTapePlaying(playing());
    const bool want = playing() && isSignalKind(m_kind) && m_host.fastLoad();
    if (want != m_turbo) {
        m_turbo = want;
        m_host.setTurbo(want);
    }
}

void TapeDeck::setRunning(bool on) {
    if (on != m_running) {
        const bool wasPlaying = playing();
        m_running = on;
        if (!on)
            resetTime();
        if (playing() != wasPlaying)
            m_host.playingChanged(playing());
    }
    updateTurbo();
}

void TapeDeck::start() {
    const bool wasPlaying = playing();
    m_held = false;
    if (m_block >= 0 && std::size_t(m_block) < m_catalogue.size())
        m_running = true;
    if (playing() && !wasPlaying)
        m_ref = now() - m_offset;
    updateTurbo();
    m_host.playingChanged(playing());
}

void TapeDeck::holdAt(bool resetTimeReference) {
    if (playing())
        m_offset = elapsed();
    if (resetTimeReference)
        m_offset = 0;
    const bool wasPlaying = playing();
    m_held = true;
    updateTurbo();
    if (wasPlaying)
        m_host.playingChanged(false);
}

void TapeDeck::hold() {
    holdAt(false);
}

void TapeDeck::rewind() {
    m_loops.clear();
    m_calls.clear();
    m_pilot = 0;
    m_bitIndex = 0;
    m_blockDone = false;
    const bool wasPlaying = playing();
    m_running = false;
    m_held = false;
    resetTime();
    if (m_stream.empty()) {
        m_pos = 0;
        m_block = 0;
        m_kind = std::uint8_t(TapeBlockKind::Stop);
        m_blockStart = m_blockEnd = 0;
    } else {
        startBlockAt(0);
    }
    updateTurbo();
    if (wasPlaying)
        m_host.playingChanged(false);
    m_host.blockChanged(m_block);
    m_host.progress(m_pos, m_stream.size());
}

void TapeDeck::stopAndRewind() {
    setRunning(false);
    rewind();
}

bool TapeDeck::goToBlock(int n) {
    if (n < 0 || std::size_t(n) >= m_catalogue.size())
        return false;
    rewind();
    startBlockAt(m_catalogue[std::size_t(n)].offset);
    m_host.blockChanged(m_block);
    m_host.progress(m_pos, m_stream.size());
    return true;
}

void TapeDeck::machineReset() {
    setRunning(false);
    rewind();
}

void TapeDeck::setCallStack(std::vector<std::int32_t> entries) {
    if (entries.size() > kTapeStackLimit)
        entries.erase(entries.begin(), entries.end() - std::ptrdiff_t(kTapeStackLimit));
    m_calls = std::move(entries);
}

void TapeDeck::setLoopStack(std::vector<std::int32_t> entries) {
    if (entries.size() % 2)
        entries.pop_back();
    if (entries.size() > kTapeStackLimit)
        entries.erase(entries.begin(), entries.end() - std::ptrdiff_t(kTapeStackLimit));
    m_loops = std::move(entries);
}

std::string TapeDeck::statusText() const {
    const int bit = int(m_bitIndex & 7);
    return "Blk: " + std::to_string(m_block + 1) + " Tones: " + std::to_string(m_count) +
           " Byte: " + hexText(m_byte, 2) + " Bit: #" + std::to_string(bit) + "(" +
           std::to_string((m_byte >> (7 - bit)) & 1) + ") " + "Tacts: " + std::to_string(pulseNow().left);
}

// ---------------------------------------------------------------------------------------------------
// The deck: blocks
// ---------------------------------------------------------------------------------------------------

bool TapeDeck::startBlockAt(std::uint32_t offset) {
    TapeBlock b;
    const TapeBlockStatus status = readTapeBlock(m_stream, offset, &b);
    m_block = blockAt(offset);
    m_blockStart = offset;
    if (status != TapeBlockStatus::Ok) {
        // Played as an invalid block: the tape stops and rewinds when it comes to it.
        m_kind = status == TapeBlockStatus::InvalidKind ? b.kind : 0xFF;
        m_pos = std::min<std::size_t>(std::size_t(offset) + 1, m_stream.size());
        m_blockEnd = std::uint32_t(m_pos);
        return false;
    }
    startBlock(b);
    return true;
}

void TapeDeck::startBlock(const TapeBlock& b) {
    m_kind = b.kind;
    m_blockStart = b.offset;
    m_blockEnd = b.end;
    m_bitIndex = 0;
    m_pos = std::size_t(b.offset) + 1;
    switch (TapeBlockKind(b.kind)) {
    case TapeBlockKind::Standard:
        m_bytesLeft = std::int32_t(b.length);
        m_dataStartBytes = m_bytesLeft;
        m_pilot = kPilotCycles;
        m_pulse = kPilotPulse;
        m_pos = b.dataOffset;
        if (b.length > 0)
            m_byte = m_stream[m_pos++];
        break;
    case TapeBlockKind::Tone:
    case TapeBlockKind::Pure:
        m_pulse0 = b.pulse0;
        m_pulse1 = b.pulse1;
        m_count = b.count;
        m_pos = b.dataOffset;
        if (b.count > 0)
            m_byte = m_stream[m_pos++];
        if (b.kind == std::uint8_t(TapeBlockKind::Tone))
            mergeTonePulse();
        else
            m_pulse = (m_byte & 0x80) ? m_pulse1 : m_pulse0;
        break;
    default:
        break;
    }
}

void TapeDeck::invalidBlock() {
    setRunning(false);
    rewind();
}

bool TapeDeck::readDataByte() {
    if (m_pos >= m_blockEnd)
        return false;
    m_byte = m_stream[m_pos++];
    return true;
}

void TapeDeck::mergeTonePulse() {
    m_run = 1;
    if (m_host.fastLoad()) {
        const int bit = (m_byte >> (7 - (m_bitIndex & 7))) & 1;
        while ((m_bitIndex & 7) + m_run < 8 && m_run < m_count &&
               ((m_byte >> (7 - ((m_bitIndex & 7) + m_run))) & 1) == bit &&
               std::int64_t(m_run + 1) * m_pulse0 <= kMergedPulseLimit)
            ++m_run;
    }
    m_pulse = std::int64_t(m_run) * m_pulse0;
}

void TapeDeck::finishBlock() {
    const bool wasStandard = m_kind == std::uint8_t(TapeBlockKind::Standard);
    if (wasStandard)
        m_blockDone = true;
    m_pos = m_blockEnd;
    moveToNext(wasStandard);
}

void TapeDeck::moveToNext(bool wasStandard) {
    const bool marked = stopMark(m_block);
    if (m_pos >= m_stream.size()) {
        setRunning(false);
        rewind();
    } else {
        startBlockAt(std::uint32_t(m_pos));
        m_host.blockChanged(m_block);
        m_host.progress(m_pos, m_stream.size());
        // Between two ROM blocks the tape waits until the loader asks again.
        if (wasStandard && m_kind == std::uint8_t(TapeBlockKind::Standard) && m_host.autoPlay())
            holdAt(true);
    }
    if (marked) {
        m_host.stopMarkReached();
        m_endPoll = true;
    }
    updateTurbo();
}

bool TapeDeck::jumpTo(std::int64_t target) {
    if (target < 0 || target > std::int64_t(m_stream.size())) {
        invalidBlock();
        return false;
    }
    if (target == std::int64_t(m_stream.size())) {
        setRunning(false);
        rewind();
        return false;
    }
    startBlockAt(std::uint32_t(target));
    m_host.blockChanged(m_block);
    updateTurbo();
    return true;
}

// Executes the control block that became current. nullopt: the tape goes on in this poll; a
// value: the poll ends with that level.
std::optional<bool> TapeDeck::executeControl(const TapeBlock& b) {
    switch (TapeBlockKind(b.kind)) {
    case TapeBlockKind::Stop:
        m_pos = b.end;
        moveToNext(false);
        setRunning(false);
        return true;
    case TapeBlockKind::Jump:
        if (!jumpTo(std::int64_t(b.fieldOffset) + b.displacement))
            return false;
        return std::nullopt;
    case TapeBlockKind::Loop:
        if (m_loops.size() + 2 > kTapeStackLimit)
            m_loops.erase(m_loops.begin(), m_loops.begin() + 2);
        m_loops.push_back(std::int32_t(b.end));
        m_loops.push_back(std::int32_t(b.count));
        m_pos = b.end;
        moveToNext(false);
        return std::nullopt;
    case TapeBlockKind::LoopEnd: {
        m_pos = b.end;
        if (m_loops.size() >= 2) {
            const auto left = std::uint32_t(m_loops.back());
            if (left <= 1) {
                m_loops.resize(m_loops.size() - 2);
            } else {
                m_loops.back() = std::int32_t(left - 1);
                const auto body = std::uint32_t(m_loops[m_loops.size() - 2]);
                if (body > m_stream.size()) {
                    invalidBlock();
                    return false;
                }
                m_pos = body;
            }
        }
        moveToNext(false);
        return std::nullopt;
    }
    case TapeBlockKind::Call:
        if (m_calls.size() + 1 > kTapeStackLimit)
            m_calls.erase(m_calls.begin());
        m_calls.push_back(std::int32_t(b.end));
        if (!jumpTo(std::int64_t(b.fieldOffset) + b.displacement))
            return false;
        return std::nullopt;
    case TapeBlockKind::Return:
        if (m_calls.empty()) {
            m_pos = b.end;
            moveToNext(false);
            return std::nullopt;
        } else {
            const auto back = std::uint32_t(m_calls.back());
            m_calls.pop_back();
            if (!jumpTo(back))
                return false;
        }
        return std::nullopt;
    case TapeBlockKind::If48:
        if (m_spectrum.is48k()) {
            if (!jumpTo(std::int64_t(b.fieldOffset) + b.displacement))
                return false;
            return std::nullopt;
        }
        m_pos = b.end;
        moveToNext(false);
        return std::nullopt;
    case TapeBlockKind::Text:
    case TapeBlockKind::Message:
        m_pos = b.end;
        moveToNext(false);
        return std::nullopt;
    case TapeBlockKind::Wait:
        resetTime();
        m_pos = b.end;
        moveToNext(false);
        if (m_host.autoPlay() && playing())
            holdAt(true);
        return std::nullopt;
    default:
        invalidBlock();
        return false;
    }
}

// ---------------------------------------------------------------------------------------------------
// The deck: the signal
// ---------------------------------------------------------------------------------------------------

std::optional<bool> TapeDeck::playStandard(std::int64_t& t) {
    if (m_pilot > 1) {
        // Whole pilot cycles go by division: the loader may not poll for a long time.
        const std::int64_t cycles = std::min<std::int64_t>(t / kPilotCycle, m_pilot - 1);
        if (cycles > 0) {
            m_pilot -= std::int32_t(cycles);
            t -= cycles * kPilotCycle;
            m_ref += cycles * kPilotCycle;
            if (m_pilot == 1)
                m_pulse = kSync1Pulse;
        }
        if (m_pilot > 1)
            return t >= kPilotPulse;
    }
    if (m_pilot == 1) {
        if (t < kSyncTStates) {
            if (t < kSync1Pulse) {
                m_pulse = kSync1Pulse;
                return false;
            }
            m_pulse = kSync2Pulse;
            return true;
        }
        m_pilot = 0;
        t -= kSyncTStates;
        m_ref += kSyncTStates;
        m_bitIndex = 0;
        m_pulse = kZeroPulse;
        m_dataStartBytes = m_bytesLeft;
        m_host.signalChanged();
    }
    while (m_bytesLeft > 0) {
        const std::int64_t half = (m_byte & (0x80 >> m_bitIndex)) ? kOnePulse : kZeroPulse;
        if (t < 2 * half)
            return t >= half;
        t -= 2 * half;
        m_ref += 2 * half;
        if (++m_bitIndex == 8) {
            m_bitIndex = 0;
            if (--m_bytesLeft > 0 && !readDataByte()) {
                invalidBlock();
                return false;
            }
        }
        m_host.signalChanged();
    }
    finishBlock();
    return std::nullopt;
}

std::optional<bool> TapeDeck::playTone(std::int64_t& t) {
    for (;;) {
        if (m_count == 0) {
            finishBlock();
            return std::nullopt;
        }
        if (t < m_pulse)
            return ((m_byte >> (7 - (m_bitIndex & 7))) & 1) != 0;
        // A long silence with short samples: a whole byte at once. The next byte's first pulse
        // (merged by Fast Load) is then measured like any other.
        if ((m_bitIndex & 7) == 0 && m_count > 8 && t >= 8 * std::int64_t(m_pulse0)) {
            t -= 8 * std::int64_t(m_pulse0);
            m_ref += 8 * std::int64_t(m_pulse0);
            m_count -= 8;
            if (!readDataByte()) {
                invalidBlock();
                return false;
            }
            mergeTonePulse();
            m_host.signalChanged();
            continue;
        }
        t -= m_pulse;
        m_ref += m_pulse;
        m_count -= std::min(m_run, m_count);
        m_bitIndex += m_run;
        if (m_bitIndex >= 8) {
            m_bitIndex = 0;
            if (m_count > 0 && !readDataByte()) {
                invalidBlock();
                return false;
            }
        }
        if (m_count > 0)
            mergeTonePulse();
        m_host.signalChanged();
    }
}

std::optional<bool> TapeDeck::playPure(std::int64_t& t) {
    for (;;) {
        if (m_count == 0) {
            finishBlock();
            return std::nullopt;
        }
        if (t < m_pulse)
            return (m_bitIndex & 0x80) != 0;
        t -= m_pulse;
        m_ref += m_pulse;
        if (!(m_bitIndex & 0x80)) {
            m_bitIndex |= 0x80;
        } else {
            m_bitIndex = (m_bitIndex & 7) + 1;
            --m_count;
            if (m_bitIndex == 8) {
                m_bitIndex = 0;
                if (m_count > 0 && !readDataByte()) {
                    invalidBlock();
                    return false;
                }
            }
            m_pulse = ((m_byte >> (7 - m_bitIndex)) & 1) ? m_pulse1 : m_pulse0;
        }
        m_host.signalChanged();
    }
}

bool TapeDeck::signal(std::int64_t t) {
    m_endPoll = false;
    for (int steps = 0; steps < kControlStepLimit; ++steps) {
        std::optional<bool> level;
        switch (TapeBlockKind(m_kind)) {
        case TapeBlockKind::Standard:
            level = playStandard(t);
            break;
        case TapeBlockKind::Tone:
            level = playTone(t);
            break;
        case TapeBlockKind::Pure:
            level = playPure(t);
            break;
        default: {
            TapeBlock b;
            if (readTapeBlock(m_stream, m_blockStart, &b) != TapeBlockStatus::Ok) {
                invalidBlock();
                return false;
            }
            level = executeControl(b);
            break;
        }
        }
        if (level)
            return *level;
        if (m_endPoll || !playing())
            return false;
    }
    return false;
}

void TapeDeck::reportProgress() {
    if (++m_polls <= 1000)
        return;
    m_polls = 0;
    const std::int64_t ms = steadyMilliseconds();
    if (ms - m_lastReportMs > 200) {
        m_lastReportMs = ms;
        m_host.progress(m_pos, m_stream.size());
    }
}

bool TapeDeck::romLoaderWaiting(const Z80Machine& m) const {
    const std::uint16_t pc = m.pc();
    if (pc == 0x0564)
        return true;
    if (pc != 0x05F3)
        return false;
    const BankedMemory& memory = m_spectrum.memory();
    const std::uint16_t top = memory.readWord(m.sp());
    if (top == 0x053F || top == 0x056F)
        return true;
    return top == 0x05E6 && memory.readWord(std::uint16_t(m.sp() + 2)) == 0x057E;
}

bool TapeDeck::earLevel(Z80Machine& machine) {
    if (!playing() && m_host.autoPlay() && romLoaderWaiting(machine))
        start();
    if (!playing())
        return false;
    reportProgress();
    const std::int64_t n = now();
    std::int64_t t = n - m_ref;
    if (t < 0) {
        m_ref = n;
        t = 0;
    }
    return signal(t);
}

// ---------------------------------------------------------------------------------------------------
// The deck: snapshots
// ---------------------------------------------------------------------------------------------------

TapePlayerState TapeDeck::playerState() const {
    TapePlayerState s;
    s.position = std::uint32_t(m_pos);
    s.pulseLength = std::uint32_t(m_pulse);
    s.pulseLeft = std::int32_t(m_pulse - elapsed());
    s.bitIndex = m_bitIndex;
    s.currentByte = m_byte;
    s.pilotCycles = m_pilot;
    s.running = m_running;
    return s;
}

void TapeDeck::restorePlayerState(const TapePlayerState& state) {
    const bool wasPlaying = playing();
    m_held = false;
    m_running = false;
    if (m_catalogue.empty()) {
        rewind();
        return;
    }
    const std::uint32_t pos = std::min<std::uint32_t>(state.position, std::uint32_t(m_stream.size()));
    // The block that holds the position: the stream stands after the byte being played.
    int k = 0;
    while (std::size_t(k) + 1 < m_catalogue.size() && m_catalogue[std::size_t(k) + 1].offset < pos)
        ++k;
    TapeBlock b;
    readTapeBlock(m_stream, m_catalogue[std::size_t(k)].offset, &b);
    startBlockAt(b.offset);
    // The length of the unit of signal the time is measured in.
    std::int64_t unit = m_pulse;
    switch (TapeBlockKind(b.kind)) {
    case TapeBlockKind::Standard:
        if (b.length > 0 && pos > b.dataOffset && pos <= b.end) {
            m_pos = pos;
            m_byte = m_stream[pos - 1];
            m_bitIndex = state.bitIndex & 7;
            m_pilot = std::clamp<std::int32_t>(state.pilotCycles, 0, kPilotCycles);
            m_bytesLeft = std::int32_t(b.end - pos + 1);
            m_dataStartBytes = m_bytesLeft;
            if (m_pilot > 1) {
                m_pulse = kPilotPulse;
                unit = kPilotCycle;
            } else if (m_pilot == 1) {
                m_pulse = state.pulseLength == kSync2Pulse ? kSync2Pulse : kSync1Pulse;
                unit = kSyncTStates;
            } else {
                m_pulse = kZeroPulse;
                unit = 2 * ((m_byte & (0x80 >> m_bitIndex)) ? kOnePulse : kZeroPulse);
            }
        } else {
            unit = kPilotCycle;
        }
        break;
    case TapeBlockKind::Tone:
    case TapeBlockKind::Pure: {
        const std::uint64_t bytes = (std::uint64_t(b.count) + 7) / 8;
        if (pos > b.dataOffset && pos <= b.dataOffset + bytes) {
            const bool pure = b.kind == std::uint8_t(TapeBlockKind::Pure);
            m_pos = pos;
            m_byte = m_stream[pos - 1];
            m_bitIndex = state.bitIndex & (pure ? 0x87u : 0x07u);
            const std::int64_t played = 8 * std::int64_t(pos - 1 - b.dataOffset) + (m_bitIndex & 7);
            m_count = std::uint32_t(std::clamp<std::int64_t>(std::int64_t(b.count) - played, 0, b.count));
            if (pure)
                m_pulse = ((m_byte >> (7 - (m_bitIndex & 7))) & 1) ? m_pulse1 : m_pulse0;
            else
                mergeTonePulse();
        }
        unit = m_pulse;
        break;
    }
    default:
        unit = 1;
        break;
    }
    const std::int64_t spent = m_pulse - std::int64_t(state.pulseLeft);
    m_offset = std::clamp<std::int64_t>(spent, 0, std::max<std::int64_t>(0, unit - 1));
    m_running = state.running;
    if (playing())
        m_ref = now() - m_offset;
    updateTurbo();
    if (playing() != wasPlaying)
        m_host.playingChanged(playing());
    m_host.blockChanged(m_block);
    m_host.progress(m_pos, m_stream.size());
}

// ---------------------------------------------------------------------------------------------------
// The deck: loader traps
// ---------------------------------------------------------------------------------------------------

// T-states from now to the next edge of the signal (0 or less when the player has not yet been
// polled past the current unit). The accelerator skips loop passes up to it.
TapeDeck::Pulse TapeDeck::pulseNow() const {
    if (!isSignalKind(m_kind))
        return {};
    std::int64_t length = m_pulse;
    if (m_kind == std::uint8_t(TapeBlockKind::Standard)) {
        const std::int64_t t = elapsed();
        if (m_pilot > 1)
            length = kPilotPulse;
        else if (m_pilot == 1)
            length = t < kSync1Pulse ? kSync1Pulse : kSync2Pulse;
        else
            length = (m_byte & (0x80 >> m_bitIndex)) ? kOnePulse : kZeroPulse;
    }
    return {length, std::max<std::int64_t>(0, timeToEdge())};
}

std::int64_t TapeDeck::timeToEdge() const {
    if (!isSignalKind(m_kind))
        return 0;
    const std::int64_t t = elapsed();
    if (m_kind != std::uint8_t(TapeBlockKind::Standard))
        return m_pulse - t;
    if (m_pilot > 1)
        return (t < kPilotPulse ? kPilotPulse : kPilotCycle) - t;
    if (m_pilot == 1)
        return (t < kSync1Pulse ? kSync1Pulse : kSyncTStates) - t;
    if (m_bytesLeft <= 0)
        return 0;
    const std::int64_t half = (m_byte & (0x80 >> m_bitIndex)) ? kOnePulse : kZeroPulse;
    return (t < half ? half : 2 * half) - t;
}

void TapeDeck::advanceTapeClock(std::int64_t tstates) {
    if (playing())
        m_ref -= tstates;
}

bool TapeDeck::tryFlashLoad(Z80Machine& m) {
    BankedMemory& memory = m_spectrum.memory();
    const auto returnStack = flashReturnStack(memory, m.sp());
    if (!returnStack)
        return false;
    if (m_block < 0 || std::size_t(m_block) >= m_catalogue.size() ||
        m_kind != std::uint8_t(TapeBlockKind::Standard) || m_pilot <= 1 || m_bytesLeft <= 0)
        return false;
    TapeBlock b;
    if (readTapeBlock(m_stream, m_blockStart, &b) != TapeBlockStatus::Ok || b.length < 2)
        return false;
    const std::uint32_t dataBytes = b.length - 2;
    if (m.a2() != m_stream[b.dataOffset] || m.de() != dataBytes)
        return false;
    // LD-BYTES keeps LOAD (carry set) or VERIFY (carry clear) in F'.
    const bool verify = (m.registers().af2 & 0x01) == 0;
    const FlashLoadResult result =
        flashLoadBlock(memory, std::span(m_stream).subspan(b.dataOffset, b.length), m.ix(), m.bc(), verify);
    const FlashLoadRegisters& r = result.registers;
    m.setIx(r.ix);
    m.setHl(r.hl);
    m.setDe(r.de);
    m.setBc(r.bc);
    m.setA(r.a);
    m.setF(r.f);
    m_spectrum.ports().border = r.border;
    m.setPc(memory.readWord(*returnStack));
    m.setSp(std::uint16_t(*returnStack + 2));
    // The block has been read at once: the tape stands at its end.
    m_bytesLeft = 0;
    m_pilot = 0;
    resetTime();
    finishBlock();
    return true;
}

bool TapeDeck::inFE(Z80Machine& m, std::uint16_t address) {
    if (m_host.trapsBlocked())
        return false;
    BankedMemory& memory = m_spectrum.memory();
    MemoryCell& cell = memory.cellAt(address);
    // A breakpoint there keeps its pass counter in the counter word.
    if (cell.breakpoint)
        return false;
    int number = cell.counter & 0xFF;
    if (number >= kSignatureNone)
        return false;
    if (number > kLoaderSignatureCount) {
        cell.counter &= 0xFF00;
        return false;
    }
    if (number == kSignatureUnknown) {
        number = scanSignature(memory, address);
        if (number == 0) {
            const auto misses = std::uint8_t((cell.counter >> 8) + 1);
            if (misses == 0) {
                // ROM code that matches nothing is not worth a report.
                if (address >= 0x4000 && !m.reportSuppression())
                    m_host.newLoader(address);
                cell.counter = kSignatureNone;
            } else {
                cell.counter = std::uint16_t(misses << 8);
            }
            return false;
        }
        cell.counter = std::uint16_t((cell.counter & 0xFF00) | number);
    }
    const LoaderSignature& signature = loaderSignatures()[std::size_t(number - 1)];
    // Code in RAM may have been replaced since the scan.
    if (address >= 0x4000 && !signatureStillMatches(memory, signature, address)) {
        cell.counter &= 0xFF00;
        return false;
    }
    if (!playing())
        return false;
    if (address == 0x05F3 && number == 1 && m_host.flashLoad() && tryFlashLoad(m))
        return true;
    const std::int64_t left = timeToEdge();
    if (left > 0) {
        const bool inE = signature.counter == LoopCounter::UpE;
        const auto value = std::uint8_t(inE ? m.de() : m.bc() >> 8);
        const EdgeSkip skip = skipToEdge(signature.counter, value, signature.passTStates, left);
        if (inE)
            m.setDe(std::uint16_t((m.de() & 0xFF00) | skip.counter));
        else
            m.setBc(std::uint16_t(skip.counter << 8 | (m.bc() & 0xFF)));
        advanceTapeClock(skip.tapeAdvance);
    }
    m.setA(m_spectrum.ports().portIn(m, 0x7FFE));
    m.setPc(address);
    return true;
}

void TapeDeck::djnzLoop(Z80Machine& m) {
    if (!playing())
        return;
    const int b = m.bc() >> 8;
    if (b == 0)
        return;
    m.setR(std::uint8_t((m.r() & 0x80) | ((m.r() + b) & 0x7F)));
    m.setBc(m.bc() & 0xFF);
    m.setPc(std::uint16_t(m.pc() + 2));
    advanceTapeClock(djnzLoopTStates(b));
}

void TapeDeck::decJrnzLoop(Z80Machine& m, std::uint16_t decAddress) {
    if (!playing())
        return;
    BankedMemory& memory = m_spectrum.memory();
    const auto reg = decRegister(memory.readByte(decAddress));
    if (!reg)
        return;
    int n = 0;
    switch (*reg) {
    case 0:
        n = m.bc() >> 8;
        break;
    case 1:
        n = m.bc() & 0xFF;
        break;
    case 2:
        n = m.de() >> 8;
        break;
    case 3:
        n = m.de() & 0xFF;
        break;
    case 4:
        n = m.hl() >> 8;
        break;
    case 5:
        n = m.hl() & 0xFF;
        break;
    case 6:
        if (m.hl() < 0x4000)
            return;
        n = memory.readByte(m.hl());
        break;
    default:
        n = m.a();
        break;
    }
    if (n == 0)
        return;
    switch (*reg) {
    case 0:
        m.setBc(m.bc() & 0x00FF);
        break;
    case 1:
        m.setBc(m.bc() & 0xFF00);
        break;
    case 2:
        m.setDe(m.de() & 0x00FF);
        break;
    case 3:
        m.setDe(m.de() & 0xFF00);
        break;
    case 4:
        m.setHl(m.hl() & 0x00FF);
        break;
    case 5:
        m.setHl(m.hl() & 0xFF00);
        break;
    case 6:
        memory.writeByte(m.hl(), 0);
        break;
    default:
        m.setA(0);
        break;
    }
    m.setR(std::uint8_t((m.r() & 0x80) | ((m.r() + 2 * n) & 0x7F)));
    m.setF(decLoopFlags(m.f()));
    m.setPc(std::uint16_t(decAddress + 3));
    advanceTapeClock(decLoopTStates(*reg, n));
}

} // namespace quillon
