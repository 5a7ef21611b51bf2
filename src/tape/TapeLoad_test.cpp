// Whole loads through the ROM's own loader: LOAD "" typed on the keyboard, a BASIC program that
// loads a CODE block, in real time (signal only), with Fast Load and with Flash Load, on the
// original 48K ROM and on the default ROM (OpenSE BASIC).
#include "tape/TapeTestSupport.h"
#include "testsupport/TestSupport.h"
#include "video_sound/ScreenText.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

using tapetest::Bytes;

enum class Mode { RealTime, FastLoad, FlashLoad };

const char* modeName(Mode mode) {
    return mode == Mode::RealTime ? "real time" : mode == Mode::FastLoad ? "Fast Load" : "Flash Load";
}

struct LoadResult {
    int framesAfterTyping = -1;
    bool programLoaded = false;
    bool codeLoaded = false;
    std::uint8_t errNr = 0;
};

constexpr std::uint16_t kErrNr = 0x5C3A;
constexpr std::uint16_t kProg = 0x5C53;

LoadResult loadThroughRom(const RomImage& rom, tapetest::Editor editor, Mode mode,
                          const tapetest::ProgramTape& tape) {
    tapetest::Rig rig(rom);
    rig.host.setFastLoad(mode != Mode::RealTime);
    rig.host.setFlashLoad(mode == Mode::FlashLoad);
    rig.host.setAutoPlay(true);
    std::string error;
    EXPECT_TRUE(rig.deck.loadStream(tapetest::standardStream(tape.blocks), &error)) << error;
    rig.driver.type(tapetest::loadKeys(editor));

    LoadResult result;
    auto loaded = [&] {
        const std::uint16_t prog = rig.spectrum.memory().readWord(kProg);
        result.programLoaded = rig.memory(prog, tape.program.size()) == tape.program;
        result.codeLoaded = rig.memory(tape.codeStart, tape.code.size()) == tape.code;
        return result.programLoaded && result.codeLoaded;
    };
    // Until both are in memory and the tape has run to its end (stopped and rewound).
    rig.runUntil(
        [&] {
            return rig.driver.typedAt() >= 0 && !rig.deck.running() && rig.deck.blockNumber() == 0 &&
                   loaded();
        },
        4000);
    result.framesAfterTyping = int(rig.spectrum.video().frameNumber()) - rig.driver.lastKeyAt();
    // The program goes on to its end: "0 OK".
    rig.runFrames(50);
    loaded();
    result.errNr = rig.spectrum.memory().readByte(kErrNr);
    return result;
}

void loadAllModes(const RomImage& rom, tapetest::Editor editor) {
    const tapetest::ProgramTape tape = tapetest::programTape(tapetest::patternBytes(2000, 42), 0x8000);
    for (Mode mode : {Mode::RealTime, Mode::FastLoad, Mode::FlashLoad}) {
        SCOPED_TRACE(modeName(mode));
        const LoadResult r = loadThroughRom(rom, editor, mode, tape);
        EXPECT_TRUE(r.programLoaded);
        EXPECT_TRUE(r.codeLoaded);
        EXPECT_EQ(r.errNr, 0xFF) << "the ROM reported an error";
        // Real time: 4 pilots of 4 s, about 13 s of data. Flash Load: each block at once.
        if (mode == Mode::RealTime)
            EXPECT_GT(r.framesAfterTyping, 1000);
        if (mode == Mode::FlashLoad)
            EXPECT_LT(r.framesAfterTyping, 100);
        std::printf("[ %s ] %d frames after ENTER\n", modeName(mode), r.framesAfterTyping);
    }
}

TEST(TapeLoad, Original48kRom) {
    QUILLON_REQUIRE_SHARED(path, "testdata/roms/48.rom");
    std::string error;
    const auto rom = loadRomImage(path, &error);
    ASSERT_TRUE(rom) << error;
    loadAllModes(*rom, tapetest::Editor::Keywords);
}

TEST(TapeLoad, DefaultRom) {
    const auto path = test::binDir() / kDefaultRomName;
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no default SPECTRUM.ROM in " << test::binDir();
    std::string error;
    const auto rom = loadRomImage(path, &error);
    ASSERT_TRUE(rom) << error;
    loadAllModes(*rom, tapetest::Editor::Letters);
}

// A block whose flag is not the one LOAD "" CODE wants first (a data block of another flag) is
// played through the signal: the ROM skips it and loads the next.
TEST(TapeLoad, FlashLoadPassesOverBlocksOfAnotherFlag) {
    QUILLON_REQUIRE_SHARED(path, "testdata/roms/48.rom");
    std::string error;
    const auto rom = loadRomImage(path, &error);
    ASSERT_TRUE(rom) << error;
    tapetest::ProgramTape tape = tapetest::programTape(tapetest::patternBytes(500, 5), 0x9000);
    tape.blocks.insert(tape.blocks.begin() + 2, tapetest::romBlock(0x55, Bytes(40, 0x11)));
    const LoadResult r = loadThroughRom(*rom, tapetest::Editor::Keywords, Mode::FlashLoad, tape);
    EXPECT_TRUE(r.programLoaded);
    EXPECT_TRUE(r.codeLoaded);
    EXPECT_EQ(r.errNr, 0xFF);
}

// Runs a tape through LOAD "" until the BASIC program stops with a report on line 10; the
// report's text and the bytes at 0x9000.
struct Outcome {
    std::string report;
    Bytes code;
};
Outcome runTape(const RomImage& rom, Mode mode, const std::vector<Bytes>& blocks, std::size_t codeSize) {
    tapetest::Rig rig(rom);
    rig.host.setFastLoad(mode != Mode::RealTime);
    rig.host.setFlashLoad(mode == Mode::FlashLoad);
    std::string error;
    EXPECT_TRUE(rig.deck.loadStream(tapetest::standardStream(blocks), &error)) << error;
    rig.driver.type(tapetest::loadKeys(tapetest::Editor::Keywords));
    Outcome out;
    rig.runUntil(
        [&] {
            for (const std::string& row : screenText(rig.spectrum.memory()))
                if (row.find(", 10:") != std::string::npos)
                    out.report = row.substr(0, row.find_last_not_of(' ') + 1);
            return !out.report.empty();
        },
        4000);
    out.code = rig.memory(0x9000, codeSize);
    return out;
}

// A block whose data no longer matches its checksum fails alike in every mode, as on the real
// machine: "R Tape loading error", with the bytes the loader stored.
TEST(TapeLoad, DamagedBlockFailsInEveryMode) {
    QUILLON_REQUIRE_SHARED(path, "testdata/roms/48.rom");
    std::string error;
    const auto rom = loadRomImage(path, &error);
    ASSERT_TRUE(rom) << error;
    tapetest::ProgramTape tape = tapetest::programTape(tapetest::patternBytes(600, 8), 0x9000);
    tape.blocks[3][300] ^= 0x10; // one data byte; the checksum stays
    Bytes damaged(tape.blocks[3].begin() + 1, tape.blocks[3].end() - 1);
    for (Mode mode : {Mode::RealTime, Mode::FastLoad, Mode::FlashLoad}) {
        SCOPED_TRACE(modeName(mode));
        const Outcome o = runTape(*rom, mode, tape.blocks, tape.code.size());
        EXPECT_EQ(o.report, "R Tape loading error, 10:1");
        EXPECT_EQ(o.code, damaged);
    }
}

// 10 LOAD "" CODE : VERIFY "" CODE: a second copy that matches gives 0 OK; one that differs gives
// the loading error and leaves memory as the first copy loaded it.
TEST(TapeLoad, VerifyComparesAndNeverWrites) {
    QUILLON_REQUIRE_SHARED(path, "testdata/roms/48.rom");
    std::string error;
    const auto rom = loadRomImage(path, &error);
    ASSERT_TRUE(rom) << error;
    const Bytes code = tapetest::patternBytes(400, 3);
    Bytes other = code;
    other[123] ^= 0xFF;
    const Bytes line = tapetest::basicLine(10, {0xEF, '"', '"', 0xAF, ':', 0xD6, '"', '"', 0xAF});
    for (bool same : {true, false}) {
        const std::vector<Bytes> blocks = {
            tapetest::romHeader(0, "verify", unsigned(line.size()), 10, unsigned(line.size())),
            tapetest::romBlock(0xFF, line),
            tapetest::romHeader(3, "code", unsigned(code.size()), 0x9000, 0x8000),
            tapetest::romBlock(0xFF, code),
            tapetest::romHeader(3, "code", unsigned(code.size()), 0x9000, 0x8000),
            tapetest::romBlock(0xFF, same ? code : other),
        };
        for (Mode mode : {Mode::RealTime, Mode::FastLoad, Mode::FlashLoad}) {
            SCOPED_TRACE(std::string(modeName(mode)) + (same ? ", same" : ", different"));
            const Outcome o = runTape(*rom, mode, blocks, code.size());
            EXPECT_EQ(o.report, same ? "0 OK, 10:2" : "R Tape loading error, 10:2");
            EXPECT_EQ(o.code, code);
        }
    }
}

} // namespace
} // namespace quillon
