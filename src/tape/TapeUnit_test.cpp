// The tape stream, its catalogue and editing, and the signal player with its control blocks.
#include "pluginapi/PluginUnit.h"
#include "tape/TapeTestSupport.h"
#include "tape/TapeUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>

namespace quillon {
namespace {

using tapetest::Bytes;
using tapetest::StreamBuilder;

// ---- the keyword table and header names ----

TEST(TapeUnit, KeywordTable) {
    struct Case {
        std::uint8_t code;
        std::string_view text;
    };
    // The cases sit at the edges of each run: the first and last filled code, and the empty codes
    // on either side.
    static constexpr std::array cases{
        Case{0x00, ""},
        Case{0x05, ""},
        Case{0x06, " PRINT "},
        Case{0x0D, " ENTER "},
        Case{0x0E, " number "},
        Case{0x0F, ""},
        Case{0x10, " INK "},
        Case{0x17, " TAB "},
        Case{0x18, ""},
        Case{0x1F, ""},
        Case{0x20, " "},
        Case{0x41, "A"},
        Case{0x7D, "}"},
        Case{0x7E, "~"},
        Case{0x7F, "\xA9"},
        Case{0x80, ""},
        Case{0x8F, ""},
        Case{0x90, "(A)"},
        Case{0xA4, "(U)"},
        Case{0xA5, " RND "},
        Case{0xA6, " INKEY\xA4 "},
        Case{0xAA, " SCREEN\xA4 "},
        Case{0xAE, " VAL\xA4 "},
        Case{0xC1, " STR\xA4 "},
        Case{0xC2, " CHR\xA4 "},
        Case{0xC7, " <= "},
        Case{0xCE, " DEF FN "},
        Case{0xD3, " OPEN# "},
        Case{0xE0, " LPRINT "},
        Case{0xE1, " LLIST"},
        Case{0xEC, " GO TO "},
        Case{0xEF, " LOAD "},
        Case{0xF9, " RANDOMIZE "},
        Case{0xFF, " COPY "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.code});
        EXPECT_EQ(keywordText(c.code), c.text);
    }
    // Every printable code from 0x20 to 0x7D must map to its own single character.
    for (int c = 0x20; c <= 0x7D; ++c)
        EXPECT_EQ(keywordText(std::uint8_t(c)), std::string(1, char(c)));
}

TEST(TapeUnit, HeaderNameExpansion) {
    struct Case {
        Bytes name;
        std::string text;
    };
    const std::vector<Case> cases{
        // The space after a token gives way to the token's own trailing space.
        {{0x41, 0xEF, 0x20, 0x42, ' ', ' ', ' ', ' ', ' ', ' '}, "A LOAD B  "},
        {{'h', 'e', 'l', 'l', 'o', ' ', ' ', ' ', ' ', ' '}, "hello     "},
        {{0xEF, '"', '"', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, " LOAD \"\"  "},
        {{0xF9, 0xC0, 'x', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, " RANDOMIZE"},
        // Block graphics and unused codes vanish; the name is padded back to 10.
        {{0x80, 0x8F, 'A', 0x00, 'B', 0x1F, ' ', ' ', ' ', ' '}, "AB        "},
        {{0x90, 0x7F, 'x', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, "(A)\xA9x     "},
        // LLIST keeps no space of its own, and still takes the one after it.
        {{0xE1, ' ', 'X', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, " LLISTX   "},
        {{0x10, 'x', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, " INK x    "},
    };
    // In the fourth case, 0xC0 expands to " USR " in front of "x". RANDOMIZE then takes that
    // leading space, and the result " RANDOMIZE USR x" is cut to ten characters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expandHeaderName(c.name), c.text);
    }
}

// ---- the catalogue ----

TEST(TapeUnit, CatalogueDescriptions) {
    StreamBuilder s;
    // The name bytes 0x41 0xEF 0x20 0x42 expand to "A LOAD B", and header type 3 shows as C.
    const Bytes header = tapetest::romHeader(3, "\x41\xEF\x20\x42", 6912, 16384, 32768);
    s.standard(header);
    s.standard(tapetest::romHeader(0, "hello", 100, 10, 100));
    // The row shows 1026: the 1024 data bytes plus the flag and the checksum that romBlock adds.
    s.standard(tapetest::romBlock(0xFF, Bytes(1024, 0)));
    // Flag 0x7F with one data byte gives a 3-byte block, shown as "       37F ".
    s.standard(tapetest::romBlock(0x7F, Bytes{1}));
    // Flag 0 alone does not make a header. This block is 7 bytes long, not 19, so no type or name
    // follows "HD ".
    s.standard(tapetest::romBlock(0x00, Bytes(5, 0)));
    // Header type 9 is out of the 0 to 3 range and shows as "?".
    s.standard(tapetest::romHeader(9, "odd", 1, 2, 3));
    s.tone(2168, 10, Bytes{0x55, 0x40});
    s.pure(855, 1710, 8, Bytes{0xA5});
    s.simple(TapeBlockKind::Stop);
    // The JUMP's offset is kept to check that catalogue entry 9 starts at it.
    const std::size_t jump = s.offsetBlock(TapeBlockKind::Jump, 4);
    s.offsetBlock(TapeBlockKind::Jump, -10);
    s.offsetBlock(TapeBlockKind::Call, 0);
    s.offsetBlock(TapeBlockKind::If48, 123);
    s.loop(3);
    s.simple(TapeBlockKind::LoopEnd);
    s.simple(TapeBlockKind::Return);
    s.text("hello there");
    s.menu({{5, "one"}, {10, "two"}, {15, "three"}});
    s.message(5, "hi");
    s.simple(TapeBlockKind::Wait);

    const auto catalogue = scanCatalogue(s.bytes());
    const std::vector<std::string> expected{
        "      19HD C A LOAD B  ",
        "      19HD P hello     ",
        "    1026DAT",
        "       37F ",
        "       7HD ",
        "      19HD ? odd       ",
        "       2TONE L(2168), total:10",
        "       1PURE L(855/1710), total:8",
        "        STOP",
        "        JUMP +4",
        "        JUMP -10",
        "        CALL 0",
        "        IF48 +123",
        "        LOOP 3",
        "        LEND",
        "        RET",
        "        TEXThello there",
        "        MENU3",
        "       MSG 5 sec: hi",
        "        WAIT",
    };
    ASSERT_EQ(catalogue.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(catalogue[i].description, expected[i]) << i;
    EXPECT_EQ(catalogue[0].offset, 0u);
    EXPECT_EQ(catalogue[9].offset, jump);
    // The second block begins after the first block's kind byte, 2 length bytes and 19 payload
    // bytes.
    EXPECT_EQ(catalogue[1].offset, 1u + 2u + 19u);

    // Column 8 onward of the first description splits into the type "HD C" and the name that
    // follows, leading space included.
    const CatalogueRow row = catalogueRow(catalogue[0], 0);
    EXPECT_EQ(row.number, "1");
    EXPECT_EQ(row.type, "HD C");
    EXPECT_EQ(row.name, " A LOAD B  ");
    EXPECT_EQ(row.start, "0 (0000H)");
    EXPECT_EQ(row.length, "      19 (0013H)");
    // A control block's blank length column gets no hex, and its displacement lands in the name
    // column.
    const CatalogueRow jumpRow = catalogueRow(catalogue[9], 9);
    EXPECT_EQ(jumpRow.type, "JUMP");
    EXPECT_EQ(jumpRow.name, " +4");
    EXPECT_EQ(jumpRow.length, "        ");
}

TEST(TapeUnit, CatalogueScanOfDamagedStreams) {
    StreamBuilder s;
    // A TONE of 8 pulses takes 1 kind byte, 2 + 4 header bytes and 1 data byte. That is why the
    // invalid byte sits at offset 8.
    s.tone(100, 8, Bytes{0xF0});
    s.bytes().push_back(0x42); // no such kind
    s.simple(TapeBlockKind::Stop);
    s.standard(Bytes(10, 0xFF));
    Bytes cut = s.bytes();
    // Cutting one byte truncates the final standard block. Scanning stops there and keeps the
    // three entries before it.
    cut.pop_back(); // the last block's payload now runs past the end

    const auto whole = scanCatalogue(s.bytes());
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[1].offset, 8u);
    EXPECT_EQ(whole[1].description, "        ??42");
    EXPECT_EQ(whole[2].description, "        STOP");
    const auto damaged = scanCatalogue(cut);
    ASSERT_EQ(damaged.size(), 3u);
    EXPECT_EQ(damaged[2].description, "        STOP");
}

// Every malformed case must be refused by validateTapeStream, loadStream and appendStream. Each
// refusal must leave an error message and keep the earlier good stream and its two-entry
// catalogue.
TEST(TapeUnit, MalformedStreamsAreRefusedAndTheDeckStays) {
    StreamBuilder good;
    good.standard(tapetest::romBlock(0xFF, Bytes{1, 2, 3}));
    good.tone(500, 4, Bytes{0xA0});
    struct Case {
        const char* what;
        Bytes stream;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto&& build) {
        StreamBuilder s;
        build(s);
        cases.push_back({what, s.bytes()});
    };
    add("standard block cut short", [](StreamBuilder& s) {
        s.standard(Bytes{0xFF, 1, 2});
        s.bytes().resize(s.size() - 1);
    });
    // A standard block with only one of its two length bytes.
    add("length only half there", [](StreamBuilder& s) { s.bytes() = {0x00, 0x05}; });
    // 17 pulses need three data bytes, but only two are given.
    add("TONE data missing", [](StreamBuilder& s) { s.tone(100, 17, Bytes{1, 2}); });
    // Five header bytes follow the kind, where a PURE block needs eight.
    add("PURE header cut", [](StreamBuilder& s) { s.bytes() = {0x0C, 1, 2, 3, 4, 5}; });
    add("invalid kind", [](StreamBuilder& s) {
        s.simple(TapeBlockKind::Stop);
        s.bytes().push_back(13);
    });
    // The one entry is complete, so only the zero count makes this stream invalid.
    add("TEXT without entries", [](StreamBuilder& s) { s.bytes() = {0x08, 0x00, 0, 0, 0, 0, 'a', 0}; });
    add("TEXT without terminator", [](StreamBuilder& s) { s.bytes() = {0x08, 0x01, 0, 0, 0, 0, 'a', 'b'}; });
    add("MSG without terminator", [](StreamBuilder& s) { s.bytes() = {0x0A, 5, 'h', 'i'}; });
    add("JUMP cut", [](StreamBuilder& s) { s.bytes() = {0x03, 4, 0, 0}; });
    // Dropping three bytes leaves only three of the second entry's four value bytes.
    add("MENU second entry cut", [](StreamBuilder& s) {
        s.menu({{1, "a"}, {2, "b"}});
        s.bytes().resize(s.size() - 3);
    });
    // One more single-byte STOP block than the block limit allows.
    add("more blocks than a catalogue lists",
        [](StreamBuilder& s) { s.bytes().assign(kTapeBlockLimit + 1, std::uint8_t(TapeBlockKind::Stop)); });

    RomImage rom;
    Spectrum spectrum(rom);
    MachineTapeHost host(spectrum);
    TapeDeck deck(spectrum, host);
    // A good stream is loaded first, so each failed load and append can be checked against it.
    ASSERT_TRUE(deck.loadStream(good.bytes(), nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(validateTapeStream(c.stream, &error));
        EXPECT_FALSE(error.empty());
        error.clear();
        EXPECT_FALSE(deck.loadStream(c.stream, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(Bytes(deck.stream().begin(), deck.stream().end()), good.bytes());
        EXPECT_EQ(deck.catalogue().size(), 2u);
        EXPECT_FALSE(deck.appendStream(c.stream, &error));
        EXPECT_EQ(Bytes(deck.stream().begin(), deck.stream().end()), good.bytes());
    }
}

// ---- editing ----

// The D of the offset block at `at`.
std::int32_t offsetOf(std::span<const std::uint8_t> stream, std::size_t at) {
    TapeBlock b;
    // The test fails if no valid block starts at the given offset.
    EXPECT_EQ(readTapeBlock(stream, std::uint32_t(at), &b), TapeBlockStatus::Ok);
    return b.displacement;
}

struct DeckBench {
    // Members are built in declaration order, so spectrum exists before host and deck receive it.
    DeckBench() : spectrum(RomImage{}), host(spectrum), deck(spectrum, host) {}
    Spectrum spectrum;
    MachineTapeHost host;
    TapeDeck deck;
};

TEST(TapeUnit, DeleteBlockFixesOffsetsAcrossTheGap) {
    // 0 CALL -> 3, 1 TONE, 2 TONE (deleted), 3 TONE (target), 4 JUMP -> 0, 5 MENU -> 3 and -> 0
    StreamBuilder s;
    // The CALL and JUMP get their targets after the later blocks exist and their offsets are
    // known.
    const std::size_t call = s.offsetBlock(TapeBlockKind::Call);
    s.tone(100, 8, Bytes{0xF0});
    const std::size_t gap = s.tone(200, 16, Bytes{0xFF, 0x00});
    const std::size_t target = s.tone(300, 8, Bytes{0x0F});
    const std::size_t jump = s.offsetBlock(TapeBlockKind::Jump);
    // The menu's kind and count bytes come before its first entry. menuBase is that entry's field
    // offset, which both entries' values are counted from.
    const std::size_t menuBase = s.size() + 2;
    s.menu({{std::int32_t(target) - std::int32_t(menuBase), "three"}, {-std::int32_t(menuBase), "start"}});
    s.target(call, target);
    s.target(jump, 0);
    // The deleted TONE's length in bytes: from its start to the next block's start.
    const std::int32_t removed = std::int32_t(target - gap);

    DeckBench b;
    ASSERT_TRUE(b.deck.loadStream(s.bytes(), nullptr));
    // A stop mark on the block after the gap, to check that it follows its block to the new index.
    b.deck.setStopMark(3, true);
    ASSERT_TRUE(b.deck.deleteBlock(2));
    const auto out = b.deck.stream();
    EXPECT_EQ(out.size(), s.size() - std::size_t(removed));
    ASSERT_EQ(b.deck.catalogue().size(), 5u);
    // The CALL spans the gap: shorter by the removed length; it still reaches the same block.
    EXPECT_EQ(offsetOf(out, call), offsetOf(s.bytes(), call) - removed);
    EXPECT_EQ(b.deck.catalogue()[2].offset, gap);
    // A displacement counts from the field just after the kind byte, so call + 1 plus it is the
    // target's offset.
    EXPECT_EQ(call + 1 + std::size_t(offsetOf(out, call)), gap);
    // The backward JUMP spans the gap too: longer by the removed length.
    EXPECT_EQ(offsetOf(out, jump - std::size_t(removed)), offsetOf(s.bytes(), jump) + removed);
    // The MENU's entries both keep their blocks.
    TapeBlock menu;
    ASSERT_EQ(readTapeBlock(out, b.deck.catalogue()[4].offset, &menu), TapeBlockStatus::Ok);
    // Walks the menu entries, skipping each 4-byte value and its zero-terminated text. It then
    // reads the chosen entry's value as signed 32-bit little-endian.
    const auto value = [&](std::size_t entry) {
        std::size_t p = menu.fieldOffset;
        for (std::size_t e = 0; e < entry; ++e)
            p += 4 + std::strlen(reinterpret_cast<const char*>(out.data() + p + 4)) + 1;
        return std::int32_t(out[p] | out[p + 1] << 8 | out[p + 2] << 16 | std::uint32_t(out[p + 3]) << 24);
    };
    // Both entry values count from the menu's first field, not from each entry's own position.
    EXPECT_EQ(std::int64_t(menu.fieldOffset) + value(0), std::int64_t(gap));
    EXPECT_EQ(std::int64_t(menu.fieldOffset) + value(1), 0);
    // The stop mark moved with its block; the deck is stopped at block 0.
    EXPECT_TRUE(b.deck.stopMark(2));
    EXPECT_FALSE(b.deck.stopMark(3));
    EXPECT_EQ(b.deck.blockNumber(), 0);
    EXPECT_FALSE(b.deck.running());

    // Deleting after the CALL's target leaves it alone.
    const std::int32_t before = offsetOf(b.deck.stream(), call);
    // After the delete, block 3 is the JUMP, which lies after the CALL's target. The CALL's
    // displacement must not change.
    ASSERT_TRUE(b.deck.deleteBlock(3));
    EXPECT_EQ(offsetOf(b.deck.stream(), call), before);

    // Indexes below zero or at the catalogue's size are refused.
    EXPECT_FALSE(b.deck.deleteBlock(-1));
    EXPECT_FALSE(b.deck.deleteBlock(int(b.deck.catalogue().size())));
}

TEST(TapeUnit, DeleteBlocksToTheEnd) {
    StreamBuilder s;
    s.tone(100, 8, Bytes{0xF0});
    // cut is where the standard block starts, so deleting from block 1 on must leave exactly cut
    // bytes.
    const std::size_t cut = s.standard(tapetest::romBlock(0xFF, Bytes{1, 2}));
    s.simple(TapeBlockKind::Stop);
    DeckBench b;
    ASSERT_TRUE(b.deck.loadStream(s.bytes(), nullptr));
    b.deck.setStopMark(0, true);
    ASSERT_TRUE(b.deck.deleteBlocksToEnd(1));
    EXPECT_EQ(b.deck.stream().size(), cut);
    EXPECT_EQ(b.deck.catalogue().size(), 1u);
    EXPECT_TRUE(b.deck.stopMark(0));
    // After the cut only block 0 remains, so block 1 cannot be deleted again.
    EXPECT_FALSE(b.deck.deleteBlocksToEnd(1));
}

TEST(TapeUnit, AppendPutsASeparatorFirst) {
    DeckBench b;
    const Bytes file{1, 2, 3};
    StreamBuilder tape;
    tape.standard(tapetest::romBlock(0xFF, Bytes{9}));
    int calls = 0;
    // The converter counts its calls, checks it receives the file's bytes, and returns one
    // standard block.
    const TapeFileConverter convert = [&](std::span<const std::uint8_t> bytes, std::string*) {
        ++calls;
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), file);
        return std::optional<Bytes>(tape.bytes());
    };
    ASSERT_TRUE(b.deck.appendTapeFile(file, convert, nullptr));
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(b.deck.catalogue().size(), 2u);
    // The separator is a one-entry TEXT block whose text is a row of dashes.
    EXPECT_EQ(b.deck.catalogue()[0].description, "        TEXT--------------------------------------");
    // The separator takes 1 kind byte, 1 count byte, a 4-byte value, 38 text bytes and a
    // terminator.
    EXPECT_EQ(b.deck.catalogue()[1].offset, 1 + 1 + 4 + 38 + 1u);
    ASSERT_TRUE(b.deck.appendTapeFile(file, convert, nullptr));
    // A second append adds another separator and another block.
    EXPECT_EQ(b.deck.catalogue().size(), 4u);

    // A failing or empty conversion changes nothing.
    const Bytes before(b.deck.stream().begin(), b.deck.stream().end());
    std::string error;
    EXPECT_FALSE(b.deck.appendTapeFile(
        file,
        [](std::span<const std::uint8_t>, std::string* e) -> std::optional<Bytes> {
            *e = "not a tape";
            return std::nullopt;
        },
        &error));
    EXPECT_EQ(error, "not a tape");
    EXPECT_FALSE(b.deck.appendTapeFile(
        file, [](std::span<const std::uint8_t>, std::string*) { return std::optional<Bytes>(Bytes{}); },
        &error));
    // An empty converter is refused as well.
    EXPECT_FALSE(b.deck.appendTapeFile(file, TapeFileConverter{}, &error));
    // None of the three failures changed the stream.
    EXPECT_EQ(Bytes(b.deck.stream().begin(), b.deck.stream().end()), before);
}

TEST(TapeUnit, TapeStreamFromChunks) {
    Bytes chunks;
    appendChunk(chunks, kChunkPokes, Bytes{'x'});
    appendChunk(chunks, kChunkTape, Bytes{2});
    appendChunk(chunks, kChunkTape, Bytes{5});
    // The tape payload comes from the first tape chunk, not the later one.
    EXPECT_EQ(tapeStreamFromChunks(chunks, nullptr), Bytes{2});
    // A length of 0 runs to the end of the buffer.
    Bytes toEnd{'T', 'A', 'P', 'E', 0, 0, 0, 0, 2, 2, 11};
    EXPECT_EQ(tapeStreamFromChunks(toEnd, nullptr), (Bytes{2, 2, 11}));
    std::string error;
    // No chunk carries the tape tag.
    EXPECT_FALSE(tapeStreamFromChunks(Bytes{'P', 'O', 'K', 'S', 1, 0, 0, 0, 'x'}, &error));
    EXPECT_FALSE(error.empty());
    // The length field asks for 9 bytes, but only 1 follows.
    EXPECT_FALSE(tapeStreamFromChunks(Bytes{'T', 'A', 'P', 'E', 9, 0, 0, 0, 1}, &error));
    EXPECT_FALSE(error.empty());
}

// ---- the player ----

// Events of the deck.
class RecordingHost final : public MachineTapeHost {
  public:
    using MachineTapeHost::MachineTapeHost;
    // Events are stored in order so a test can compare the whole block sequence.
    void blockChanged(int block) override { blocks.push_back(block); }
    void playingChanged(bool playing) override { plays.push_back(playing); }
    std::vector<int> blocks;
    std::vector<bool> plays;
};

// A deck with emulated time in our hands: poll(t) asks for the level at absolute T-state t.
struct Player {
    // Fast load, flash load and auto play are turned off so the signal plays with its plain timing
    // and the deck only starts when asked.
    explicit Player(bool is48 = true) : spectrum(RomImage{}), host(spectrum), deck(spectrum, host) {
        if (is48)
            spectrum.setSpectrum48();
        spectrum.setTapeDeck(&deck);
        host.setFastLoad(false);
        host.setFlashLoad(false);
        host.setAutoPlay(false);
    }
    void at(std::int64_t t) {
        // An absolute T-state becomes a frame number and a position inside that frame.
        spectrum.video().setFrameNumber(std::uint32_t(t / kFrameTStates));
        spectrum.video().setFramePosition(spectrum.machine(), int(t % kFrameTStates));
    }
    bool poll(std::int64_t t) {
        at(t);
        return deck.earLevel(spectrum.machine());
    }
    void load(const Bytes& stream) {
        std::string error;
        ASSERT_TRUE(deck.loadStream(stream, &error)) << error;
        // Events raised by loading itself are cleared so tests see only playback.
        host.blocks.clear();
    }
    void startAt(std::int64_t t) {
        at(t);
        deck.start();
    }
    Spectrum spectrum;
    RecordingHost host;
    TapeDeck deck;
};

// Five frames plus an offset into the sixth, so a block's signal crosses frame boundaries.
constexpr std::int64_t kStart = 5 * kFrameTStates + 1234;
// The pilot's length, given as kPilotCycles - 1 whole cycles of kPilotCycle each.
constexpr std::int64_t kPilotTime = std::int64_t(kPilotCycles - 1) * kPilotCycle;

// The level of a standard block's signal t T-states after it began; nullopt after its end.
std::optional<bool> standardLevel(const Bytes& block, std::int64_t t) {
    if (t < kPilotTime)
        return t % kPilotCycle >= kPilotPulse;
    t -= kPilotTime;
    if (t < kSyncTStates)
        return t >= kSync1Pulse;
    t -= kSyncTStates;
    for (std::uint8_t byte : block)
        for (int bit = 7; bit >= 0; --bit) {
            const std::int64_t half = (byte >> bit) & 1 ? kOnePulse : kZeroPulse;
            if (t < 2 * half)
                return t >= half;
            t -= 2 * half;
        }
    return std::nullopt;
}

TEST(TapePlayer, StandardBlockTimingBoundaries) {
    const Bytes block = tapetest::romBlock(0xFF, Bytes{0x00});
    const std::int64_t data = kPilotTime + kSyncTStates;
    struct Case {
        std::int64_t t;
        bool level;
    };
    // The cases pin each edge from both sides. With the pilot half at 2168 and the cycle at 4336,
    // 2167 is still low and 2168 is high.
    const std::vector<Case> cases{
        {0, false},
        {2167, false},
        {2168, true},
        {4335, true},
        {4336, false},
        {4336 + 2167, false},
        {4336 + 2168, true},
        // Whole cycles dropped by division, anywhere in the pilot.
        {1000 * 4336 + 2167, false},
        {1000 * 4336 + 2168, true},
        {kPilotTime - 1, true},
        {kPilotTime, false},
        {kPilotTime + 666, false},
        {kPilotTime + 667, true},
        {kPilotTime + 1401, true},
        // The flag 0xFF: one bits of 2 x 1710.
        {data, false},
        {data + 1709, false},
        {data + 1710, true},
        {data + 3419, true},
        {data + 3420, false},
        // The data byte 0x00: zero bits of 2 x 855, after the 8 flag bits.
        {data + 8 * 3420 + 854, false},
        {data + 8 * 3420 + 855, true},
        {data + 8 * 3420 + 1710, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        // Each case uses a fresh Player, so each poll is the first one after start.
        Player p;
        p.load(tapetest::standardStream({block}));
        p.startAt(kStart);
        EXPECT_EQ(p.poll(kStart + c.t), c.level);
        EXPECT_EQ(*standardLevel(block, c.t), c.level);
    }
}

TEST(TapePlayer, StandardBlockOfTwoBytesPlaysItsWholeSignalThenMovesOn) {
    const Bytes block = tapetest::romBlock(0xFF, Bytes{}); // flag and checksum only
    StreamBuilder s;
    s.standard(block);
    s.tone(1000, 8, Bytes{0xAA});
    // Several step sizes, some not dividing any pulse, so the polls land anywhere within the
    // signal.
    for (std::int64_t step : {97, 1999, 4336 * 7 + 5}) {
        SCOPED_TRACE(step);
        Player p;
        p.load(s.bytes());
        p.startAt(kStart);
        std::int64_t t = 0;
        // A flag of 0xFF and its checksum give 16 one bits, each lasting 2 × kOnePulse.
        const std::int64_t end = kPilotTime + kSyncTStates + 16 * 2 * kOnePulse;
        for (; t < end; t += step) {
            const auto expected = standardLevel(block, t);
            ASSERT_TRUE(expected);
            ASSERT_EQ(p.poll(kStart + t), *expected) << t;
            ASSERT_EQ(p.deck.blockNumber(), 0);
        }
        // Past its end the TONE block plays.
        p.poll(kStart + end + 10);
        EXPECT_EQ(p.deck.blockNumber(), 1);
        EXPECT_TRUE(p.deck.blockDone());
        EXPECT_EQ(p.deck.blockKind(), std::uint8_t(TapeBlockKind::Tone));
    }
}

TEST(TapePlayer, ToneAndPureLevels) {
    StreamBuilder s;
    // A TONE pulse's level is its data bit, most significant first. The first 12 bits of F3 50 are
    // 1111 0011 0101.
    s.tone(100, 12, Bytes{0xF3, 0x50}); // 1111 0011 0101
    s.pure(300, 600, 3, Bytes{0x40});   // 0 1 0
    const std::vector<bool> toneLevels{1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 0, 1};
    // Each PURE bit: its length low, then its length high.
    const std::vector<std::pair<int, bool>> pure{{300, false}, {300, true},  {600, false},
                                                 {600, true},  {300, false}, {300, true}};
    // The levels must be the same with fast load on and off.
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast);
        Player p;
        p.host.setFastLoad(fast);
        p.load(s.bytes());
        p.startAt(kStart);
        std::int64_t t = kStart;
        for (std::size_t i = 0; i < toneLevels.size(); ++i) {
            // Each sample lasts 100 T-states, so the polls at 1 and 99 fall inside the same
            // sample.
            EXPECT_EQ(p.poll(t + 1), toneLevels[i]) << i;
            EXPECT_EQ(p.poll(t + 99), toneLevels[i]) << i;
            t += 100;
        }
        for (const auto& [length, level] : pure) {
            EXPECT_EQ(p.poll(t), level);
            EXPECT_EQ(p.poll(t + length - 1), level);
            EXPECT_EQ(p.deck.blockNumber(), 1);
            t += length;
        }
        // The end of the tape: stopped and rewound.
        p.poll(t);
        EXPECT_FALSE(p.deck.running());
        EXPECT_EQ(p.deck.blockNumber(), 0);
    }
}

TEST(TapePlayer, FastLoadMergesEqualToneSamples) {
    StreamBuilder s;
    // The first byte 0xF0 holds four ones then four zeros. The second byte is eight ones.
    s.tone(100, 16, Bytes{0xF0, 0xFF});
    s.tone(20000, 4, Bytes{0xF0});
    for (bool fast : {false, true}) {
        Player p;
        p.host.setFastLoad(fast);
        p.load(s.bytes());
        p.startAt(kStart);
        p.poll(kStart);
        // Merged up to the byte's end and the level change.
        EXPECT_EQ(p.deck.playerState().pulseLength, fast ? 400u : 100u);
        EXPECT_TRUE(p.host.turbo() == fast);
        p.poll(kStart + 800);
        // At 800 the eight ones of the second byte merge into 800.
        EXPECT_EQ(p.deck.playerState().pulseLength, fast ? 800u : 100u);
        // At most 35000 T-states in one pulse.
        p.poll(kStart + 1600);
        EXPECT_EQ(p.deck.blockNumber(), 1);
        // At 1600 the first TONE's 16 samples are done, and the next TONE's 20000-T pulses play
        // unmerged.
        EXPECT_EQ(p.deck.playerState().pulseLength, 20000u);
    }
}

// A TONE polled at any instant, first poll or after others, gives the level of the sample under
// the beam: Fast Load's merged pulses and the skip over whole bytes never run past it.
TEST(TapePlayer, TonePolledAtAnyInstant) {
    StreamBuilder s;
    s.tone(100, 32, Bytes{0xAA, 0x00, 0xFF, 0x0F});
    const Bytes levels = {0xAA, 0x00, 0xFF, 0x0F};
    // The level at t is the bit for sample t / 100, most significant first. Example: t = 1050 is
    // sample 10, in byte 0x00, so low.
    auto expected = [&](std::int64_t t) {
        const std::int64_t sample = t / 100;
        return ((levels[std::size_t(sample / 8)] >> (7 - sample % 8)) & 1) != 0;
    };
    // Some sequences start late and some poll several times, including right at a byte boundary
    // such as 1600.
    const std::vector<std::vector<std::int64_t>> pollings = {
        {1050}, {850}, {1599}, {1600}, {799, 1050}, {100, 900, 1700, 2500}, {1050, 1650, 2399, 2450},
    };
    for (bool fast : {false, true}) {
        for (const auto& instants : pollings) {
            SCOPED_TRACE(testing::Message() << "fast " << fast << ", first poll at " << instants.front());
            Player p;
            p.host.setFastLoad(fast);
            p.load(s.bytes());
            p.startAt(kStart);
            for (std::int64_t t : instants)
                EXPECT_EQ(p.poll(kStart + t), expected(t)) << t;
        }
    }
}

TEST(TapePlayer, LoopsPlayTheirBodyCountTimes) {
    StreamBuilder s;
    s.loop(3);
    // The body is one TONE of two 100-T samples, repeated three times between LOOP and LEND.
    s.tone(100, 2, Bytes{0x80});
    s.simple(TapeBlockKind::LoopEnd);
    s.tone(100, 2, Bytes{0x80});
    Player p;
    p.load(s.bytes());
    p.startAt(kStart);
    for (std::int64_t t = 0; t < 10 * 200; t += 50)
        p.poll(kStart + t);
    // Blocks 1 and 2 come round three times, then block 3 plays. The end of the tape then rewinds
    // to 0.
    EXPECT_EQ(p.host.blocks, (std::vector<int>{1, 2, 1, 2, 1, 2, 3, 0}));
    EXPECT_FALSE(p.deck.running());
    EXPECT_TRUE(p.deck.loopStack().empty());
}

TEST(TapePlayer, CallsReturnsJumpsAndStops) {
    StreamBuilder s;
    const std::size_t call = s.offsetBlock(TapeBlockKind::Call);    // 0
    s.tone(100, 2, Bytes{0x80});                                    // 1
    s.simple(TapeBlockKind::Stop);                                  // 2
    const std::size_t sub = s.tone(100, 2, Bytes{0x80});            // 3
    s.simple(TapeBlockKind::Return);                                // 4
    s.simple(TapeBlockKind::Return);                                // 5: empty stack, moves on
    const std::size_t jump = s.offsetBlock(TapeBlockKind::Jump, 4); // 6: to the next block
    s.tone(100, 2, Bytes{0x80});                                    // 7
    s.target(call, sub);
    Player p;
    p.load(s.bytes());
    p.startAt(kStart);
    std::int64_t t = kStart;
    for (; p.deck.running(); t += 50)
        p.poll(t);
    // The CALL goes to block 3 and the RET returns to block 1. The STOP then halts play with the
    // deck already at block 3.
    EXPECT_EQ(p.host.blocks, (std::vector<int>{3, 4, 1, 2, 3}));
    // STOP answers 1, stops the motor and leaves the tape at the next block.
    EXPECT_EQ(p.deck.blockNumber(), 3);
    EXPECT_TRUE(p.deck.callStack().empty());
    // Play again: the subroutine block, then RET with an empty stack, then the JUMP.
    p.host.blocks.clear();
    p.deck.start();
    for (; p.deck.running(); t += 50)
        p.poll(t);
    // The RET at 4 finds the call stack empty and moves on to 5, then 6. The JUMP's displacement
    // of 4, counted from jump + 1, reaches jump + 5, which is block 7 since a JUMP is five bytes.
    EXPECT_EQ(p.host.blocks, (std::vector<int>{4, 5, 6, 7, 0}));
    EXPECT_EQ(jump, p.deck.catalogue()[6].offset);
}

TEST(TapePlayer, If48FollowsTheModel) {
    StreamBuilder s;
    const std::size_t if48 = s.offsetBlock(TapeBlockKind::If48);
    s.tone(100, 2, Bytes{0x80});
    const std::size_t target = s.tone(100, 2, Bytes{0x80});
    s.target(if48, target);
    for (bool is48 : {true, false}) {
        Player p(is48);
        p.load(s.bytes());
        p.startAt(kStart);
        // Control blocks take no signal time, so one T-state after the start the IF48 has already
        // been decided.
        p.poll(kStart + 1);
        EXPECT_EQ(p.deck.blockNumber(), is48 ? 2 : 1);
    }
}

TEST(TapePlayer, WaitHoldsOnlyWithAutoPlay) {
    StreamBuilder s;
    s.simple(TapeBlockKind::Wait);
    s.tone(100, 2, Bytes{0x80});
    for (bool autoPlay : {false, true}) {
        Player p;
        p.host.setAutoPlay(autoPlay);
        p.load(s.bytes());
        p.startAt(kStart);
        p.poll(kStart + 1);
        // WAIT moves on to block 1 in either case. The hold, with the motor still counted as
        // running, happens only with auto play on.
        EXPECT_EQ(p.deck.blockNumber(), 1);
        EXPECT_EQ(p.deck.held(), autoPlay);
        EXPECT_TRUE(p.deck.running());
    }
}

TEST(TapePlayer, EndlessControlLoopsDoNotHang) {
    StreamBuilder s;
    const std::size_t a = s.offsetBlock(TapeBlockKind::Jump);
    const std::size_t b = s.offsetBlock(TapeBlockKind::Jump);
    // The two JUMPs target each other, and the CALL below targets itself. Following them alone
    // would never reach a signal.
    s.target(a, b);
    s.target(b, a);
    const std::size_t self = s.offsetBlock(TapeBlockKind::Call);
    s.target(self, self);
    for (std::size_t start : {a, self}) {
        Player p;
        p.load(s.bytes());
        // blockAt turns the byte offset into a block index to start from.
        ASSERT_TRUE(p.deck.goToBlock(p.deck.blockAt(std::uint32_t(start))));
        p.startAt(kStart);
        EXPECT_FALSE(p.poll(kStart + 1));
        EXPECT_FALSE(p.poll(kStart + 2));
        EXPECT_TRUE(p.deck.running());
        // The self-CALL pushes on every pass, yet the call stack stays within its limit.
        EXPECT_LE(p.deck.callStack().size(), kTapeStackLimit);
    }
}

TEST(TapePlayer, InvalidBlockStopsAndRewinds) {
    // A JUMP into the TONE's data meets the byte 0xFF as a kind.
    StreamBuilder s;
    const std::size_t jump = s.offsetBlock(TapeBlockKind::Jump);
    const std::size_t tone = s.tone(100, 8, Bytes{0xFF});
    // A TONE's kind byte and 6 header bytes put its data byte 0xFF at tone + 7. The JUMP lands
    // there and reads that byte as a kind.
    s.target(jump, tone + 7);
    Player p;
    p.load(s.bytes());
    p.startAt(kStart);
    EXPECT_FALSE(p.poll(kStart + 1));
    EXPECT_FALSE(p.deck.running());
    EXPECT_EQ(p.deck.blockNumber(), 0);
    EXPECT_EQ(p.deck.position(), 1u);
}

TEST(TapePlayer, AutoStopBetweenRomBlocksAndAutoStart) {
    const Bytes block = tapetest::romBlock(0xFF, Bytes{});
    const std::int64_t length = kPilotTime + kSyncTStates + 16 * 2 * kOnePulse;
    for (bool autoPlay : {false, true}) {
        SCOPED_TRACE(autoPlay);
        Player p;
        p.host.setAutoPlay(autoPlay);
        p.load(tapetest::standardStream({block, block}));
        p.startAt(kStart);
        p.poll(kStart + length - 1);
        // These polls fall past the end of the first block and into the next block's pilot time.
        p.poll(kStart + length + 4336 + 2200);
        EXPECT_EQ(p.deck.blockNumber(), 1);
        EXPECT_EQ(p.deck.held(), autoPlay);
        if (!autoPlay)
            continue;
        // Nothing moves while held; the ROM loader's wait at 0x0564 starts the tape again, from the
        // beginning of the block's pilot.
        EXPECT_FALSE(p.poll(kStart + 10 * length));
        p.spectrum.machine().setPc(0x0564);
        EXPECT_FALSE(p.poll(kStart + 10 * length + 100));
        EXPECT_TRUE(p.deck.playing());
        // The pilot's first half is low, so the signal goes high 2168 T-states after the restart.
        EXPECT_TRUE(p.poll(kStart + 10 * length + 100 + 2168));
    }
}

TEST(TapePlayer, RomLoaderWaitsAreRecognised) {
    struct Case {
        std::uint16_t pc;
        std::uint16_t top, next;
        bool starts;
    };
    static constexpr std::array cases{
        Case{0x0564, 0, 0, true},
        Case{0x05F3, 0x053F, 0, true},
        Case{0x05F3, 0x056F, 0, true},
        Case{0x05F3, 0x05E6, 0x057E, true},
        Case{0x05F3, 0x05E6, 0x0580, false},
        Case{0x05F3, 0x1234, 0, false},
        Case{0x05F2, 0x056F, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pc);
        Player p;
        p.host.setAutoPlay(true);
        p.load(tapetest::standardStream({tapetest::romBlock(0xFF, Bytes{1})}));
        // Each case sets PC and the two words at the stack pointer, stored low byte first. It
        // checks whether one poll, with auto play on and the deck not started, starts playback.
        auto& m = p.spectrum.machine();
        m.setSp(0x8000);
        p.spectrum.memory().writeByte(0x8000, std::uint8_t(c.top));
        p.spectrum.memory().writeByte(0x8001, std::uint8_t(c.top >> 8));
        p.spectrum.memory().writeByte(0x8002, std::uint8_t(c.next));
        p.spectrum.memory().writeByte(0x8003, std::uint8_t(c.next >> 8));
        m.setPc(c.pc);
        p.poll(kStart);
        EXPECT_EQ(p.deck.playing(), c.starts);
    }
}

TEST(TapePlayer, StopMarkReportsAfterTheBlock) {
    StreamBuilder s;
    s.tone(100, 4, Bytes{0xA0});
    s.tone(100, 4, Bytes{0xA0});
    Player p;
    p.load(s.bytes());
    // Toggling sets the mark here and clears it again at the end.
    p.deck.toggleStopMark(0);
    EXPECT_TRUE(p.deck.stopMark(0));
    p.startAt(kStart);
    // Block 0 is four 100-T samples long, so at 399 it is still playing and no stop mark has been
    // reported.
    p.poll(kStart + 399);
    EXPECT_EQ(p.host.stopMarks(), 0);
    p.poll(kStart + 400);
    EXPECT_EQ(p.host.stopMarks(), 1);
    EXPECT_EQ(p.deck.blockNumber(), 1);
    p.deck.toggleStopMark(0);
    EXPECT_FALSE(p.deck.stopMark(0));
}

TEST(TapePlayer, HoldAndStartResumeAtTheSamePoint) {
    Player p;
    p.load(tapetest::standardStream({tapetest::romBlock(0xFF, Bytes{1, 2, 3})}));
    p.startAt(kStart);
    // 1000 whole pilot cycles plus 1000 T-states into the low half of the next cycle.
    p.poll(kStart + 1000 * kPilotCycle + 1000);
    p.deck.hold();
    const TapePlayerState held = p.deck.playerState();
    EXPECT_EQ(held.pulseLeft, kPilotPulse - 1000);
    // While held the level stays low and the saved state does not change, however much time
    // passes.
    EXPECT_FALSE(p.poll(kStart + 5'000'000));
    EXPECT_EQ(p.deck.playerState(), held);
    p.startAt(kStart + 5'000'000);
    EXPECT_EQ(p.deck.playerState(), held);
    // 1000 of the 2168-T low half had passed, so the edge comes 1168 T-states after the restart.
    EXPECT_FALSE(p.poll(kStart + 5'000'000 + 1167));
    EXPECT_TRUE(p.poll(kStart + 5'000'000 + 1168));
    // Stop, then Play, starts from the first block.
    p.deck.stopAndRewind();
    EXPECT_EQ(p.deck.position(), 4u);
    // Stopping and rewinding also resets the pilot to its full count of cycles.
    EXPECT_EQ(p.deck.playerState().pilotCycles, kPilotCycles);
}

TEST(TapePlayer, GoToBlockLeavesTheMotorOff) {
    StreamBuilder s;
    s.tone(100, 4, Bytes{0xA0});
    const std::size_t second = s.pure(100, 200, 4, Bytes{0xA0});
    Player p;
    p.load(s.bytes());
    p.startAt(kStart);
    EXPECT_TRUE(p.deck.goToBlock(1));
    EXPECT_FALSE(p.deck.running());
    EXPECT_EQ(p.deck.blockNumber(), 1);
    EXPECT_EQ(p.deck.position(), second + 9 + 1);
    // Only two blocks exist, so index 2 is refused.
    EXPECT_FALSE(p.deck.goToBlock(2));
}

// Restoring a saved point: the signal goes on exactly as if it had never stopped.
TEST(TapePlayer, RestoredStateContinuesTheSignal) {
    StreamBuilder s;
    s.standard(tapetest::romBlock(0xFF, tapetest::patternBytes(5, 1)));
    s.tone(150, 40, tapetest::patternBytes(5, 2));
    s.pure(400, 900, 37, tapetest::patternBytes(5, 3));
    // A body of flag, five bytes and checksum, each bit taken at the one-bit length. This is the
    // longest those seven bytes can last, so the TONE and PURE cases fall after it.
    const std::int64_t standardEnd = kPilotTime + kSyncTStates + 7 * 8 * 2 * kOnePulse;
    struct Case {
        const char* where;
        std::int64_t t;
    };
    const std::vector<Case> cases{
        {"pilot, first half", 3000 * kPilotCycle + 100},
        {"pilot, second half", 3000 * kPilotCycle + 3000},
        {"sync", kPilotTime + 700},
        {"flag bits", kPilotTime + kSyncTStates + 5000},
        {"data bits", kPilotTime + kSyncTStates + 40000},
        {"tone", standardEnd + 20000},
        {"pure", standardEnd + 40000},
    };
    for (bool fast : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.where) + (fast ? ", fast" : ""));
            Player a;
            a.host.setFastLoad(fast);
            a.load(s.bytes());
            a.startAt(kStart);
            a.poll(kStart + c.t);
            const TapePlayerState saved = a.deck.playerState();

            Player b;
            b.host.setFastLoad(fast);
            b.load(s.bytes());
            // The state is restored at an unrelated absolute time, so it must hold no absolute
            // timestamps.
            const std::int64_t restoredAt = 777 * kFrameTStates + 50;
            b.at(restoredAt);
            b.deck.restorePlayerState(saved);
            EXPECT_EQ(b.deck.playerState(), saved);
            EXPECT_EQ(b.deck.blockNumber(), a.deck.blockNumber());
            // Both decks are polled at the same offsets from the saved point in steps of 37 over
            // 60000 T-states, and must agree at every step.
            for (std::int64_t dt = 0; dt < 60000; dt += 37)
                ASSERT_EQ(b.poll(restoredAt + dt), a.poll(kStart + c.t + dt)) << dt;
        }
}

TEST(TapePlayer, StacksKeepTheirNewestEntries) {
    DeckBench b;
    // Three more entries than the limit. The front value of 3 shows that the three oldest were
    // dropped.
    std::vector<std::int32_t> many(kTapeStackLimit + 3);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = std::int32_t(i);
    b.deck.setCallStack(many);
    EXPECT_EQ(b.deck.callStack().size(), kTapeStackLimit);
    EXPECT_EQ(b.deck.callStack().front(), 3);
    b.deck.setLoopStack({1, 2, 3});
    EXPECT_EQ(b.deck.loopStack(), (std::vector<std::int32_t>{1, 2}));
}

// Single steps leave every clock reader exact: a program that samples the EAR input in a loop,
// stepped one instruction at a time, reads the same levels and leaves the tape at the same point
// as the same program run freely.
TEST(TapePlayer, SteppingReadsTheSignalAtTheExactTime) {
    StreamBuilder s;
    // Pulses of 137 T-states from bytes 0x5A, so levels change often within the loop.
    s.tone(137, 2000, Bytes(250, 0x5A));
    // clang-format off
    const Bytes program = {
        0xF3,             // DI
        0x21, 0x00, 0x90, // LD HL,9000h
        0x06, 0xC8,       // LD B,200
        0xDB, 0xFE,       // loop: IN A,(FEh)
        0x77,             // LD (HL),A
        0x23,             // INC HL
        0x10, 0xFA,       // DJNZ loop
        0x76,             // HALT
    };
    // clang-format on
    struct Outcome {
        Bytes reads;
        TapePlayerState state;
        std::int32_t clock = 0;
    };
    auto runProgram = [&](bool stepped) {
        RomImage rom;
        rom.is16k = true;
        tapetest::Rig rig(rom);
        rig.host.setAutoPlay(false);
        rig.host.setFastLoad(false);
        EXPECT_TRUE(rig.deck.loadStream(s.bytes(), nullptr));
        Z80Machine& m = rig.spectrum.machine();
        for (std::size_t i = 0; i < program.size(); ++i)
            rig.spectrum.memory().writeByte(std::uint16_t(0x8000 + i), program[i]);
        m.setPc(0x8000);
        // One frame runs before the deck starts, so the tape begins partway into the run.
        rig.runFrames(1);
        rig.deck.start();
        // Both stop on the HALT before it runs.
        m.addBreakpoint(0x800C);
        while (m.pc() != 0x800C) {
            if (stepped)
                m.step();
            else
                m.run();
        }
        // The runs are compared on the 200 stored reads, the player state and the event clock.
        return Outcome{rig.memory(0x9000, 200), rig.deck.playerState(), m.eventClock()};
    };
    const Outcome free = runProgram(false);
    const Outcome stepped = runProgram(true);
    EXPECT_EQ(stepped.reads, free.reads);
    EXPECT_EQ(stepped.state, free.state);
    EXPECT_EQ(stepped.clock, free.clock);
    std::set<std::uint8_t> levels(free.reads.begin(), free.reads.end());
    // A loop that saw only one level would make the two runs match trivially.
    EXPECT_EQ(levels.size(), 2u) << "the loop saw both levels";
}

// While a tape plays every frame is shown, in real time too (Fast Load off) and at any speed and
// refresh rate; once it stops, frame skipping returns.
TEST(TapePlayer, PlayingTapeShowsEveryFrame) {
    StreamBuilder s;
    // 100000 samples of 2000 T-states each, far longer than the 40 frames run here.
    s.tone(2000, 100000, Bytes(12500, 0x0F));
    RomImage rom;
    rom.is16k = true;
    tapetest::Rig rig(rom);
    rig.host.setAutoPlay(false);
    rig.host.setFastLoad(false);
    ASSERT_TRUE(rig.deck.loadStream(s.bytes(), nullptr));
    rig.spectrum.video().setRefreshMode(RefreshMode::Rare);
    rig.spectrum.video().setCpuSpeed(28000);
    rig.deck.start();
    rig.runFrames(40);
    // At least 39 of the 40 frames are shown while the tape plays.
    EXPECT_GE(rig.driver.framesShown, 39);
    rig.deck.stopAndRewind();
    rig.driver.framesShown = 0;
    rig.runFrames(200);
    // Once stopped, fewer than 20 of 200 frames are shown.
    EXPECT_LT(rig.driver.framesShown, 20);
}

// Tacts counts the T-states to the next edge, in either half of a pilot cycle or of a bit.
TEST(TapePlayer, StatusText) {
    const std::int64_t data = kPilotTime + kSyncTStates;
    struct Case {
        std::int64_t t;
        const char* text;
    };
    // At 100, the low pilot half ends at 2168, which leaves 2068; at 3000, the cycle ends at 4336,
    // which leaves 1336. A flag bit lasts 3420, so data + 2000 leaves 1420. Byte 01's first bit is
    // a zero with halves of 855, so data + 8 × 3420 + 1000 leaves 710.
    const Case cases[] = {
        {100, "Blk: 1 Tones: 0 Byte: FF Bit: #0(1) Tacts: 2068"},
        {3000, "Blk: 1 Tones: 0 Byte: FF Bit: #0(1) Tacts: 1336"},
        {kPilotTime + 700, "Blk: 1 Tones: 0 Byte: FF Bit: #0(1) Tacts: 702"},
        {data + 2000, "Blk: 1 Tones: 0 Byte: FF Bit: #0(1) Tacts: 1420"},
        {data + 8 * 3420 + 1000, "Blk: 1 Tones: 0 Byte: 01 Bit: #0(0) Tacts: 710"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        Player p;
        p.load(tapetest::standardStream({tapetest::romBlock(0xFF, Bytes{1})}));
        p.startAt(kStart);
        p.poll(kStart + c.t);
        // Holding freezes the player so the text reflects the polled instant.
        p.deck.hold();
        EXPECT_EQ(p.deck.statusText(), c.text);
    }
}

} // namespace
} // namespace quillon
