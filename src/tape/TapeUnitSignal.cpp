// TapeUnit: the deck's signal, the pulses of the block under the head.
#include "core/HexText.h"
#include "input/KeybRemapFrameUnit.h"
#include "pluginapi/PluginUnit.h"
#include "tape/FastLoadUnit.h"
#include "tape/TapeUnit.h"
#include "tape/TapeUnitParts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quillon {

using namespace tapeparts;

namespace {

// Control blocks executed in one poll before the poll gives up: a loop of jumps produces no signal
// but must not hang the machine.
constexpr int kControlStepLimit = 1000;

// Milliseconds from the monotonic steady clock, so the gaps between progress reports cannot jump
// when the wall clock is changed.
std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// The deck: the signal
// ---------------------------------------------------------------------------------------------------

std::optional<bool> TapeDeck::playStandard(std::int64_t& t) {
    // t is the number of T-states since m_ref, the start of the current pilot cycle, sync pair or
    // data bit; each step that passes a span subtracts it from t and adds it to m_ref, so the same
    // t can be measured again on the next poll. Pilot counts are capped at m_pilot - 1 so the last
    // cycle is always timed one at a time; with m_pilot 3 and t spanning seven cycles, only 2 are
    // consumed and sync starts with the leftover.
    if (m_pilot > 1) {
        // Whole pilot cycles go by division: the loader may not poll for a long time.
        const std::int64_t cycles = std::min<std::int64_t>(t / kPilotCycle, m_pilot - 1);
        if (cycles > 0) {
            m_pilot -= std::int32_t(cycles);
            t -= cycles * kPilotCycle;
            m_ref += cycles * kPilotCycle;
            if (m_pilot == 1)
                m_pulse = kSync1Pulse;
        }
        // Within a pilot cycle the level is low for the first pilot pulse and high after it.
        if (m_pilot > 1)
            return t >= kPilotPulse;
    }
    if (m_pilot == 1) {
        // Both sync pulses are timed together: low during the first, high during the second, until
        // t passes their sum.
        if (t < kSyncTStates) {
            if (t < kSync1Pulse) {
                m_pulse = kSync1Pulse;
                return false;
            }
            m_pulse = kSync2Pulse;
            return true;
        }
        m_pilot = 0;
        t -= kSyncTStates;
        m_ref += kSyncTStates;
        m_bitIndex = 0;
        m_pulse = kZeroPulse;
        // The byte count at the start of data is kept before any byte is consumed.
        m_dataStartBytes = m_bytesLeft;
        m_host.signalChanged();
    }
    while (m_bytesLeft > 0) {
        // Bits go most significant first; each bit is a low half then a high half of the same
        // length.
        const std::int64_t half = (m_byte & (0x80 >> m_bitIndex)) ? kOnePulse : kZeroPulse;
        if (t < 2 * half)
            return t >= half;
        t -= 2 * half;
        m_ref += 2 * half;
        if (++m_bitIndex == 8) {
            m_bitIndex = 0;
            // A byte is fetched only while bytes remain, so a failed read after the last byte does
            // not make the block invalid.
            if (--m_bytesLeft > 0 && !readDataByte()) {
                invalidBlock();
                return false;
            }
        }
        m_host.signalChanged();
    }
    finishBlock();
    return std::nullopt;
}

// m_pulse is the length of the next pulse and m_run the number of samples it covers; the level is
// the sample bit at m_bitIndex within m_byte.
std::optional<bool> TapeDeck::playTone(std::int64_t& t) {
    for (;;) {
        if (m_count == 0) {
            finishBlock();
            return std::nullopt;
        }
        if (t < m_pulse)
            return ((m_byte >> (7 - (m_bitIndex & 7))) & 1) != 0;
        // A long silence with short samples: a whole byte at once. The next byte's first pulse
        // (merged by Fast Load) is then measured like any other.
        if ((m_bitIndex & 7) == 0 && m_count > 8 && t >= 8 * std::int64_t(m_pulse0)) {
            t -= 8 * std::int64_t(m_pulse0);
            m_ref += 8 * std::int64_t(m_pulse0);
            m_count -= 8;
            if (!readDataByte()) {
                invalidBlock();
                return false;
            }
            mergeTonePulse();
            m_host.signalChanged();
            continue;
        }
        t -= m_pulse;
        m_ref += m_pulse;
        // The run is clamped so a final pulse that covers more samples than remain leaves m_count
        // at zero instead of wrapping.
        m_count -= std::min(m_run, m_count);
        m_bitIndex += m_run;
        if (m_bitIndex >= 8) {
            m_bitIndex = 0;
            if (m_count > 0 && !readDataByte()) {
                invalidBlock();
                return false;
            }
        }
        if (m_count > 0)
            mergeTonePulse();
        m_host.signalChanged();
    }
}

// Bit 0x80 of m_bitIndex marks the second, high half of a bit; the low three bits are the bit
// position. From 0x83, the end of the second half gives position 4 and the pulse length of bit 4.
std::optional<bool> TapeDeck::playPure(std::int64_t& t) {
    for (;;) {
        if (m_count == 0) {
            finishBlock();
            return std::nullopt;
        }
        if (t < m_pulse)
            return (m_bitIndex & 0x80) != 0;
        t -= m_pulse;
        m_ref += m_pulse;
        if (!(m_bitIndex & 0x80)) {
            m_bitIndex |= 0x80;
        } else {
            m_bitIndex = (m_bitIndex & 7) + 1;
            --m_count;
            if (m_bitIndex == 8) {
                m_bitIndex = 0;
                if (m_count > 0 && !readDataByte()) {
                    invalidBlock();
                    return false;
                }
            }
            m_pulse = ((m_byte >> (7 - m_bitIndex)) & 1) ? m_pulse1 : m_pulse0;
        }
        m_host.signalChanged();
    }
}

// Data blocks return a level, or nothing once finished; other kinds are read from the stream at
// m_blockStart and executed, and may also yield a level. The loop ends low when the step sets
// m_endPoll, the deck stops, or the step limit is reached.
bool TapeDeck::signal(std::int64_t t) {
    m_endPoll = false;
    for (int steps = 0; steps < kControlStepLimit; ++steps) {
        std::optional<bool> level;
        switch (TapeBlockKind(m_kind)) {
        case TapeBlockKind::Standard:
            level = playStandard(t);
            break;
        case TapeBlockKind::Tone:
            level = playTone(t);
            break;
        case TapeBlockKind::Pure:
            level = playPure(t);
            break;
        default: {
            TapeBlock b;
            if (readTapeBlock(m_stream, m_blockStart, &b) != TapeBlockStatus::Ok) {
                invalidBlock();
                return false;
            }
            level = executeControl(b);
            break;
        }
        }
        if (level)
            return *level;
        if (m_endPoll || !playing())
            return false;
    }
    return false;
}

// The clock is read only after more than 1000 polls, and the host hears at most once per 200 ms.
void TapeDeck::reportProgress() {
    if (++m_polls <= 1000)
        return;
    m_polls = 0;
    const std::int64_t ms = steadyMilliseconds();
    if (ms - m_lastReportMs > 200) {
        m_lastReportMs = ms;
        m_host.progress(m_pos, m_stream.size());
    }
}

// The machine counts as waiting when PC is at one fixed address, or at another while the return
// address on the stack, or for one value the pair of words at SP, matches fixed values.
bool TapeDeck::romLoaderWaiting(const Z80Machine& m) const {
    const std::uint16_t pc = m.pc();
    if (pc == 0x0564)
        return true;
    if (pc != 0x05F3)
        return false;
    const BankedMemory& memory = m_spectrum.memory();
    const std::uint16_t top = memory.readWord(m.sp());
    if (top == 0x053F || top == 0x056F)
        return true;
    return top == 0x05E6 && memory.readWord(std::uint16_t(m.sp() + 2)) == 0x057E;
}

bool TapeDeck::earLevel(Z80Machine& machine) {
    if (!playing() && m_host.autoPlay() && romLoaderWaiting(machine))
        start();
    if (!playing())
        return false;
    reportProgress();
    const std::int64_t n = now();
    std::int64_t t = n - m_ref;
    // A reference ahead of now restarts the measure at zero instead of passing a negative span.
    if (t < 0) {
        m_ref = n;
        t = 0;
    }
    return signal(t);
}

} // namespace quillon
