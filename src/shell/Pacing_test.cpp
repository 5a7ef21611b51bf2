// Pacing: emulated time against a fake host clock. Host time passes only when the pacer sleeps or
// the test says that running a frame took time.
#include "shell/Pacing.h"
#include "video_sound/VideoOutUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace quillon {
namespace {

class FakeClock final : public PacingClock {
  public:
    std::int64_t nowUs = 0;
    std::int64_t counterFrequency = 1'000'000'000;
    std::uint32_t tickBase = 0;
    int sleepCalls = 0;

    std::int64_t counter() override { return nowUs * 1000; }
    std::int64_t frequency() override { return counterFrequency; }
    std::uint32_t tick() override { return tickBase + std::uint32_t(nowUs / 1000); }
    bool sleepMs(int ms) override {
        ++sleepCalls;
        nowUs += std::int64_t(ms) * 1000;
        return true;
    }
    double nowMs() const { return double(nowUs) / 1000.0; }
};

// Runs `frames` frames from frame 1 on, each taking `workUs` of host time, pacing at each
// frame's start (position 0) as the frame host does.
void runFrames(RealTimePacer& pacer, FakeClock& clock, std::uint32_t first, int frames, std::int64_t workUs) {
    for (int i = 0; i < frames; ++i) {
        clock.nowUs += workUs;
        pacer.pace(first + std::uint32_t(i), 0);
    }
}

TEST(Pacing, OneEmulatedSecondLastsOneHostSecondDividedBySpeed) {
    struct Case {
        int kHz;
        bool tickPath;
        std::uint32_t tickBase; // near 2^32: the tick wraps on the way
    };
    static constexpr std::array cases{
        Case{3500, false, 0},         Case{1750, false, 0},         Case{7000, false, 0},
        Case{28000, false, 0},        Case{3500, true, 0xFFFFFF00}, Case{1750, true, 0},
        Case{7000, true, 0xFFFFFFF0}, Case{28000, true, 0},
    };
    constexpr int kFrames = 250; // five emulated seconds at 100 %
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kHz << " kHz, tick path " << c.tickPath);
        FakeClock clock;
        clock.tickBase = c.tickBase;
        RealTimePacer pacer(clock, c.tickPath);
        EXPECT_EQ(pacer.usesTickPath(), c.tickPath);
        pacer.setCpuSpeed(c.kHz);
        pacer.reference(0, 0);
        runFrames(pacer, clock, 1, kFrames, 100);
        const double expectedMs = double(kFrames) * kFrameTStates / c.kHz;
        // Whole-millisecond sleeps: the error stays below two milliseconds however long it runs.
        EXPECT_NEAR(clock.nowMs(), expectedMs, 2.0);
        EXPECT_GT(clock.sleepCalls, kFrames / 2);
    }
}

TEST(Pacing, ABehindMachineCatchesUpWithoutDrift) {
    for (const bool tickPath : {false, true}) {
        SCOPED_TRACE(tickPath);
        FakeClock clock;
        RealTimePacer pacer(clock, tickPath);
        pacer.reference(0, 0);
        // Ten slow frames of 30 ms: behind, so no sleep and the reference stays.
        runFrames(pacer, clock, 1, 10, 30'000);
        EXPECT_EQ(clock.sleepCalls, 0);
        EXPECT_NEAR(clock.nowMs(), 300.0, 0.01);
        // Then fast frames: no sleep until the machine has caught up, and the whole run ends where
        // an even pace would have ended.
        runFrames(pacer, clock, 11, 40, 100);
        EXPECT_NEAR(clock.nowMs(), 50.0 * kFrameTStates / 3500, 2.0);
    }
}

TEST(Pacing, FarBehindDropsTheBacklog) {
    FakeClock clock;
    RealTimePacer pacer(clock, false);
    pacer.reference(0, 0);
    clock.nowUs += 5'000'000; // the host slept for five seconds
    pacer.pace(1, 0);
    // The next frames are paced from the new reference, not run flat out for five seconds.
    runFrames(pacer, clock, 2, 50, 100);
    EXPECT_NEAR(clock.nowMs(), 5000.0 + 50.0 * kFrameTStates / 3500, 2.0);
}

TEST(Pacing, AnUnusableCounterSelectsTheTickPath) {
    FakeClock clock;
    clock.counterFrequency = 0;
    const RealTimePacer pacer(clock, false);
    EXPECT_TRUE(pacer.usesTickPath());
}

TEST(Pacing, TheSoundQueuePacesAtFullAndHalfSpeed) {
    struct Case {
        int kHz;
        bool slowHost;
        bool queueConsulted;
        bool clockSleeps; // after the queue
    };
    static constexpr std::array cases{Case{3500, false, true, false}, Case{1750, false, true, true},
                                      Case{7000, false, false, true}, Case{3500, true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kHz);
        FakeClock clock;
        RealTimePacer pacer(clock, false);
        pacer.setCpuSpeed(c.kHz);
        pacer.setSlowHost(c.slowHost);
        // The queue holds 5 ms too much: it drains by one 1 ms poll each.
        int queued = 200 + 5 * 176;
        int asked = 0;
        pacer.setSoundQueue([&] {
            ++asked;
            const int now = queued;
            queued -= 176;
            return now;
        });
        EXPECT_EQ(pacer.soundPacing(), c.queueConsulted);
        pacer.reference(0, 0);
        clock.nowUs += 1000;
        pacer.pace(1, 0);
        EXPECT_EQ(asked > 0, c.queueConsulted);
        const double frameMs = double(kFrameTStates) / c.kHz;
        if (c.clockSleeps)
            EXPECT_NEAR(clock.nowMs(), frameMs - 1, 1.0);
        else
            EXPECT_NEAR(clock.nowMs(), 1.0 + 5.0, 0.01) << "five polls of 1 ms, no clock sleep";
    }
}

TEST(Pacing, ASoundDeviceThatStopsPlayingHoldsTheMachineOnlyBriefly) {
    FakeClock clock;
    RealTimePacer pacer(clock, false);
    pacer.setSoundQueue([] { return 100000; });
    pacer.reference(0, 0);
    pacer.pace(1, 0);
    EXPECT_EQ(clock.nowUs, std::int64_t(RealTimePacer::kMaxSoundWaitMs) * 1000);
}

} // namespace
} // namespace quillon
