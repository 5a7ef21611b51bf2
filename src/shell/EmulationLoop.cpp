// EmulationLoop: the emulation thread and its handovers with the UI thread.
#include "shell/EmulationLoop.h"

#include "debugger/DebugerUnit.h"
#include "machine/MainZXS.h"
#include "shell/Pacing.h"
#include "video_sound/SoundOutUnit.h"

#include <cassert>

namespace quillon {

// ---- the thread ----

EmulationThread::EmulationThread(Z80Machine& machine, Callbacks callbacks)
    : m_machine(machine), m_callbacks(std::move(callbacks)), m_uiThreadId(std::this_thread::get_id()) {}

// Destruction runs terminate(), so a started thread is stopped and joined before the members it
// uses go away; for a thread never started it returns at once.
EmulationThread::~EmulationThread() {
    terminate();
}

void EmulationThread::assertOnEmulationThread() const {
    assert(onEmulationThread());
}

void EmulationThread::assertOnUiThread() const {
    assert(std::this_thread::get_id() == m_uiThreadId);
}

void EmulationThread::start() {
    assertOnUiThread();
    assert(!m_thread.joinable());
    std::unique_lock lock(m_mutex);
    m_thread = std::thread([this] { threadMain(); });
    m_threadId = m_thread.get_id();
    // The wait releases the mutex, which lets threadMain pass its first lock; start() returns only
    // when the thread's first park() has set m_parked.
    m_cv.wait(lock, [this] { return parked(); });
}

void EmulationThread::threadMain() {
    {
        // The id is set by start() under the mutex; taking it here orders the two.
        std::lock_guard lock(m_mutex);
    }
    if (m_callbacks.threadStarted)
        m_callbacks.threadStarted();
    // The thread begins parked, so the machine runs only after the first resume().
    park(false);
    while (!terminating()) {
        if (stopRequested()) {
            park(false);
            continue;
        }
        // The flag is cleared before each run, so a hit left from an earlier run is not taken for
        // a new one.
        m_machine.clearBreakpointHit();
        m_machine.run();
        if (terminating())
            break;
        if (m_machine.breakpointHit()) {
            // A stop judged not real has already been stepped over, so the loop simply runs on.
            if (!judgeBreakpoint())
                continue;
            if (terminating())
                break;
            // When a pause arrived while the stop was judged, the thread parks as for that pause,
            // without the breakpoint callback.
            park(!stopRequested());
            continue;
        }
        if (stopRequested())
            park(false);
        // Otherwise something else stopped the run (a line hook): it simply goes on.
    }
    // m_finished is set under the mutex and notified, so the waits in terminate() see it.
    std::lock_guard lock(m_mutex);
    m_finished.store(true, std::memory_order_release);
    m_cv.notify_all();
}

bool EmulationThread::judgeBreakpoint() {
    BreakpointRecord* record = m_machine.findBreakpoint(m_machine.pc());
    // Without a judge, every breakpoint stop is real; a shutdown also counts as real, so no step
    // is made then.
    const bool real = m_callbacks.isRealStop ? m_callbacks.isRealStop(m_machine, record) : true;
    if (real || terminating())
        return true;
    stepOverBreakpoint(m_machine);
    return false;
}

void EmulationThread::park(bool atBreakpoint) {
    std::unique_lock lock(m_mutex);
    // Setting m_parked and notifying ends the waits in start() and pause().
    m_parked.store(true, std::memory_order_release);
    m_cv.notify_all();
    if (atBreakpoint && m_callbacks.breakpointStop) {
        // The mutex is released around the callback, so the UI thread is not held on it while the
        // callback runs.
        lock.unlock();
        m_callbacks.breakpointStop();
        lock.lock();
    }
    m_cv.wait(lock, [this] { return m_wake || terminating(); });
    // The wake is consumed, so one resume() wakes the thread for one run only.
    m_wake = false;
    m_parked.store(false, std::memory_order_release);
}

bool EmulationThread::pause() {
    assertOnUiThread();
    if (!m_thread.joinable())
        return true;
    std::unique_lock lock(m_mutex);
    if (parked()) {
        // A wake not yet taken is withdrawn: the thread stays parked.
        m_wake = false;
        return true;
    }
    m_stopRequested.store(true, std::memory_order_release);
    m_cv.notify_all();
    bool stopped = false;
    int polls = 0;
    // Each wait_for releases the mutex so the thread can park; for example, parking during the
    // third poll leaves polls at 3, which is stored as the maximum only if it is larger.
    while (!stopped && polls < kStopPolls) {
        ++polls;
        // Again at every poll: a run that was just starting resets the continuation once.
        m_machine.stop();
        stopped = m_cv.wait_for(lock, std::chrono::milliseconds(1), [this] { return parked(); });
    }
    // The request is cleared even when the thread did not park in time.
    m_stopRequested.store(false, std::memory_order_release);
    if (polls > m_maxStopPolls.load(std::memory_order_relaxed))
        m_maxStopPolls.store(polls, std::memory_order_relaxed);
    return stopped;
}

void EmulationThread::resume() {
    assertOnUiThread();
    std::lock_guard lock(m_mutex);
    // A resume() of a thread that is not parked does nothing; the thread is not marked to park
    // again.
    if (parked()) {
        m_wake = true;
        m_cv.notify_all();
    }
}

EmulationThread::ResumeResult EmulationThread::resumeOverBreakpoint() {
    assertOnUiThread();
    if (!parked())
        return ResumeResult::NotParked;
    // A breakpoint at the next PC stops the run at once, judged like any other.
    if (m_machine.memory()->hasBreakpoint(m_machine.pc()))
        stepOverBreakpoint(m_machine);
    resume();
    return ResumeResult::Resumed;
}

bool EmulationThread::terminate() {
    if (!m_thread.joinable())
        return true;
    bool inTime = false;
    {
        std::unique_lock lock(m_mutex);
        m_terminating.store(true, std::memory_order_release);
        // The notify ends park(), presentFrame() and sleepFor(), and machine.stop() ends a run in
        // progress.
        m_cv.notify_all();
        for (int polls = 0; polls < kStopPolls && !inTime; ++polls) {
            m_machine.stop();
            inTime = m_cv.wait_for(lock, std::chrono::milliseconds(1), [this] { return finished(); });
        }
    }
    // Every wait of the thread ends once it sees the shutdown, so the join is short even when the
    // polls ran out; the machine must outlive the thread.
    m_thread.join();
    return inTime;
}

bool EmulationThread::sleepFor(int ms) {
    std::unique_lock lock(m_mutex);
    // wait_for returns false on a timeout, so this is true only when the full ms passed without a
    // stop or shutdown.
    return !m_cv.wait_for(lock, std::chrono::milliseconds(ms),
                          [this] { return stopRequested() || terminating(); });
}

bool EmulationThread::presentFrame() {
    assertOnEmulationThread();
    std::unique_lock lock(m_mutex);
    if (stopRequested() || terminating())
        return false;
    // The frame goes Idle, Waiting (here), Taking (serveFrame), Taken, and back to Idle.
    m_frame = FrameState::Waiting;
    if (m_callbacks.framePending) {
        lock.unlock();
        m_callbacks.framePending();
        lock.lock();
    }
    m_cv.wait(lock, [this] {
        // A stop ends the wait only while the frame is still Waiting; once the UI is Taking, the
        // thread waits for it to finish.
        return m_frame == FrameState::Taken ||
               (m_frame == FrameState::Waiting && (stopRequested() || terminating()));
    });
    const bool taken = m_frame == FrameState::Taken;
    m_frame = FrameState::Idle;
    return taken;
}

bool EmulationThread::serveFrame(const std::function<void()>& take) {
    assertOnUiThread();
    {
        std::lock_guard lock(m_mutex);
        if (m_frame != FrameState::Waiting)
            return false;
        // take() runs without the mutex; the Taking state keeps the emulation thread blocked, so
        // the frame store does not change meanwhile.
        m_frame = FrameState::Taking;
    }
    take();
    std::lock_guard lock(m_mutex);
    m_frame = FrameState::Taken;
    m_cv.notify_all();
    return true;
}

// ---- the frames ----

std::pair<std::uint32_t, int> EmulationFrames::pacingPoint(const VideoOut& video, const Z80Machine& machine) {
    const int position = video.framePosition(machine);
    if (position < 0)
        return {video.frameNumber() - 1, position + kFrameTStates};
    return {video.frameNumber(), position};
}

void EmulationFrames::soundFrame(const Z80Machine& machine) {
    if (m_sound == nullptr)
        return;
    // In no-synchronisation mode the sound output is stopped instead of fed.
    if (machine.optionByte() & Z80Machine::kOptionAccelerate) {
        m_sound->stop();
        return;
    }
    m_sound->frameEnd(!m_thread.stopRequested() && !m_thread.terminating());
}

void EmulationFrames::frameBoundary(VideoOut&, Z80Machine& machine) {
    m_framesStarted.fetch_add(1, std::memory_order_relaxed);
    // Besides the continuation exit written by pause(), a requested stop also ends the run at each
    // frame boundary.
    if (m_thread.stopRequested() || m_thread.terminating())
        machine.stop();
}

void EmulationFrames::frameEnd(VideoOut& video, Z80Machine& machine) {
    if (m_thread.terminating())
        return;
    // Off the emulation thread, the UI thread's own step produced this frame, so it is drawn
    // directly.
    if (!m_thread.onEmulationThread()) {
        if (m_directFrame)
            m_directFrame();
        return;
    }
    if (machine.optionByte() & Z80Machine::kOptionAccelerate) {
        std::this_thread::yield();
        const auto now = std::chrono::steady_clock::now();
        // Fast frames are presented only when kFastFrameInterval has passed since the last one.
        if (now - m_lastFastFrame >= kFastFrameInterval) {
            m_lastFastFrame = now;
            m_thread.presentFrame();
        }
        return;
    }
    if (m_thread.stopRequested())
        return;
    if (realTime()) {
        const auto [frame, position] = pacingPoint(video, machine);
        m_pacer.pace(frame, position);
    }
    // Pacing can sleep through sleepFor, which a pause cuts short, so the request is checked
    // again.
    if (m_thread.stopRequested())
        return;
    m_thread.presentFrame();
}

void EmulationFrames::setRealTime(bool on, bool keepSynchronised) {
    Z80Machine& machine = m_spectrum.machine();
    if (on) {
        machine.setOptionByte(std::uint8_t(machine.optionByte() & ~Z80Machine::kOptionAccelerate));
        m_realTime.store(true, std::memory_order_relaxed);
        // Pacing restarts from the current position rather than from the old reference.
        restartPacing();
        return;
    }
    m_realTime.store(false, std::memory_order_relaxed);
    if (!keepSynchronised)
        machine.setOptionByte(std::uint8_t(machine.optionByte() | Z80Machine::kOptionAccelerate));
}

void EmulationFrames::restartPacing() {
    const auto [frame, position] = pacingPoint(m_spectrum.video(), m_spectrum.machine());
    m_pacer.reference(frame, position);
}

} // namespace quillon
