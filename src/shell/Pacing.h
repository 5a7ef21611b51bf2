// Pacing: keeps the emulated Z80 at its clock in real time.
//
// Once per displayed frame the emulation thread compares emulated time since a reference point
// (T-states from the frame number and the position within the frame, divided by the CPU speed in
// kHz) with host time since the same point. When the machine is ahead it sleeps; when it is behind
// it runs on at full speed and keeps the reference, so that it catches up instead of drifting.
//
// Two clocks: the high-resolution path (a monotonic counter; the default) and the tick path (a
// 32-bit millisecond tick, "/NOMMTIMER"). Both keep the correspondence between host time and
// emulated time when they sleep, so that neither the whole-millisecond sleeps nor the early wake
// add up: the long-term speed is exact.
//
// At 100 % with sound on, the sound output paces instead of the clock: the machine waits while
// more than 13 frames plus 200 bytes of sound are queued, so that playback neither runs dry nor is
// overwritten. Afterwards the reference restarts at that moment, so that the clock follows the
// sound card's own clock. At 50 % the same wait guards the queue, and then the clock paces: a
// sound frame lasts 1/50 s at any speed, so the queue alone would run the machine at 100 %.
#pragma once

#include <cstdint>
#include <functional>

namespace quillon {

// What the pacing needs of the host: a monotonic counter with its frequency, a millisecond tick
// that wraps at 2^32, and a sleep that a stop request may cut short.
class PacingClock {
  public:
    virtual ~PacingClock() = default;
    virtual std::int64_t counter() = 0;
    // Counts per second; 0 or less when the counter is unusable.
    virtual std::int64_t frequency() = 0;
    virtual std::uint32_t tick() = 0;
    // false when the sleep was cut short (stop request, shutdown).
    virtual bool sleepMs(int ms) = 0;
};

class RealTimePacer {
  public:
    // Behind by more than this, the backlog is dropped: after a host suspend the machine does not
    // run flat out for as long as the host slept.
    static constexpr std::int64_t kMaxCatchUpMs = 1000;
    // While sound paces, the machine waits while more than this is queued beyond 13 frames.
    static constexpr int kSoundSlackBytes = 200;
    // A sound device that stops playing does not hold the machine longer than this per frame.
    static constexpr int kMaxSoundWaitMs = 200;

    // useTick: "/NOMMTIMER". A counter whose frequency is not positive selects the tick path for good.
    RealTimePacer(PacingClock& clock, bool useTick);

    bool usesTickPath() const { return m_tickPath; }

    // CPU speed in kHz (3500 = 100 %).
    void setCpuSpeed(int kHz) { m_speed = kHz; }
    int cpuSpeed() const { return m_speed; }
    // The slow-host flag keeps the sound from pacing.
    void setSlowHost(bool slow) { m_slowHost = slow; }
    // Bytes queued beyond 13 frames (-1 when nothing plays), or none when sound is off or absent.
    void setSoundQueue(std::function<int()> queuedBeyondLatency) {
        m_soundQueue = std::move(queuedBeyondLatency);
    }
    bool soundPacing() const;

    // Mode 1: a new reference at the given frame and position (position may be negative: the frame
    // has not begun yet).
    void reference(std::uint32_t frame, int position);
    // Mode 0: wait until real time catches up with the emulated time at frame and position.
    void pace(std::uint32_t frame, int position);

  private:
    std::int64_t elapsedTStates(std::uint32_t frame, int position) const;

    PacingClock& m_clock;
    bool m_tickPath = false;
    std::int64_t m_frequency = 0;
    int m_speed = 3500;
    bool m_slowHost = false;
    std::function<int()> m_soundQueue;
    std::int64_t m_refCounter = 0;
    std::uint32_t m_refTick = 0;
    std::uint32_t m_refFrame = 0;
    std::int64_t m_refPosition = 0;
};

// The host's clocks: std::chrono::steady_clock in nanoseconds, its milliseconds as the tick, and
// a sleep through the given function (the emulation thread's interruptible sleep).
class SteadyPacingClock final : public PacingClock {
  public:
    explicit SteadyPacingClock(std::function<bool(int)> sleep) : m_sleep(std::move(sleep)) {}
    std::int64_t counter() override;
    std::int64_t frequency() override { return 1'000'000'000; }
    std::uint32_t tick() override;
    bool sleepMs(int ms) override { return m_sleep(ms); }

  private:
    std::function<bool(int)> m_sleep;
};

} // namespace quillon
