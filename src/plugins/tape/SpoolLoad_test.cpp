// A TZX file through Spool and the machine: a BASIC program and a custom loader loaded by the ROM,
// then a turbo block loaded by that loader, whose edge loop is the ROM's own (signature 1) with
// turbo timing. Loaded in real time, with Fast Load and with Flash Load.
#include "plugins/tape/Spool.h"
#include "plugins/tape/TapeFileSamples.h"
#include "tape/TapeTestSupport.h"
#include "testsupport/TestSupport.h"
#include "video_sound/ScreenText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quillon {
namespace {

using tapefiles::Bytes;

constexpr std::uint16_t kLoaderAt = 0x8000;
constexpr std::uint16_t kTurboAt = 0xC000;
constexpr std::uint16_t kSeed = 0x5C76;

// The custom loader, at 8000h: loads a turbo block of `length` data bytes (pilot 1400, sync 400 and
// 450, bits of 2 x 560 and 2 x 1120 T-states) to C000h and returns BC = 1 on success, 2 on failure
// (RANDOMIZE USR puts it into SEED).
Bytes customLoader(std::uint16_t length) {
    const auto lo = std::uint8_t(length), hi = std::uint8_t(length >> 8);
    // clang-format off
    return {
        // 8000 START
        0xDD, 0x21, 0x00, 0xC0,       // LD IX,C000h
        0x11, lo, hi,                 // LD DE,length
        0xCD, 0x14, 0x80,             // CALL LOADER
        0x01, 0x02, 0x00,             // LD BC,2
        0x30, 0x03,                   // JR NC,DONE
        0x01, 0x01, 0x00,             // LD BC,1
        0xFB,                         // DONE: EI
        0xC9,                         // RET
        // 8014 LOADER
        0xF3,                         // DI
        0x3E, 0x0F,                   // LD A,0Fh
        0xD3, 0xFE,                   // OUT (FEh),A
        0xDB, 0xFE,                   // IN A,(FEh)
        0x1F,                         // RRA
        0xE6, 0x20,                   // AND 20h
        0xF6, 0x02,                   // OR 02h
        0x4F,                         // LD C,A: the edge state
        0xBF,                         // CP A
        0xCD, 0x7C, 0x80,             // 8022 LSTART: CALL EDGE1
        0x30, 0xFB,                   // JR NC,LSTART
        0x06, 0xA0,                   // 8027 LEADER: LD B,A0h
        0xCD, 0x78, 0x80,             // CALL EDGE2
        0x30, 0xF4,                   // JR NC,LSTART
        0x3E, 0xB8,                   // LD A,B8h: a pilot cycle lasts more than 24 passes
        0xB8,                         // CP B
        0x30, 0xEF,                   // JR NC,LSTART
        0x24,                         // INC H
        0x20, 0xF1,                   // JR NZ,LEADER: 256 cycles
        0x06, 0xC9,                   // 8036 LSYNC: LD B,C9h
        0xCD, 0x7C, 0x80,             // CALL EDGE1
        0x30, 0xE5,                   // JR NC,LSTART
        0x78,                         // LD A,B
        0xFE, 0xD4,                   // CP D4h: the sync pulse is shorter than 11 passes
        0x30, 0xF4,                   // JR NC,LSYNC
        0xCD, 0x7C, 0x80,             // CALL EDGE1: the second sync pulse
        0xD0,                         // RET NC
        0x26, 0x00,                   // LD H,00h: parity
        0x06, 0xB0,                   // LD B,B0h
        0xCD, 0x64, 0x80,             // CALL READBYTE: the flag
        0xD0,                         // RET NC
        0xCD, 0x64, 0x80,             // 804E LLOOP: CALL READBYTE
        0xD0,                         // RET NC
        0xDD, 0x75, 0x00,             // LD (IX+0),L
        0xDD, 0x23,                   // INC IX
        0x1B,                         // DEC DE
        0x7A,                         // LD A,D
        0xB3,                         // OR E
        0x20, 0xF2,                   // JR NZ,LLOOP
        0xCD, 0x64, 0x80,             // CALL READBYTE: the checksum
        0xD0,                         // RET NC
        0x7C,                         // LD A,H
        0xFE, 0x01,                   // CP 01h: carry when the parity is 0
        0xC9,                         // RET
        0x2E, 0x01,                   // 8064 READBYTE: LD L,01h
        0xCD, 0x78, 0x80,             // 8066 RB8: CALL EDGE2
        0xD0,                         // RET NC
        0x3E, 0xC5,                   // LD A,C5h: a one bit lasts more than 21 passes
        0xB8,                         // CP B
        0xCB, 0x15,                   // RL L
        0x06, 0xB0,                   // LD B,B0h
        0x30, 0xF3,                   // JR NC,RB8
        0x7C,                         // LD A,H
        0xAD,                         // XOR L
        0x67,                         // LD H,A
        0x37,                         // SCF
        0xC9,                         // RET
        0xCD, 0x7C, 0x80,             // 8078 EDGE2: CALL EDGE1
        0xD0,                         // RET NC
        0x3E, 0x07,                   // 807C EDGE1: LD A,07h
        0x3D,                         // 807E DLY: DEC A
        0x20, 0xFD,                   // JR NZ,DLY
        0xA7,                         // AND A
        0x04,                         // 8082 SAMPLE: INC B
        0xC8,                         // RET Z
        0x3E, 0x7F,                   // LD A,7Fh
        0xDB, 0xFE,                   // IN A,(FEh)
        0x1F,                         // RRA
        0xD0,                         // RET NC: BREAK
        0xA9,                         // XOR C
        0xE6, 0x20,                   // AND 20h
        0x28, 0xF3,                   // JR Z,SAMPLE
        0x79,                         // LD A,C
        0x2F,                         // CPL
        0x4F,                         // LD C,A
        0xE6, 0x07,                   // AND 07h
        0xF6, 0x08,                   // OR 08h
        0xD3, 0xFE,                   // OUT (FEh),A
        0x37,                         // SCF
        0xC9,                         // RET
    };
    // clang-format on
}

enum class Mode { RealTime, FastLoad, FlashLoad };

struct Result {
    bool turboLoaded = false;
    std::uint16_t seed = 0;
    int frames = 0;
};

Result loadTzx(const RomImage& rom, tapetest::Editor editor, Mode mode, const Bytes& tzx,
               const Bytes& turbo) {
    std::string error;
    const auto stream = convertTapeFile(tzx, ".tzx", {}, &error);
    EXPECT_TRUE(stream) << error;
    tapetest::Rig rig(rom);
    rig.host.setFastLoad(mode != Mode::RealTime);
    rig.host.setFlashLoad(mode == Mode::FlashLoad);
    EXPECT_TRUE(rig.deck.loadStream(*stream, &error)) << error;
    rig.driver.type(tapetest::loadKeys(editor));
    Result r;
    r.frames = rig.runUntil(
        [&] {
            return rig.driver.typedAt() >= 0 && !rig.deck.running() && rig.deck.blockNumber() == 0 &&
                   rig.memory(kTurboAt, turbo.size()) == turbo;
        },
        6000);
    rig.runFrames(20);
    r.turboLoaded = rig.memory(kTurboAt, turbo.size()) == turbo;
    r.seed = rig.spectrum.memory().readWord(kSeed);
    return r;
}

void loadCustom(const RomImage& rom, tapetest::Editor editor) {
    const Bytes turbo = tapetest::patternBytes(3000, 77);
    const Bytes loader = customLoader(std::uint16_t(turbo.size()));
    const tapetest::ProgramTape program = tapetest::programTape(loader, kLoaderAt, kLoaderAt);
    tapefiles::Tzx tzx;
    for (const Bytes& block : program.blocks)
        tzx.rom(block);
    tzx.turbo(tapetest::romBlock(0xFF, turbo), tapefiles::TurboTiming{1400, 400, 450, 560, 1120, 3001, 8});
    for (Mode mode : {Mode::RealTime, Mode::FastLoad, Mode::FlashLoad}) {
        SCOPED_TRACE(int(mode));
        const Result r = loadTzx(rom, editor, mode, tzx.bytes(), turbo);
        EXPECT_TRUE(r.turboLoaded);
        EXPECT_EQ(r.seed, 1) << "the loader reported a failure";
        std::printf("[ mode %d ] %d frames\n", int(mode), r.frames);
    }
}

TEST(SpoolLoad, CustomTurboLoaderOnThe48kRom) {
    QUILLON_REQUIRE_SHARED(path, "testdata/roms/48.rom");
    std::string error;
    const auto rom = loadRomImage(path, &error);
    ASSERT_TRUE(rom) << error;
    loadCustom(*rom, tapetest::Editor::Keywords);
}

TEST(SpoolLoad, CustomTurboLoaderOnTheDefaultRom) {
    const auto path = test::binDir() / kDefaultRomName;
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no default SPECTRUM.ROM in " << test::binDir();
    std::string error;
    const auto rom = loadRomImage(path, &error);
    ASSERT_TRUE(rom) << error;
    loadCustom(*rom, tapetest::Editor::Letters);
}

// A CODE block whose signal is made of TZX tone, pulse and pure-data blocks (or a turbo block with
// no pilot, or a tone looped and jumped over junk, or a standard block after blocks the tape
// library cannot read) loads through the ROM loader like the same bytes in a standard block.
TEST(SpoolLoad, DataBlocksBuiltFromToneAndPulseBlocks) {
    QUILLON_REQUIRE_SHARED(path, "testdata/roms/48.rom");
    std::string error;
    const auto rom = loadRomImage(path, &error);
    ASSERT_TRUE(rom) << error;
    const Bytes code = tapetest::patternBytes(700, 5);
    const tapetest::ProgramTape program = tapetest::programTape(code, 0x9000);
    const Bytes data = tapetest::romBlock(0xFF, code);
    struct Case {
        const char* name;
        std::function<void(tapefiles::Tzx&)> build;
    };
    const Case cases[] = {
        {"tone, pulses, pure data",
         [&](tapefiles::Tzx& t) {
             t.tone(2168, 3224).pulses({667, 735}).pureData(data, 855, 1710, 8, 1000);
         }},
        {"tone, two one-pulse blocks, pure data",
         [&](tapefiles::Tzx& t) {
             t.tone(2168, 3223).pulses({667}).pulses({735}).pureData(data, 855, 1710, 8, 1000);
         }},
        {"tone with its syncs in one pulse block",
         [&](tapefiles::Tzx& t) {
             t.tone(2168, 3222).pulses({2168, 667, 735}).pureData(data, 855, 1710, 8, 1000);
         }},
        {"turbo block without pilot after a tone",
         [&](tapefiles::Tzx& t) {
             t.tone(2168, 3223).turbo(data, tapefiles::TurboTiming{2168, 667, 735, 855, 1710, 0, 8});
         }},
        {"blocks the tape library cannot read before the data",
         [&](tapefiles::Tzx& t) {
             t.lengthBlock(0x4B, Bytes(30, 0xAA))
                 .cswRecording(44100, 100, 1, 6, Bytes{20, 20, 30, 30, 20, 20});
             t.lengthBlock(0x7E, Bytes{1, 2, 3}).rom(data);
         }},
        {"looped tone, jump over junk",
         [&](tapefiles::Tzx& t) {
             t.loop(13).tone(2168, 248).loopEnd().jump(2).tone(300, 40).pulses({667, 735});
             t.pureData(data, 855, 1710, 8, 1000);
         }},
    };
    for (const Case& c : cases) {
        tapefiles::Tzx tzx;
        tzx.rom(program.blocks[0]).rom(program.blocks[1]).rom(program.blocks[2]);
        c.build(tzx);
        for (Mode mode : {Mode::RealTime, Mode::FastLoad, Mode::FlashLoad}) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(int(mode)));
            const auto stream = convertTapeFile(tzx.bytes(), ".tzx", {}, &error);
            ASSERT_TRUE(stream) << error;
            tapetest::Rig rig(*rom);
            rig.host.setFastLoad(mode != Mode::RealTime);
            rig.host.setFlashLoad(mode == Mode::FlashLoad);
            ASSERT_TRUE(rig.deck.loadStream(*stream, &error)) << error;
            rig.driver.type(tapetest::loadKeys(tapetest::Editor::Keywords));
            std::string screen;
            rig.runUntil(
                [&] {
                    screen = joinRows(screenText(rig.spectrum.memory()));
                    return screen.find(", 10:1") != std::string::npos;
                },
                4000);
            EXPECT_NE(screen.find("0 OK, 10:1"), std::string::npos) << screen;
            EXPECT_EQ(rig.memory(0x9000, code.size()), code);
        }
    }
}

// A pilot tone written as a loop around tone, pulse or pure-data blocks, each repetition an odd or
// an even number of pulses, loads through the ROM loader like one long tone: 8 x 403 pulses as
// well as 8 x 404 or 3224 in one block.
TEST(SpoolLoad, PilotsLoopedFromOddAndEvenBodies) {
    QUILLON_REQUIRE_SHARED(path, "testdata/roms/48.rom");
    std::string error;
    const auto rom = loadRomImage(path, &error);
    ASSERT_TRUE(rom) << error;
    const Bytes code = tapetest::patternBytes(300, 12);
    const tapetest::ProgramTape program = tapetest::programTape(code, 0x9000);
    const Bytes data = tapetest::romBlock(0xFF, code);
    // 25 bytes of bits whose pulses are all pilot pulses: 400 pulses.
    const Bytes pilotBits(25, 0x00);
    struct Case {
        const char* body;
        unsigned repetitions;
        std::function<void(tapefiles::Tzx&)> write;
    };
    const Case cases[] = {
        {"tone of 403", 8, [](tapefiles::Tzx& t) { t.tone(2168, 403); }},
        {"tone of 404", 8, [](tapefiles::Tzx& t) { t.tone(2168, 404); }},
        {"pulses of 247", 13, [](tapefiles::Tzx& t) { t.pulses(std::vector<unsigned>(247, 2168)); }},
        {"pulses of 248", 13, [](tapefiles::Tzx& t) { t.pulses(std::vector<unsigned>(248, 2168)); }},
        {"pure data of 400 and a pulse", 8,
         [&](tapefiles::Tzx& t) { t.pureData(pilotBits, 2168, 2168, 8, 0).pulses({2168}); }},
        {"pure data of 400", 8, [&](tapefiles::Tzx& t) { t.pureData(pilotBits, 2168, 2168, 8, 0); }},
    };
    for (const Case& c : cases) {
        tapefiles::Tzx tzx;
        tzx.rom(program.blocks[0]).rom(program.blocks[1]).rom(program.blocks[2]);
        tzx.loop(c.repetitions);
        c.write(tzx);
        tzx.loopEnd().pulses({667, 735}).pureData(data, 855, 1710, 8, 1000);
        const auto stream = convertTapeFile(tzx.bytes(), ".tzx", {}, &error);
        ASSERT_TRUE(stream) << error;
        for (Mode mode : {Mode::RealTime, Mode::FastLoad, Mode::FlashLoad}) {
            SCOPED_TRACE(std::string(c.body) + ", mode " + std::to_string(int(mode)));
            tapetest::Rig rig(*rom);
            rig.host.setFastLoad(mode != Mode::RealTime);
            rig.host.setFlashLoad(mode == Mode::FlashLoad);
            ASSERT_TRUE(rig.deck.loadStream(*stream, &error)) << error;
            rig.driver.type(tapetest::loadKeys(tapetest::Editor::Keywords));
            std::string screen;
            rig.runUntil(
                [&] {
                    screen = joinRows(screenText(rig.spectrum.memory()));
                    return screen.find(", 10:1") != std::string::npos;
                },
                4000);
            EXPECT_NE(screen.find("0 OK, 10:1"), std::string::npos) << screen;
            EXPECT_EQ(rig.memory(0x9000, code.size()), code);
        }
    }
}

} // namespace
} // namespace quillon
