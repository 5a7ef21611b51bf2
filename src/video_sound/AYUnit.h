// AYUnit: the AY-3-8912 sound chip of the 128K model, synthesised one output sample at a time.
//
// The chip runs at 1773400 Hz. Everything advances in 16.16 fixed point by steps that depend on
// the output rate, so each output sample moves the chip by exactly one step of every counter:
//
//   counter    step per sample                     event when it reaches 0x10000
//   tone       110837.5 / period / rate x 2^17     the tone bit flips (twice per period)
//   noise      110837.5 / period / rate x 2^16     the noise register shifts
//   envelope   110837.5 / period / rate x 2^16     the envelope shape takes one step
//
// (110837.5 = 1773400 / 16.) Tone and envelope counters keep their low bits after an event, so
// they have one event at most per sample: periods shorter than the output rate alias. The noise
// register shifts as many times as its counter passed 0x10000.
//
// The counters run freely, as the chip's do: a volume write leaves the tone alone, and a new tone
// period takes over when the channel's bit next flips. The noise is the chip's 17-bit shift
// register (the new bit 16 is bit 0 xor bit 3); bit 0 is the noise heard.
//
// Channels A and B go to the left and right, channel C to both.
//
// render() gives exactly the samples of that per-sample definition, but works in spans where it
// can: between noise and envelope events a tone's bit follows from its counter alone, so spans go
// four samples at a time; noise and envelope are followed only while a channel that can be heard
// uses them.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

namespace quillon {

// One output sample of the chip: each side 0-16383.
struct AyOutput {
    int left;
    int right;
};

namespace ay_detail {

// The chip's measured output per volume step, on a 0-65535 scale.
inline constexpr std::array<int, 16> kMeasuredVolumes{0,     836,   1212,  1773,  2619,  3875,  5397,  8823,
                                                      10392, 16706, 23339, 29292, 36969, 46421, 55195, 65535};
constexpr std::array<int, 16> halved(std::array<int, 16> volumes) {
    for (int& v : volumes)
        v /= 2;
    return volumes;
}

// One step of an envelope shape. level runs -1 to 16 at a restart (16 falling, -1 rising) and
// 0-15 after each step; running tells whether the shape still moves (for shapes 10 and 14: that
// it moves in its starting direction).
//
//   shapes    step
//   0-3, 9    \___  while running: level - 1; at 0 stop (hold 0)
//   4-7, 15   /___  while running: at 15 stop and drop to 0; else level + 1
//   8         \\\\  level - 1, 0 wraps to 15
//   10        \/\/  falling: level - 1, at -1 turn to rising at 0; rising: at 15 turn to falling at 15
//   11        \"""  while running: level - 1; at -1 stop at 15 (hold high)
//   12        ////  level + 1, 15 wraps to 0
//   13        /"""  while running: at 15 stop at 15; else level + 1
//   14        /\/\  rising: at 15 turn to falling at 15, else level + 1; falling: as in 10
constexpr void stepEnvelope(int shape, int& level, bool& running) {
    switch (shape) {
    case 8:
        level = (level + 15) & 15;
        return;
    case 12:
        level = (level + 1) & 15;
        return;
    case 10:
    case 14: {
        const bool falling = running == (shape == 10);
        if (falling) {
            if (--level < 0) {
                level = 0;
                running = !running;
            }
        } else if (level == 15) {
            running = !running;
        } else {
            ++level;
        }
        return;
    }
    case 11:
        if (running && --level < 0) {
            level = 15;
            running = false;
        }
        return;
    case 13:
        if (running) {
            if (level == 15)
                running = false;
            else
                ++level;
        }
        return;
    case 4:
    case 5:
    case 6:
    case 7:
    case 15:
        if (running) {
            if (level == 15) {
                level = 0;
                running = false;
            } else {
                ++level;
            }
        }
        return;
    default: // 0-3, 9
        if (running && --level == 0)
            running = false;
        return;
    }
}

// Every shape as a walk through 33 states: state 0 is the restart, states 1-32 the levels after
// each step. After step 32 the holding shapes stay where they are and the repeating ones (period
// 16 or 32) go back to state 1, so one step is one table look-up.
inline constexpr int kEnvelopeStates = 33;
struct EnvelopeWalk {
    std::array<std::uint16_t, 16 * kEnvelopeStates> next{};
    std::array<std::int8_t, 16 * kEnvelopeStates> level{};
    bool valid = true;
};

constexpr EnvelopeWalk buildEnvelopeWalk() {
    EnvelopeWalk walk;
    for (int shape = 0; shape < 16; ++shape) {
        const int base = shape * kEnvelopeStates;
        int level = (shape & 4) != 0 ? -1 : 16;
        bool running = true;
        std::array<int, kEnvelopeStates> levels{};
        std::array<bool, kEnvelopeStates> runs{};
        for (int s = 0; s < kEnvelopeStates; ++s) {
            levels[s] = level;
            runs[s] = running;
            walk.level[base + s] = std::int8_t(level);
            walk.next[base + s] = std::uint16_t(base + s + 1);
            stepEnvelope(shape, level, running);
        }
        // level and running now hold step 33.
        if (level == levels[32] && running == runs[32])
            walk.next[base + 32] = std::uint16_t(base + 32);
        else if (level == levels[1] && running == runs[1])
            walk.next[base + 32] = std::uint16_t(base + 1);
        else
            walk.valid = false;
    }
    return walk;
}

inline constexpr EnvelopeWalk kEnvelopeWalk = buildEnvelopeWalk();
static_assert(kEnvelopeWalk.valid, "every envelope shape holds or repeats within 32 steps");

} // namespace ay_detail

class AyChip {
  public:
    // Output level of a volume 0-15 (0-32767): half the measured values, so that three channels
    // mixed with the beeper stay inside 16 bits.
    static constexpr std::array<int, 16> kVolumes = ay_detail::halved(ay_detail::kMeasuredVolumes);

    explicit AyChip(int rate = 44100);

    // Builds the step tables for a rate in samples per second and restarts the envelope with
    // shape 0. Registers and tone phases are kept.
    void setRate(int rate);
    int rate() const { return m_rate; }

    // A write to register 0-15 (R14 and R15 are kept but take no part in the sound). A write of
    // the value already held is ignored, except R13, which always restarts the envelope.
    void writeRegister(int reg, std::uint8_t value);
    // Takes R0-R13 as a whole (a loaded snapshot) and restarts the envelope with R13; no other
    // counter is touched.
    void reload(std::span<const std::uint8_t, 16> registers);
    std::uint8_t reg(int reg) const { return m_regs[reg & 15]; }

    // The noise shift register (17 bits, never 0); tests set it to line up two chips.
    void seedNoise(std::uint32_t seed) {
        m_noise = (seed & 0x1FFFF) != 0 ? seed & 0x1FFFF : 1;
        m_noiseBit = int(m_noise & 1);
    }

    // The next count output samples.
    void render(AyOutput* out, int count);
    AyOutput sample() {
        AyOutput s;
        render(&s, 1);
        return s;
    }
    // true while every channel is at fixed volume 0: the chip outputs 0 whatever it does.
    bool silent() const {
        return m_channels[0].level == 0 && m_channels[1].level == 0 && m_channels[2].level == 0 &&
               !m_channels[0].envelope && !m_channels[1].envelope && !m_channels[2].envelope;
    }
    // Advances a silent chip by count samples at once; every counter and state comes out as from
    // render().
    void skip(int count);

    // Inspection.
    int envelopeLevel() const { return ay_detail::kEnvelopeWalk.level[m_envState]; }
    bool noiseBit() const { return m_noiseBit != 0; }
    std::uint32_t toneStep(int period) const { return m_toneStep[period & 0xFFF]; }
    std::uint32_t noiseStep(int period) const { return m_noiseStep[period & 31]; }
    std::uint32_t envelopeStep(int period) const { return m_envStep[period & 0xFFFF]; }

  private:
    // What a sample needs of one channel, kept up to date by the register writes.
    struct Channel {
        std::uint32_t phase = 0;
        std::uint32_t step = 0;     // tone step the counter runs at
        std::uint32_t nextStep = 0; // tone step of the period register, taken at the next flip
        int toneBit = 0;
        int toneOff = 1;  // 1: tone disabled in the mixer, or period 0
        int noiseOff = 1; // 1: noise disabled in the mixer
        bool envelope = false;
        int level = 0; // volume table value of the fixed volume
    };

    template <bool Noise, bool Envelope> void renderLoop(AyOutput* out, int count);
    void renderSteady(AyOutput* out, int count);
    void skipSteady(int count);
    template <class Part> void inPartsOfSteadySteps(int count, Part part);
    void renderTones(AyOutput* out, int count, int envelopeLevelValue);
    void renderSpans(AyOutput* out, int count, bool noise, bool envelope);
    void skipNoise(int count);
    void restartEnvelope(int shape);
    void refreshChannel(int c);
    void refreshAll();
    int tonePeriod(int channel) const { return m_regs[2 * channel] | (m_regs[2 * channel + 1] & 0x0F) << 8; }
    int envelopePeriod() const { return m_regs[11] | m_regs[12] << 8; }

    int m_rate = 0;
    std::array<std::uint32_t, 4096> m_toneStep{};
    std::array<std::uint32_t, 32> m_noiseStep{};
    std::vector<std::uint32_t> m_envStep;

    std::array<std::uint8_t, 16> m_regs{};

    std::array<Channel, 3> m_channels{};
    std::uint32_t m_noiseStepNow = 0;
    std::uint32_t m_noiseCounter = 0;
    std::uint32_t m_noise = 1;
    int m_noiseBit = 1;
    std::uint32_t m_envStepNow = 0;
    std::uint32_t m_envCounter = 0;
    // Shape x 33 + state in ay_detail::kEnvelopeWalk.
    int m_envState = 0;
};

} // namespace quillon
