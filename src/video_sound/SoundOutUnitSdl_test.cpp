// SDL's dummy audio driver stands in for a sound card: it accepts any format and calls the
// callback in real time from its own thread.
#include "video_sound/SoundOutUnitSdl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace quillon {
namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string name = (std::filesystem::temp_directory_path() / "quillon-sdl-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SoundOutUnitSdl : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
    TempDir tmp;
    BackendLog log{tmp.path / "directX.log"};
};

void runFrames(SoundOutput& out, int frames) {
    for (int i = 0; i < frames; ++i) {
        out.generator().speakerEdge(35056, i % 2 == 0);
        out.frameEnd(true);
    }
}

TEST_F(SoundOutUnitSdl, OpensSixteenBitAt44100AndPlaysFromTheRing) {
    SoundOutput out;
    SdlSoundDevice device;
    ASSERT_TRUE(device.open(out, {}, log));
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(device.format(), (SoundFormat{16, 44100}));
    EXPECT_TRUE(out.hasDevice());
    EXPECT_TRUE(out.enabled());
    EXPECT_EQ(out.ringBytes(), 56448);

    runFrames(out, 4); // one to start recording, three to start playback
    EXPECT_TRUE(out.playing());
    EXPECT_GE(out.queuedBeyondLatency(), 0);
    // The callback moves the play position on SDL's thread.
    const int start = out.playPosition();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.playPosition() == start && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(out.playPosition(), start);

    out.stop();
    EXPECT_FALSE(out.playing());
    EXPECT_EQ(out.queuedBeyondLatency(), -1);
    runFrames(out, 4);
    EXPECT_TRUE(out.playing());

    device.close();
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(out.hasDevice());
    EXPECT_FALSE(out.enabled());
    EXPECT_EQ(out.queuedBeyondLatency(), -1);
    EXPECT_EQ(readText(log.file()), ""); // nothing went wrong
}

TEST_F(SoundOutUnitSdl, EightBitOnlyStartsAt8000Hz) {
    SoundOutput out;
    SdlSoundDevice device;
    ASSERT_TRUE(device.open(out, {.eightBitOnly = true, .exclusive = true}, log));
    EXPECT_EQ(device.format(), (SoundFormat{8, 8000}));
    EXPECT_EQ(out.frameBytes(), 320);
    runFrames(out, 4);
    EXPECT_TRUE(out.playing());
}

TEST_F(SoundOutUnitSdl, WithoutAudioTheOutputStaysSilentAndTheReasonIsLogged) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    SoundOutput out;
    SdlSoundDevice device;
    EXPECT_FALSE(device.open(out, {}, log));
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(out.hasDevice());
    runFrames(out, 4);
    EXPECT_FALSE(out.playing());
    EXPECT_EQ(out.queuedBeyondLatency(), -1);

    const std::string text = readText(log.file());
    EXPECT_EQ(text.rfind(std::string(kBackendLogSeparator) + "\n" + std::string(kSdlAudioInitFailed), 0), 0u)
        << text;
    device.close(); // harmless when never opened
}

} // namespace
} // namespace quillon
