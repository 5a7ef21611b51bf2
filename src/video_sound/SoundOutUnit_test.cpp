#include "video_sound/SoundOutUnit.h"

#include "testsupport/SignalAnalysis.h"
#include "video_sound/BandLimitedStep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quillon {
namespace {

std::vector<int> samples16(std::span<const std::uint8_t> bytes) {
    std::vector<std::int16_t> raw(bytes.size() / 2);
    std::memcpy(raw.data(), bytes.data(), raw.size() * 2);
    return {raw.begin(), raw.end()};
}

// Left channel of each sample frame.
std::vector<int> left16(std::span<const std::uint8_t> bytes) {
    std::vector<int> all = samples16(bytes), left;
    for (std::size_t i = 0; i < all.size(); i += 2)
        left.push_back(all[i]);
    return left;
}

SoundGenerator& recording(SoundGenerator& gen, SoundFormat format) {
    gen.configure(format);
    gen.startFrame(true);
    return gen;
}

struct FakeDevice : AudioDevice {
    int locks = 0;
    int depth = 0;
    void lock() override {
        ++locks;
        ++depth;
    }
    void unlock() override { --depth; }
};

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string name = (std::filesystem::temp_directory_path() / "quillon-sound-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str()))
            old = v;
        if (value != nullptr)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- formats --------------------------------------------------------------------------------

TEST(SoundOutUnit, FrameBytesAreWholeSampleFramesOfAFiftiethSecond) {
    struct Case {
        int bits, rate, frameBytes;
    };
    for (const Case& c :
         {Case{16, 44100, 3528}, Case{16, 22050, 1764}, Case{16, 11025, 880}, Case{8, 8000, 320},
          Case{8, 11025, 440}, Case{8, 22050, 882}, Case{8, 44100, 1764}}) {
        SCOPED_TRACE(std::to_string(c.bits) + "/" + std::to_string(c.rate));
        EXPECT_EQ(SoundFormat({c.bits, c.rate}).frameBytes(), c.frameBytes);
    }
}

TEST(SoundOutUnit, FormatsAreTriedSixteenBitFirstUnlessEightBitOnly) {
    const std::vector<SoundFormat> all{{16, 44100}, {16, 22050}, {16, 11025}, {8, 8000},
                                       {8, 11025},  {8, 22050},  {8, 44100}};
    EXPECT_EQ(soundFormatOrder(false), all);
    EXPECT_EQ(soundFormatOrder(true), std::vector<SoundFormat>(all.begin() + 3, all.end()));
}

TEST(SoundOutUnit, OpenFirstFormatFallsBackAndLogsEachRefusal) {
    TempDir dir;
    struct Case {
        bool eightBitOnly;
        int refusals;
        std::optional<SoundFormat> opened;
    };
    for (const Case& c : {Case{false, 0, SoundFormat{16, 44100}}, Case{false, 2, SoundFormat{16, 11025}},
                          Case{false, 3, SoundFormat{8, 8000}}, Case{true, 0, SoundFormat{8, 8000}},
                          Case{true, 3, SoundFormat{8, 44100}}, Case{false, 7, std::nullopt}}) {
        SCOPED_TRACE(std::to_string(c.refusals));
        const std::filesystem::path file = dir.path / ("log" + std::to_string(c.refusals) + ".log");
        std::filesystem::remove(file);
        BackendLog log(file);
        std::vector<SoundFormat> tried;
        const auto opened = openFirstFormat(
            c.eightBitOnly,
            [&](SoundFormat f, std::string* error) {
                tried.push_back(f);
                *error = "busy";
                return int(tried.size()) > c.refusals;
            },
            log);
        EXPECT_EQ(opened, c.opened);
        std::string expected = std::string(kBackendLogSeparator) + "\n";
        for (int i = 0; i < c.refusals; ++i)
            expected += soundFormatFailedMessage(tried[i], "busy") + "\n";
        EXPECT_EQ(readText(file), c.refusals > 0 ? expected : "");
    }
    EXPECT_EQ(soundFormatFailedMessage({8, 8000}, "busy"),
              "Could not open the sound device at 8-bit 8000 Hz: busy");
}

// --- the frame ------------------------------------------------------------------------------

constexpr double kAyGain = SoundGenerator::kAyChannelSwing / 8191.0;
constexpr double kBeeperHalf = SoundGenerator::kBeeperSwing / 2.0;

// Samples of a 16-bit or 8-bit frame on the 16-bit scale, left and right interleaved.
std::vector<double> scaled(std::span<const std::uint8_t> bytes, int bits) {
    std::vector<double> out;
    if (bits == 16) {
        for (int v : samples16(bytes))
            out.push_back(v);
    } else {
        for (std::uint8_t b : bytes)
            out.push_back((int(b) - 128) * 256.0);
    }
    return out;
}

// The band-limited step at x samples from its centre, integrated afresh from the filter's impulse
// response on a grid of 1/1024 sample: the reference for the generator's interpolated table.
double referenceStep(double x) {
    constexpr int kPerSample = 1024;
    constexpr int kHalf = BandLimitedStep::kDelay;
    static const std::vector<double> table = [] {
        std::vector<double> t(2 * kHalf * kPerSample + 1, 0.0);
        const double h = 1.0 / kPerSample;
        for (std::size_t i = 1; i < t.size(); ++i) {
            const double a = -kHalf + double(i - 1) * h;
            t[i] = t[i - 1] + h / 6 *
                                  (BandLimitedStep::impulseAt(a) + 4 * BandLimitedStep::impulseAt(a + h / 2) +
                                   BandLimitedStep::impulseAt(a + h));
        }
        for (double& v : t)
            v /= t.back();
        return t;
    }();
    const double g = (x + kHalf) * kPerSample;
    if (g <= 0)
        return 0.0;
    if (g >= double(table.size() - 1))
        return 1.0;
    const std::size_t i = std::size_t(g);
    return table[i] + (g - double(i)) * (table[i + 1] - table[i]);
}

// The generator's sound computed the plain way from the same events: the AY sample by sample
// with the speed rules, the beeper as a sum of filtered steps, the DC filter in double precision.
// Starts from silence with the speaker low.
struct ReferenceSound {
    SoundFormat format;
    int kHz;
    AyChip ay;
    int frameSamples;
    int written = 0; // AY samples of the current frame
    int frame = 0;
    bool held = false;
    AyOutput heldValue{0, 0};
    std::vector<AyOutput> aySamples; // the whole run
    struct Edge {
        double at; // sample position from the start of the run
        double delta;
    };
    std::vector<Edge> edges;
    bool speaker = false;

    ReferenceSound(SoundFormat f, int speed)
        : format(f), kHz(speed), ay(f.rate), frameSamples(f.frameBytes() / f.sampleFrameBytes()) {}

    double position(int framePosition) const {
        return std::clamp(framePosition, 0, kSoundFrameTStates) * double(frameSamples) / kSoundFrameTStates;
    }
    void fillAy(int target) {
        for (; written < target; ++written) {
            if (kHz == 7000) {
                const AyOutput a = ay.sample(), b = ay.sample();
                aySamples.push_back(format.bits == 16 ? b : a);
            } else if (kHz == 1750) {
                if (!held)
                    heldValue = ay.sample();
                held = !held;
                aySamples.push_back(heldValue);
            } else {
                aySamples.push_back(ay.sample());
            }
        }
    }
    void ayWrite(int framePosition, int reg, std::uint8_t value) {
        fillAy(int(std::lround(position(framePosition))));
        ay.writeRegister(reg, value);
    }
    void speakerEdge(int framePosition, bool on) {
        if (on == speaker)
            return;
        speaker = on;
        edges.push_back({double(frame) * frameSamples + position(framePosition), on ? 2 * kBeeperHalf : -2 * kBeeperHalf});
    }
    void endFrame() {
        fillAy(frameSamples);
        written = 0;
        ++frame;
    }
    // Every side of every sample so far, interleaved, before rounding.
    std::vector<double> output() const {
        std::vector<double> out;
        double inL = 0, inR = 0, outL = 0, outR = 0;
        for (std::size_t n = 0; n < aySamples.size(); ++n) {
            double beeper = -kBeeperHalf;
            for (const Edge& e : edges)
                beeper += e.delta * referenceStep(double(n) - e.at - BandLimitedStep::kDelay);
            const double l = aySamples[n].left * kAyGain + beeper, r = aySamples[n].right * kAyGain + beeper;
            if (n == 0)
                inL = l, inR = r;
            const double pole = std::exp(-2 * std::numbers::pi * SoundGenerator::kDcCornerHz / format.rate);
            outL = l - inL + pole * outL;
            outR = r - inR + pole * outR;
            inL = l, inR = r;
            out.push_back(outL);
            out.push_back(outR);
        }
        return out;
    }
};

// Random AY writes (noise, envelope, silent stretches, short periods) and beeper edges, frame
// after frame, against the reference; one frame toggles the speaker every 112 T-states, 15625 Hz.
TEST(SoundOutUnit, FramesMatchTheReference) {
    struct Case {
        int bits, rate, kHz;
    };
    for (const Case& c :
         {Case{16, 44100, 3500}, Case{16, 44100, 7000}, Case{16, 44100, 1750}, Case{8, 8000, 3500},
          Case{8, 22050, 7000}, Case{8, 11025, 1750}, Case{16, 11025, 5250}, Case{16, 22050, 3500}}) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit " + std::to_string(c.rate) + " Hz at " +
                     std::to_string(c.kHz));
        std::mt19937 rng(std::uint32_t(c.rate + c.kHz));
        SoundGenerator gen;
        gen.setCpuSpeedKHz(c.kHz);
        recording(gen, {c.bits, c.rate});
        ReferenceSound ref({c.bits, c.rate}, c.kHz);
        std::vector<double> got;
        for (int frame = 0; frame < 10; ++frame) {
            if (frame == 4) {
                for (int k = 0; k < 626; ++k) {
                    gen.speakerEdge(112 * k, k % 2 == 0);
                    ref.speakerEdge(112 * k, k % 2 == 0);
                }
            }
            int position = -200;
            while (frame != 4) {
                position += int(rng() % (rng() % 3 == 0 ? 9000 : 400));
                if (position >= kSoundFrameTStates)
                    break;
                if (rng() % 4 == 0) {
                    const int reg = int(rng() % 14);
                    std::uint8_t v = std::uint8_t(rng());
                    if (reg >= 8 && reg <= 10 && rng() % 2 == 0)
                        v = 0;
                    if (reg == 12)
                        v &= 1;
                    gen.ayWrite(position, reg, v);
                    ref.ayWrite(position, reg, v);
                } else {
                    const bool speaker = rng() % 2 == 0;
                    gen.speakerEdge(position, speaker);
                    ref.speakerEdge(position, speaker);
                }
            }
            const std::vector<double> frameSamples = scaled(gen.endFrame(), c.bits);
            got.insert(got.end(), frameSamples.begin(), frameSamples.end());
            ref.endFrame();
            gen.startFrame(true);
        }
        const std::vector<double> want = ref.output();
        ASSERT_EQ(got.size(), want.size());
        const double tolerance = c.bits == 16 ? 2.0 : 256.0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const double expected = c.bits == 16 ? std::round(want[i]) : std::round(want[i] / 256) * 256;
            ASSERT_NEAR(got[i], expected, tolerance) << "sample " << i / 2 << (i % 2 == 0 ? " left" : " right");
        }
    }
}

// An edge keeps its fraction of a sample: its filtered step is centred kDelay samples after
// position x frame samples / 70112 (positions outside the frame count as its ends).
TEST(SoundOutUnit, EdgesKeepTheirFractionOfASample) {
    struct Case {
        int position;
        double at;
    };
    for (const Case& c : {Case{-500, 0}, Case{0, 0}, Case{60, 0.7548}, Case{79, 0.9938}, Case{35056, 441},
                          Case{69000, 868.0113}, Case{70112, 882}, Case{100000, 882}}) {
        SCOPED_TRACE(c.position);
        SoundGenerator gen;
        recording(gen, {16, 44100});
        gen.speakerEdge(c.position, true);
        std::vector<int> left = left16(gen.endFrame());
        gen.startFrame(true);
        const std::vector<int> next = left16(gen.endFrame());
        left.insert(left.end(), next.begin(), next.end());
        // Where the step passes half its height (the DC filter's droop over a few samples moves
        // this by a hundredth of a sample at most).
        std::size_t n = 0;
        while (left[n] < kBeeperHalf)
            ++n;
        const double crossing = double(n) - double(left[n] - kBeeperHalf) / double(left[n] - left[n - 1]);
        EXPECT_NEAR(crossing, c.at + BandLimitedStep::kDelay, 0.05);
    }
}

// A beeper tone of 876.4 Hz (the speaker toggled every 2000 T-states): every component of its
// spectrum that is not a harmonic (aliases of the harmonics above half the rate) stays 60 dB
// under the fundamental.
TEST(SoundOutUnit, BeeperToneHasNoAliases) {
    for (int rate : {44100, 22050}) {
        SCOPED_TRACE(rate);
        SoundGenerator gen;
        recording(gen, {16, rate});
        std::vector<double> left;
        int next = 0;
        bool speaker = false;
        for (int frame = 0; frame < 200; ++frame) {
            for (; next < kSoundFrameTStates; next += 2000) {
                speaker = !speaker;
                gen.speakerEdge(next, speaker);
            }
            next -= kSoundFrameTStates;
            const std::vector<int> l = left16(gen.endFrame());
            if (frame >= 10) // the DC filter has settled
                left.insert(left.end(), l.begin(), l.end());
            gen.startFrame(true);
        }
        constexpr int kSize = 16384;
        const std::vector<double> power = test::powerSpectrum(left, kSize);
        const double binHz = double(rate) / kSize;
        const double f0 = 876.4;
        const auto nearHarmonic = [&](std::size_t k) {
            const double f = double(k) * binHz;
            const double h = std::round(f / f0);
            return h == 0 ? f < 50 : std::abs(f - h * f0) <= 8 * binHz;
        };
        double fundamental = 0, worst = 0;
        std::size_t worstBin = 0;
        for (std::size_t k = 0; k < power.size(); ++k) {
            if (std::abs(double(k) * binHz - f0) <= 8 * binHz)
                fundamental = std::max(fundamental, power[k]);
            else if (!nearHarmonic(k) && power[k] > worst)
                worst = power[k], worstBin = k;
        }
        const double db = test::decibels(worst / fundamental);
        EXPECT_LT(db, -60.0) << "at " << double(worstBin) * binHz << " Hz";
        ::testing::Test::RecordProperty("worst alias dB at " + std::to_string(rate), std::to_string(db));
    }
}

// An AY write is heard from its own sample: here channel A switched on at mid-frame (16-bit and
// 8-bit alike, left first).
TEST(SoundOutUnit, AyWriteTakesEffectFromItsSample) {
    for (int bits : {16, 8}) {
        SCOPED_TRACE(bits);
        SoundGenerator gen;
        recording(gen, {bits, 44100});
        gen.ayWrite(0, 7, 0x3F);
        gen.ayWrite(35056, 8, 15);
        const std::vector<double> all = scaled(gen.endFrame(), bits);
        const double lsb = bits == 16 ? 1.0 : 256.0;
        for (int s = 0; s < 882; ++s) {
            const double jump = s == 0 ? 0 : all[std::size_t(2 * s)] - all[std::size_t(2 * s - 2)];
            if (s == 441)
                ASSERT_NEAR(jump, SoundGenerator::kAyChannelSwing, 2 * lsb);
            else
                ASSERT_LE(std::abs(jump), s < 441 ? 0 : 16 + lsb) << s; // the DC filter's slow droop
            ASSERT_EQ(all[std::size_t(2 * s + 1)], 0.0) << s;
        }
        EXPECT_EQ(gen.ay().reg(8), 15);
    }
}

// What the DC filter was fed, sample to sample: x[n] - x[n-1] = y[n] - pole x y[n-1].
std::vector<double> inputSteps(const std::vector<double>& side, int rate) {
    const double pole = std::exp(-2 * std::numbers::pi * SoundGenerator::kDcCornerHz / rate);
    std::vector<double> steps{side[0]};
    for (std::size_t n = 1; n < side.size(); ++n)
        steps.push_back(side[n] - pole * side[n - 1]);
    return steps;
}

TEST(SoundOutUnit, CpuSpeedSetsAySamplesPerOutputSample) {
    // Envelope shape 12 at period 1 counts AY samples: one level step per AY sample.
    struct Case {
        int kHz, bits;
        int (*level)(int sample);
    };
    const Case cases[] = {
        {3500, 16, [](int s) { return s % 16; }},           {2450, 16, [](int s) { return s % 16; }},
        {7000, 16, [](int s) { return (2 * s + 1) % 16; }}, // two per sample, the second heard
        {7000, 8, [](int s) { return (2 * s) % 16; }},  // two per sample, the first heard
        {1750, 16, [](int s) { return s / 2 % 16; }}, // one per two samples
        {1750, 8, [](int s) { return s / 2 % 16; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kHz) + " kHz, " + std::to_string(c.bits) + "-bit");
        SoundGenerator gen;
        gen.setCpuSpeedKHz(c.kHz);
        recording(gen, {c.bits, 44100});
        gen.ayWrite(0, 7, 0x3F);
        gen.ayWrite(0, 8, 0x10);
        gen.ayWrite(0, 11, 1);
        gen.ayWrite(0, 13, 12);
        const std::vector<double> all = scaled(gen.endFrame(), c.bits);
        std::vector<double> left;
        for (std::size_t i = 0; i < all.size(); i += 2)
            left.push_back(all[i]);
        const std::vector<double> steps = inputSteps(left, 44100);
        const auto ay = [&](int s) { return AyChip::kVolumes[std::size_t(c.level(s))] / 2 / 2 * kAyGain; };
        const double tolerance = c.bits == 16 ? 2.0 : 2 * 256.0;
        for (int s = 1; s < 200; ++s)
            ASSERT_NEAR(steps[std::size_t(s)], ay(s) - ay(s - 1), tolerance) << s;
    }
}

// The machine's output is capacitor-coupled: whatever the speaker bit and the AY's level, a
// steady state is silence, and sound starting from it starts without a thump.
TEST(SoundOutUnit, SteadyLevelsSettleToSilence) {
    SoundGenerator gen;
    gen.configure({16, 44100});
    gen.speakerEdge(0, true);
    const auto frames = [&](int count) {
        std::vector<int> left;
        for (int f = 0; f < count; ++f) {
            gen.startFrame(true);
            const std::vector<int> l = left16(gen.endFrame());
            left.insert(left.end(), l.begin(), l.end());
        }
        return left;
    };
    // Recording starts with the speaker high: silence from the first sample.
    for (int s : frames(1))
        ASSERT_EQ(s, 0);

    // The AY at a constant level on every channel: a step, then back to 0 within 1.
    for (int r : {8, 9, 10})
        gen.ayWrite(0, r, 15);
    gen.ayWrite(0, 7, 0x3F);
    const std::vector<int> settled = frames(150);
    EXPECT_GT(settled.front(), 10000);
    for (std::size_t n = settled.size() - 882; n < settled.size(); ++n)
        ASSERT_LE(std::abs(settled[n]), 1) << n;

    // A beeper burst from that silence: no step larger than its own swing, no sample beyond it.
    int next = 0;
    bool speaker = true;
    std::vector<int> burst;
    for (int f = 0; f < 10; ++f) {
        gen.startFrame(true);
        for (; next < kSoundFrameTStates; next += 2000)
            gen.speakerEdge(next, speaker = !speaker);
        next -= kSoundFrameTStates;
        const std::vector<int> l = left16(gen.endFrame());
        burst.insert(burst.end(), l.begin(), l.end());
    }
    int largestStep = std::abs(burst[0] - settled.back()), peak = 0;
    for (std::size_t n = 1; n < burst.size(); ++n) {
        largestStep = std::max(largestStep, std::abs(burst[n] - burst[n - 1]));
        peak = std::max(peak, std::abs(burst[n]));
    }
    EXPECT_LE(largestStep, SoundGenerator::kBeeperSwing);
    EXPECT_LE(peak, SoundGenerator::kBeeperSwing * 1.1);
}

// Levels: the beeper 8 dB above one AY channel at volume 15 (tones of the same pitch, RMS), and
// the loudest the machine can do (three channels at 15 switched on and off in step with the
// speaker, and three tones with a beeper tone) never clips.
TEST(SoundOutUnit, LevelsLeaveTheBeeperEightDecibelsAboveAChannelAndNeverClip) {
    const auto rms = [](const std::vector<int>& v) {
        double sum = 0;
        for (int x : v)
            sum += double(x) * x;
        return std::sqrt(sum / double(v.size()));
    };
    const auto run = [](const std::function<void(SoundGenerator&, int frame)>& events) {
        SoundGenerator gen;
        gen.configure({16, 44100});
        std::vector<int> all;
        for (int f = 0; f < 100; ++f) {
            gen.startFrame(true);
            events(gen, f);
            const std::vector<int> s = samples16(gen.endFrame());
            if (f >= 20)
                all.insert(all.end(), s.begin(), s.end());
        }
        return all;
    };
    // 876.4 Hz both ways: the speaker every 2000 T-states; tone period 126 (879.7 Hz).
    const auto beeperTone = [](SoundGenerator& gen, int f) {
        for (int p = (f * kSoundFrameTStates) % 2000 == 0 ? 0 : 2000 - (f * kSoundFrameTStates) % 2000;
             p < kSoundFrameTStates; p += 2000)
            gen.speakerEdge(p, (f * kSoundFrameTStates + p) / 2000 % 2 == 1);
    };
    const std::vector<int> beeper = run(beeperTone);
    const std::vector<int> channel = run([](SoundGenerator& gen, int) {
        gen.ayWrite(0, 0, 126);
        gen.ayWrite(0, 7, 0x3E);
        gen.ayWrite(0, 8, 15);
    });
    std::vector<int> channelLeft;
    for (std::size_t i = 0; i < channel.size(); i += 2)
        channelLeft.push_back(channel[i]);
    EXPECT_NEAR(20 * std::log10(rms(beeper) / rms(channelLeft)), 8.0, 0.5);

    const std::vector<int> blocks = run([](SoundGenerator& gen, int f) {
        gen.ayWrite(0, 7, 0x3F);
        for (int r : {8, 9, 10})
            gen.ayWrite(0, r, std::uint8_t(f % 8 < 4 ? 15 : 0));
        gen.speakerEdge(0, f % 8 < 4);
    });
    const std::vector<int> tones = run([&](SoundGenerator& gen, int f) {
        for (int r = 0; r < 6; r += 2)
            gen.ayWrite(0, r, std::uint8_t(90 + 17 * r));
        gen.ayWrite(0, 7, 0x38);
        for (int r : {8, 9, 10})
            gen.ayWrite(0, r, 15);
        beeperTone(gen, f);
    });
    for (const std::vector<int>* v : {&blocks, &tones}) {
        int peak = 0;
        for (int x : *v)
            peak = std::max(peak, std::abs(x));
        EXPECT_LT(peak, 32000);
        ::testing::Test::RecordProperty(v == &blocks ? "peak, blocks" : "peak, tones", peak);
    }
}

TEST(SoundOutUnit, AnInactiveFrameRecordsNothingButFollowsTheSpeaker) {
    SoundGenerator gen;
    gen.configure({16, 44100});
    gen.startFrame(false);
    gen.speakerEdge(30000, true);
    gen.ayWrite(40000, 7, 0x3F);
    EXPECT_EQ(gen.writePosition(), 0);
    EXPECT_TRUE(gen.speaker());
    EXPECT_EQ(gen.ay().reg(7), 0x3F);

    gen.startFrame(true);
    gen.speakerEdge(35056, false);
    const std::vector<int> left = left16(gen.endFrame());
    EXPECT_EQ(gen.writePosition(), 3528);
    // The speaker stood high when recording began: the edge down is the first thing heard.
    EXPECT_EQ(left[441], 0);
    EXPECT_LT(left[441 + 2 * BandLimitedStep::kDelay], -SoundGenerator::kBeeperSwing * 0.9);
}

TEST(SoundOutUnit, ReloadAyTakesSnapshotRegisters) {
    SoundGenerator gen;
    recording(gen, {16, 44100});
    std::array<std::uint8_t, 16> regs{};
    regs[0] = 100;
    regs[7] = 0x3E;
    regs[8] = 9;
    gen.reloadAy(regs);
    const std::vector<int> all = samples16(gen.endFrame());
    // Channel A's tone on the left: each flip a jump of its volume's swing.
    int largestJump = 0;
    for (std::size_t i = 2; i < all.size(); i += 2)
        largestJump = std::max(largestJump, std::abs(all[i] - all[i - 2]));
    EXPECT_NEAR(largestJump, AyChip::kVolumes[9] / 2 / 2 * kAyGain, 4);
    for (std::size_t i = 1; i < all.size(); i += 2)
        ASSERT_EQ(all[i], 0);
}

// --- the ring -------------------------------------------------------------------------------

// One emulated frame whose left channel is a tone of period n on A; its samples as written.
std::vector<int> emulateFrame(SoundOutput& out, int n) {
    out.generator().ayWrite(0, 0, std::uint8_t(n));
    out.generator().ayWrite(0, 7, 0x3E);
    out.generator().ayWrite(0, 8, 15);
    out.frameEnd(true);
    return left16(out.generator().frame());
}

std::vector<int> renderLeft(SoundOutput& out, int bytes) {
    std::vector<std::uint8_t> buffer(std::size_t(bytes), 0xAA);
    out.render(buffer);
    return left16(buffer);
}

TEST(SoundOutUnit, QueuedBeyondLatencyAt44100Hz) {
    FakeDevice device;
    SoundOutput out;
    out.attach(device, {16, 44100});
    EXPECT_TRUE(out.enabled());
    EXPECT_EQ(out.frameBytes(), 3528);
    EXPECT_EQ(out.ringBytes(), 56448);
    EXPECT_EQ(out.queuedBeyondLatency(), -1); // nothing records yet

    out.frameEnd(true); // starts recording; this frame was not recorded
    EXPECT_EQ(out.writeCursor(), -1);
    emulateFrame(out, 1);
    emulateFrame(out, 2);
    EXPECT_FALSE(out.playing());
    EXPECT_EQ(out.queuedBeyondLatency(), -1);
    emulateFrame(out, 3);
    EXPECT_TRUE(out.playing());
    EXPECT_EQ(out.writeCursor(), 3 * 3528);
    EXPECT_EQ(out.playPosition(), 0);
    EXPECT_EQ(out.queuedBeyondLatency(), 0);

    for (int i = 0; i < 10; ++i)
        emulateFrame(out, 4);
    EXPECT_EQ(out.writeCursor(), 45864); // 13 frames queued: the latency itself
    EXPECT_EQ(out.queuedBeyondLatency(), 0);
    emulateFrame(out, 4);
    EXPECT_EQ(out.queuedBeyondLatency(), 3528);
    renderLeft(out, 1000);
    EXPECT_EQ(out.queuedBeyondLatency(), 2528);
    emulateFrame(out, 4);
    emulateFrame(out, 4);
    EXPECT_EQ(out.writeCursor(), 0); // wrapped: the ring size is added
    EXPECT_EQ(out.queuedBeyondLatency(), 56448 - 1000 - 45864);
    EXPECT_GT(device.locks, 0);
    EXPECT_EQ(device.depth, 0);
}

TEST(SoundOutUnit, PlaybackStartsThreeFramesBehindAndUnderRunsInSilence) {
    FakeDevice device;
    SoundOutput out;
    out.attach(device, {16, 44100});
    out.frameEnd(true);
    std::vector<int> written = emulateFrame(out, 5);
    const std::vector<int> second = emulateFrame(out, 6);
    written.insert(written.end(), second.begin(), second.end());
    EXPECT_EQ(renderLeft(out, 4000), std::vector<int>(1000, 0)); // not playing: silence, no movement
    EXPECT_EQ(out.playPosition(), 0);
    const std::vector<int> third = emulateFrame(out, 7);
    written.insert(written.end(), third.begin(), third.end());
    written.resize(4 * 882, 0);
    EXPECT_EQ(renderLeft(out, 4 * 3528), written);
    // Round the whole ring: what was played has been silenced.
    for (int s : renderLeft(out, 56448))
        ASSERT_EQ(s, 0);
}

TEST(SoundOutUnit, StopSilencesAndTheNextRunRestartsThreeFramesLater) {
    FakeDevice device;
    SoundOutput out;
    out.attach(device, {16, 44100});
    out.frameEnd(true);
    for (int n = 1; n <= 5; ++n)
        emulateFrame(out, n);
    ASSERT_TRUE(out.playing());
    renderLeft(out, 3528);

    out.stop();
    EXPECT_FALSE(out.playing());
    EXPECT_FALSE(out.generator().active());
    EXPECT_EQ(out.framesWritten(), 0);
    EXPECT_EQ(out.queuedBeyondLatency(), -1);
    const int playAtStop = out.playPosition();
    EXPECT_EQ(renderLeft(out, 400), std::vector<int>(100, 0));
    EXPECT_EQ(out.playPosition(), playAtStop);

    // Resume: the first frame end only starts recording, the third frame after it starts playback.
    const int write = out.writeCursor();
    emulateFrame(out, 9);
    EXPECT_EQ(out.writeCursor(), write);
    EXPECT_TRUE(out.generator().active());
    const std::vector<int> tenth = emulateFrame(out, 10);
    const std::vector<int> eleventh = emulateFrame(out, 11);
    EXPECT_FALSE(out.playing());
    const std::vector<int> twelfth = emulateFrame(out, 12);
    EXPECT_TRUE(out.playing());
    EXPECT_EQ(out.playPosition(), write);
    const std::vector<int> played = renderLeft(out, 3 * 3528);
    EXPECT_EQ(played.front(), tenth.front());
    EXPECT_EQ(played[882], eleventh.front());
    EXPECT_EQ(played.back(), twelfth.back());
}

TEST(SoundOutUnit, DisabledOrPausingOutputDoesNotRecord) {
    FakeDevice device;
    SoundOutput out;
    out.attach(device, {16, 44100});
    out.frameEnd(false); // pausing: stays inactive
    EXPECT_FALSE(out.generator().active());

    out.setEnabled(false);
    out.frameEnd(true);
    EXPECT_FALSE(out.generator().active());
    EXPECT_EQ(out.queuedBeyondLatency(), -1);

    out.setEnabled(true);
    out.frameEnd(true);
    EXPECT_TRUE(out.generator().active());
    out.setEnabled(false); // off also stops
    EXPECT_FALSE(out.generator().active());
}

TEST(SoundOutUnit, WithoutADeviceNothingRecords) {
    SoundOutput out;
    EXPECT_FALSE(out.enabled());
    out.setEnabled(true);
    out.frameEnd(true);
    EXPECT_FALSE(out.generator().active());
    EXPECT_EQ(out.queuedBeyondLatency(), -1);
    // The generator still follows the machine, ready for a device.
    out.generator().speakerEdge(100, true);
    EXPECT_TRUE(out.generator().speaker());
}

// --- data directory and log -----------------------------------------------------------------

TEST(SoundOutUnit, DataDirComesFromXdgDataHomeOrHome) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/x");
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(quillonDataDir(), std::filesystem::path("/data/x/Quillon"));
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/dir"); // not absolute: ignored
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(quillonDataDir(), std::filesystem::path("/home/u/.local/share/Quillon"));
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        EXPECT_TRUE(quillonDataDir().empty());
    }
}

TEST(SoundOutUnit, LogStartsEachRunWithASeparatorOrAFreshFile) {
    TempDir tmp;
    ScopedEnv xdg("XDG_DATA_HOME", tmp.path.c_str());
    const std::filesystem::path file = quillonDataDir() / kBackendLogName;
    EXPECT_EQ(file, tmp.path / "Quillon" / "directX.log");
    const std::string sep = std::string(kBackendLogSeparator) + "\n";

    // A missing directory is made; the first message of a run opens with the separator.
    {
        BackendLog log(file);
        log.write("first");
        log.write("two\nlines");
        EXPECT_EQ(readText(file), sep + "first\ntwo lines\n");
    }
    struct Case {
        std::size_t size;
        bool deleted;
    };
    for (const Case& c : {Case{10000, false}, Case{10001, true}}) {
        SCOPED_TRACE(c.size);
        const std::string old(c.size, 'x');
        std::ofstream(file, std::ios::binary | std::ios::trunc) << old;
        BackendLog log(file);
        log.write("next run");
        EXPECT_EQ(readText(file), (c.deleted ? "" : old + sep) + "next run\n");
    }
}

TEST(SoundOutUnit, AnUnwritableLogLosesOnlyTheMessage) {
    TempDir tmp;
    std::filesystem::create_directory(tmp.path / "directX.log"); // a directory in the file's place
    BackendLog log(tmp.path / "directX.log");
    log.write("lost");
    BackendLog nowhere({});
    nowhere.write("lost too");
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path / "directX.log"));
}

} // namespace
} // namespace quillon
