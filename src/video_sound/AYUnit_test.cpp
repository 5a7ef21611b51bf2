#include "video_sound/AYUnit.h"

#include "testsupport/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace quillon {
namespace {

std::vector<AyOutput> run(AyChip& ay, int samples) {
    std::vector<AyOutput> out;
    for (int i = 0; i < samples; ++i)
        out.push_back(ay.sample());
    return out;
}

// Output of one channel alone on the left (A) at volume table level v.
int leftOfA(int v) {
    return AyChip::kVolumes[v] / 2 / 2;
}

// The chip as its definition reads, sample by sample and straight from the registers: the slow,
// obvious reference for AyChip's tables, spans and skips.
struct ReferenceAy {
    int rate;
    std::array<std::uint8_t, 16> r{};
    std::array<std::uint32_t, 3> phase{}, step{};
    std::array<int, 3> tone{};
    std::uint32_t noiseCounter = 0, envCounter = 0, noise;
    int level = 0, shape = 0;
    bool running = false;

    ReferenceAy(int rateIn, std::uint32_t seed) : rate(rateIn), noise(seed) { restart(0); }

    std::uint32_t toneStep(int p) const {
        return p == 0 ? 0 : std::uint32_t(std::lround(110837.5 / p / rate * 131072));
    }
    std::uint32_t clockStep(int period) const {
        return std::uint32_t(std::lround(110837.5 / std::max(period, 1) / rate * 65536));
    }
    int period(int c) const { return r[2 * c] | (r[2 * c + 1] & 15) << 8; }

    void restart(int s) {
        shape = s;
        level = (s & 4) != 0 ? -1 : 16;
        running = true;
        envCounter = 0x10000 - clockStep(r[11] | r[12] << 8);
    }
    void write(int reg, std::uint8_t v) {
        if (r[reg] == v && reg != 13)
            return;
        r[reg] = v;
        // A stopped tone counter takes a new period at once; a running one at its next flip.
        if (reg < 6 && step[reg / 2] == 0)
            step[reg / 2] = toneStep(period(reg / 2));
        if (reg == 13)
            restart(v & 15);
    }
    AyOutput sample() {
        envCounter += clockStep(r[11] | r[12] << 8);
        if (envCounter >= 0x10000) {
            envCounter &= 0xFFFF;
            ay_detail::stepEnvelope(shape, level, running);
        }
        noiseCounter += clockStep(r[6] & 31);
        for (; noiseCounter >= 0x10000; noiseCounter -= 0x10000)
            noise = (noise >> 1) | ((noise ^ (noise >> 3)) & 1) << 16;
        std::array<int, 3> out{};
        for (int c = 0; c < 3; ++c) {
            phase[c] += step[c];
            if (phase[c] >= 0x10000) {
                tone[c] ^= 1;
                phase[c] &= 0xFFFF;
                step[c] = toneStep(period(c));
            }
            int on = (r[7] >> c & 1) != 0 || period(c) == 0 ? 1 : tone[c];
            if ((r[7] >> (c + 3) & 1) == 0 && (noise & 1) == 0)
                on = 0;
            const int v = r[8 + c];
            out[c] = on * AyChip::kVolumes[(v & 0x10) != 0 ? level : v & 15];
        }
        return {(out[0] / 2 + out[2] / 2) / 2, (out[1] / 2 + out[2] / 2) / 2};
    }
};

// Channel A alone, tone only, at volume 15 (or level, where given): the tone bit of each sample.
std::vector<int> toneBitsOfA(AyChip& ay, int samples) {
    std::vector<int> bits;
    for (const AyOutput& s : run(ay, samples))
        bits.push_back(s.left != 0 ? 1 : 0);
    return bits;
}

TEST(AYUnit, StepTablesFollowTheRate) {
    AyChip ay(44100);
    // round(110837.5 / p / 44100 x 2^17), round(110837.5 / n / 44100 x 2^16) for noise and
    // envelope
    EXPECT_EQ(ay.toneStep(0), 0u);
    EXPECT_EQ(ay.toneStep(1), 329426u);
    EXPECT_EQ(ay.toneStep(4095), 80u);
    EXPECT_EQ(ay.noiseStep(1), 164713u);
    EXPECT_EQ(ay.noiseStep(0), ay.noiseStep(1));
    EXPECT_EQ(ay.noiseStep(31), 5313u);
    EXPECT_EQ(ay.envelopeStep(1), 164713u);
    EXPECT_EQ(ay.envelopeStep(0), ay.envelopeStep(1));
    EXPECT_EQ(ay.envelopeStep(65535), 3u);

    ay.setRate(8000);
    EXPECT_EQ(ay.toneStep(1), 1815962u);
    EXPECT_EQ(ay.noiseStep(1), 907981u);
}

TEST(AYUnit, VolumeTableIsHalfTheMeasuredLevels) {
    constexpr std::array<int, 16> expected{0,    418,  606,   886,   1309,  1937,  2698,  4411,
                                           5196, 8353, 11669, 14646, 18484, 23210, 27597, 32767};
    EXPECT_EQ(AyChip::kVolumes, expected);
}

// With envelope period 1 the envelope steps once per sample at 44100 Hz; the level of each of the
// first 48 samples after writing R13, one hex digit per sample.
TEST(AYUnit, EnvelopeShapesStepThroughTheirLevels) {
    const std::string fallHold = "FEDCBA98765432100000000000000000000000000000000";
    const std::string riseDrop = "0123456789ABCDEF0000000000000000000000000000000";
    const std::array<std::string, 16> expected{
        fallHold,
        fallHold,
        fallHold,
        fallHold,
        riseDrop,
        riseDrop,
        riseDrop,
        riseDrop,
        "FEDCBA9876543210FEDCBA9876543210FEDCBA987654321", // 8: saw down
        fallHold,
        "FEDCBA98765432100123456789ABCDEFFEDCBA987654321", // 10: triangle, falling first
        "FEDCBA9876543210FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", // 11: fall, then hold high
        "0123456789ABCDEF0123456789ABCDEF0123456789ABCDE", // 12: saw up
        "0123456789ABCDEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", // 13: rise, then hold high
        "0123456789ABCDEFFEDCBA98765432100123456789ABCDE", // 14: triangle, rising first
        riseDrop,
    };
    for (int shape = 0; shape < 16; ++shape) {
        SCOPED_TRACE(shape);
        AyChip ay(44100);
        ay.writeRegister(11, 1);
        ay.writeRegister(13, std::uint8_t(shape));
        std::string levels;
        for (std::size_t i = 0; i < expected[shape].size(); ++i) {
            ay.sample();
            levels += "0123456789ABCDEF"[ay.envelopeLevel()];
        }
        EXPECT_EQ(levels, expected[shape]);
    }
}

TEST(AYUnit, EnvelopeRunsAtItsPeriod) {
    // Period 256: 110837.5 / 256 = 432.96 steps per second, so shape 12 wraps 27 times a second.
    AyChip ay(44100);
    ay.writeRegister(11, 0);
    ay.writeRegister(12, 1);
    ay.writeRegister(13, 12);
    int wraps = 0;
    int last = -1;
    for (int i = 0; i < 44100; ++i) {
        ay.sample();
        if (ay.envelopeLevel() < last)
            ++wraps;
        last = ay.envelopeLevel();
    }
    EXPECT_EQ(wraps, 27);
}

TEST(AYUnit, WritingR13RestartsEvenWithTheSameValue) {
    AyChip ay(44100);
    ay.writeRegister(11, 1);
    ay.writeRegister(13, 13);
    run(ay, 40);
    EXPECT_EQ(ay.envelopeLevel(), 15);
    ay.writeRegister(13, 13);
    ay.sample();
    EXPECT_EQ(ay.envelopeLevel(), 0);
    ay.sample();
    EXPECT_EQ(ay.envelopeLevel(), 1);
}

TEST(AYUnit, MixerOffGivesConstantFixedVolumes) {
    AyChip ay(44100);
    for (int r : {0, 2, 4})
        ay.writeRegister(r, 77);
    ay.writeRegister(7, 0x3F);
    ay.writeRegister(8, 15);
    ay.writeRegister(9, 10);
    ay.writeRegister(10, 5);
    // left = (A / 2 + C / 2) / 2 = (16383 + 968) / 2, right = (B / 2 + C / 2) / 2 = (5834 + 968) / 2
    for (const AyOutput& s : run(ay, 2000)) {
        ASSERT_EQ(s.left, 8675);
        ASSERT_EQ(s.right, 3401);
    }
}

TEST(AYUnit, TonePeriodZeroActsAsADisabledTone) {
    AyChip ay(44100);
    ay.writeRegister(7, 0x3E); // tone A on, all noise off
    ay.writeRegister(8, 15);
    for (const AyOutput& s : run(ay, 2000))
        ASSERT_EQ(s.left, leftOfA(15));

    // A real period toggles: 110837.5 / 100 = 1108.375 Hz, two flips per period.
    ay.writeRegister(0, 100);
    int flips = 0;
    int last = -1;
    for (const AyOutput& s : run(ay, 44100)) {
        ASSERT_TRUE(s.left == 0 || s.left == leftOfA(15));
        if (last >= 0 && s.left != last)
            ++flips;
        last = s.left;
    }
    EXPECT_NEAR(flips, 2217, 1);
}

TEST(AYUnit, EnvelopeVolumePlaysWithToneAndNoiseOff) {
    // Volume 0x10 means "envelope": the channel follows it even with its mixer bits off.
    AyChip ay(44100);
    ay.writeRegister(7, 0x3F);
    ay.writeRegister(8, 0x10);
    ay.writeRegister(11, 1);
    ay.writeRegister(13, 13);
    const std::vector<AyOutput> out = run(ay, 18);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(out[i].left, leftOfA(std::min(i, 15))) << i;
}

TEST(AYUnit, NoisePeriodZeroUsesTheStepOfPeriodOne) {
    AyChip zero(44100), one(44100);
    for (AyChip* ay : {&zero, &one}) {
        ay->seedNoise(12345);
        ay->writeRegister(7, 0x37); // noise on A only, every tone off
        ay->writeRegister(8, 15);
        ay->writeRegister(6, 9);
    }
    zero.writeRegister(6, 0);
    one.writeRegister(6, 1);
    const std::vector<AyOutput> a = run(zero, 3000);
    const std::vector<AyOutput> b = run(one, 3000);
    int changes = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].left, b[i].left) << i;
        changes += i > 0 && a[i].left != a[i - 1].left;
    }
    EXPECT_GT(changes, 100);
}

TEST(AYUnit, RepeatedWritesChangeNothing) {
    AyChip plain(44100), repeated(44100);
    for (AyChip* ay : {&plain, &repeated}) {
        ay->writeRegister(0, 0xE8); // period 1000: a flip every 199 samples
        ay->writeRegister(1, 0x03);
        ay->writeRegister(7, 0x3E);
        ay->writeRegister(8, 15);
    }
    for (int i = 0; i < 1000; ++i) {
        if (i % 7 == 0) {
            repeated.writeRegister(0, 0xE8);
            repeated.writeRegister(7, 0x3E);
            repeated.writeRegister(8, 15);
        }
        ASSERT_EQ(plain.sample().left, repeated.sample().left) << i;
    }
}

// Trackers rewrite the volume every frame (fades, vibrato); the chip's tone counter runs on
// regardless, so the pitch stays exact. Measured over ten seconds: rising edges of the tone bit.
TEST(AYUnit, VolumeWritesEveryFrameKeepTheTonesFrequency) {
    for (int period : {836, 418, 100, 27}) {
        SCOPED_TRACE(period);
        AyChip ay(44100);
        ay.writeRegister(0, std::uint8_t(period));
        ay.writeRegister(1, std::uint8_t(period >> 8));
        ay.writeRegister(7, 0x3E);
        int rising = 0, first = -1, last = -1, previous = 0;
        for (int frame = 0; frame < 500; ++frame) {
            ay.writeRegister(8, std::uint8_t(frame % 2 == 0 ? 15 : 12));
            const std::vector<int> bits = toneBitsOfA(ay, 882);
            for (int i = 0; i < 882; ++i) {
                if (bits[std::size_t(i)] == 1 && previous == 0) {
                    ++rising;
                    first = first < 0 ? frame * 882 + i : first;
                    last = frame * 882 + i;
                }
                previous = bits[std::size_t(i)];
            }
        }
        const double measured = (rising - 1) * 44100.0 / (last - first);
        EXPECT_NEAR(measured / (110837.5 / period), 1.0, 0.001);
    }
}

// A new period does not cut the half-wave under way short: the channel flips where the old
// period puts it, and runs at the new one from there.
TEST(AYUnit, ANewPeriodTakesOverAtTheNextFlip) {
    AyChip ay(44100);
    ay.writeRegister(0, 0xE8); // period 1000: flips 199 samples apart (step 329.4)
    ay.writeRegister(1, 0x03);
    ay.writeRegister(7, 0x3E);
    ay.writeRegister(8, 15);
    std::vector<int> bits = toneBitsOfA(ay, 400);
    int flip = 399;
    while (bits[std::size_t(flip)] == bits[std::size_t(flip - 1)])
        --flip;
    // 400 - flip samples of this half-wave have passed; period 250 flips every 50 samples.
    const int passed = 400 - flip;
    ay.writeRegister(0, 0xFA);
    ay.writeRegister(1, 0x00);
    bits = toneBitsOfA(ay, 400);
    std::vector<int> flips;
    for (int i = 1; i < 400; ++i) {
        if (bits[std::size_t(i)] != bits[std::size_t(i - 1)])
            flips.push_back(i);
    }
    ASSERT_GE(flips.size(), 3u);
    EXPECT_NEAR(flips[0] + passed, 199, 1);
    EXPECT_NEAR(flips[1] - flips[0], 50, 1);
    EXPECT_NEAR(flips[2] - flips[1], 50, 1);
}

// The noise register shifts at 1773400 / (16 x period) times a second and holds its bit between
// shifts, so its spectrum falls to its first null at that rate.
TEST(AYUnit, NoiseSpectrumHasItsFirstNullAtTheShiftRate) {
    struct Case {
        int rate, period;
    };
    for (const Case& c : {Case{44100, 31}, Case{44100, 16}, Case{22050, 31}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, period " + std::to_string(c.period));
        AyChip ay(c.rate);
        ay.writeRegister(7, 0x37); // noise on A only
        ay.writeRegister(8, 15);
        ay.writeRegister(6, std::uint8_t(c.period));
        std::vector<double> signal;
        for (const AyOutput& s : run(ay, 1 << 18))
            signal.push_back(s.left);
        constexpr int kSize = 4096;
        const std::vector<double> power = test::powerSpectrum(signal, kSize);
        const double binHz = double(c.rate) / kSize;
        // The level well below the null, then the first dip 20 dB under it and its deepest bin.
        double low = 0;
        for (int k = int(100 / binHz); k < int(600 / binHz); ++k)
            low += power[std::size_t(k)] / (int(600 / binHz) - int(100 / binHz));
        std::size_t k = std::size_t(100 / binHz);
        while (k < power.size() && test::decibels(power[k] / low) > -20)
            ++k;
        ASSERT_LT(k, power.size());
        std::size_t deepest = k;
        for (std::size_t j = k; j < std::min(power.size(), k + k / 5); ++j)
            deepest = power[j] < power[deepest] ? j : deepest;
        const double shiftRate = 110837.5 / c.period;
        EXPECT_NEAR(double(deepest) * binHz / shiftRate, 1.0, 0.02);
    }
}

TEST(AYUnit, ReloadTakesRegistersAndRestartsTheEnvelope) {
    AyChip ay(44100);
    std::array<std::uint8_t, 16> regs{};
    regs[7] = 0x3F;
    regs[8] = 0x10;
    regs[9] = 15;
    regs[11] = 1;
    regs[13] = 12;
    ay.reload(regs);
    EXPECT_EQ(ay.reg(9), 15);
    for (int i = 0; i < 20; ++i) {
        const AyOutput s = ay.sample();
        EXPECT_EQ(ay.envelopeLevel(), i % 16);
        EXPECT_EQ(s.right, AyChip::kVolumes[15] / 2 / 2);
    }
}

// Random register writes between spans of random length, compared sample by sample with the
// reference. Short periods make steps above 0x10000 (one event every sample); silent stretches,
// envelope-only channels and restarts all come up. With noise the noise stays audible on A.
TEST(AYUnit, MatchesTheReferenceSampleBySample) {
    struct Case {
        int rate;
        bool noise;
        std::uint32_t seed;
    };
    for (const Case& c : {Case{44100, false, 1}, Case{44100, true, 2}, Case{8000, false, 3},
                          Case{8000, true, 4}, Case{22050, false, 5}}) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.noise ? " with noise" : ""));
        std::mt19937 rng(c.seed);
        AyChip ay(c.rate);
        ay.seedNoise(77);
        ReferenceAy ref(c.rate, 77);
        const auto write = [&](int reg, std::uint8_t v) {
            if (reg == 7)
                v = c.noise ? v & 0xF7 : v | 0x38; // noise on A, or off everywhere
            if (c.noise && reg == 8)
                v |= 1; // A audible
            ay.writeRegister(reg, v);
            ref.write(reg, v);
        };
        write(7, 0x38);
        write(8, 15);
        std::vector<AyOutput> out(600);
        int total = 0;
        while (total < 40000) {
            const int reg = int(rng() % 14);
            std::uint8_t v = std::uint8_t(rng());
            if (reg % 2 == 1 && reg < 6)
                v &= rng() % 2 == 0 ? 0x00 : 0x0F; // mostly low periods
            if (reg == 12)
                v &= rng() % 4 == 0 ? 0xFF : 0x00;
            if (reg >= 8 && reg <= 10 && rng() % 3 == 0)
                v = 0; // silent channels
            write(reg, v);
            const int n = int(rng() % (rng() % 4 == 0 ? 600 : 40)) + 1;
            ay.render(out.data(), n);
            for (int i = 0; i < n; ++i) {
                const AyOutput want = ref.sample();
                ASSERT_EQ(out[i].left, want.left) << "sample " << total + i;
                ASSERT_EQ(out[i].right, want.right) << "sample " << total + i;
            }
            ASSERT_EQ(ay.envelopeLevel(), ref.level < 0 || ref.level > 15 ? ay.envelopeLevel() : ref.level);
            total += n;
        }
    }
}

// skip() leaves tones, noise and envelope where rendering would have: after a silent stretch the
// two chips sound the same.
TEST(AYUnit, SkipMovesOnLikeRendering) {
    std::mt19937 rng(9);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        AyChip played(44100), skipped(44100);
        std::array<std::uint8_t, 16> regs{};
        for (int r = 0; r < 14; ++r)
            regs[std::size_t(r)] = std::uint8_t(rng());
        regs[1] &= 0x01;
        regs[7] = 0x38;
        regs[8] = regs[9] = regs[10] = 0;
        regs[12] &= rng() % 2 == 0 ? 0x00 : 0x03;
        played.reload(regs);
        skipped.reload(regs);
        for (AyChip* ay : {&played, &skipped})
            ay->writeRegister(0, std::uint8_t(regs[0] + 1)); // a new period waits for A's next flip
        ASSERT_TRUE(skipped.silent());
        const int n = int(rng() % 3000);
        std::vector<AyOutput> out(std::size_t(n) + 1);
        played.render(out.data(), n);
        skipped.skip(n);
        for (AyChip* ay : {&played, &skipped}) {
            ay->writeRegister(7, 0x28); // noise on B: the register moved on alike
            ay->writeRegister(8, 0x10);
            ay->writeRegister(9, 15);
            ay->writeRegister(10, 9);
        }
        for (int i = 0; i < 500; ++i) {
            const AyOutput a = played.sample(), b = skipped.sample();
            ASSERT_EQ(a.left, b.left) << i;
            ASSERT_EQ(a.right, b.right) << i;
        }
    }
}

} // namespace
} // namespace quillon
