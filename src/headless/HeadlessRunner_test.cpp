/*
 * Tests the headless runner from both ends: the parser's option values, defaults and one-line
 * errors, the help text and manual page, and whole runs through runHeadless. The run tests write
 * tiny hand-made ROMs into a temporary directory named after the process id. They run the machine
 * with string streams in place of the console, then read back the WAV, PNG, RAM dump and JSON it
 * wrote. Each run test removes its directory at the end.
 */
#include "headless/HeadlessRunner.h"
#include "input/KeybRemapFrameUnit.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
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
    // The refresh mode is kept as an int, so "rare" shows up as 3 where the default 0 is Maximum.
    EXPECT_EQ(o->refresh, 3);
    EXPECT_EQ(o->speedPercent, 800);
    // With no arguments, framesGiven stays false and maxFrames unset, so a run with no stop
    // condition just runs 250 frames.
    const auto defaults = parseHeadlessOptions({}, &error);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->frames, 250);
    EXPECT_EQ(defaults->border, 32);
    EXPECT_FALSE(defaults->model);
    EXPECT_FALSE(defaults->autoload);
    EXPECT_TRUE(defaults->fastLoad);
    EXPECT_TRUE(defaults->flashLoad);
    EXPECT_FALSE(defaults->framesGiven);
    EXPECT_FALSE(defaults->maxFrames);
    // The tape switches must be written as =off to be cleared; a bare --flash-load is among the
    // rejected cases below.
    const auto tape =
        parseHeadlessOptions({"--autoload", "--fast-load=off", "--flash-load=off", "g.tzx"}, &error);
    ASSERT_TRUE(tape) << error;
    EXPECT_TRUE(tape->autoload);
    EXPECT_FALSE(tape->fastLoad);
    EXPECT_FALSE(tape->flashLoad);
}

// Every case must fail with a non-empty message holding no newline, the one-line contract of
// parseHeadlessOptions. Besides malformed values, this includes two files at once and --frames
// together with --max-frames.
TEST(HeadlessRunner, BadOptionsGiveOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate"},
        {"--model=64"},
        {"--frames=0"},
        {"--frames=12x"},
        {"--border=12"},
        {"--border=48"},
        {"--rom"},
        {"--print-state=1"},
        {"a.z80", "b.z80"},
        {"--screenshot="},
        {"--fast-load=yes"},
        {"--flash-load"},
        {"--autoload=1"},
        // Scripted runs: malformed pokes, addresses over 65535, banks over 7, bad patterns.
        {"--poke=16384"},
        {"--poke=16384="},
        {"--poke=16384=256"},
        {"--poke=65536=1"},
        {"--poke=8:C000=1"},
        {"--poke=3:0x8000=1"},
        {"--poke=0x100=1"},
        {"--poke=x=1"},
        {"--poke=16384=1,,2"},
        {"--until-pc=70000"},
        {"--until-pc=0x8000:0"},
        {"--until-pc=0x8000:40000"},
        {"--until-pc=zz"},
        {"--until-text=(unclosed"},
        {"--until-text=[z-a]"},
        {"--until-memory=65536=1"},
        {"--until-memory=9:0=1"},
        {"--until-memory=0x5C00=1,2"},
        {"--keys-at=A"},
        {"--keys-at=10"},
        {"--keys-at=10:{Nokey}"},
        {"--keys-at=10:"},
        {"--hold=0"},
        {"--frames=10", "--max-frames=20"},
        {"--json="},
        {"--auto-scroll=1"},
        {"--asm="},
        {"--asm"},
    };
    for (const auto& args : cases) {
        // Only the first argument is traced, so a failing two-argument case shows just its first
        // one.
        SCOPED_TRACE(args[0]);
        std::string error;
        EXPECT_FALSE(parseHeadlessOptions(args, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(HeadlessRunner, ScriptOptionsParse) {
    std::string error;
    // Numbers are taken in decimal, 0x hex and $ hex, and options that repeat build up lists in
    // the order given.
    const auto o = parseHeadlessOptions({"--max-frames=900", "--until-pc=0x8000:3", "--until-pc=$9000",
                                         "--until-text=^LINE 60$", "--until-memory=3:0xC001=0x7F",
                                         "--poke=23692=255", "--poke=7:0x10=1,2,$FF", "--keys-at=10:a{Enter}",
                                         "--keys-at=50:ab", "--hold=5", "--auto-scroll", "--screen-text",
                                         "--json=r.json", "--asm=a.asm", "--asm=b.asm"},
                                        &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->asmFiles, (std::vector<std::filesystem::path>{"a.asm", "b.asm"}));
    EXPECT_EQ(o->maxFrames, 900);
    ASSERT_EQ(o->script.untilPc.size(), 2u);
    EXPECT_EQ(o->script.untilPc[0].address, 0x8000);
    EXPECT_EQ(o->script.untilPc[0].count, 3u);
    // Each stop condition keeps the argument text it came from as its label.
    EXPECT_EQ(o->script.untilPc[0].label, "--until-pc=0x8000:3");
    EXPECT_EQ(o->script.untilPc[1].address, 0x9000);
    // With no :count the condition fires on the first time the address is reached.
    EXPECT_EQ(o->script.untilPc[1].count, 1u);
    ASSERT_EQ(o->script.untilText.size(), 1u);
    EXPECT_TRUE(std::regex_search("LINE 60", o->script.untilText[0].regex));
    ASSERT_EQ(o->script.untilMemory.size(), 1u);
    // A bank-qualified address is stored as an offset into that bank: 0xC001 in bank 3 becomes 1,
    // while 0x10 in bank 7 stays 0x10. The bad cases show that 0x8000 in bank 3 is refused.
    EXPECT_EQ(o->script.untilMemory[0].place, (MemoryPlace{3, 0x0001}));
    EXPECT_EQ(o->script.untilMemory[0].value, 0x7F);
    ASSERT_EQ(o->script.pokes.size(), 2u);
    // A poke without a bank carries kCurrentPaging in place of a bank number.
    EXPECT_EQ(o->script.pokes[0].place, (MemoryPlace{kCurrentPaging, 23692}));
    EXPECT_EQ(o->script.pokes[1].place, (MemoryPlace{7, 0x0010}));
    EXPECT_EQ(o->script.pokes[1].bytes, (std::vector<std::uint8_t>{1, 2, 0xFF}));
    ASSERT_EQ(o->script.keys.size(), 2u);
    EXPECT_EQ(o->script.keys[0].frame, 10u);
    // "a{Enter}" is two strokes: a brace group names one key.
    EXPECT_EQ(o->script.keys[0].strokes.size(), 2u);
    EXPECT_EQ(o->holdFrames, 5);
    EXPECT_TRUE(o->script.autoScroll);
    EXPECT_TRUE(o->screenText);
    EXPECT_EQ(*o->json, "r.json");
}

// Besides every option, the help must carry the "Exit status" section and the limit status 3 set
// off by spaces.
TEST(HeadlessRunner, HelpListsEveryOption) {
    const std::string help = headlessHelp();
    for (const char* name :
         {"--rom=",          "--model=",      "--frames=",     "--border=",   "--screenshot=",
          "--dump-ram=",     "--print-state", "--type=",       "--save=",     "--refresh=",
          "--speed=",        "--bench",       "--help",        "--autoload",  "--fast-load=",
          "--flash-load=",   "FILE",          "--max-frames=", "--until-pc=", "--until-text=",
          "--until-memory=", "--poke=",       "--keys-at=",    "--hold=",     "--auto-scroll",
          "--screen-text",   "--json=",       "Exit status",   " 3 "})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

// Every option of --help has its entry in the manual page (hyphens escaped as roff writes them).
TEST(HeadlessRunner, ManPageListsEveryOption) {
    std::ifstream in(QUILLON_MAN_PAGE);
    ASSERT_TRUE(in) << QUILLON_MAN_PAGE;
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream help(headlessHelp());
    int options = 0;
    for (std::string line; std::getline(help, line);) {
        // Only help lines starting with two spaces and "--" count as option entries.
        if (line.rfind("  --", 0) != 0)
            continue;
        // The name ends at the first '=' or space, so "  --frames=N ..." gives "--frames".
        std::string name = line.substr(2, line.find_first_of("= ", 2) - 2);
        std::string roff;
        for (char c : name)
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(roff), std::string::npos) << name;
        ++options;
    }
    // Needing more than 20 entries keeps the test from passing with nothing checked if the help's
    // indentation changed.
    EXPECT_GT(options, 20);
    EXPECT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
}

// A ROM that cannot be read is a failure, status 1, named in the error stream, with nothing
// written to the output.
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
    // 32K of ROM space, with the program at the start of ROM 0, the ROM the machine runs from at
    // reset.
    std::vector<std::uint8_t> rom(0x8000, 0);
    std::size_t at = 0;
    auto emit = [&](std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes)
            rom[at++] = b;
    };
    const int period = 254;
    emit({0xF3}); // DI
    // AY registers 0 and 1 set channel A's tone period and 8 its volume (15, the loudest). Mixer
    // value 0x3E clears only bit 0, so tone A is on and every other tone and noise is off. Port
    // 0xFFFD selects a register and 0xBFFD writes to it.
    for (const auto& [reg, value] :
         std::vector<std::pair<int, int>>{{0, period & 0xFF}, {1, period >> 8}, {7, 0x3E}, {8, 15}})
        emit({0x01, 0xFD, 0xFF, 0x3E, std::uint8_t(reg), 0xED, 0x79, // LD BC,0xFFFD; LD A,reg; OUT (C),A
              0x01, 0xFD, 0xBF, 0x3E, std::uint8_t(value), 0xED,
              0x79});   // LD BC,0xBFFD; LD A,value; OUT (C),A
    emit({0x18, 0xFE}); // JR $
    // The process id keeps test runs in parallel from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() / ("quillon-wav-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "tone.rom", std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), long(rom.size()));

    HeadlessOptions options;
    options.rom = dir / "tone.rom";
    // 101 frames: the first is skipped below, leaving exactly 100 to measure.
    options.frames = 101;
    options.wav = dir / "tone.wav";
    std::ostringstream out, err;
    ASSERT_EQ(runHeadless(options, out, err), 0) << err.str();
    const auto wav = test::readFile(dir / "tone.wav");
    ASSERT_GT(wav.size(), 44u);
    // Left channel, 16-bit samples from the second frame on (the tone starts within the first).
    std::vector<int> left;
    // 44 is the WAV header; 3528 bytes are one frame of 882 stereo 16-bit samples (4 bytes each),
    // that is 44100 Hz at 50 frames a second.
    for (std::size_t i = 44 + 3528; i + 4 <= wav.size(); i += 4)
        left.push_back(std::int16_t(wav[i] | wav[i + 1] << 8));
    ASSERT_EQ(left.size(), 100u * 882u);
    const int low = *std::min_element(left.begin(), left.end());
    const int high = *std::max_element(left.begin(), left.end());
    // A swing of at least 1000 shows there is a tone at all before its frequency is counted.
    ASSERT_LT(low + 1000, high) << "no tone";
    const int middle = (low + high) / 2;
    int rising = 0;
    for (std::size_t i = 1; i < left.size(); ++i)
        rising += left[i - 1] < middle && left[i] >= middle;
    // Period 254 gives 1773400 / 4064, about 436.4 Hz, so about 873 crossings in the 100 frames,
    // within about 9.
    const double expected = 1773400.0 / (16 * period) * 2.0; // two seconds of sound
    EXPECT_NEAR(rising, expected, expected * 0.01);
    std::filesystem::remove_all(dir);
}

// Output paths: "-" is the standard output, a link keeps pointing to the file it names (which is
// replaced), a pipe is written as it stands (a WAV without a length), and no temporary is left.
TEST(HeadlessRunner, OutputsGoThroughLinksPipesAndStandardOutput) {
    const auto dir = std::filesystem::temp_directory_path() / ("quillon-out-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::uint8_t> rom(0x4000, 0);
    rom[0] = 0x18; // JR $
    rom[1] = 0xFE;
    std::ofstream(dir / "loop.rom", std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), long(rom.size()));
    // The target starts with other content so the test can show it is replaced, not appended to.
    std::ofstream(dir / "shot.png") << "old";
    std::filesystem::create_symlink(dir / "shot.png", dir / "link.png");
    ASSERT_EQ(::mkfifo((dir / "ram.pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "wav.pipe").c_str(), 0600), 0);
    std::vector<std::uint8_t> ram, wav;
    // The readers start before the run because opening a FIFO for writing blocks until a reader
    // opens it.
    std::thread ramReader([&] { ram = test::readFile(dir / "ram.pipe"); });
    std::thread wavReader([&] { wav = test::readFile(dir / "wav.pipe"); });

    HeadlessOptions options;
    options.rom = dir / "loop.rom";
    options.frames = 5;
    options.json = "-";
    options.screenshot = dir / "link.png";
    options.dumpRam = dir / "ram.pipe";
    options.wav = dir / "wav.pipe";
    std::ostringstream out, err;
    const int status = runHeadless(options, out, err);
    // Both joins come before the first ASSERT, since an early return would destroy joinable
    // threads and end the program.
    ramReader.join();
    wavReader.join();
    ASSERT_EQ(status, 0) << err.str();
    // "-" sends the JSON report to the output stream; with no stop condition the run ends by its
    // frames.
    EXPECT_NE(out.str().find("\"stop\": \"frames\""), std::string::npos) << out.str();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.png"));
    const auto png = test::readFile(dir / "shot.png");
    ASSERT_GE(png.size(), 8u);
    // The second byte of the PNG signature is 'P'.
    EXPECT_EQ(png[1], 'P');
    // The dump covers the whole 64K address space from address 0, so its first byte is the ROM's
    // JR.
    EXPECT_EQ(ram.size(), 0x10000u);
    EXPECT_EQ(ram[0], 0x18);
    ASSERT_GT(wav.size(), 44u);
    // Bytes 40 to 43 hold the data length, which a pipe cannot seek back to fill in. The value
    // written is the largest for which the RIFF size, 36 plus the data length, still fits in 32
    // bits.
    EXPECT_EQ(wav[40] | wav[41] << 8 | wav[42] << 16 | std::uint32_t(wav[43]) << 24, 0xFFFFFFFFu - 36)
        << "a pipe's header gives no length";
    // Five entries: the ROM, the PNG, the link and the two pipes; the JSON went to the stream.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 5) << "no temporary left";
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quillon
