/*
 * Tests the SNA reader and writer against hand-built files whose every byte is predictable. sna48
 * and sna128 build files with known header values and bank contents. load reads a file into a
 * preset record, and expectedAfterRoundTrip predicts what a reload of a written file must give.
 * The cases cover PC popped from the stack, including wrap-around through the ROM, the one-step
 * adjustment of R, byte-exact re-saves, the 128K extension, preview loads, and malformed files
 * that must fail without touching the record. Records are compared with samples::firstDifference,
 * where an empty string means they match.
 */
#include "pluginapi/SnapshotSamples.h"
#include "plugins/sna/Thimble.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 48K SNA file: a header with distinct values, then 0x4000-0xFFFF filled by bank (5, 2, 0).
Bytes sna48(std::uint16_t sp, std::uint8_t r = 0x80, std::uint8_t border = 0x05) {
    // Starts as 27 zero bytes so that the header copy and the SP bytes below overwrite fixed
    // offsets; the tests read offset 20 as R, 23-24 as SP, 25 as the interrupt mode and 26 as the
    // border.
    Bytes f(kSnaHeaderSize, 0);
    const std::uint8_t header[] = {0x3F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xF7, 0xA7,
                                   0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                                   0x00, 0x04, r,    0xF1, 0xA1, 0x00, 0x00, 0x02, border};
    std::copy(std::begin(header), std::end(header), f.begin());
    // SP goes in little-endian at offsets 23 and 24, replacing the zeros the table holds there.
    f[23] = static_cast<std::uint8_t>(sp);
    f[24] = static_cast<std::uint8_t>(sp >> 8);
    // Each image byte is its 16K part (0, 1 or 2) times 0x40 plus its offset mod 61. Because 61
    // does not divide 16384, the parts differ: offset 16384, the first byte of the middle part, is
    // 0x40 + 36 = 100.
    for (std::size_t a = 0; a < kSnaImageSize; ++a)
        f.push_back(static_cast<std::uint8_t>(a / kPageSize * 0x40 + a % 61));
    return f;
}

// Repeats the fill formula for an address in 0x4000-0xFFFF, so a test can name the byte the image
// holds there.
std::uint8_t imageByte(std::uint16_t address) {
    const std::size_t a = address - 0x4000u;
    return static_cast<std::uint8_t>(a / kPageSize * 0x40 + a % 61);
}

// A 128K SNA file whose every bank is filled with its own number (the image's third part with the
// number of the bank at 0xC000).
Bytes sna128(std::uint8_t port, int extraBanks) {
    // The 48K body is overwritten bank by bank: the first 16K with 5, the second with 2, the third
    // with the number of the bank at 0xC000; SP 0x8000 never gets popped for a 128K file.
    Bytes f = sna48(0x8000);
    const int bankAtC000 = port & 7;
    std::fill(f.begin() + kSnaHeaderSize, f.begin() + kSnaHeaderSize + kPageSize, 5);
    std::fill(f.begin() + kSnaHeaderSize + kPageSize, f.begin() + kSnaHeaderSize + 2 * kPageSize, 2);
    std::fill(f.begin() + kSnaHeaderSize + 2 * kPageSize, f.end(), static_cast<std::uint8_t>(bankAtC000));
    // The extension follows the 48K part: PC 0x6789 little-endian, then the port byte, then the
    // unused zero byte.
    putLe16(f, 0x6789);
    f.push_back(port);
    f.push_back(0);
    int written = 0;
    // Extra banks go in ascending order and skip 2, 5 and the bank at 0xC000. With port 0x05 only
    // 2 and 5 are skipped, so six banks qualify (0, 1, 3, 4, 6, 7). Passing 5 for extraBanks then
    // leaves out bank 7, which is the malformed case.
    for (int bank = 0; bank < 8 && written < extraBanks; ++bank) {
        if (bank == 2 || bank == 5 || bank == bankAtC000)
            continue;
        f.insert(f.end(), kPageSize, static_cast<std::uint8_t>(bank));
        ++written;
    }
    return f;
}

bool bankIs(const SnapshotRecord& record, int bank, std::uint8_t value) {
    return std::ranges::all_of(ramBank(record, bank), [value](std::uint8_t b) { return b == value; });
}

// The record an SNA load of src's file gives when it starts from preset.
std::unique_ptr<SnapshotRecord> expectedAfterRoundTrip(const SnapshotRecord& preset,
                                                       const SnapshotRecord& src, bool loadsAs128) {
    // Starts from preset, so any field SNA does not hold must come back with its preset value.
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
    // SNA stores one interrupt flag, so both flags come from iff1.
    e->iff1 = e->iff2 = src.iff1 != 0;
    e->im = src.im;
    e->border = src.border;
    // A 128K file keeps the paging and all eight banks.
    if (loadsAs128) {
        e->is48k = 0;
        e->rom = src.rom;
        e->ramPage = src.ramPage;
        e->screenPage = src.screenPage;
        for (int bank = 0; bank < 8; ++bank)
            std::ranges::copy(ramBank(src, bank), ramBank(*e, bank).begin());
    } else {
        // A 48K load forces ROM 1 with no paging, and the bank src had at 0xC000 lands in bank 0.
        e->is48k = 1;
        e->rom = 1;
        e->ramPage = 0;
        e->screenPage = 0;
        std::ranges::copy(ramBank(src, 5), ramBank(*e, 5).begin());
        std::ranges::copy(ramBank(src, 2), ramBank(*e, 2).begin());
        std::ranges::copy(ramBank(src, src.ramPage), ramBank(*e, 0).begin());
    }
    return e;
}

// Uses EXPECT rather than ASSERT so that a failed read still returns the record for the caller's
// own checks.
std::unique_ptr<SnapshotRecord> load(const Bytes& file, bool preview = false) {
    auto record = samples::presetRecord();
    std::string error;
    EXPECT_TRUE(readSnaSnapshot(file, *record, preview, &error)) << error;
    return record;
}

TEST(Thimble, Loads48kHeaderAndPopsPc) {
    // Only the low three bits of the border byte are kept, so 0x0D loads as border 5.
    const Bytes file = sna48(0x8123, 0x80, 0x0D); // border bits 3-7 are not the border's
    ASSERT_EQ(file.size(), kSna48Size);
    const auto preset = samples::presetRecord();
    auto e = std::make_unique<SnapshotRecord>(*preset);
    e->i = 0x3F;
    e->hl2 = 0x2211;
    e->de2 = 0x4433;
    e->bc2 = 0x6655;
    e->af2 = 0xA7F7;
    e->hl = 0x8899;
    e->de = 0x6677;
    e->bc = 0x4455;
    e->iy = 0x2233;
    e->ix = 0x0011;
    e->iff1 = e->iff2 = 1;
    // The stored R of 0x80 loads one step higher with bit 7 kept.
    e->r = 0x81;
    e->af = 0xA1F1;
    e->im = 2;
    e->border = 5;
    e->is48k = 1;
    e->ramPage = 0;
    for (std::size_t a = 0; a < kSnaImageSize; ++a)
        ramBank(*e, a < kPageSize       ? 5
                    : a < 2 * kPageSize ? 2
                                        : 0)[a % kPageSize] =
            imageByte(static_cast<std::uint16_t>(0x4000 + a));
    // PC is popped from the image: the low byte at SP 0x8123, the high byte at 0x8124, leaving SP
    // at 0x8125.
    e->pc = static_cast<std::uint16_t>(imageByte(0x8124) << 8 | imageByte(0x8123));
    e->sp = 0x8125;
    const auto record = load(file);
    EXPECT_EQ(samples::firstDifference(*record, *e), "");
}

// Popping uses ROM 1 below 0x4000 and wraps at 0xFFFF. SP 0x3FFF takes its low byte from the ROM
// and its high byte from 0x4000. SP 0xFFFF takes its high byte from ROM address 0 and ends at
// 0x0001.
TEST(Thimble, StackBelowRamReadsTheRom) {
    const auto rom = samples::presetRecord()->memory[kRecordRom1];
    struct Case {
        std::uint16_t sp;
        std::uint16_t pc;
        std::uint16_t spAfter;
    };
    const Case cases[] = {
        {0x3FFF, static_cast<std::uint16_t>(imageByte(0x4000) << 8 | rom[0x3FFF]), 0x4001},
        {0x1000, static_cast<std::uint16_t>(rom[0x1001] << 8 | rom[0x1000]), 0x1002},
        {0xFFFF, static_cast<std::uint16_t>(rom[0x0000] << 8 | imageByte(0xFFFF)), 0x0001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sp);
        const auto record = load(sna48(c.sp));
        EXPECT_EQ(record->pc, c.pc);
        EXPECT_EQ(record->sp, c.spAfter);
    }
}

// Loading adds one to the low seven bits of R and keeps bit 7, so 0x7F gives 0x00 and 0xFF gives
// 0x80; saving must store the original byte again at offset 20.
TEST(Thimble, RefreshRegisterSteps) {
    struct Case {
        std::uint8_t stored;
        std::uint8_t loaded;
    };
    const Case cases[] = {{0x80, 0x81}, {0x7F, 0x00}, {0xFF, 0x80}, {0x00, 0x01}, {0x45, 0x46}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.stored});
        auto record = load(sna48(0x9000, c.stored));
        EXPECT_EQ(record->r, c.loaded);
        const auto file = writeSnaSnapshot(*record, nullptr);
        ASSERT_TRUE(file);
        EXPECT_EQ((*file)[20], c.stored);
    }
}

// For each of these SPs (0x4002 is the lowest) the writer can push PC into RAM below SP, so the
// re-saved file must equal the loaded one byte for byte.
TEST(Thimble, A48kFileSavesBackUnchanged) {
    for (std::uint16_t sp : {0x4002, 0x8123, 0xFFFC}) {
        SCOPED_TRACE(sp);
        const Bytes file = sna48(sp);
        const auto record = load(file);
        const auto again = writeSnaSnapshot(*record, nullptr);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, file);
    }
}

// At SP 0x4001 or lower, pushing PC would put at least one byte in ROM, so the writer falls back
// to a full 128K file whose header keeps SP unchanged.
TEST(Thimble, A48kStateWithLowStackGetsTheExtension) {
    for (std::uint16_t sp : {0x0000, 0x3FFE, 0x4000, 0x4001}) {
        SCOPED_TRACE(sp);
        auto src = samples::presetRecord();
        samples::Rng rng(sp + 1);
        samples::randomState(*src, rng, false);
        src->sp = sp;
        const auto file = writeSnaSnapshot(*src, nullptr);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->size(), kSna128Size);
        EXPECT_EQ(readLe16(*file, 23), sp);
        EXPECT_EQ(readLe16(*file, kSna48Size), src->pc);
        EXPECT_EQ((*file)[kSna48Size + 2], 0x17); // ROM 1, screen 0, RAM 7 at 0xC000
        const auto record = load(*file);
        EXPECT_EQ(
            samples::firstDifference(*record, *expectedAfterRoundTrip(*samples::presetRecord(), *src, true)),
            "");
    }
}

TEST(Thimble, Loads128kBanksOnce) {
    struct Case {
        std::uint8_t port;
        int extraBanks;
        std::size_t size;
    };
    // Port 0x10 selects ROM 1 with bank 0 at 0xC000; ports 0x05 and 0x0A put bank 5 or 2 there, so
    // that bank appears twice in the file.
    const Case cases[] = {
        {0x03, 5, kSna128Size},         {0x10, 5, kSna128Size},         // bank 0 keeps the third 16K
        {0x1F, 5, kSna128Size},         {0x05, 6, kSna128SizeRepeated}, // bank 5 at 0xC000 is stored twice
        {0x0A, 6, kSna128SizeRepeated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.port});
        const Bytes file = sna128(c.port, c.extraBanks);
        ASSERT_EQ(file.size(), c.size);
        const auto record = load(file);
        EXPECT_EQ(record->is48k, 0);
        EXPECT_EQ(record->pc, 0x6789);
        EXPECT_EQ(record->sp, 0x8000); // nothing popped
        EXPECT_EQ(record->r, 0x81);
        EXPECT_EQ(record->ramPage, c.port & 7);
        EXPECT_EQ(record->screenPage, (c.port >> 3) & 1);
        EXPECT_EQ(record->rom, (c.port >> 4) & 1);
        for (int bank = 0; bank < 8; ++bank)
            EXPECT_TRUE(bankIs(*record, bank, static_cast<std::uint8_t>(bank))) << "bank " << bank;
        const auto again = writeSnaSnapshot(*record, nullptr);
        ASSERT_TRUE(again);
        // Every bank came back with its own number, so a byte-exact re-save shows that the writer
        // orders the banks as the reader expects.
        EXPECT_EQ(*again, file);
    }
}

TEST(Thimble, RoundTripsKeepEveryFieldTheFormatHolds) {
    for (bool is128 : {false, true}) {
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << (is128 ? "128K" : "48K") << " seed " << seed);
            samples::Rng rng(seed * 17 + is128);
            auto src = samples::presetRecord();
            samples::randomState(*src, rng, is128);
            // A random page for a 48K state shows that the writer saves whichever bank sits at
            // 0xC000 as the third 16K.
            if (!is128)
                src->ramPage = static_cast<std::uint8_t>(seed & 7);
            src->iff2 = src->iff1; // the format holds one flag for both
            const auto file = writeSnaSnapshot(*src, nullptr);
            ASSERT_TRUE(file);
            EXPECT_EQ(file->size(),
                      is128 ? (src->ramPage == 2 || src->ramPage == 5 ? kSna128SizeRepeated : kSna128Size)
                            : kSna48Size);
            auto e = expectedAfterRoundTrip(*samples::presetRecord(), *src, is128);
            if (!is128) {
                // PC travels on the stack, in the two bytes below SP.
                const std::uint16_t sp = static_cast<std::uint16_t>(src->sp - 2);
                for (std::uint16_t a : {sp, static_cast<std::uint16_t>(sp + 1)}) {
                    // On reload the third 16K is bank 0, so the pushed PC bytes above 0xC000 are
                    // expected there.
                    const int bank = a < 0x8000 ? 5 : a < 0xC000 ? 2 : 0;
                    ramBank(*e, bank)[a & 0x3FFF] =
                        static_cast<std::uint8_t>(a == sp ? src->pc : src->pc >> 8);
                }
            }
            const auto record = load(*file);
            EXPECT_EQ(samples::firstDifference(*record, *e), "");
        }
    }
}

TEST(Thimble, PreviewFillsOnlyTheVisibleScreen) {
    Bytes screen48(kScreenBytes);
    for (std::size_t k = 0; k < kScreenBytes; ++k)
        screen48[k] = imageByte(static_cast<std::uint16_t>(0x4000 + k));
    struct Case {
        const char* name;
        Bytes file;
        int bank;
        Bytes screen;
    };
    // Port 0x0F shows bank 7 at 0xC000, so the screen comes from the image. Port 0x0B shows screen
    // 1 with bank 3 at 0xC000, so bank 7 has to come from the extra banks.
    const std::vector<Case> cases{
        {"48K", sna48(0x8000), 5, screen48},
        {"128K, first screen", sna128(0x03, 5), 5, Bytes(kScreenBytes, 5)},
        {"128K, second screen at 0xC000", sna128(0x0F, 5), 7, Bytes(kScreenBytes, 7)},
        {"128K, second screen elsewhere", sna128(0x0B, 5), 7, Bytes(kScreenBytes, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = load(c.file, true);
        auto e = samples::presetRecord();
        std::ranges::copy(c.screen, ramBank(*e, c.bank).begin());
        if (c.file.size() > kSna48Size) { // a 128K preview reads PC and the paging as well
            e->is48k = 0;
            e->pc = 0x6789;
            e->ramPage = c.file[kSna48Size + 2] & 7;
            e->screenPage = (c.file[kSna48Size + 2] >> 3) & 1;
            e->rom = (c.file[kSna48Size + 2] >> 4) & 1;
        }
        EXPECT_EQ(samples::firstDifference(*record, *e), "");
    }
}

TEST(Thimble, MalformedFilesFailAndChangeNothing) {
    auto cut = [](const Bytes& b, std::size_t size) { return Bytes(b.begin(), b.begin() + size); };
    Bytes badIm = sna48(0x8000);
    // Offset 25 holds the interrupt mode; 3 is out of range and must be refused.
    badIm[25] = 3;
    const Bytes full128 = sna128(0x03, 5);
    struct Case {
        const char* name;
        Bytes file;
        bool preview;
    };
    // A file of exactly kSna128MinSize is taken as 128K but lacks its fifth bank. Port 0x05 needs
    // six extra banks, so five are too few.
    const std::vector<Case> cases{
        {"empty file", {}, false},
        {"header of 26 bytes", cut(sna48(0x8000), 26), false},
        {"header of 26 bytes, preview", cut(sna48(0x8000), 26), true},
        {"48K memory cut off", cut(sna48(0x8000), kSna48Size - 1), false},
        {"48K screen cut off, preview", cut(sna48(0x8000), kSnaHeaderSize + 100), true},
        {"interrupt mode 3", badIm, false},
        {"128K with four banks", cut(full128, kSna128MinSize), false},
        {"128K with the last bank cut off", cut(full128, kSna128Size - 1), false},
        {"128K with the second screen cut off, preview", cut(sna128(0x0B, 5), kSna128MinSize), true},
        {"128K, bank 5 at 0xC000 with five banks", sna128(0x05, 5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = samples::presetRecord();
        samples::Rng rng(3);
        // The record starts random, so any partial write by a failing read would show up as a
        // difference.
        samples::randomState(*record, rng, true);
        const auto before = std::make_unique<SnapshotRecord>(*record);
        std::string error;
        EXPECT_FALSE(readSnaSnapshot(c.file, *record, c.preview, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(samples::firstDifference(*record, *before), "");
    }
}

} // namespace
} // namespace quillon
