#include "video_sound/AYUnit.h"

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
// obvious reference for AyChip's tables, spans and skips. Noise draws one random number per
// event, as AyChip does while the noise can be heard.
struct ReferenceAy {
    int rate;
    std::array<std::uint8_t, 16> r{};
    std::array<std::uint32_t, 3> phase{};
    std::array<int, 3> tone{};
    std::uint32_t noiseCounter = 0, envCounter = 0, random;
    int noiseBit = 0, level = 0, shape = 0;
    bool running = false;

    ReferenceAy(int rateIn, std::uint32_t seed) : rate(rateIn), random(seed) { restart(0); }

    std::uint32_t toneStep(int p) const {
        return p == 0 ? 0 : std::uint32_t(std::lround(110837.5 / p / rate * 131072));
    }
    std::uint32_t noiseStep(int n) const {
        return std::uint32_t(std::lround(6927.34375 / std::max(n, 1) / rate * 65536));
    }
    std::uint32_t envStep(int e) const {
        return std::uint32_t(std::lround(110837.5 / std::max(e, 1) / rate * 65536));
    }
    int period(int c) const { return r[2 * c] | (r[2 * c + 1] & 15) << 8; }

    void restart(int s) {
        shape = s;
        level = (s & 4) != 0 ? -1 : 16;
        running = true;
        envCounter = 0x10000 - envStep(r[11] | r[12] << 8);
        if (s <= 3 || s == 9)
            noiseBit = 0, noiseCounter = 0;
    }
    void write(int reg, std::uint8_t v) {
        if (r[reg] == v && reg != 13)
            return;
        r[reg] = v;
        if (reg == 6)
            noiseBit = 0, noiseCounter = 0x10000 - noiseStep(v & 31);
        if (reg >= 8 && reg <= 10)
            phase[reg - 8] = 0xFFFF - toneStep(period(reg - 8));
        if (reg == 13)
            restart(v & 15);
    }
    AyOutput sample() {
        envCounter += envStep(r[11] | r[12] << 8);
        if (envCounter >= 0x10000) {
            envCounter &= 0xFFFF;
            ay_detail::stepEnvelope(shape, level, running);
        }
        noiseCounter += noiseStep(r[6] & 31);
        if (noiseCounter >= 0x2000) {
            noiseCounter &= 0x1FFF;
            random ^= random << 13;
            random ^= random >> 17;
            random ^= random << 5;
            noiseBit = noiseBit != 0 ? 0 : int(random >> 31);
        }
        std::array<int, 3> out{};
        for (int c = 0; c < 3; ++c) {
            phase[c] += toneStep(period(c));
            if (phase[c] >= 0x10000) {
                tone[c] ^= 1;
                phase[c] &= 0xFFFF;
            }
            int on = (r[7] >> c & 1) != 0 || period(c) == 0 ? 1 : tone[c];
            if ((r[7] >> (c + 3) & 1) == 0 && noiseBit != 0)
                on = 0;
            const int v = r[8 + c];
            out[c] = on * AyChip::kVolumes[(v & 0x10) != 0 ? level : v & 15];
        }
        return {(out[0] / 2 + out[2] / 2) / 2, (out[1] / 2 + out[2] / 2) / 2};
    }
};

TEST(AYUnit, StepTablesFollowTheRate) {
    AyChip ay(44100);
    // round(110837.5 / p / 44100 x 2^17), round(6927.34375 / n / 44100 x 2^16),
    // round(110837.5 / e / 44100 x 2^16)
    EXPECT_EQ(ay.toneStep(0), 0u);
    EXPECT_EQ(ay.toneStep(1), 329426u);
    EXPECT_EQ(ay.toneStep(4095), 80u);
    EXPECT_EQ(ay.noiseStep(1), 10295u);
    EXPECT_EQ(ay.noiseStep(0), ay.noiseStep(1));
    EXPECT_EQ(ay.noiseStep(31), 332u);
    EXPECT_EQ(ay.envelopeStep(1), 164713u);
    EXPECT_EQ(ay.envelopeStep(0), ay.envelopeStep(1));
    EXPECT_EQ(ay.envelopeStep(65535), 3u);

    ay.setRate(8000);
    EXPECT_EQ(ay.toneStep(1), 1815962u);
    EXPECT_EQ(ay.noiseStep(1), 56749u);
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

TEST(AYUnit, RepeatedWritesChangeNothingAndNewVolumesRestartTheTone) {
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

    // Right after a flip the next one is 199 samples away; a new volume brings it two samples on.
    AyChip& ay = plain;
    int last = ay.sample().left;
    while (ay.sample().left == last) {
    }
    ay.writeRegister(8, 14);
    const int level = ay.sample().left;
    EXPECT_EQ(level, last == 0 ? leftOfA(14) : 0);
    EXPECT_NE(ay.sample().left, level);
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

// skip() leaves tones and envelope where rendering would have: after a silent stretch the two
// chips sound the same.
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
            ay->writeRegister(0, std::uint8_t(regs[0] + 1)); // tone A restarts below zero at small periods
        ASSERT_TRUE(skipped.silent());
        const int n = int(rng() % 3000);
        std::vector<AyOutput> out(std::size_t(n) + 1);
        played.render(out.data(), n);
        skipped.skip(n);
        for (AyChip* ay : {&played, &skipped}) {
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
