// The runner with real ROMs: the original Sinclair ROMs from ../shared/testdata and the default
// OpenSE BASIC image from the program's directory. The screen is read back as text through the
// ROM's own font (found through the CHARS system variable).
#include "headless/HeadlessRunner.h"
#include "input/KeybRemapFrameUnit.h"
#include "machine/MainZXS.h"
#include "testsupport/TestSupport.h"
#include "video_sound/ScreenText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace quillon {
namespace {

struct RunResult {
    int status = -1;
    std::string out, err;
    std::map<std::string, std::string> state;
    std::vector<std::uint8_t> ram;
};

RunResult runWith(HeadlessOptions options) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("quillon-headless-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    options.dumpRam = dir / "ram.bin";
    options.printState = true;
    options.pluginDirectory = test::binDir();
    std::ostringstream out, err;
    RunResult run;
    run.status = runHeadless(options, out, err);
    run.out = out.str();
    run.err = err.str();
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            run.state[line.substr(0, eq)] = line.substr(eq + 1);
    if (std::filesystem::exists(*options.dumpRam))
        run.ram = test::readFile(*options.dumpRam);
    std::filesystem::remove_all(dir);
    return run;
}

// The 24 text rows of the screen in a RAM dump, decoded with the font at CHARS + 256 in the ROM.
std::vector<std::string> screenText(const RunResult& run, const std::vector<std::uint8_t>& rom48) {
    if (run.ram.size() != 0x10000)
        return {};
    const std::size_t font = std::size_t(run.ram[0x5C36] | run.ram[0x5C37] << 8) + 256;
    if (font + kCharacterSetBytes > rom48.size())
        return {};
    return quillon::screenText(
        std::span(run.ram).subspan(0x4000, 6144),
        std::span<const std::uint8_t, kCharacterSetBytes>(rom48.data() + font, kCharacterSetBytes));
}

// A case's ROM: a file under ../shared, or the default ROM in the program's directory for "".
// nullopt, with a visible message, when it is absent.
std::optional<std::filesystem::path> caseRom(const char* rom) {
    if (*rom) {
        const auto path = test::sharedFile(rom);
        if (!path)
            std::printf("[ skipped ] %s not found (../shared/testdata is absent)\n", rom);
        return path;
    }
    const std::filesystem::path path = test::binDir() / kDefaultRomName;
    if (!std::filesystem::exists(path)) {
        std::printf("[ skipped ] no default %s in %s\n", kDefaultRomName, test::binDir().c_str());
        return std::nullopt;
    }
    return path;
}

std::string joined(const std::vector<std::string>& rows) {
    std::string all;
    for (const auto& r : rows)
        all += r + "\n";
    return all;
}

TEST(HeadlessRoms, Original48kRomShowsItsCopyrightOnWhite) {
    QUILLON_REQUIRE_SHARED(rom, "testdata/roms/48.rom");
    HeadlessOptions options;
    options.rom = rom;
    options.frames = 200;
    const RunResult run = runWith(options);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = screenText(run, test::readFile(rom));
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_NE(rows[23].find("1982 Sinclair Research Ltd"), std::string::npos) << joined(rows);
    EXPECT_EQ(run.state.at("BORDER"), "7");
    EXPECT_EQ(run.state.at("MODEL"), "48");
    EXPECT_EQ(run.state.at("FRAMES"), "200");
    EXPECT_EQ(run.state.at("IM"), "1");
}

TEST(HeadlessRoms, Original128kRomShowsTheMenu) {
    QUILLON_REQUIRE_SHARED(rom, "testdata/roms/128.rom");
    HeadlessOptions options;
    options.rom = rom;
    options.frames = 200;
    const RunResult run = runWith(options);
    ASSERT_EQ(run.status, 0) << run.err;
    auto image = test::readFile(rom);
    const std::vector<std::uint8_t> rom1(image.begin() + 0x4000, image.end());
    const std::string text = joined(screenText(run, rom1));
    for (const char* item :
         {"Tape Loader", "128 BASIC", "Calculator", "48 BASIC", "Tape Tester", "1986 Sinclair Research Ltd"})
        EXPECT_NE(text.find(item), std::string::npos) << item << "\n" << text;
    EXPECT_EQ(run.state.at("MODEL"), "128");
    EXPECT_EQ(run.state.at("ROM"), "0");
}

TEST(HeadlessRoms, TypedBasicProgramRuns) {
    QUILLON_REQUIRE_SHARED(rom, "testdata/roms/48.rom");
    HeadlessOptions options;
    options.rom = rom;
    options.frames = 300;
    options.type = "10 P\"HI\";2+3{Enter}R{Enter}";
    const RunResult run = runWith(options);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = screenText(run, test::readFile(rom));
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows[0].substr(0, 3), "HI5") << joined(rows);
    EXPECT_NE(rows[23].find("0 OK, 10:1"), std::string::npos) << joined(rows);
}

TEST(HeadlessRoms, DefaultRomBootsBothModels) {
    const auto rom = test::binDir() / kDefaultRomName;
    if (!std::filesystem::exists(rom))
        GTEST_SKIP() << "no default SPECTRUM.ROM in " << test::binDir();
    auto image = test::readFile(rom);
    const std::vector<std::uint8_t> rom1(image.begin() + 0x4000, image.end());
    for (int model : {48, 128}) {
        SCOPED_TRACE(model);
        HeadlessOptions options;
        options.rom = rom;
        options.model = model;
        options.frames = 200;
        const RunResult run = runWith(options);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.state.at("MODEL"), std::to_string(model));
        const std::string text = joined(screenText(run, rom1));
        EXPECT_NE(text.find("Nine Tiles"), std::string::npos) << text;
    }
}

// A state saved by one run and opened by the next continues where the first stopped: after the
// same number of frames the memory and registers are those of one run of both lengths. Z80 and
// SNA files do not keep the position in the frame, so only the own format continues exactly.
TEST(HeadlessRoms, SavedStatesContinueWhereTheyStopped) {
    QUILLON_REQUIRE_SHARED(rom, "testdata/roms/48.rom");
    const auto dir = std::filesystem::temp_directory_path() / ("quillon-save-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    HeadlessOptions whole;
    whole.rom = rom;
    whole.frames = 400;
    whole.type = "10 L A=0{Enter}20 L A=A+1{Enter}30 G 20{Enter}R{Enter}";
    const RunResult reference = runWith(whole);
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (const char* name : {"state.qsn", "state.z80", "state.sna"}) {
        SCOPED_TRACE(name);
        HeadlessOptions first = whole;
        first.frames = 350;
        first.save = dir / name;
        const RunResult one = runWith(first);
        ASSERT_EQ(one.status, 0) << one.err;
        HeadlessOptions second;
        second.rom = rom;
        second.frames = 50;
        second.file = dir / name;
        const RunResult two = runWith(second);
        ASSERT_EQ(two.status, 0) << two.err;
        EXPECT_EQ(two.state.at("MODEL"), "48");
        if (std::string(name) == "state.qsn") {
            EXPECT_EQ(two.ram, reference.ram);
            for (const char* key : {"PC", "SP", "AF", "BC", "DE", "HL", "IX", "IY", "R", "TSTATE"})
                EXPECT_EQ(two.state.at(key), reference.state.at(key)) << key;
        }
    }
    HeadlessOptions broken;
    broken.rom = rom;
    broken.file = dir / "missing.z80";
    broken.screenshot = dir / "shot.png";
    const RunResult failed = runWith(broken);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Load failed!"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "shot.png"));
    std::filesystem::remove_all(dir);
}

// A .tap file made here (a BASIC program that loads a CODE block and runs it) opened with
// --autoload: the ROM loads it through Spool.so in every loading mode, on the original ROMs (the
// 128K one through its menu's Tape Loader) and on the default ROM.
TEST(HeadlessRoms, AutoloadLoadsATapeFile) {
    if (!std::filesystem::exists(test::binDir() / "Spool.so"))
        GTEST_SKIP() << "Spool.so is not built";
    const auto dir = std::filesystem::temp_directory_path() / ("quillon-tape-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // 10 LOAD "" CODE : RANDOMIZE USR 32768; the code writes 0x42 to 0x9000 and returns.
    const std::vector<std::uint8_t> code = {0x3E, 0x42, 0x32, 0x00, 0x90, 0xC9};
    std::vector<std::uint8_t> line = {0x00, 0x0A, 0,   0,   0xEF, '"',  '"',  0xAF, ':',  0xF9, 0xC0, '3',
                                      '2',  '7',  '6', '8', 0x0E, 0x00, 0x00, 0x00, 0x80, 0x00, 0x0D};
    line[2] = std::uint8_t(line.size() - 4);
    const auto block = [](std::uint8_t flag, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> b = {0, 0, flag};
        b.insert(b.end(), data.begin(), data.end());
        std::uint8_t sum = flag;
        for (std::uint8_t v : data)
            sum ^= v;
        b.push_back(sum);
        b[0] = std::uint8_t(b.size() - 2);
        b[1] = std::uint8_t((b.size() - 2) >> 8);
        return b;
    };
    const auto header = [&](std::uint8_t type, const char* name, std::size_t length, unsigned p1,
                            unsigned p2) {
        std::vector<std::uint8_t> h = {type};
        for (int i = 0; i < 10; ++i)
            h.push_back(std::uint8_t(name[i] ? name[i] : ' '));
        for (unsigned v : {unsigned(length), p1, p2}) {
            h.push_back(std::uint8_t(v));
            h.push_back(std::uint8_t(v >> 8));
        }
        return block(0x00, h);
    };
    std::vector<std::uint8_t> tap;
    for (const auto& b : {header(0, "loader\0\0\0\0", line.size(), 10, line.size()), block(0xFF, line),
                          header(3, "code\0\0\0\0\0\0", code.size(), 0x8000, 0x8000), block(0xFF, code)})
        tap.insert(tap.end(), b.begin(), b.end());
    const auto file = dir / "game.tap";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(tap.data()), std::streamsize(tap.size()));

    struct Case {
        const char* rom; // under ../shared, or "" for the default ROM
        int model;
        bool fast, flash;
    };
    const Case cases[] = {{"testdata/roms/48.rom", 48, true, true},
                          {"testdata/roms/48.rom", 48, true, false},
                          {"testdata/roms/48.rom", 48, false, false},
                          {"testdata/roms/128.rom", 128, true, true},
                          {"", 48, true, true},
                          {"", 128, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(*c.rom ? c.rom : "default ROM") + " " + std::to_string(c.model) +
                     (c.fast ? " fast" : "") + (c.flash ? " flash" : ""));
        const auto rom = caseRom(c.rom);
        if (!rom)
            continue;
        HeadlessOptions o;
        o.rom = *rom;
        o.model = c.model;
        o.file = file;
        o.autoload = true;
        o.fastLoad = c.fast;
        o.flashLoad = c.flash;
        o.frames = 2500;
        const RunResult run = runWith(o);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.ram.size(), 0x10000u);
        EXPECT_TRUE(std::equal(code.begin(), code.end(), run.ram.begin() + 0x8000));
        EXPECT_EQ(run.ram[0x9000], 0x42) << "the loaded code did not run";
    }
    std::filesystem::remove_all(dir);
}

TEST(HeadlessRoms, BadRomImagesAreRefusedAndNothingIsWritten) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("quillon-badrom-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (std::size_t size : {std::size_t(0), std::size_t(100), std::size_t(16383), std::size_t(16385),
                             std::size_t(32769), std::size_t(49152)}) {
        SCOPED_TRACE(size);
        const auto path = dir / "bad.rom";
        std::ofstream(path, std::ios::binary) << std::string(size, '\0');
        HeadlessOptions options;
        options.rom = path;
        options.screenshot = dir / "shot.png";
        options.dumpRam = dir / "ram.bin";
        std::ostringstream out, err;
        EXPECT_EQ(runHeadless(options, out, err), 1);
        EXPECT_NE(err.str().find(std::to_string(size)), std::string::npos) << err.str();
        EXPECT_FALSE(std::filesystem::exists(dir / "shot.png"));
        EXPECT_FALSE(std::filesystem::exists(dir / "ram.bin"));
    }
    // A 16 KB ROM cannot run the 128K model.
    const auto small = dir / "small.rom";
    std::ofstream(small, std::ios::binary) << std::string(16384, '\0');
    HeadlessOptions options;
    options.rom = small;
    options.model = 128;
    std::ostringstream out, err;
    EXPECT_EQ(runHeadless(options, out, err), 2);
    std::filesystem::remove_all(dir);
}

// A BASIC program of our own prints 60 lines through the ROM: two "scroll?" prompts on the way.
// With --auto-scroll it runs to its last line unattended; without, it stops at the first prompt
// and the limit runs out. The program is typed at fixed frames (keywords as single keys on the
// Sinclair ROM, spelled out on the default one).
TEST(HeadlessRoms, AutoScrollRunsSixtyLinesToTheLast) {
    struct Case {
        const char* rom; // under ../shared, or "" for the default ROM
        int model;
        const char* program;
        const char* run;
    };
    const Case cases[] = {
        {"testdata/roms/48.rom", 48, "10 F I=1{Symbol Shift+F}60: P \"LINE \";I: N I{Enter}", "R{Enter}"},
        {"", 48, "10 FOR I=1 TO 60: PRINT \"LINE \";I: NEXT I{Enter}", "RUN{Enter}"},
        {"", 128, "10 FOR I=1 TO 60: PRINT \"LINE \";I: NEXT I{Enter}", "RUN{Enter}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(*c.rom ? c.rom : "default ROM") + " " + std::to_string(c.model));
        const auto rom = caseRom(c.rom);
        if (!rom)
            continue;
        HeadlessOptions o;
        o.rom = *rom;
        o.model = c.model;
        std::string error;
        const std::vector<std::string> args = {
            "--keys-at=150:" + std::string(c.program), "--keys-at=500:" + std::string(c.run),
            "--until-text=^LINE 60$", "--max-frames=4000", "--screen-text"};
        const auto parsed = parseHeadlessOptions(args, &error);
        ASSERT_TRUE(parsed) << error;
        o.script = parsed->script;
        o.maxFrames = parsed->maxFrames;
        o.screenText = true;
        o.script.autoScroll = true;
        const RunResult scrolled = runWith(o);
        ASSERT_EQ(scrolled.status, kExitSuccess) << scrolled.err << scrolled.out;
        EXPECT_NE(scrolled.out.find("LINE 59\nLINE 60\n"), std::string::npos) << scrolled.out;
        EXPECT_LT(std::stoi(scrolled.state.at("FRAMES")), 4000);

        o.script.autoScroll = false;
        o.maxFrames = 1500;
        const RunResult stuck = runWith(o);
        EXPECT_EQ(stuck.status, kExitLimit) << stuck.err;
        EXPECT_NE(stuck.out.find("croll?"), std::string::npos) << stuck.out;
        EXPECT_EQ(stuck.out.find("LINE 60"), std::string::npos) << stuck.out;
    }
}

// A BASIC program saved while it waits at INPUT; keys pressed at a frame of the next run answer
// it, and what it prints follows the keys.
TEST(HeadlessRoms, KeysAtOnASnapshotChangeWhatBasicPrints) {
    QUILLON_REQUIRE_SHARED(rom, "testdata/roms/48.rom");
    const auto dir = std::filesystem::temp_directory_path() / ("quillon-keys-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    HeadlessOptions first;
    first.rom = rom;
    first.frames = 400;
    first.type = "10 I A$:P \"KEY \";A${Enter}R{Enter}";
    first.save = dir / "waiting.qsn";
    ASSERT_EQ(runWith(first).status, kExitSuccess);

    for (const char* keys : {"", "a", "xyz"}) {
        SCOPED_TRACE(keys);
        std::vector<std::string> args = {"--until-text=^KEY", "--max-frames=200", "--screen-text"};
        if (*keys)
            args.push_back("--keys-at=20:" + std::string(keys) + "{Enter}");
        std::string error;
        auto o = parseHeadlessOptions(args, &error);
        ASSERT_TRUE(o) << error;
        o->rom = rom;
        o->file = dir / "waiting.qsn";
        const RunResult run = runWith(*o);
        if (!*keys) {
            EXPECT_EQ(run.status, kExitLimit) << run.err;
            continue;
        }
        EXPECT_EQ(run.status, kExitSuccess) << run.err;
        EXPECT_NE(run.out.find("KEY " + std::string(keys) + "\n"), std::string::npos) << run.out;
    }
    std::filesystem::remove_all(dir);
}

// Stops the run at every frame boundary.
struct EveryFrame final : VideoOut::Host {
    void frameBoundary(VideoOut&, Z80Machine& machine) override { machine.stop(); }
    void frameEnd(VideoOut&, Z80Machine&) override {}
};

// 128 BASIC: OUT 59,0 touches a port outside the common ones, after which ports decode by address
// lines; the ROM's own paging writes must still page (they followed an AY select and went to the
// AY, and the machine reset).
TEST(HeadlessRoms, PagingWorksAfterAnUnknownPortOn128kBasic) {
    QUILLON_REQUIRE_SHARED(path, "testdata/roms/128.rom");
    std::string error;
    const auto rom = loadRomImage(path, &error);
    ASSERT_TRUE(rom) << error;
    Spectrum spectrum(*rom);
    EveryFrame host;
    spectrum.setFrameHost(&host);
    auto runTo = [&](std::uint32_t frame) {
        while (spectrum.video().frameNumber() < frame)
            spectrum.machine().run();
    };
    // The menu's second entry, 128 BASIC; the 128K editor wants keys held a little longer.
    const TypingTiming slow{4, 6, 8};
    spectrum.typer().type({{kKeyCapsShift, parseSpectrumKey("6")}, {kKeyEnter}}, 150, slow);
    auto line = parseTypedText("10 OUT 59,0: PRINT \"AFTER\"{Enter}", &error);
    ASSERT_TRUE(line) << error;
    spectrum.typer().type(std::move(*line), 400, slow);
    auto run = parseTypedText("RUN{Enter}", &error);
    spectrum.typer().type(std::move(*run), 800, slow);
    runTo(1000);
    const std::string screen = joinRows(screenText(spectrum.memory()));
    EXPECT_NE(screen.find("AFTER"), std::string::npos) << screen;
    EXPECT_NE(screen.find("0 OK, 10:2"), std::string::npos) << screen;
}

} // namespace
} // namespace quillon
