#include "video_sound/SoundOutUnit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quillon {
namespace {

constexpr int kLow = -2048; // 16-bit sample of speaker 0 with a silent AY: (0 - 0x1000) >> 1
constexpr int kHigh = 2048; // speaker 1: (0 - 0xF000) >> 1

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

// 16-bit left sample with the speaker at 0 and only channel A at volume level v.
int leftWithA(int v) {
    return (AyChip::kVolumes[v] / 2 / 2 - 0x1000) >> 1;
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

TEST(SoundOutUnit, SpeakerToggledEvery112TStatesLandsOnItsSamples) {
    SoundGenerator gen;
    recording(gen, {16, 44100});
    ASSERT_EQ(gen.frameBytes(), 3528);

    // 70112 = 626 x 112: the edge at 112 x 626 opens the second frame at position 0.
    bool speaker = false;
    std::vector<std::vector<int>> frames;
    for (int f = 0; f < 2; ++f) {
        for (int k = f == 0 ? 1 : 0; k < 626; ++k) {
            speaker = !speaker;
            gen.speakerEdge(112 * k, speaker);
        }
        frames.push_back(samples16(gen.endFrame()));
        gen.startFrame(true);
    }

    // Edge k lands on byte round(112k x 3528 / 70112) rounded down to a sample frame.
    const auto edgeSample = [](int k) { return int((112LL * k * 3528 + 35056) / 70112) / 4; };
    const std::vector<int> levelAtStart{0, 1};
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(frames[f].size(), 882u * 2);
        int changes = 0;
        for (int s = 0; s < 882; ++s) {
            int level = levelAtStart[f];
            for (int k = f == 0 ? 1 : 0; k < 626; ++k)
                level ^= edgeSample(k) <= s ? 1 : 0;
            const int expected = level != 0 ? kHigh : kLow;
            ASSERT_EQ(frames[f][2 * s], expected) << s;
            ASSERT_EQ(frames[f][2 * s + 1], expected) << s;
            changes += s > 0 && frames[f][2 * s] != frames[f][2 * s - 2];
        }
        // Two edges in one sample cancel; about 15650 Hz fits 313 periods into the frame.
        EXPECT_GT(changes, 500);
    }

    // Samples 0-15 of the first frame, edges at samples 1, 2, 4, 5, 7, 8, 9, 11, 12, 14, 15.
    const std::string start = "0100100101101101";
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ(frames[0][2 * s], start[s] == '1' ? kHigh : kLow) << s;
}

TEST(SoundOutUnit, FramePositionMapsToARoundedWholeSample) {
    struct Case {
        int position, firstHighSample;
    };
    for (const Case& c : {Case{-500, 0}, Case{0, 0}, Case{60, 0}, Case{79, 1}, Case{35056, 441},
                          Case{69000, 868}, Case{70112, 882}, Case{100000, 882}}) {
        SCOPED_TRACE(c.position);
        SoundGenerator gen;
        recording(gen, {16, 44100});
        gen.speakerEdge(c.position, true);
        const std::vector<int> left = left16(gen.endFrame());
        for (int s = 0; s < 882; ++s)
            ASSERT_EQ(left[s], s < c.firstHighSample ? kLow : kHigh) << s;
    }
}

TEST(SoundOutUnit, AyWriteTakesEffectFromItsSample) {
    SoundGenerator gen;
    recording(gen, {16, 44100});
    gen.ayWrite(0, 7, 0x3F);
    gen.ayWrite(35056, 8, 15);
    const std::vector<int> all = samples16(gen.endFrame());
    for (int s = 0; s < 882; ++s) {
        ASSERT_EQ(all[2 * s], s < 441 ? kLow : leftWithA(15)) << s; // (8191 - 4096) >> 1 = 2047
        ASSERT_EQ(all[2 * s + 1], kLow) << s;
    }
    EXPECT_EQ(gen.ay().reg(8), 15);
}

TEST(SoundOutUnit, EightBitSamplesAreUnsignedBytesLeftFirst) {
    SoundGenerator gen;
    recording(gen, {8, 44100});
    ASSERT_EQ(gen.frameBytes(), 1764);
    gen.ayWrite(0, 7, 0x3F);
    gen.speakerEdge(35056, true);
    gen.ayWrite(52584, 8, 15); // sample 661
    const std::span<const std::uint8_t> frame = gen.endFrame();
    for (int s = 0; s < 882; ++s) {
        SCOPED_TRACE(s);
        // Silent AY: ((0 >> 8) + 0x80) >> 1 = 64; beeper 8 or 24; sample (64 - beeper) >> 1.
        // Channel A at 15: left 8191 gives ((31 + 0x80) >> 1 - 24) >> 1 = 27.
        const int left = s < 441 ? 28 : s < 661 ? 20 : 27;
        ASSERT_EQ(frame[2 * s], left);
        ASSERT_EQ(frame[2 * s + 1], s < 441 ? 28 : 20);
    }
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
        const std::span<const std::uint8_t> frame = gen.endFrame();
        const std::vector<int> left = c.bits == 16 ? left16(frame) : std::vector<int>();
        for (int s = 0; s < 200; ++s) {
            const int v = AyChip::kVolumes[c.level(s)] / 2 / 2;
            if (c.bits == 16)
                ASSERT_EQ(left[s], (v - 0x1000) >> 1) << s;
            else
                ASSERT_EQ(frame[2 * s], ((((v >> 8) + 0x80) >> 1) - 8) >> 1) << s;
        }
    }
}

// Fills the frame the plain way, sample by sample at every edge and AY write, with the speed
// rules applied per sample: the reference for SoundGenerator's two-layer filling and skipping.
struct ReferenceFrame {
    SoundFormat format;
    int kHz;
    AyChip ay;
    int level = 0, write = 0;
    bool held = false;
    AyOutput heldValue{0, 0};
    std::vector<std::uint8_t> bytes;

    ReferenceFrame(SoundFormat f, int speed)
        : format(f), kHz(speed), ay(f.rate), bytes(std::size_t(f.frameBytes())) {}
    void fill(int position) {
        const int fb = format.frameBytes(), sfb = format.sampleFrameBytes();
        int target = int(std::min<long long>((std::max(position, 0) * 1LL * fb + 35056) / 70112, fb));
        target -= target % sfb;
        for (; write < target; write += sfb) {
            AyOutput v;
            if (kHz == 7000) {
                const AyOutput a = ay.sample(), b = ay.sample();
                v = format.bits == 16 ? b : a;
            } else if (kHz == 1750) {
                if (!held)
                    heldValue = ay.sample();
                held = !held;
                v = heldValue;
            } else {
                v = ay.sample();
            }
            if (format.bits == 16) {
                const int beeper = level != 0 ? -4096 : 4096;
                const std::int16_t pair[2] = {std::int16_t((v.left - beeper) >> 1),
                                              std::int16_t((v.right - beeper) >> 1)};
                std::memcpy(bytes.data() + write, pair, 4);
            } else {
                const int beeper = (level + 0x40) >> 3;
                bytes[std::size_t(write)] = std::uint8_t(((((v.left >> 8) + 0x80) >> 1) - beeper) >> 1);
                bytes[std::size_t(write) + 1] = std::uint8_t(((((v.right >> 8) + 0x80) >> 1) - beeper) >> 1);
            }
        }
    }
};

TEST(SoundOutUnit, FramesMatchFillingAtEveryEvent) {
    struct Case {
        int bits, rate, kHz;
    };
    for (const Case& c :
         {Case{16, 44100, 3500}, Case{16, 44100, 7000}, Case{16, 44100, 1750}, Case{8, 8000, 3500},
          Case{8, 22050, 7000}, Case{8, 11025, 1750}, Case{16, 11025, 5250}}) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit " + std::to_string(c.rate) + " Hz at " +
                     std::to_string(c.kHz));
        std::mt19937 rng(std::uint32_t(c.rate + c.kHz));
        SoundGenerator gen;
        gen.setCpuSpeedKHz(c.kHz);
        recording(gen, {c.bits, c.rate});
        ReferenceFrame ref({c.bits, c.rate}, c.kHz);
        ref.ay.writeRegister(7, 0x38);
        gen.ayWrite(0, 7, 0x38);
        for (int frame = 0; frame < 12; ++frame) {
            SCOPED_TRACE(frame);
            int position = -200;
            while (true) {
                position += int(rng() % (rng() % 3 == 0 ? 9000 : 400));
                if (position >= kSoundFrameTStates)
                    break;
                if (rng() % 4 == 0) {
                    // AY writes, noise kept off (a silent stretch skips noise steps differently).
                    const int reg = int(rng() % 14);
                    std::uint8_t v = std::uint8_t(rng());
                    if (reg == 7)
                        v |= 0x38;
                    if (reg >= 8 && reg <= 10 && rng() % 2 == 0)
                        v = 0;
                    if (reg == 12)
                        v &= 1;
                    ref.fill(position);
                    ref.ay.writeRegister(reg, v);
                    gen.ayWrite(position, reg, v);
                } else {
                    const bool speaker = rng() % 2 == 0;
                    ref.fill(position);
                    ref.level = speaker ? 0x80 : 0;
                    gen.speakerEdge(position, speaker);
                }
            }
            ref.fill(kSoundFrameTStates);
            const std::span<const std::uint8_t> got = gen.endFrame();
            ASSERT_EQ(got.size(), ref.bytes.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], ref.bytes[i]) << "byte " << i;
            gen.startFrame(true);
            ref.write = 0;
        }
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
    for (int s : left16(gen.endFrame()))
        ASSERT_EQ(s, kHigh);
    EXPECT_EQ(gen.writePosition(), 3528);
}

TEST(SoundOutUnit, ReloadAyTakesSnapshotRegisters) {
    SoundGenerator gen;
    recording(gen, {16, 44100});
    std::array<std::uint8_t, 16> regs{};
    regs[7] = 0x3F;
    regs[8] = 9;
    gen.reloadAy(regs);
    for (int s : left16(gen.endFrame()))
        ASSERT_EQ(s, leftWithA(9));
}

// --- the ring -------------------------------------------------------------------------------

// One emulated frame whose left channel is channel A at volume n throughout.
void emulateFrame(SoundOutput& out, int n) {
    out.generator().ayWrite(0, 7, 0x3F);
    out.generator().ayWrite(0, 8, std::uint8_t(n));
    out.frameEnd(true);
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
    emulateFrame(out, 5);
    emulateFrame(out, 6);
    EXPECT_EQ(renderLeft(out, 4000), std::vector<int>(1000, 0)); // not playing: silence, no movement
    EXPECT_EQ(out.playPosition(), 0);
    emulateFrame(out, 7);

    const std::vector<int> played = renderLeft(out, 4 * 3528);
    for (int s = 0; s < 4 * 882; ++s) {
        const int expected = s < 882       ? leftWithA(5)
                             : s < 2 * 882 ? leftWithA(6)
                             : s < 3 * 882 ? leftWithA(7)
                                           : 0;
        ASSERT_EQ(played[s], expected) << s;
    }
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
    emulateFrame(out, 10);
    emulateFrame(out, 11);
    EXPECT_FALSE(out.playing());
    emulateFrame(out, 12);
    EXPECT_TRUE(out.playing());
    EXPECT_EQ(out.playPosition(), write);
    const std::vector<int> played = renderLeft(out, 3 * 3528);
    EXPECT_EQ(played.front(), leftWithA(10));
    EXPECT_EQ(played[882], leftWithA(11));
    EXPECT_EQ(played.back(), leftWithA(12));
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
