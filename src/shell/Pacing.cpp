// Pacing: keeps the emulated Z80 at its clock in real time.
#include "shell/Pacing.h"

#include "video_sound/VideoOutUnit.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace quillon {

RealTimePacer::RealTimePacer(PacingClock& clock, bool useTick) : m_clock(clock), m_tickPath(useTick) {
    if (!m_tickPath) {
        m_frequency = m_clock.frequency();
        if (m_frequency <= 0)
            m_tickPath = true;
    }
}

bool RealTimePacer::soundPacing() const {
    return m_soundQueue && (m_speed == 3500 || m_speed == 1750) && !m_slowHost;
}

void RealTimePacer::reference(std::uint32_t frame, int position) {
    if (m_tickPath)
        m_refTick = m_clock.tick();
    else
        m_refCounter = m_clock.counter();
    m_refFrame = frame;
    m_refPosition = position;
}

std::int64_t RealTimePacer::elapsedTStates(std::uint32_t frame, int position) const {
    if (frame != m_refFrame) {
        const std::int64_t frames = std::abs(std::int64_t(std::int32_t(frame - m_refFrame)));
        return frames * kFrameTStates - m_refPosition + position;
    }
    return position - m_refPosition;
}

void RealTimePacer::pace(std::uint32_t frame, int position) {
    const std::int64_t elapsed = elapsedTStates(frame, position);
    const std::int64_t emulatedMs = elapsed / m_speed;
    if (m_tickPath) {
        const std::uint32_t now = m_clock.tick();
        // Unsigned difference: right across the wrap of the 32-bit tick.
        const std::int64_t hostMs = std::uint32_t(now - m_refTick);
        const std::int64_t ahead = emulatedMs - hostMs;
        if (ahead <= -kMaxCatchUpMs) {
            reference(frame, position);
            return;
        }
        if (ahead <= 0)
            return;
        m_clock.sleepMs(int(ahead));
        // The reference moves to the tick read before sleeping, and its position to the T-states
        // that stand for exactly the host time passed: no remainder is lost.
        m_refTick = now;
        m_refPosition = position - elapsed + hostMs * m_speed;
        m_refFrame = frame;
        return;
    }
    const auto hostMsNow = [this] {
        const std::int64_t counts = m_clock.counter() - m_refCounter;
        const std::int64_t ms = counts / m_frequency * 1000 + counts % m_frequency * 1000 / m_frequency;
        return ms < 0 ? 1 - ms : ms;
    };
    std::int64_t ahead = emulatedMs - hostMsNow();
    if (ahead <= -kMaxCatchUpMs) {
        reference(frame, position);
        return;
    }
    if (ahead <= 0)
        return;
    if (soundPacing()) {
        for (int waited = 0; waited < kMaxSoundWaitMs && m_soundQueue() > kSoundSlackBytes; ++waited)
            if (!m_clock.sleepMs(1))
                return;
        if (m_speed == 3500) {
            // The sound card's clock rules: the next frame is measured from now.
            reference(frame, position);
            return;
        }
        // At 50 % a sound frame (1/50 s) stands for half an emulated frame: the queue only guards
        // against overrun, and the clock paces.
        ahead = emulatedMs - hostMsNow();
    }
    // The reference stays: a wake a little early or late is made up at the next frame.
    m_clock.sleepMs(int(std::max<std::int64_t>(0, ahead - 1)));
}

std::int64_t SteadyPacingClock::counter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint32_t SteadyPacingClock::tick() {
    return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

} // namespace quillon
