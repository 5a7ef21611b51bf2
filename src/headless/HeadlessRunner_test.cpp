#include "headless/HeadlessRunner.h"
#include "input/KeybRemapFrameUnit.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace quillon {
namespace {

TEST(HeadlessRunner, OptionsParse) {
    std::string error;
    const auto o =
        parseHeadlessOptions({"--rom=/x/y.rom", "--model=48", "--frames=12", "--border=16",
                              "--screenshot=a.png", "--dump-ram=r.bin", "--print-state", "--type=AB{Enter}",
                              "--bench", "game.z80", "--save=out.qsn", "--refresh=rare", "--speed=800"},
                             &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(*o->rom, "/x/y.rom");
    EXPECT_EQ(o->model, 48);
    EXPECT_EQ(o->frames, 12);
    EXPECT_EQ(o->border, 16);
    EXPECT_EQ(*o->screenshot, "a.png");
    EXPECT_EQ(*o->dumpRam, "r.bin");
    EXPECT_TRUE(o->printState);
    EXPECT_EQ(o->type, "AB{Enter}");
    EXPECT_TRUE(o->bench);
    EXPECT_EQ(*o->file, "game.z80");
    EXPECT_EQ(*o->save, "out.qsn");
    EXPECT_EQ(o->refresh, 3);
    EXPECT_EQ(o->speedPercent, 800);
    const auto defaults = parseHeadlessOptions({}, &error);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->frames, 250);
    EXPECT_EQ(defaults->border, 32);
    EXPECT_FALSE(defaults->model);
    EXPECT_FALSE(defaults->autoload);
    EXPECT_TRUE(defaults->fastLoad);
    EXPECT_TRUE(defaults->flashLoad);
    const auto tape =
        parseHeadlessOptions({"--autoload", "--fast-load=off", "--flash-load=off", "g.tzx"}, &error);
    ASSERT_TRUE(tape) << error;
    EXPECT_TRUE(tape->autoload);
    EXPECT_FALSE(tape->fastLoad);
    EXPECT_FALSE(tape->flashLoad);
}

TEST(HeadlessRunner, BadOptionsGiveOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate"},    {"--model=64"},   {"--frames=0"},      {"--frames=12x"},   {"--border=12"},
        {"--border=48"},     {"--rom"},        {"--print-state=1"}, {"a.z80", "b.z80"}, {"--screenshot="},
        {"--fast-load=yes"}, {"--flash-load"}, {"--autoload=1"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        std::string error;
        EXPECT_FALSE(parseHeadlessOptions(args, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(HeadlessRunner, HelpListsEveryOption) {
    const std::string help = headlessHelp();
    for (const char* name : {"--rom=", "--model=", "--frames=", "--border=", "--screenshot=", "--dump-ram=",
                             "--print-state", "--type=", "--save=", "--refresh=", "--speed=", "--bench",
                             "--help", "--autoload", "--fast-load=", "--flash-load=", "FILE"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

TEST(HeadlessRunner, MissingDefaultRomStopsWithTheMessage) {
    HeadlessOptions options;
    options.rom = "/nonexistent/SPECTRUM.ROM";
    std::ostringstream out, err;
    EXPECT_EQ(runHeadless(options, out, err), 1);
    EXPECT_NE(err.str().find("/nonexistent/SPECTRUM.ROM"), std::string::npos);
    EXPECT_TRUE(out.str().empty());
}

} // namespace
} // namespace quillon

namespace quillon {
namespace {

// A 128K program in ROM 0 that sets the AY playing a tone on channel A, then waits: the WAV of the
// run holds that tone at 1773400 / (16 x period) Hz.
TEST(HeadlessRunner, WavHoldsTheAyTone) {
    std::vector<std::uint8_t> rom(0x8000, 0);
    std::size_t at = 0;
    auto emit = [&](std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes)
            rom[at++] = b;
    };
    const int period = 254;
    emit({0xF3}); // DI
    for (const auto& [reg, value] :
         std::vector<std::pair<int, int>>{{0, period & 0xFF}, {1, period >> 8}, {7, 0x3E}, {8, 15}})
        emit({0x01, 0xFD, 0xFF, 0x3E, std::uint8_t(reg), 0xED, 0x79, // LD BC,0xFFFD; LD A,reg; OUT (C),A
              0x01, 0xFD, 0xBF, 0x3E, std::uint8_t(value), 0xED,
              0x79});   // LD BC,0xBFFD; LD A,value; OUT (C),A
    emit({0x18, 0xFE}); // JR $
    const auto dir = std::filesystem::temp_directory_path() / ("quillon-wav-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "tone.rom", std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), long(rom.size()));

    HeadlessOptions options;
    options.rom = dir / "tone.rom";
    options.frames = 101;
    options.wav = dir / "tone.wav";
    std::ostringstream out, err;
    ASSERT_EQ(runHeadless(options, out, err), 0) << err.str();
    const auto wav = test::readFile(dir / "tone.wav");
    ASSERT_GT(wav.size(), 44u);
    // Left channel, 16-bit samples from the second frame on (the tone starts within the first).
    std::vector<int> left;
    for (std::size_t i = 44 + 3528; i + 4 <= wav.size(); i += 4)
        left.push_back(std::int16_t(wav[i] | wav[i + 1] << 8));
    ASSERT_EQ(left.size(), 100u * 882u);
    const int low = *std::min_element(left.begin(), left.end());
    const int high = *std::max_element(left.begin(), left.end());
    ASSERT_LT(low + 1000, high) << "no tone";
    const int middle = (low + high) / 2;
    int rising = 0;
    for (std::size_t i = 1; i < left.size(); ++i)
        rising += left[i - 1] < middle && left[i] >= middle;
    const double expected = 1773400.0 / (16 * period) * 2.0; // two seconds of sound
    EXPECT_NEAR(rising, expected, expected * 0.01);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quillon
