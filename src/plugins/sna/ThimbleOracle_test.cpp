// SNA files checked against libspectrum: it reads what Thimble writes, and Thimble reads what it
// writes, 48K and 128K.
#include "pluginapi/SnapshotSamples.h"
#include "plugins/sna/Thimble.h"

#include <gtest/gtest.h>

#ifdef QUILLON_HAVE_LIBSPECTRUM
#include "pluginapi/SpectrumOracle.h"
#endif

namespace quillon {
namespace {

#ifdef QUILLON_HAVE_LIBSPECTRUM

// SNA holds one interrupt flag, and its R is one step behind ours.
constexpr oracle::CompareOptions kSna{.paging = true, .ay = false, .iff2 = false, .rDelta = 1};

TEST(ThimbleOracle, LibspectrumReadsOurFiles) {
    for (bool is128 : {false, true}) {
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << (is128 ? "128K" : "48K") << " seed " << seed);
            samples::Rng rng(seed * 13 + is128);
            auto src = samples::presetRecord();
            samples::randomState(*src, rng, is128);
            src->iff2 = src->iff1;
            const auto file = writeSnaSnapshot(*src, nullptr);
            ASSERT_TRUE(file);
            const auto snap = oracle::read(*file, LIBSPECTRUM_ID_SNAPSHOT_SNA);
            ASSERT_TRUE(snap);
            // A 48K file carries PC on the stack: what libspectrum pops must be the state's PC and SP,
            // over memory that holds the pushed bytes.
            auto expected = std::make_unique<SnapshotRecord>(*src);
            if (!is128) {
                const auto sp = static_cast<std::uint16_t>(src->sp - 2);
                for (std::uint16_t a : {sp, static_cast<std::uint16_t>(sp + 1)}) {
                    const int bank = a < 0x8000 ? 5 : a < 0xC000 ? 2 : expected->ramPage;
                    ramBank(*expected, bank)[a & 0x3FFF] =
                        static_cast<std::uint8_t>(a == sp ? src->pc : src->pc >> 8);
                }
            }
            EXPECT_EQ(oracle::differences(*expected, snap.get(), kSna), "");
        }
    }
}

TEST(ThimbleOracle, WeReadLibspectrumFiles) {
    for (bool is128 : {false, true}) {
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << (is128 ? "128K" : "48K") << " seed " << seed);
            samples::Rng rng(seed * 5 + is128);
            auto state = samples::presetRecord();
            samples::randomState(*state, rng, is128);
            state->iff2 = state->iff1;
            const auto snap = oracle::snapFromRecord(*state);
            const auto file = oracle::write(snap.get(), LIBSPECTRUM_ID_SNAPSHOT_SNA, 0);
            ASSERT_TRUE(file);

            auto record = samples::presetRecord();
            std::string error;
            ASSERT_TRUE(readSnaSnapshot(*file, *record, false, &error)) << error;
            // libspectrum pushed PC for the 48K file; ours pops it and sees the same state, over
            // memory that holds the pushed bytes.
            const auto reread = oracle::read(*file, LIBSPECTRUM_ID_SNAPSHOT_SNA);
            ASSERT_TRUE(reread);
            EXPECT_EQ(oracle::differences(*record, reread.get(), kSna), "");
            EXPECT_EQ(record->pc, state->pc);
            EXPECT_EQ(record->sp, state->sp);
        }
    }
}

#else

TEST(ThimbleOracle, NeedsLibspectrum) {
    GTEST_SKIP() << "libspectrum-dev is not installed";
}

#endif

} // namespace
} // namespace quillon
