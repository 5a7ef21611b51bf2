// The core-speed workload (../shared/bench/core-mix) as a correctness check: registers and a hash
// of 0xC000-0xFFFF at the checkpoints its README gives, which several independent cores agree on.
#include "core/MapMemBanXunit.h"
#include "core/NumberText.h"
#include "core/Quilunit.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

namespace quillon {
namespace {

// Stops the machine at the first line event, so each run() below returns control to the loop.
struct StopAtEvent : LineHook {
    void lineEvent(Z80Machine& m) override { m.stop(); }
};

// FNV-1a over the 16384 bytes 0xC000-0xFFFF, as readByte shows them through the current paging.
// The counter is unsigned rather than 16-bit so it can reach 0x10000 and end the loop.
std::uint32_t fnv1a(const BankedMemory& memory) {
    std::uint32_t h = 2166136261u;
    for (unsigned a = 0xC000; a < 0x10000; ++a)
        h = (h ^ memory.readByte(std::uint16_t(a))) * 16777619u;
    return h;
}

TEST(CoreMix, CheckpointsMatch) {
    QUILLON_REQUIRE_SHARED(path, "bench/core-mix/mix.bin");
    const auto mix = test::readFile(path);
    std::array<std::uint8_t, 0x4000> rom{};
    // Both ROM slots get the same zeroed image and the memory starts flat. There flatCells()[n] is
    // the cell of address n, so the workload lands at 0x8000, where the PC starts.
    BankedMemory memory(rom, rom);
    BankedMemory::copyToCells(mix.data(), memory.flatCells(), 0x8000, mix.size());
    Z80Machine m(&memory);
    StopAtEvent stop;
    m.setLineHook(&stop);
    m.setPc(0x8000);

    struct Checkpoint {
        std::int64_t runTo, reached;
        std::uint16_t af, bc, de, hl, ix, sp, pc;
        std::uint32_t mem;
    };
    // reached is runTo plus what the clock holds after the stop. For the first row that means the
    // clock must read 5 once run() returns.
    const Checkpoint checkpoints[] = {
        {100000000, 100000005, 0x0090, 0x0DD8, 0x04FD, 0xC014, 0xC080, 0xFEFE, 0x803F, 0x7A47A306},
        {777777777, 777777780, 0x00A8, 0x13D5, 0x04FD, 0x698F, 0xC080, 0xFEFA, 0x805C, 0x69DEBEC0},
        {1000000007, 1000000011, 0x0000, 0x1BB8, 0x01FC, 0x54F3, 0xC080, 0xFEFA, 0x805B, 0x19411350},
    };
    std::int64_t elapsed = 0;
    for (const Checkpoint& c : checkpoints) {
        SCOPED_TRACE(c.runTo);
        // The clock starts at minus the distance still to go from where the last run stopped. For
        // the second row that is -(777777777 - 100000005) = -677777772, and every span fits in 32
        // bits.
        m.setEventClock(std::int32_t(-(c.runTo - elapsed)));
        m.run();
        // The absolute position reached. Any amount the run went past its target is carried into
        // the next span, so the checkpoints stay absolute.
        elapsed = c.runTo + m.eventClock();
        const Z80Registers r = m.registers();
        EXPECT_EQ(elapsed, c.reached);
        EXPECT_EQ(r.af, c.af);
        EXPECT_EQ(r.bc, c.bc);
        EXPECT_EQ(r.de, c.de);
        EXPECT_EQ(r.hl, c.hl);
        EXPECT_EQ(r.ix, c.ix);
        EXPECT_EQ(r.sp, c.sp);
        EXPECT_EQ(r.pc, c.pc);
        EXPECT_EQ(fnv1a(memory), c.mem);
    }
}

// Numbers typed into fields: sign, leading digits of the base, clamped to 32 bits.
TEST(NumberText, LeadingNumber) {
    struct Case {
        const char* text;
        int base;
        std::int32_t value;
    };
    // The cases pin the edges: leading blanks are skipped, a lone sign or no digits gives 0,
    // values beyond 32 bits clamp to the int32 limits, and reading stops at the first character
    // that is not a digit of the base.
    const std::vector<Case> cases = {{"12abc", 10, 12},
                                     {"+7", 10, 7},
                                     {"-5", 10, -5},
                                     {"abc", 10, 0},
                                     {"", 10, 0},
                                     {" 40 ", 10, 40},
                                     {"-", 10, 0},
                                     {"99999999999", 10, std::numeric_limits<std::int32_t>::max()},
                                     {"-99999999999", 10, std::numeric_limits<std::int32_t>::min()},
                                     {"5c3aH", 16, 0x5C3A},
                                     {"FFg", 16, 0xFF},
                                     {"-2x", 10, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(leadingNumber(c.text, c.base), c.value);
    }
}

} // namespace
} // namespace quillon
