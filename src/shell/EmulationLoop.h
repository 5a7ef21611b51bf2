// EmulationLoop: the emulation thread and its handovers with the UI thread.
//
// The emulation thread runs the processor in a loop. While it runs it owns the machine; anyone
// else touches the machine only while the thread is parked. The handovers:
//
//   pause      the UI thread sets "stop requested" and writes the run exit into the processor's
//              continuation; the run returns at the next line event and the thread parks. The UI
//              waits on a condition variable in 100 steps of 1 ms and writes the exit again at each
//              step (a run that was just starting overwrites it once); it carries on after 100 ms
//              in any case.
//   resume     the UI thread wakes the parked thread.
//   breakpoint the run returned at a breakpoint that is a real stop: the thread parks by itself and
//              tells the UI (message 0x400).
//   frame      at the end of a displayed frame the thread asks the UI to take the frame store and
//              waits until it has. While the UI thread is itself stopping the machine it cannot
//              take the frame, so the thread stops waiting as soon as a stop is requested: the two
//              threads never wait for each other.
//   terminate  shutdown: the thread leaves its loop and finishes.
//
// Shared without a lock: "stop requested", "terminating" and "parked" are atomics written under
// the mutex (so that condition waits see them) and read anywhere; the continuation is the
// processor's own atomic.
#pragma once

#include "core/Quilunit.h"
#include "video_sound/VideoOutUnit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace quillon {

class RealTimePacer;
class SoundOutput;
class Spectrum;

// Decides whether a stop of the core at a breakpoint is a real stop (record: the breakpoint at PC,
// or null when the list has none there). The debugger's rules (pass counts, conditions) plug in
// here; without them every stop is real.
using BreakJudge = std::function<bool(Z80Machine& machine, BreakpointRecord* record)>;

class EmulationThread {
  public:
    // Polls of 1 ms that a pause or a shutdown waits for the thread at most.
    static constexpr int kStopPolls = 100;

    struct Callbacks {
        // Emulation thread, after it parked at a breakpoint by itself (message 0x400).
        std::function<void()> breakpointStop;
        // Emulation thread: a frame waits for the UI; the UI answers with serveFrame().
        std::function<void()> framePending;
        // Emulation thread, when the run stopped at a breakpoint.
        BreakJudge isRealStop;
        // Emulation thread, once, before it first parks (thread priority, names).
        std::function<void()> threadStarted;
    };

    // The constructing thread is the UI thread.
    EmulationThread(Z80Machine& machine, Callbacks callbacks);
    EmulationThread(const EmulationThread&) = delete;
    EmulationThread& operator=(const EmulationThread&) = delete;
    ~EmulationThread();

    // Creates the thread parked ("suspended"); returns once it is parked.
    void start();
    bool started() const { return m_thread.joinable(); }

    // UI thread. Brings the thread to a halt: true when it is parked (or was never started),
    // false when it did not park within 100 polls of 1 ms.
    bool pause();
    // UI thread. Wakes the thread when it is parked.
    void resume();
    enum class ResumeResult : std::uint8_t { Resumed, NotParked };
    // UI thread. Resume as the user asks for it: when a breakpoint is set at PC, that instruction
    // runs first with its mark removed. A breakpoint at the new PC then stops the run at once, with
    // its pass counted and its conditions asked, as any breakpoint the run meets.
    ResumeResult resumeOverBreakpoint();
    // UI thread. Shutdown: the thread leaves its loop; waits 100 polls for it to finish, then
    // joins it (every wait of the thread ends at shutdown). true when it finished in time.
    bool terminate();

    // Any thread.
    bool parked() const { return m_parked.load(std::memory_order_acquire); }
    bool stopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }
    bool terminating() const { return m_terminating.load(std::memory_order_acquire); }
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    // The most 1 ms polls a pause has taken so far (1 = parked at the first poll).
    int maxStopPolls() const { return m_maxStopPolls.load(std::memory_order_relaxed); }

    // Emulation thread. Sleeps ms milliseconds or until a stop or shutdown is requested; false
    // when cut short.
    bool sleepFor(int ms);
    // Emulation thread. Asks the UI to take the frame and waits until it has; false when a stop
    // or shutdown came first (the frame is then not shown).
    bool presentFrame();
    // UI thread. Runs take() for the frame that waits, if one does; true when it ran.
    bool serveFrame(const std::function<void()>& take);

    void assertOnEmulationThread() const;
    void assertOnUiThread() const;
    bool onEmulationThread() const { return std::this_thread::get_id() == m_threadId; }

  private:
    enum class FrameState : std::uint8_t { Idle, Waiting, Taking, Taken };

    void threadMain();
    // Parks until resume() or shutdown; told: the breakpoint callback runs once parked.
    void park(bool atBreakpoint);
    // After a breakpoint stop: steps over it when it is not a real stop. true when it is real.
    bool judgeBreakpoint();

    Z80Machine& m_machine;
    Callbacks m_callbacks;
    std::thread m_thread;
    std::thread::id m_threadId;
    const std::thread::id m_uiThreadId;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_wake = false;
    FrameState m_frame = FrameState::Idle;
    std::atomic<bool> m_parked{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_terminating{false};
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_maxStopPolls{0};
};

// The frame owner while the emulation thread runs: stops the run when asked, finishes each sound
// frame, paces, and hands each displayed frame to the UI. When the UI thread itself runs the
// machine (a step over a breakpoint while paused) the frame is drawn directly.
class EmulationFrames final : public VideoOut::Host {
  public:
    // No-synchronisation frames are shown at most this often.
    static constexpr auto kFastFrameInterval = std::chrono::milliseconds(50);

    EmulationFrames(Spectrum& spectrum, EmulationThread& thread, RealTimePacer& pacer)
        : m_spectrum(spectrum), m_thread(thread), m_pacer(pacer) {}

    // The sound output whose frames end here, or none. While the thread is parked.
    void setSoundOutput(SoundOutput* output) { m_sound = output; }
    // The sound frame ends (GeneratorLink::onFrame calls this).
    void soundFrame(const Z80Machine& machine);
    // UI thread: draws a frame that the UI thread's own step produced.
    void setDirectFrame(std::function<void()> take) { m_directFrame = std::move(take); }

    // Real time on: the no-synchronisation bit is cleared and pacing restarts from now. Off: no
    // pacing, and the bit is set unless keepSynchronised (the tape window or a trace needs the
    // machine in step). On the emulation thread, or while it is parked.
    void setRealTime(bool on, bool keepSynchronised = false);
    bool realTime() const { return m_realTime.load(std::memory_order_relaxed); }
    // Pacing restarts from the machine's current position (Resume, speed changes). Parked only.
    void restartPacing();

    void frameBoundary(VideoOut& video, Z80Machine& machine) override;
    void frameEnd(VideoOut& video, Z80Machine& machine) override;
    // Frames started since the start, wrapping; read on any thread.
    std::uint32_t framesStarted() const { return m_framesStarted.load(std::memory_order_relaxed); }

    // Frame number and position for the pacing: a position before the frame's start counts in the
    // previous frame.
    static std::pair<std::uint32_t, int> pacingPoint(const VideoOut& video, const Z80Machine& machine);

  private:
    Spectrum& m_spectrum;
    EmulationThread& m_thread;
    RealTimePacer& m_pacer;
    SoundOutput* m_sound = nullptr;
    std::function<void()> m_directFrame;
    std::atomic<bool> m_realTime{true};
    std::atomic<std::uint32_t> m_framesStarted{0};
    std::chrono::steady_clock::time_point m_lastFastFrame{};
};

// Pauses for the lifetime of the guard and resumes at its end when the machine was running:
// every command that changes the machine does its work inside one. `Pausable` offers
// bool paused(), bool pause() and void resume().
template <class Pausable> class PauseGuard {
  public:
    explicit PauseGuard(Pausable& target) : m_target(target), m_wasRunning(!target.paused()) {
        m_parked = target.pause();
    }
    PauseGuard(const PauseGuard&) = delete;
    PauseGuard& operator=(const PauseGuard&) = delete;
    ~PauseGuard() {
        if (m_wasRunning && m_parked)
            m_target.resume();
    }
    // false when the machine did not stop: the command must not touch it.
    bool parked() const { return m_parked; }
    bool wasRunning() const { return m_wasRunning; }

  private:
    Pausable& m_target;
    bool m_wasRunning;
    bool m_parked = false;
};

} // namespace quillon
