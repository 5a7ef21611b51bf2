#include "core/Z80Tables.h"

#include <gtest/gtest.h>

#include <bitset>

namespace quillon::z80 {
namespace {

TEST(Z80Tables, FlagTablesMatchBitCounting) {
    for (unsigned v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        const bool even = std::bitset<8>(v).count() % 2 == 0;
        EXPECT_EQ((kSZ53P[v] & kFlagPV) != 0, even);
        EXPECT_EQ((kSZ53[v] & kFlagZ) != 0, v == 0);
        EXPECT_EQ(kSZ53[v] & kFlagS, v & 0x80);
        EXPECT_EQ(kSZ53[v] & kFlagsXY, v & 0x28);
        EXPECT_EQ(kSZ53[v] & (kFlagH | kFlagN | kFlagC | kFlagPV), 0);
    }
}

// The timing tables against the Zilog figures of a few instructions per group; the test vectors
// check every opcode.
TEST(Z80Tables, TimingEntries) {
    auto tstates = [](std::int64_t entry) { return int(entry >> 32); };
    auto refresh = [](std::int64_t entry) { return int(entry & 0xFFFFFFFF); };
    struct Case {
        const char* name;
        std::int64_t entry;
        int tstates;
        int refresh;
    };
    const Case cases[] = {
        {"NOP", kMainTiming[0x00], 4, 1},
        {"LD BC,nn", kMainTiming[0x01], 10, 1},
        {"EX (SP),HL", kMainTiming[0xE3], 19, 1},
        {"CALL nn", kMainTiming[0xCD], 17, 1},
        {"CB prefix", kMainTiming[0xCB], 0, 1},
        {"ED prefix", kMainTiming[0xED], 0, 1},
        {"DD prefix", kMainTiming[0xDD], 4, 1},
        {"breakpoint NOP", kMainTiming[0x100], 4, 1},
        {"RLC (HL)", kCbTiming[0x06], 15, 1},
        {"BIT 0,(HL)", kCbTiming[0x46], 12, 1},
        {"SET 0,B", kCbTiming[0xC0], 8, 1},
        {"LDIR", kEdTiming[0xB0], 16, 1},
        {"ED no-op", kEdTiming[0x00], 8, 1},
        {"LD A,R", kEdTiming[0x5F], 9, 1},
        {"IX CB", kIndexTiming[0xCB], 4, 0},
        {"LD (IX+d),n", kIndexTiming[0x36], 15, 1},
        {"LD B,(IX+d)", kIndexTiming[0x46], 15, 1},
        {"PUSH IX", kIndexTiming[0xE5], 11, 1},
        {"DD ED", kIndexTiming[0xED], 0, 1},
        {"BIT (IX+d)", kIndexCbTiming[0x46], 12, 1},
        {"RES (IX+d)", kIndexCbTiming[0x86], 15, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tstates(c.entry), c.tstates);
        EXPECT_EQ(refresh(c.entry), c.refresh);
    }
    for (int op = 0; op < 256; ++op)
        EXPECT_EQ(kMainTiming[op], kMainTiming[op + 256]);
}

} // namespace
} // namespace quillon::z80
