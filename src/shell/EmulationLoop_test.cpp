// EmulationLoop: the handovers between the UI thread (this test's thread) and the emulation thread.
// The machine is a 48K Spectrum with a tiny ROM, so the tests need no ROM files.
#include "debugger/DebugerUnit.h"
#include "machine/MainZXS.h"
#include "shell/EmulationLoop.h"
#include "shell/Pacing.h"
#include "snapshot/OpenUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace quillon {
namespace {

using namespace std::chrono_literals;

// 0x0000: IM 1; EI; HALT; JR 0x0003     0x0038: EI; RET
RomImage idleRom() {
    RomImage rom;
    rom.is16k = true;
    std::uint8_t* at = rom.bytes.data() + 0x4000;
    const std::array<std::uint8_t, 6> boot = {0xED, 0x56, 0xFB, 0x76, 0x18, 0xFD};
    std::copy(boot.begin(), boot.end(), at);
    at[0x38] = 0xFB;
    at[0x39] = 0xC9;
    return rom;
}

// 0x8000: INC A; JR 0x8000
void loadCountingLoop(Spectrum& spectrum) {
    const std::array<std::uint8_t, 3> code = {0x3C, 0x18, 0xFD};
    for (std::size_t i = 0; i < code.size(); ++i)
        spectrum.memory().writeByte(std::uint16_t(0x8000 + i), code[i]);
    spectrum.machine().setPc(0x8000);
    spectrum.machine().setA(0);
}

// The UI side as the main window builds it, without the window: frames are taken into a picture
// when the test serves them.
class Rig {
  public:
    explicit Rig(BreakJudge judge = {})
        : m_clock([this](int ms) { return thread.sleepFor(ms); }), pacer(m_clock, false),
          thread(spectrum.machine(), callbacks(std::move(judge))), frames(spectrum, thread, pacer) {
        spectrum.setFrameHost(&frames);
        picture.setGeometry(320, 256, 32);
        pixels.resize(320 * 256);
        frames.setDirectFrame([this] { takeFrame(); });
        thread.start();
    }
    ~Rig() { thread.terminate(); }

    void takeFrame() {
        for (const ScreenPicture::Rect& r : picture.takeChanges(spectrum.video()))
            picture.paint(spectrum.video(), pixels.data(), 320, r);
        ++framesTaken;
    }
    // Serves the frames the thread offers for a while.
    void serveFor(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end)
            if (!thread.serveFrame([this] { takeFrame(); }))
                std::this_thread::sleep_for(100us);
    }
    // Waits (serving frames) until the thread parked at a breakpoint `count` times in all.
    bool waitForBreakStops(int count) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            if (breakStops.load() >= count && thread.parked())
                return true;
            thread.serveFrame([this] { takeFrame(); });
            std::this_thread::sleep_for(100us);
        }
        return false;
    }

    Spectrum spectrum{idleRom()};

  private:
    SteadyPacingClock m_clock;

    EmulationThread::Callbacks callbacks(BreakJudge judge) {
        EmulationThread::Callbacks c;
        c.breakpointStop = [this] { breakStops.fetch_add(1); };
        c.isRealStop = std::move(judge);
        return c;
    }

  public:
    RealTimePacer pacer;
    EmulationThread thread;
    EmulationFrames frames;
    ScreenPicture picture;
    std::vector<std::uint32_t> pixels;
    std::atomic<int> breakStops{0};
    int framesTaken = 0;
};

TEST(EmulationLoop, PauseParksTheRunningThreadWithinTheLimit) {
    struct Case {
        const char* name;
        bool countingLoop; // else the ROM idles in HALT
        bool realTime;
    };
    static constexpr std::array cases{
        Case{"halt, real time", false, true}, Case{"halt, flat out", false, false},
        Case{"loop, real time", true, true}, Case{"loop, flat out", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.thread.parked());
        if (c.countingLoop)
            loadCountingLoop(rig.spectrum);
        rig.frames.setRealTime(c.realTime);
        const std::uint32_t frameBefore = rig.spectrum.video().frameNumber();
        for (int round = 0; round < 3; ++round) {
            rig.frames.restartPacing();
            rig.thread.resume();
            rig.serveFor(60ms);
            EXPECT_TRUE(rig.thread.pause());
            EXPECT_TRUE(rig.thread.parked());
            EXPECT_FALSE(rig.thread.stopRequested());
        }
        EXPECT_LE(rig.thread.maxStopPolls(), EmulationThread::kStopPolls);
        EXPECT_GT(rig.spectrum.video().frameNumber(), frameBefore);
        if (!c.countingLoop) {
            const std::uint16_t pc = rig.spectrum.machine().pc();
            EXPECT_TRUE((pc >= 0x0003 && pc <= 0x0005) || pc == 0x0038 || pc == 0x0039) << pc;
        }
        EXPECT_GT(rig.framesTaken, 0);
    }
}

TEST(EmulationLoop, PausingTwiceAndResumingTwiceChangesNothing) {
    Rig rig;
    loadCountingLoop(rig.spectrum);
    rig.frames.setRealTime(false);
    rig.thread.resume();
    rig.thread.resume();
    rig.serveFor(20ms);
    EXPECT_TRUE(rig.thread.pause());
    EXPECT_TRUE(rig.thread.pause());
    const std::uint8_t a = rig.spectrum.machine().a();
    rig.serveFor(10ms);
    EXPECT_EQ(rig.spectrum.machine().a(), a) << "a second pause must not let the machine run";
    // A wake not yet taken is withdrawn by a pause that follows at once.
    rig.thread.resume();
    EXPECT_TRUE(rig.thread.pause());
    EXPECT_TRUE(rig.thread.parked());
    rig.thread.resume();
    rig.serveFor(20ms);
    EXPECT_TRUE(rig.thread.pause());
    EXPECT_EQ(rig.breakStops.load(), 0);
}

TEST(EmulationLoop, ResumeStepsOverTheBreakpointAtPc) {
    Rig rig;
    loadCountingLoop(rig.spectrum);
    Z80Machine& machine = rig.spectrum.machine();
    machine.addBreakpoint(0x8000);
    // Parked at PC 0x8000, which carries a breakpoint: each resume runs INC A once, then the run
    // stops at the breakpoint again.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(rig.thread.resumeOverBreakpoint(), EmulationThread::ResumeResult::Resumed);
        ASSERT_TRUE(rig.waitForBreakStops(round));
        EXPECT_EQ(machine.pc(), 0x8000);
        EXPECT_EQ(machine.a(), round);
        EXPECT_TRUE(rig.spectrum.memory().hasBreakpoint(0x8000)) << "the mark is put back";
    }
    // Pausing a thread parked at a breakpoint is immediate.
    EXPECT_TRUE(rig.thread.pause());

    // The next instruction carries a breakpoint too: one step, then the run stops there at once,
    // a breakpoint stop like any other.
    machine.addBreakpoint(0x8001);
    EXPECT_EQ(rig.thread.resumeOverBreakpoint(), EmulationThread::ResumeResult::Resumed);
    ASSERT_TRUE(rig.waitForBreakStops(4));
    EXPECT_EQ(machine.pc(), 0x8001);
    EXPECT_EQ(machine.a(), 4);
    EXPECT_TRUE(rig.thread.parked());
}

TEST(EmulationLoop, BreakpointsThatAreNoRealStopAreSteppedOverByTheThread) {
    // Every third hit is a real stop (a pass count of 3).
    int hits = 0;
    Rig rig([&hits](Z80Machine&, BreakpointRecord* record) { return record != nullptr && ++hits % 3 == 0; });
    loadCountingLoop(rig.spectrum);
    rig.spectrum.machine().addBreakpoint(0x8000);
    rig.spectrum.machine().setPc(0x7FFF);
    rig.spectrum.memory().writeByte(0x7FFF, 0x00); // NOP
    rig.thread.resume();
    ASSERT_TRUE(rig.waitForBreakStops(1));
    EXPECT_EQ(rig.spectrum.machine().a(), 2);
    EXPECT_EQ(rig.thread.resumeOverBreakpoint(), EmulationThread::ResumeResult::Resumed);
    ASSERT_TRUE(rig.waitForBreakStops(2));
    EXPECT_EQ(rig.spectrum.machine().a(), 5);
}

TEST(EmulationLoop, ShutdownWhileParkedAtABreakpointFinishesTheThread) {
    Rig rig;
    loadCountingLoop(rig.spectrum);
    rig.spectrum.machine().addBreakpoint(0x8001);
    rig.thread.resume();
    ASSERT_TRUE(rig.waitForBreakStops(1));
    EXPECT_TRUE(rig.thread.terminate());
    EXPECT_TRUE(rig.thread.finished());
    EXPECT_TRUE(rig.thread.terminate()) << "a second shutdown is harmless";
}

TEST(EmulationLoop, ShutdownWhileRunningOrWaitingForAFrame) {
    for (const bool serve : {false, true}) {
        SCOPED_TRACE(serve);
        Rig rig;
        rig.thread.resume();
        // Without serving, the thread waits for the UI to take its first frame.
        rig.serveFor(serve ? 30ms : 0ms);
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(rig.thread.terminate());
        EXPECT_TRUE(rig.thread.finished());
    }
}

// The harness for ThreadSanitizer: the UI side drives every handover many times (pause, resume,
// single steps, breakpoint stops, snapshot loads, frames) while the thread runs flat out or paced,
// and finally stops it. Each pause must complete within the 100 polls of 1 ms.
TEST(EmulationLoop, HandoverHarness) {
    constexpr int kRounds = 10000;
    Rig rig;
    loadCountingLoop(rig.spectrum);
    rig.spectrum.machine().addBreakpoint(0x9000); // never reached: the bit costs nothing
    SnapshotRecord record{};
    fillRecord(rig.spectrum, record);
    const SnapshotExtras extras;
    const std::vector<std::uint8_t> qsn =
        writeQsn(record, extras, rig.spectrum.video().palette(), rig.spectrum.fastBlockSetting());
    SnapshotExtras loadExtras;

    int worstPolls = 0;
    int breakStops = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2000 == 0)
            rig.frames.setRealTime(round % 4000 != 0);
        // Every tenth round the thread stops by itself at a breakpoint in the loop.
        const bool atBreakpoint = round % 10 == 9;
        if (atBreakpoint)
            rig.spectrum.machine().addBreakpoint(0x8001);
        rig.frames.restartPacing();
        ASSERT_NE(rig.thread.resumeOverBreakpoint(), EmulationThread::ResumeResult::NotParked);
        if (round % 7 == 0)
            rig.thread.serveFrame([&rig] { rig.takeFrame(); });
        if (round % 50 == 0)
            std::this_thread::sleep_for(1ms);
        if (atBreakpoint)
            ASSERT_TRUE(rig.waitForBreakStops(++breakStops)) << "round " << round;
        ASSERT_TRUE(rig.thread.pause()) << "round " << round;
        if (atBreakpoint)
            rig.spectrum.machine().removeBreakpoint(0x8001);
        worstPolls = std::max(worstPolls, rig.thread.maxStopPolls());
        switch (round % 4) {
        case 0: // a single step, as the debugger makes it
            stepOverBreakpoint(rig.spectrum.machine());
            break;
        case 1: { // a snapshot load
            std::string error;
            const auto loaded = readQsn(qsn, false, &error);
            ASSERT_TRUE(loaded) << error;
            ASSERT_TRUE(applySnapshot(rig.spectrum, *loaded, loadExtras, nullptr));
            break;
        }
        case 2: // a key, written while parked; the thread reads the matrix when it runs
            rig.spectrum.ports().releaseAllKeys();
            break;
        default:
            rig.takeFrame();
            break;
        }
    }
    EXPECT_LE(worstPolls, EmulationThread::kStopPolls);
    EXPECT_TRUE(rig.thread.terminate());
    EXPECT_TRUE(rig.thread.finished());
    std::printf("worst pause: %d polls of 1 ms over %d rounds\n", worstPolls, kRounds);
}

TEST(EmulationLoop, PauseGuardResumesOnlyWhatWasRunning) {
    struct Target {
        bool isPaused = false;
        int pauses = 0, resumes = 0;
        bool paused() const { return isPaused; }
        bool pause() {
            ++pauses;
            isPaused = true;
            return true;
        }
        void resume() {
            ++resumes;
            isPaused = false;
        }
    };
    for (const bool startPaused : {false, true}) {
        Target target{startPaused};
        {
            PauseGuard guard(target);
            EXPECT_TRUE(guard.parked());
            EXPECT_TRUE(target.isPaused);
        }
        EXPECT_EQ(target.isPaused, startPaused);
        EXPECT_EQ(target.resumes, startPaused ? 0 : 1);
    }
}

} // namespace
} // namespace quillon
