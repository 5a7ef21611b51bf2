// AYUnit: step tables, register writes and the synthesis loop of the AY-3-8912.
#include "video_sound/AYUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillon {

namespace {

constexpr double kToneClock = 110837.5; // 1773400 / 16

std::uint32_t fixedStep(double perSecond, int rate) {
    return std::uint32_t(std::lround(perSecond / rate * 65536.0));
}

// One shift of the noise register: bit 0 xor bit 3 enters at bit 16.
constexpr std::uint32_t shiftNoise(std::uint32_t r) {
    return r >> 1 | ((r ^ r >> 3) & 1) << 16;
}

// The shift is linear over bits, so 2^k shifts at once are a 17 x 17 bit matrix: column b is
// where a lone bit b ends up.
using NoiseJump = std::array<std::uint32_t, 17>;

constexpr std::uint32_t applyJump(const NoiseJump& jump, std::uint32_t r) {
    std::uint32_t out = 0;
    for (int b = 0; b < 17; ++b)
        out ^= jump[std::size_t(b)] & (0u - (r >> b & 1));
    return out;
}

constexpr std::array<NoiseJump, 17> makeNoiseJumps() {
    std::array<NoiseJump, 17> jumps{};
    for (int b = 0; b < 17; ++b)
        jumps[0][std::size_t(b)] = shiftNoise(1u << b);
    for (int k = 1; k < 17; ++k) {
        for (int b = 0; b < 17; ++b)
            jumps[std::size_t(k)][std::size_t(b)] =
                applyJump(jumps[std::size_t(k - 1)], jumps[std::size_t(k - 1)][std::size_t(b)]);
    }
    return jumps;
}

constexpr std::array<NoiseJump, 17> kNoiseJumps = makeNoiseJumps();

// The register repeats after 2^17 - 1 shifts.
std::uint32_t shiftNoise(std::uint32_t r, std::uint64_t times) {
    std::uint64_t n = times % 131071;
    if (n < 32) {
        for (; n > 0; --n)
            r = shiftNoise(r);
        return r;
    }
    for (std::size_t k = 0; n != 0; ++k, n >>= 1) {
        if ((n & 1) != 0)
            r = applyJump(kNoiseJumps[k], r);
    }
    return r;
}

// Samples up to and including the one in which a tone counter passes 0x10000.
int samplesToFlip(std::uint32_t phase, std::uint32_t step) {
    assert(phase < 0x10000 && step > 0);
    return int((0x10000 - phase + step - 1) / step);
}

// Volume table value of an envelope state; the restart state (level 16 or -1) is never heard.
int envelopeValue(int state) {
    const int level = ay_detail::kEnvelopeWalk.level[std::size_t(state)];
    return level >= 0 && level <= 15 ? AyChip::kVolumes[std::size_t(level)] : 0;
}

// Advances a counter by count samples exactly as the synthesis loop does (add the step, and at
// 2^Bits keep the low bits) and returns the number of events.
template <int Bits> std::uint64_t advanceCounter(std::uint32_t& counter, std::uint32_t step, int count) {
    constexpr std::uint32_t kThreshold = 1u << Bits;
    if (count <= 0)
        return 0;
    // The first sample as the loop does it: after a restart the counter may stand below zero.
    std::uint64_t events = 0;
    counter += step;
    if (counter >= kThreshold) {
        counter &= kThreshold - 1;
        events = 1;
    }
    // From here on the counter is below the threshold, and a step of at least the threshold
    // makes an event of every sample.
    const std::uint64_t rest = std::uint64_t(count - 1);
    const std::uint64_t total = counter + rest * step;
    counter = std::uint32_t(total & (kThreshold - 1));
    return events + (step >= kThreshold ? rest : total >> Bits);
}

// The envelope state after a number of steps: up the walk to state 32, then held there or round
// states 1-32 again.
int envelopeAfter(int state, std::uint64_t steps) {
    const auto& walk = ay_detail::kEnvelopeWalk;
    constexpr int kLast = ay_detail::kEnvelopeStates - 1;
    const int base = state - state % ay_detail::kEnvelopeStates;
    const std::uint64_t position = std::uint64_t(state - base) + steps;
    if (position <= kLast)
        return base + int(position);
    const bool holds = walk.next[std::size_t(base + kLast)] == base + kLast;
    return base + (holds ? kLast : 1 + int((position - 1) % kLast));
}

// The shortest spread of noise or envelope events that renderSpans takes on.
constexpr std::uint32_t kSpanSamples = 8;

} // namespace

AyChip::AyChip(int rate) {
    setRate(rate);
}

void AyChip::setRate(int rate) {
    assert(rate > 0);
    m_rate = rate;
    m_toneStep[0] = 0;
    for (int p = 1; p < 4096; ++p)
        m_toneStep[p] = fixedStep(kToneClock / p * 2, rate);
    for (int n = 1; n < 32; ++n)
        m_noiseStep[n] = fixedStep(kToneClock / n, rate);
    m_noiseStep[0] = m_noiseStep[1];
    m_envStep.resize(0x10000);
    for (int e = 1; e < 0x10000; ++e)
        m_envStep[e] = fixedStep(kToneClock / e, rate);
    m_envStep[0] = m_envStep[1];
    refreshAll();
    for (Channel& ch : m_channels)
        ch.step = ch.nextStep;
    restartEnvelope(0);
}

void AyChip::refreshChannel(int c) {
    Channel& ch = m_channels[c];
    const int period = tonePeriod(c);
    const int volume = m_regs[8 + c];
    ch.nextStep = m_toneStep[period];
    // A stopped counter has no flip to wait for.
    if (ch.step == 0)
        ch.step = ch.nextStep;
    ch.toneOff = (m_regs[7] >> c & 1) != 0 || period == 0 ? 1 : 0;
    ch.noiseOff = m_regs[7] >> (c + 3) & 1;
    ch.envelope = (volume & 0x10) != 0;
    ch.level = kVolumes[volume & 15];
}

void AyChip::refreshAll() {
    for (int c = 0; c < 3; ++c)
        refreshChannel(c);
    m_noiseStepNow = m_noiseStep[m_regs[6] & 31];
    m_envStepNow = m_envStep[envelopePeriod()];
}

void AyChip::writeRegister(int reg, std::uint8_t value) {
    assert(reg >= 0 && reg <= 15);
    if (m_regs[reg] == value && reg != 13)
        return;
    m_regs[reg] = value;
    switch (reg) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        refreshChannel(reg / 2);
        break;
    case 6:
        m_noiseStepNow = m_noiseStep[value & 31];
        break;
    case 7:
        refreshAll();
        break;
    case 8:
    case 9:
    case 10:
        refreshChannel(reg - 8);
        break;
    case 11:
    case 12:
        m_envStepNow = m_envStep[envelopePeriod()];
        break;
    case 13:
        restartEnvelope(value & 15);
        break;
    default:
        break;
    }
}

void AyChip::reload(std::span<const std::uint8_t, 16> registers) {
    for (int r = 0; r <= 13; ++r)
        m_regs[r] = registers[r];
    refreshAll();
    for (Channel& ch : m_channels)
        ch.step = ch.nextStep;
    restartEnvelope(m_regs[13] & 15);
}

void AyChip::restartEnvelope(int shape) {
    m_envState = shape * ay_detail::kEnvelopeStates;
    // The first step comes with the next sample (counter arithmetic is mod 2^32).
    m_envCounter = 0x10000 - m_envStepNow;
}

// The state lives in locals for the loop, so that it stays in registers; the three channels go
// side by side in the lanes of one vector (A, B, C, and an idle fourth lane). Noise and envelope
// are followed sample by sample only while a channel can be heard through them; otherwise they
// move on in one step after the loop.
template <bool Noise, bool Envelope> void AyChip::renderLoop(AyOutput* out, int count) {
    using Lanes = std::int32_t __attribute__((vector_size(16)));
    using ULanes = std::uint32_t __attribute__((vector_size(16)));
    const auto& walk = ay_detail::kEnvelopeWalk;
    const auto lanes = [&](auto field) {
        return Lanes{field(m_channels[0]), field(m_channels[1]), field(m_channels[2]), 0};
    };
    const auto mask = [](bool on) { return on ? -1 : 0; };

    std::uint32_t envCounter = m_envCounter;
    const std::uint32_t envStep = m_envStepNow;
    int envState = m_envState;
    std::uint32_t noiseCounter = m_noiseCounter;
    const std::uint32_t noiseStep = m_noiseStepNow;
    std::uint32_t noise = m_noise;
    int noiseBit = m_noiseBit;

    ULanes phase = ULanes(lanes([](const Channel& ch) { return std::int32_t(ch.phase); }));
    const ULanes step = ULanes(lanes([](const Channel& ch) { return std::int32_t(ch.step); }));
    Lanes toneBit = lanes([&](const Channel& ch) { return mask(ch.toneBit != 0); });
    const Lanes toneOff = lanes([&](const Channel& ch) { return mask(ch.toneOff != 0); });
    // Without noise in the loop its gate stays open.
    const Lanes noiseOff =
        Noise ? lanes([&](const Channel& ch) { return mask(ch.noiseOff != 0); }) : Lanes{} - 1;
    const Lanes onEnvelope = lanes([&](const Channel& ch) { return mask(ch.envelope); });
    const Lanes fixedLevel = lanes([](const Channel& ch) { return ch.envelope ? 0 : ch.level; });
    Lanes level = fixedLevel | (onEnvelope & envelopeValue(envState));

    for (int i = 0; i < count; ++i) {
        if constexpr (Envelope) {
            envCounter += envStep;
            if (envCounter >= 0x10000) {
                envCounter &= 0xFFFF;
                envState = walk.next[std::size_t(envState)];
                level = fixedLevel | (onEnvelope & kVolumes[std::size_t(walk.level[std::size_t(envState)])]);
            }
        }
        if constexpr (Noise) {
            noiseCounter += noiseStep;
            if (noiseCounter >= 0x10000) {
                for (std::uint32_t k = noiseCounter >> 16; k > 0; --k)
                    noise = shiftNoise(noise);
                noiseCounter &= 0xFFFF;
                noiseBit = int(noise & 1);
            }
        }
        phase += step;
        toneBit ^= Lanes((phase >> 16) != 0);
        phase &= 0xFFFF;
        // A disabled tone leaves the channel on; noise gates it off while its bit is 0.
        const Lanes on = (toneBit | toneOff) & (noiseOff | -noiseBit);
        const Lanes half = (on & level) >> 1;
        // Lanes 0 and 1: A + C and B + C.
        const Lanes sides = (half + __builtin_shufflevector(half, half, 2, 2, 2, 2)) >> 1;
        out[i] = {sides[0], sides[1]};
    }

    for (int c = 0; c < 3; ++c) {
        m_channels[c].phase = phase[c];
        m_channels[c].toneBit = toneBit[c] & 1;
    }
    if constexpr (Envelope) {
        m_envCounter = envCounter;
        m_envState = envState;
    } else {
        m_envState = envelopeAfter(m_envState, advanceCounter<16>(m_envCounter, m_envStepNow, count));
    }
    if constexpr (Noise) {
        m_noiseCounter = noiseCounter;
        m_noise = noise;
        m_noiseBit = noiseBit;
    } else {
        skipNoise(count);
    }
}

// Between noise and envelope events a tone's bit at the k-th sample from now follows from its
// counter alone: it has flipped once for every 0x10000 that phase + k x step has passed (one flip
// per sample at most, so a step above 0x10000 counts as 0x10000). Four samples go side by side in
// the vector lanes; the channels' volumes and the noise gate are fixed for the span.
void AyChip::renderTones(AyOutput* out, int count, int envelopeLevelValue) {
    using Lanes = std::int32_t __attribute__((vector_size(16)));
    // Blocks keep phase + k x step well inside 31 bits.
    constexpr int kBlock = 1024;
    for (; count > kBlock; count -= kBlock, out += kBlock)
        renderTones(out, kBlock, envelopeLevelValue);
    if (count <= 0)
        return;
    std::array<Lanes, 3> acc;
    std::array<Lanes, 3> advance;
    std::array<std::int32_t, 3> bit, off, amp, delta;
    for (int c = 0; c < 3; ++c) {
        const Channel& ch = m_channels[c];
        assert(ch.phase < 0x10000);
        delta[c] = std::int32_t(std::min<std::uint32_t>(ch.step, 0x10000));
        acc[c] = std::int32_t(ch.phase) + Lanes{1, 2, 3, 4} * delta[c];
        advance[c] = Lanes{} + 4 * delta[c];
        bit[c] = ch.toneBit;
        off[c] = ch.toneOff;
        const bool gated = ch.noiseOff == 0 && m_noiseBit == 0;
        amp[c] = gated ? 0 : ch.envelope ? envelopeLevelValue : ch.level;
    }
    const auto channel = [&](int c) { return -(((acc[c] >> 16 ^ bit[c]) & 1) | off[c]) & amp[c]; };
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const Lanes a = channel(0) >> 1, b = channel(1) >> 1, c = channel(2) >> 1;
        const Lanes left = (a + c) >> 1, right = (b + c) >> 1;
        const Lanes first = __builtin_shufflevector(left, right, 0, 4, 1, 5);
        const Lanes second = __builtin_shufflevector(left, right, 2, 6, 3, 7);
        std::memcpy(out + i, &first, sizeof first);
        std::memcpy(out + i + 2, &second, sizeof second);
        for (int k = 0; k < 3; ++k)
            acc[k] += advance[k];
    }
    for (int k = 0; i < count; ++i, ++k) {
        std::array<int, 3> o;
        for (int c = 0; c < 3; ++c)
            o[c] = -(((acc[c][k] >> 16 ^ bit[c]) & 1) | off[c]) & amp[c];
        out[i] = {((o[0] >> 1) + (o[2] >> 1)) >> 1, ((o[1] >> 1) + (o[2] >> 1)) >> 1};
    }
    for (int c = 0; c < 3; ++c) {
        Channel& ch = m_channels[c];
        const std::uint32_t passed = ch.phase + std::uint32_t(count) * std::uint32_t(delta[c]);
        ch.toneBit ^= int(passed >> 16 & 1);
        ch.phase = (ch.phase + std::uint32_t(count) * ch.step) & 0xFFFF;
    }
}

// Spans without noise or envelope events, each rendered by renderTones; the sample of an event
// opens the next span. Noise and envelope take part only when heard (else they move on in one go
// afterwards), and only when their events are at least a few samples apart.
void AyChip::renderSpans(AyOutput* out, int count, bool noise, bool envelope) {
    if (count <= 0)
        return;
    const auto& walk = ay_detail::kEnvelopeWalk;
    const std::uint32_t envStep = m_envStepNow;
    const std::uint32_t noiseStep = m_noiseStepNow;
    assert(!envelope || (m_envCounter < 0x10000 && envStep > 0 && envStep < 0x10000));
    assert(!noise || (m_noiseCounter < 0x10000 && noiseStep > 0 && noiseStep < 0x10000));
    // Samples from now up to and including the next event.
    const auto untilEvent = [&] {
        int k = count;
        if (envelope)
            k = std::min(k, int((0x10000 - m_envCounter + envStep - 1) / envStep));
        if (noise)
            k = std::min(k, int((0x10000 - m_noiseCounter + noiseStep - 1) / noiseStep));
        return k;
    };
    const auto advance = [&](int samples) {
        if (envelope)
            m_envCounter += std::uint32_t(samples) * envStep;
        if (noise)
            m_noiseCounter += std::uint32_t(samples) * noiseStep;
    };
    int done = std::min(untilEvent() - 1, count);
    renderTones(out, done, envelopeValue(m_envState));
    advance(done);
    while (done < count) {
        // This sample has an event; what it sets holds until the next one.
        advance(1);
        if (envelope && m_envCounter >= 0x10000) {
            m_envCounter -= 0x10000;
            m_envState = walk.next[std::size_t(m_envState)];
        }
        if (noise && m_noiseCounter >= 0x10000) {
            m_noiseCounter -= 0x10000;
            m_noise = shiftNoise(m_noise);
            m_noiseBit = int(m_noise & 1);
        }
        const int span = std::min(untilEvent(), count - done);
        renderTones(out + done, span, envelopeValue(m_envState));
        advance(span - 1);
        done += span;
    }
    if (!envelope)
        m_envState = envelopeAfter(m_envState, advanceCounter<16>(m_envCounter, envStep, count));
    if (!noise)
        skipNoise(count);
}

// A new tone period waits for its channel's next flip: the stretch is cut there, and each part
// runs with the steps it has.
template <class Part> void AyChip::inPartsOfSteadySteps(int count, Part part) {
    while (count > 0) {
        std::array<int, 3> flipIn{};
        int n = count;
        for (int c = 0; c < 3; ++c) {
            const Channel& ch = m_channels[std::size_t(c)];
            if (ch.nextStep != ch.step) {
                flipIn[std::size_t(c)] = samplesToFlip(ch.phase, ch.step);
                n = std::min(n, flipIn[std::size_t(c)]);
            }
        }
        part(n);
        for (int c = 0; c < 3; ++c) {
            if (flipIn[std::size_t(c)] == n)
                m_channels[std::size_t(c)].step = m_channels[std::size_t(c)].nextStep;
        }
        count -= n;
    }
}

void AyChip::render(AyOutput* out, int count) {
    inPartsOfSteadySteps(count, [&](int n) {
        renderSteady(out, n);
        out += n;
    });
}

void AyChip::skip(int count) {
    inPartsOfSteadySteps(count, [&](int n) { skipSteady(n); });
}

void AyChip::renderSteady(AyOutput* out, int count) {
    // A channel is heard when it follows the envelope or has a fixed volume above 0.
    bool envelope = false;
    bool noise = false;
    for (const Channel& ch : m_channels) {
        envelope = envelope || ch.envelope;
        noise = noise || ((ch.envelope || ch.level != 0) && ch.noiseOff == 0);
    }
    // Events less than eight samples apart are cheaper sample by sample.
    if ((noise && m_noiseStepNow * kSpanSamples > 0x10000) ||
        (envelope && m_envStepNow * kSpanSamples > 0x10000)) {
        if (noise)
            envelope ? renderLoop<true, true>(out, count) : renderLoop<true, false>(out, count);
        else
            renderLoop<false, true>(out, count);
        return;
    }
    // An envelope counter just restarted may stand outside its range: one sample at a time
    // brings it in.
    const auto restarted = [&] { return envelope && m_envCounter >= 0x10000; };
    int done = 0;
    for (; done < count && restarted(); ++done) {
        if (noise)
            envelope ? renderLoop<true, true>(out + done, 1) : renderLoop<true, false>(out + done, 1);
        else
            envelope ? renderLoop<false, true>(out + done, 1) : renderLoop<false, false>(out + done, 1);
    }
    renderSpans(out + done, count - done, noise, envelope);
}

void AyChip::skipNoise(int count) {
    if (count <= 0)
        return;
    const std::uint64_t total = m_noiseCounter + std::uint64_t(count) * m_noiseStepNow;
    m_noiseCounter = std::uint32_t(total & 0xFFFF);
    m_noise = shiftNoise(m_noise, total >> 16);
    m_noiseBit = int(m_noise & 1);
}

void AyChip::skipSteady(int count) {
    for (Channel& ch : m_channels)
        ch.toneBit ^= int(advanceCounter<16>(ch.phase, ch.step, count) & 1);
    skipNoise(count);
    m_envState = envelopeAfter(m_envState, advanceCounter<16>(m_envCounter, m_envStepNow, count));
}

} // namespace quillon
