// Z80 files checked against libspectrum: it reads what Mallow writes, and Mallow reads what it
// writes (version 3, compressed and raw pages).
#include "pluginapi/SnapshotSamples.h"
#include "plugins/z80/Mallow.h"

#include <gtest/gtest.h>

#ifdef QUILLON_HAVE_LIBSPECTRUM
#include "pluginapi/SpectrumOracle.h"
#endif

namespace quillon {
namespace {

#ifdef QUILLON_HAVE_LIBSPECTRUM

// Mallow writes random states and libspectrum reads each file back. An empty differences string
// means every compared field matched.
TEST(MallowOracle, LibspectrumReadsOurFiles) {
    struct Case {
        const char* name;
        bool is128;
        // pcZero forces PC to 0. That makes writeZ80Snapshot emit version 2 even for a 48K state,
        // since a version 1 PC field of 0 reads as "version 2 or 3".
        bool pcZero;
    };
    const Case cases[] = {{"48K, version 1", false, false},
                          {"48K at PC 0, version 2", false, true},
                          {"128K, version 2", true, false}};
    for (const Case& c : cases) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            // Adding is128 to the seed gives the two models different streams, e.g. seed 2 gives
            // 202 for 48K and 203 for 128K.
            samples::Rng rng(seed * 101 + c.is128);
            auto src = samples::presetRecord();
            samples::randomState(*src, rng, c.is128);
            if (c.pcZero)
                src->pc = 0;
            const auto file = writeZ80Snapshot(*src, nullptr);
            ASSERT_TRUE(file);
            const auto snap = oracle::read(*file, LIBSPECTRUM_ID_SNAPSHOT_Z80);
            ASSERT_TRUE(snap);
            EXPECT_EQ(oracle::differences(*src, snap.get(), {}), "");
        }
    }
}

// In this direction libspectrum writes and Mallow reads every page, with preview off.
TEST(MallowOracle, WeReadLibspectrumFiles) {
    struct Case {
        const char* name;
        bool is128;
        int flags;
    };
    const Case cases[] = {
        {"48K", false, 0},
        {"48K, uncompressed", false, LIBSPECTRUM_FLAG_SNAPSHOT_NO_COMPRESSION},
        {"128K", true, 0},
        {"128K, uncompressed", true, LIBSPECTRUM_FLAG_SNAPSHOT_NO_COMPRESSION},
    };
    for (const Case& c : cases) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            samples::Rng rng(seed * 7 + c.is128);
            auto state = samples::presetRecord();
            samples::randomState(*state, rng, c.is128);
            const auto snap = oracle::snapFromRecord(*state);
            const auto file = oracle::write(snap.get(), LIBSPECTRUM_ID_SNAPSHOT_Z80, c.flags);
            ASSERT_TRUE(file);
            // 32 bytes covers the 30-byte main header plus the 16-bit extra header length read at
            // offset 30.
            ASSERT_GE(file->size(), 32u);
            const std::uint16_t extraLength = readLe16(*file, 30);
            // An extra length of 54 or 55 sends readZ80Snapshot down its version 3 path. The
            // NO_COMPRESSION cases then exercise the raw page branch of readPages.
            EXPECT_TRUE(extraLength == 54 || extraLength == 55) << extraLength; // version 3

            // The read fills a fresh preset record and is compared with libspectrum's snap rather
            // than with state.
            auto record = samples::presetRecord();
            std::string error;
            ASSERT_TRUE(readZ80Snapshot(*file, *record, false, &error)) << error;
            EXPECT_EQ(oracle::differences(*record, snap.get(), {}), "");
        }
    }
}

#else

// Without libspectrum the suite reports a skip instead of passing with no checks.
TEST(MallowOracle, NeedsLibspectrum) {
    GTEST_SKIP() << "libspectrum-dev is not installed";
}

#endif

} // namespace
} // namespace quillon
