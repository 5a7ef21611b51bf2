/*
 * Tests the Z80 snapshot code: the block compressor and expander, the hardware-mode lookup, and
 * whole-file reading and writing. Z80File builds test files byte by byte: a main header, an
 * optional extra header, then page blocks. Tests either load such a file into a preset record with
 * expectLoads, or write a random record with writeZ80Snapshot and load it back.
 * expectedAfterRoundTrip gives the record such a load must produce. It keeps the fields the format
 * stores from the source and leaves the rest as preset, so firstDifference catches both lost
 * fields and fields the loader should not touch.
 */
#include "pluginapi/SnapshotSamples.h"
#include "plugins/z80/Mallow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = Z80Expansion::Status;

// Appends unit to itself `times` times, so times 0 gives an empty vector; repeat({0xED, 0}, 100)
// gives 200 bytes.
Bytes repeat(std::initializer_list<std::uint8_t> unit, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i)
        out.insert(out.end(), unit);
    return out;
}

// a is taken by value, so the left operand is copied and extended, and expressions like filled(1)
// + filled(2) + filled(3) build one buffer.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Starts from an empty vector, so the result holds only what compressZ80 wrote for data.
Bytes compressed(std::span<const std::uint8_t> data) {
    Bytes out;
    compressZ80(data, out);
    return out;
}

// A Z80 file put together field by field.
struct Z80File {
    // Starts as a zeroed main header. Every register field is 0, including the PC at offset 6, so
    // callers either set a non-zero PC there for a version 1 file or call extra().
    Bytes bytes = Bytes(kZ80HeaderSize, 0);

    // Each setter returns *this so calls chain, as in f.set(10, 0x3F).set(11, 0xC5).
    Z80File& set(std::size_t offset, std::uint8_t value) {
        bytes[offset] = value;
        return *this;
    }
    Z80File& set16(std::size_t offset, std::uint16_t value) {
        // Little-endian: set16(2, 0xB2C2) puts 0xC2 at offset 2 and 0xB2 at offset 3.
        bytes[offset] = static_cast<std::uint8_t>(value);
        bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
        return *this;
    }
    // Makes it a version 2 (length 23) or 3 (54, 55) file.
    Z80File& extra(std::uint16_t length, std::uint8_t mode, std::uint8_t port, std::uint16_t pc = 0x8000) {
        // A zero PC in the main header is what marks the file as version 2 or 3; the real PC goes
        // to offset 32 below.
        set16(6, 0);
        // Grows to the main header, plus the two-byte length field, plus length extra bytes;
        // length 23 gives kZ80HeaderSize + 25 bytes, all zero so far.
        bytes.resize(kZ80HeaderSize + 2 + length, 0);
        // Extra header layout used throughout: length at 30, PC at 32, hardware mode at 34, and
        // the paging port byte at 35.
        set16(30, length).set16(32, pc).set(34, mode).set(35, port);
        return *this;
    }
    Z80File& rawPage(std::uint8_t number, std::span<const std::uint8_t> data) {
        // Length 0xFFFF marks a page stored raw, as a full kPageSize of bytes with no compression;
        // data is expected to be that size.
        putLe16(bytes, 0xFFFF);
        bytes.push_back(number);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    Z80File& packedPage(std::uint8_t number, const Bytes& packed) {
        // A compressed block's length is its packed size, truncated to 16 bits, followed by the
        // page number.
        putLe16(bytes, static_cast<std::uint16_t>(packed.size()));
        bytes.push_back(number);
        bytes.insert(bytes.end(), packed.begin(), packed.end());
        return *this;
    }
    Z80File& append(const Bytes& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

// Defaults to one whole page, kPageSize bytes.
Bytes filled(std::uint8_t value, std::size_t size = kPageSize) {
    return Bytes(size, value);
}

// The record a Z80 load of src's file gives when it starts from preset: every field the format
// holds from src, every other field as preset.
std::unique_ptr<SnapshotRecord> expectedAfterRoundTrip(const SnapshotRecord& preset,
                                                       const SnapshotRecord& src) {
    // Starts from a copy of preset, so any field the format does not carry keeps its preset value.
    auto e = std::make_unique<SnapshotRecord>(preset);
    e->af = src.af;
    e->bc = src.bc;
    e->de = src.de;
    e->hl = src.hl;
    e->ix = src.ix;
    e->iy = src.iy;
    e->af2 = src.af2;
    e->bc2 = src.bc2;
    e->de2 = src.de2;
    e->hl2 = src.hl2;
    e->pc = src.pc;
    e->sp = src.sp;
    e->i = src.i;
    e->r = src.r;
    // The interrupt flip-flops come back as 0 or 1; any non-zero source value becomes 1.
    e->iff1 = src.iff1 != 0;
    e->iff2 = src.iff2 != 0;
    e->im = src.im;
    e->border = src.border;
    // A 48K load always sets ROM 1, RAM page 7 and screen 0, whatever the source held. The three
    // 48K pages are taken from banks 5 and 2, and from whichever bank src had paged at 0xC000;
    // they land in banks 5, 2 and 7.
    if (src.is48k) {
        e->is48k = 1;
        e->rom = 1;
        e->ramPage = 7;
        e->screenPage = 0;
        std::ranges::copy(ramBank(src, 5), ramBank(*e, 5).begin());
        std::ranges::copy(ramBank(src, 2), ramBank(*e, 2).begin());
        std::ranges::copy(ramBank(src, src.ramPage), ramBank(*e, 7).begin());
        if (src.pc == 0) { // written as version 2, which carries the AY
            e->aySelected = src.aySelected;
            e->ayRegs = src.ayRegs;
        }
    } else {
        e->is48k = 0;
        e->rom = src.rom;
        e->ramPage = src.ramPage;
        e->screenPage = src.screenPage;
        e->aySelected = src.aySelected;
        e->ayRegs = src.ayRegs;
        for (int bank = 0; bank < 8; ++bank)
            std::ranges::copy(ramBank(src, bank), ramBank(*e, bank).begin());
    }
    return e;
}

// Loads file into a fresh preset record and checks it against expected.
void expectLoads(const Bytes& file, const SnapshotRecord& expected, bool preview = false) {
    // Loads into the shared preset rather than a zeroed record, so a field the loader wrongly
    // leaves or wrongly writes shows up as a difference.
    auto loaded = samples::presetRecord();
    std::string error;
    // ASSERT inside this void helper only returns from the helper; the calling test goes on.
    ASSERT_TRUE(readZ80Snapshot(file, *loaded, preview, &error)) << error;
    EXPECT_EQ(samples::firstDifference(*loaded, expected), "");
}

TEST(Mallow, CompressorCases) {
    struct Case {
        const char* name;
        Bytes in;
        Bytes out;
    };
    // A repeat becomes a run ED ED count value only at five or more equal bytes, or at two or more
    // 0xED bytes. A byte right after a lone 0xED is always written literally. Six zeros after ED:
    // the first zero is literal and the other five make a run. Runs are capped at 255, so 300
    // nines become 255 + 45.
    const std::vector<Case> cases{
        {"ED then six zeros", {0xED, 0, 0, 0, 0, 0, 0}, {0xED, 0x00, 0xED, 0xED, 0x05, 0x00}},
        {"four equal bytes stay literal", {7, 7, 7, 7}, {7, 7, 7, 7}},
        {"five equal bytes make a run", {7, 7, 7, 7, 7}, {0xED, 0xED, 5, 7}},
        {"two EDs make a run", {0xED, 0xED}, {0xED, 0xED, 2, 0xED}},
        {"ED pairs with the next byte", {0xED, 1, 2}, {0xED, 1, 2}},
        {"a single ED at the end is a run of one", {1, 0xED}, {1, 0xED, 0xED, 1, 0xED}},
        {"runs stop at 255", filled(9, 300), {0xED, 0xED, 255, 9, 0xED, 0xED, 45, 9}},
        {"the byte after a single ED never starts a run", {0, 0xED, 0, 0, 0, 0, 0}, {0, 0xED, 0, 0, 0, 0, 0}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compressed(c.in), c.out);
    }
}

// endMarker makes the input end with the 00 ED ED 00 marker; stopWhenFull stops without error once
// the output is full.
TEST(Mallow, ExpanderCases) {
    struct Case {
        const char* name;
        Bytes in;
        std::size_t outSize;
        bool endMarker;
        bool stopWhenFull;
        Status status;
        Bytes out;
    };
    // A zero-length run writes nothing: {1, ED ED 0 9, 2} gives {1, 2}. With the marker, {0, 0,
    // ED, ED, 0} and room for one byte gives {0}: the first zero is data and the next four bytes
    // are the marker.
    const std::vector<Case> cases{
        {"run", {0xED, 0xED, 5, 0xAA}, 5, false, false, Status::Done, filled(0xAA, 5)},
        {"ED pair", {0xED, 1, 2}, 3, false, false, Status::Done, {0xED, 1, 2}},
        {"zero-length run", {1, 0xED, 0xED, 0, 9, 2}, 2, false, false, Status::Done, {1, 2}},
        {"run past the output", {0xED, 0xED, 6, 0xAA}, 5, false, false, Status::Overrun, filled(0xAA, 5)},
        {"run past the output, preview",
         {0xED, 0xED, 6, 0xAA},
         5,
         false,
         true,
         Status::Done,
         filled(0xAA, 5)},
        {"literal past the output", {1, 2, 3}, 2, false, false, Status::Overrun, {1, 2}},
        {"run cut off", {1, 0xED, 0xED, 5}, 8, false, false, Status::InputCutOff, {1}},
        {"single ED closing a block", {1, 0xED}, 2, false, false, Status::Done, {1, 0xED}},
        {"end marker", {1, 2, 0, 0xED, 0xED, 0, 99}, 2, true, false, Status::Done, {1, 2}},
        {"end marker after a data zero", {0, 0, 0xED, 0xED, 0}, 1, true, false, Status::Done, {0}},
        {"end marker behind a single ED", {0xED, 0, 0xED, 0xED, 0}, 1, true, false, Status::Done, {0xED}},
        {"no end marker", {1, 2}, 4, true, false, Status::InputCutOff, {1, 2}},
        {"single ED before a missing marker", {1, 0xED}, 4, true, false, Status::InputCutOff, {1}},
        {"output full before the marker, preview", {1, 2, 3}, 2, true, true, Status::Done, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output is pre-filled with 0x55, then cut to the produced count, so only the bytes
        // the expander reports are compared.
        Bytes out(c.outSize, 0x55);
        const auto r = expandZ80(c.in, out, c.endMarker, c.stopWhenFull);
        EXPECT_EQ(r.status, c.status);
        // On Overrun, produced stops at the output size: a run of 6 into 5 bytes reports 5.
        EXPECT_EQ(r.produced, c.out.size());
        out.resize(r.produced);
        EXPECT_EQ(out, c.out);
    }
}

TEST(Mallow, CompressionRoundTrips) {
    std::vector<Bytes> inputs{
        {0xED},
        {0xED, 0xED, 0xED},
        {0xED, 0},
        {0, 0xED, 0xED, 0},
        repeat({0xED, 0}, 100),
        repeat({0xED}, 600),
    };
    // Forty random buffers, each at least one byte long because of the + 1, up to about one page.
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        samples::Rng rng(seed);
        Bytes data(1 + rng.below(kPageSize));
        samples::fillMemory(data, rng);
        inputs.push_back(std::move(data));
    }
    for (const Bytes& in : inputs) {
        const Bytes packed = compressed(in);
        Bytes out(in.size());
        // Without the marker the expander must consume exactly the packed bytes and report Done
        // with the original length.
        const auto r = expandZ80(packed, out, false, false);
        ASSERT_EQ(r.status, Status::Done);
        ASSERT_EQ(r.produced, in.size());
        ASSERT_EQ(out, in);
        // With the end marker appended, version 1 style.
        const auto r1 =
            expandZ80(packed + Bytes(kZ80EndMarker.begin(), kZ80EndMarker.end()), out, true, false);
        ASSERT_EQ(r1.status, Status::Done);
        ASSERT_EQ(r1.produced, in.size());
        ASSERT_EQ(out, in);
    }
}

// Versions 2 and 3 read the mode byte differently. Mode 2 is refused in version 2 but is 48K in
// version 3, and mode 3 is 128K in version 2 but refused in version 3.
TEST(Mallow, HardwareModes) {
    using M = Z80Model;
    struct Case {
        int version;
        std::uint8_t mode;
        M model;
    };
    // clang-format off
    static constexpr Case cases[] = {
        {2, 0, M::Spectrum48},  {2, 1, M::Spectrum48},   {2, 2, M::Refused},      {2, 3, M::Spectrum128},
        {2, 4, M::Spectrum128}, {2, 5, M::Spectrum128},  {2, 14, M::Spectrum128}, {2, 127, M::Spectrum128},
        {2, 128, M::Spectrum48}, {2, 129, M::Spectrum128},
        {3, 0, M::Spectrum48},  {3, 1, M::Spectrum48},   {3, 2, M::Spectrum48},   {3, 3, M::Refused},
        {3, 4, M::Spectrum128}, {3, 6, M::Spectrum128},  {3, 7, M::Spectrum128},  {3, 9, M::Spectrum128},
        {3, 13, M::Spectrum128}, {3, 14, M::Spectrum48}, {3, 15, M::Spectrum128}, {3, 128, M::Spectrum128},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " mode " << int{c.mode});
        // The lookup is checked on its own first; the file below must give the same verdict.
        EXPECT_EQ(z80Model(c.version, c.mode), c.model);
        // The same verdict through a whole file with one page 8 (48K: RAM 5; 128K: RAM 5 as well).
        Z80File f;
        // Port 0x13 has bit 4 set (ROM 1) and low bits 3 (RAM page 3), so a 128K load must give
        // ramPage 3 and rom 1. A 48K load ignores the port and gives page 7, ROM 1.
        f.extra(c.version == 2 ? 23 : 54, c.mode, 0x13).rawPage(8, filled(0x42));
        auto record = samples::presetRecord();
        std::string error;
        const bool ok = readZ80Snapshot(f.bytes, *record, false, &error);
        // A refused mode must make the whole load fail, not just the lookup.
        EXPECT_EQ(ok, c.model != M::Refused) << error;
        if (ok) {
            EXPECT_EQ(record->is48k, c.model == M::Spectrum48 ? 1 : 0);
            EXPECT_EQ(record->ramPage, c.model == M::Spectrum48 ? 7 : 3);
            EXPECT_EQ(record->rom, 1);
        }
    }
}

// Main header offsets, as laid out here: A, F, BC, HL, PC, SP, I, R, flags, DE, BC', DE', HL', A',
// F', IY, IX, IFF1, IFF2, and the IM byte at 29.
TEST(Mallow, MainHeaderFields) {
    Z80File f;
    f.set(0, 0xA1).set(1, 0xF1).set16(2, 0xB2C2).set16(4, 0xD4E4).set16(6, 0x1234).set16(8, 0xFEDC);
    // Flags 0x0B: bit 0 gives R its bit 7, bits 1 to 3 give border 5, and bit 5 is clear, so the
    // memory is raw.
    f.set(10, 0x3F).set(11, 0xC5).set(12, 0x0B); // R bit 7 set, border 5, uncompressed
    f.set16(13, 0xDE13).set16(15, 0xBC15).set16(17, 0xDE17).set16(19, 0x4119).set(21, 0xA2).set(22, 0xF2);
    // Only the low two bits of 0xFE select the interrupt mode: 2.
    f.set16(23, 0x1723).set16(25, 0x2725).set(27, 0x80).set(28, 0).set(29, 0xFE); // IM bits 0-1 = 2
    // Three raw 16K blocks in address order 0x4000, 0x8000, 0xC000 end up in banks 5, 2 and 7, as
    // the fills below expect.
    f.append(filled(1) + filled(2) + filled(3));

    const auto preset = samples::presetRecord();
    auto e = std::make_unique<SnapshotRecord>(*preset);
    e->af = 0xA1F1;
    e->bc = 0xB2C2;
    e->hl = 0xD4E4;
    e->pc = 0x1234;
    e->sp = 0xFEDC;
    e->i = 0x3F;
    e->r = 0xC5;
    e->border = 5;
    e->de = 0xDE13;
    e->bc2 = 0xBC15;
    e->de2 = 0xDE17;
    e->hl2 = 0x4119;
    e->af2 = 0xA2F2;
    e->iy = 0x1723;
    e->ix = 0x2725;
    // Byte 27 was 0x80, so any non-zero value reads as 1; byte 28 was 0.
    e->iff1 = 1;
    e->iff2 = 0;
    e->im = 2;
    e->is48k = 1;
    std::ranges::fill(ramBank(*e, 5), 1);
    std::ranges::fill(ramBank(*e, 2), 2);
    std::ranges::fill(ramBank(*e, 7), 3);
    expectLoads(f.bytes, *e);

    // Flags byte 255 reads as 1: R bit 7 set, border 0, memory raw.
    f.set(11, 0x05).set(12, 255);
    // 0x05 plus R bit 7 from flag bit 0 gives 0x85.
    e->r = 0x85;
    e->border = 0;
    expectLoads(f.bytes, *e);
}

// For 48K, page 4 goes to bank 2, page 5 to bank 7 and page 8 to bank 5. For 128K, pages 3 to 10
// go to banks 0 to 7. Any other number loads nothing and is not an error.
TEST(Mallow, PageNumbersMapToBanks) {
    struct Case {
        bool is128;
        std::uint8_t page;
        int bank; // -1: ignored
    };
    // clang-format off
    static constexpr Case cases[] = {
        {false, 4, 2}, {false, 5, 7}, {false, 8, 5}, {false, 3, -1}, {false, 9, -1}, {false, 0, -1},
        {true, 3, 0}, {true, 4, 1}, {true, 5, 2}, {true, 6, 3}, {true, 7, 4}, {true, 8, 5}, {true, 9, 6},
        {true, 10, 7}, {true, 2, -1}, {true, 11, -1}, {true, 0, -1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.is128 ? "128K" : "48K") << " page " << int{c.page});
        Z80File f;
        // A version 3 file with mode 4 (128K) or 0 (48K) and port 0, holding one compressed page
        // of 0x77.
        f.extra(54, c.is128 ? 4 : 0, 0).packedPage(c.page, compressed(filled(0x77)));
        const auto preset = samples::presetRecord();
        auto e = std::make_unique<SnapshotRecord>(*preset);
        e->is48k = c.is128 ? 0 : 1;
        // Port 0 gives a 128K record RAM page 0 and ROM 0; a 48K record always gets page 7 and ROM
        // 1.
        e->ramPage = c.is128 ? 0 : 7;
        e->rom = c.is128 ? 0 : 1;
        // extra() wrote PC 0x8000 into the extra header.
        e->pc = 0x8000;
        if (c.bank >= 0)
            std::ranges::fill(ramBank(*e, c.bank), 0x77);
        expectLoads(f.bytes, *e);
    }
}

TEST(Mallow, BlockLengthsAndRawPages) {
    // Length 0xFFFF is 16384 raw bytes; without the compression flag a length of 16384 or more is raw
    // too, and the next page starts after the stated length.
    Bytes withEd = filled(0xED);
    // The page is full of 0xED bytes, which have to be copied as they are because the block is
    // raw.
    withEd[0] = 0x01;
    Z80File f;
    // Version 2, mode 3, is 128K, so page 3 goes to bank 0.
    f.extra(23, 3, 0).rawPage(3, withEd);
    // A length of 16394 with no compression: bank 1 takes the first 16384 bytes, and the next
    // header is read 16394 bytes after this one.
    putLe16(f.bytes, 0x4000 + 10);
    f.bytes.push_back(4);
    f.append(filled(0x44, 0x4000 + 10));
    putLe16(f.bytes, 0); // an empty page header is passed over
    f.bytes.push_back(5);
    // After the empty header, page 5 (bank 2) is read normally.
    f.packedPage(5, compressed(filled(0x55)));
    auto record = samples::presetRecord();
    std::string error;
    ASSERT_TRUE(readZ80Snapshot(f.bytes, *record, false, &error)) << error;
    EXPECT_TRUE(std::ranges::equal(ramBank(*record, 0), withEd));
    EXPECT_TRUE(std::ranges::equal(ramBank(*record, 1), filled(0x44)));
    EXPECT_TRUE(std::ranges::equal(ramBank(*record, 2), filled(0x55)));
}

TEST(Mallow, RoundTripsKeepEveryFieldTheFormatHolds) {
    struct Case {
        const char* name;
        bool is128;
        bool incompressible;
        bool pcZero;
        std::size_t size; // 0 = any
    };
    const std::vector<Case> cases{
        {"48K, compressed version 1", false, false, false, 0},
        {"48K, raw version 1", false, true, false, kZ80HeaderSize + kZ80ImageSize},
        {"48K at PC 0: version 2 with the 48K mode", false, false, true, 0},
        {"128K, version 2", true, false, false, 0},
        {"128K, raw pages", true, true, false, kZ80HeaderSize + 2 + 23 + 8 * (3 + kPageSize)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            // Mixing is128 into the seed gives 48K and 128K cases different states for the same
            // seed.
            samples::Rng rng(seed * 31 + c.is128);
            auto src = samples::presetRecord();
            samples::randomState(*src, rng, c.is128);
            if (c.incompressible)
                for (int bank = 0; bank < 8; ++bank)
                    for (auto& b : ramBank(*src, bank))
                        b = static_cast<std::uint8_t>(rng.below(0xED)); // no 0xED, hardly any runs
            if (c.pcZero)
                src->pc = 0;
            if (!c.is128)
                src->ramPage = static_cast<std::uint8_t>(seed & 7); // the bank at 0xC000 is what counts

            // nullptr is passed for the error output.
            const auto file = writeZ80Snapshot(*src, nullptr);
            ASSERT_TRUE(file);
            if (c.size)
                EXPECT_EQ(file->size(), c.size);
            // Only a 48K record with a non-zero PC and compressible memory is written as a
            // compressed version 1 file, with bit 5 of flags byte 12 set.
            const bool compressedV1 = !c.is128 && !c.pcZero && !c.incompressible;
            EXPECT_EQ(((*file)[12] & 0x20) != 0, compressedV1);
            if (c.is128 || c.pcZero) {
                // Version 2 layout: PC 0 in the main header, extra length 23, mode 3 for 128K or 0
                // for the 48K case at PC 0.
                EXPECT_EQ(readLe16(*file, 6), 0);
                EXPECT_EQ(readLe16(*file, 30), 23);
                EXPECT_EQ((*file)[34], c.is128 ? 3 : 0);
            }
            if (c.is128) {
                // The port byte packs the screen in bit 3, the RAM page in the low bits and the
                // ROM in bit 4.
                EXPECT_EQ((*file)[35], src->screenPage * 8 + src->ramPage + src->rom * 16);
            }
            expectLoads(*file, *expectedAfterRoundTrip(*samples::presetRecord(), *src));
        }
    }
}

TEST(Mallow, RawPagesUseTheFullLengthMarker) {
    auto src = samples::presetRecord();
    samples::Rng rng(5);
    // A random 128K state; only bank 6 is then made incompressible.
    samples::randomState(*src, rng, true);
    for (auto& b : ramBank(*src, 6))
        b = static_cast<std::uint8_t>(rng.below(0xED));
    const auto file = writeZ80Snapshot(*src, nullptr);
    ASSERT_TRUE(file);
    // Walk the pages: bank 6 (page 9) is raw behind length 0xFFFF, the others are compressed.
    std::size_t pos = kZ80HeaderSize + 2 + 23;
    int pages = 0;
    while (pos < file->size()) {
        const std::uint16_t length = readLe16(*file, pos);
        const std::uint8_t page = (*file)[pos + 2];
        EXPECT_EQ(length == 0xFFFF, page == 9) << int{page};
        // A raw block holds a full page after its 3-byte header; a compressed one holds `length`
        // bytes.
        pos += 3 + (length == 0xFFFF ? kPageSize : length);
        ++pages;
    }
    // Eight blocks that end exactly at the end of the file show that no bytes lie between or after
    // them.
    EXPECT_EQ(pages, 8);
    EXPECT_EQ(pos, file->size());
}

TEST(Mallow, LegacyEndMarkerBehindASingleEd) {
    // Writers that copy a last 0xED literally put it right before the end marker: ... ED 00 ED ED 00.
    Bytes image(kZ80ImageSize, 0x11);
    image.back() = 0xED;
    // Compresses all but the last byte, then adds that last 0xED literally and the marker, giving
    // the ... ED 00 ED ED 00 tail.
    Bytes packed = compressed(Bytes(image.begin(), image.end() - 1));
    packed.push_back(0xED);
    packed.insert(packed.end(), kZ80EndMarker.begin(), kZ80EndMarker.end());
    Z80File f;
    // A non-zero PC makes it version 1, and flag 0x20 marks the memory as compressed.
    f.set16(6, 0x8000).set(12, 0x20).append(packed);
    auto record = samples::presetRecord();
    std::string error;
    ASSERT_TRUE(readZ80Snapshot(f.bytes, *record, false, &error)) << error;
    // The last byte of the 48K image is the top byte of bank 7.
    EXPECT_EQ(ramBank(*record, 7)[kPageSize - 1], 0xED);
    EXPECT_EQ(ramBank(*record, 7)[kPageSize - 2], 0x11);

    // Our own writer keeps that last 0xED out of the marker's way.
    auto src = samples::presetRecord();
    src->is48k = 1;
    src->pc = 0x8000;
    std::ranges::fill(ramBank(*src, 7), 0x22);
    ramBank(*src, 7)[kPageSize - 1] = 0xED;
    const auto file = writeZ80Snapshot(*src, nullptr);
    ASSERT_TRUE(file);
    const Bytes tail(file->end() - 8, file->end());
    // The writer emits the last 0xED as a run of one, ED ED 01 ED, so the marker 00 ED ED 00
    // follows it cleanly.
    EXPECT_EQ(tail, (Bytes{0xED, 0xED, 1, 0xED, 0x00, 0xED, 0xED, 0x00}));
}

// A preview load keeps every register field of a full load but writes only the first kScreenBytes
// of the visible screen bank. That is bank 5, or bank 7 when a 128K record shows its second
// screen.
TEST(Mallow, PreviewFillsOnlyTheVisibleScreen) {
    struct Case {
        const char* name;
        bool is128;
        std::uint8_t screenPage;
        int bank;
    };
    const std::vector<Case> cases{
        {"48K version 1", false, 0, 5},
        {"128K, first screen", true, 0, 5},
        {"128K, second screen: page 10", true, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = samples::presetRecord();
        samples::Rng rng(77);
        samples::randomState(*src, rng, c.is128);
        src->screenPage = c.screenPage;
        const auto file = writeZ80Snapshot(*src, nullptr);
        ASSERT_TRUE(file);

        auto record = samples::presetRecord();
        std::string error;
        ASSERT_TRUE(readZ80Snapshot(*file, *record, true, &error)) << error;
        auto e = expectedAfterRoundTrip(*samples::presetRecord(), *src);
        // Memory: the visible screen only; everything else as preset.
        const auto preset = samples::presetRecord();
        for (int bank = 0; bank < 8; ++bank)
            std::ranges::copy(ramBank(*preset, bank), ramBank(*e, bank).begin());
        // Only the screen bytes of the shown bank are expected from src; the rest of that bank
        // stays as preset.
        std::copy_n(ramBank(*src, c.bank).begin(), kScreenBytes, ramBank(*e, c.bank).begin());
        EXPECT_EQ(samples::firstDifference(*record, *e), "");
    }
}

TEST(Mallow, MalformedFilesFailAndChangeNothing) {
    auto src = samples::presetRecord();
    samples::Rng rng(9);
    samples::randomState(*src, rng, true);
    // A random 128K record is written as version 2; the same record flagged 48K is written as
    // compressed version 1.
    const Bytes v2 = *writeZ80Snapshot(*src, nullptr);
    src->is48k = 1;
    const Bytes v1 = *writeZ80Snapshot(*src, nullptr);
    ASSERT_TRUE(v1[12] & 0x20);
    const Bytes marker(kZ80EndMarker.begin(), kZ80EndMarker.end());

    auto patched = [](Bytes b, std::size_t offset, std::uint8_t value) {
        b[offset] = value;
        return b;
    };
    auto cut = [](const Bytes& b, std::size_t size) { return Bytes(b.begin(), b.begin() + size); };
    auto v1With = [](const Bytes& memory) {
        return Z80File().set16(6, 0x8000).set(12, 0x20).append(memory).bytes;
    };
    auto v2With = [](const Bytes& pages) { return Z80File().extra(23, 3, 0).append(pages).bytes; };
    auto page = [](std::uint8_t number, const Bytes& data) {
        Bytes b;
        putLe16(b, static_cast<std::uint16_t>(data.size()));
        b.push_back(number);
        return b + data;
    };

    struct Case {
        const char* name;
        Bytes file;
    };
    // Run lengths: 65 runs of 255 give 16575 bytes, past one 16384-byte page. 64 runs plus a run
    // of 0x40 fill exactly 16384, so the trailing 1 is extra. 193 runs give 49215 bytes, past
    // 49152.
    const std::vector<Case> cases{
        {"empty file", {}},
        {"header of 29 bytes", cut(v1, 29)},
        {"version 2 without the extra header's length", cut(v2, 31)},
        {"extra header length 24", patched(v2, 30, 24)},
        {"extra header cut off", cut(v2, 40)},
        {"version 2, hardware mode 2", patched(v2, 34, 2)},
        {"version 3, hardware mode 3", Z80File().extra(54, 3, 0).bytes},
        {"interrupt mode 3", patched(v2, 29, 3)},
        {"page header cut off", v2 + Bytes{0x10, 0x00}},
        {"raw page cut off",
         Z80File().extra(23, 3, 0).rawPage(3, filled(1)).bytes + Bytes{0xFF, 0xFF, 4, 1, 2}},
        {"compressed page cut off", cut(v2, v2.size() - 1)},
        {"page expands past 16384 bytes", v2With(page(3, repeat({0xED, 0xED, 0xFF, 0}, 65)))},
        {"page continues after 16384 bytes",
         v2With(page(3, repeat({0xED, 0xED, 0xFF, 0}, 64) + Bytes{0xED, 0xED, 0x40, 0, 1}))},
        {"page expands to 16 bytes", v2With(page(3, {0xED, 0xED, 0x10, 0}))},
        {"page ends inside a run", v2With(page(3, {1, 2, 0xED, 0xED, 5}))},
        {"version 1 without its end marker", cut(v1, v1.size() - 4)},
        {"version 1 memory short of 49152 bytes", v1With(Bytes{0xED, 0xED, 0x10, 0} + marker)},
        {"version 1 memory past 49152 bytes", v1With(repeat({0xED, 0xED, 0xFF, 0}, 193) + marker)},
        {"version 1 raw memory short", Z80File().set16(6, 0x8000).append(filled(1, 1000)).bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = samples::presetRecord();
        samples::Rng other(3);
        // The target record is a different random state, so any partial write would show against
        // the copy taken below.
        samples::randomState(*record, other, true);
        const auto before = std::make_unique<SnapshotRecord>(*record);
        std::string error;
        EXPECT_FALSE(readZ80Snapshot(c.file, *record, false, &error));
        // Each failure must also leave a message in error.
        EXPECT_FALSE(error.empty());
        // A failed load leaves every field of the record as it was.
        EXPECT_EQ(samples::firstDifference(*record, *before), "");
    }
}

} // namespace
} // namespace quillon
