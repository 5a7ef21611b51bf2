// The tape in a .qsn snapshot: saved halfway through a block, a loop or a call, it continues
// exactly where it stood.
#include "tape/TapeSnapshot.h"
#include "tape/TapeTestSupport.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

using tapetest::Bytes;

// The machine of one rig saved to .qsn bytes and loaded into another.
void transfer(tapetest::Rig& from, tapetest::Rig& to) {
    SnapshotRecord record;
    fillRecord(from.spectrum, record);
    TapeSnapshotExtras saving(from.deck);
    const Bytes file =
        writeQsn(record, saving, from.spectrum.video().palette(), from.spectrum.fastBlockSetting());
    std::string error;
    const auto loaded = readQsn(file, false, &error);
    ASSERT_TRUE(loaded) << error;
    TapeSnapshotExtras loading(to.deck);
    ASSERT_TRUE(applySnapshot(to.spectrum, *loaded, loading, nullptr));
    EXPECT_TRUE(loading.tapeError().empty()) << loading.tapeError();
}

// A ROM that only reads the tape: IN A,(0xFE); JR back.
RomImage pollingRom() {
    RomImage rom;
    rom.is16k = true;
    const std::uint8_t code[] = {0xDB, 0xFE, 0x18, 0xFC};
    std::copy(std::begin(code), std::end(code), rom.bytes.begin() + 0x4000);
    return rom;
}

TEST(TapeSnapshot, LoopAndCallContinueAfterALoad) {
    // CALL -> LOOP 3 x (TONE, PURE) -> RET, then a last TONE.
    tapetest::StreamBuilder s;
    const std::size_t call = s.offsetBlock(TapeBlockKind::Call);
    const std::size_t after = s.tone(1000, 40, Bytes(5, 0xA5));
    s.simple(TapeBlockKind::Stop);
    const std::size_t loop = s.loop(3);
    s.tone(700, 64, Bytes(8, 0x3C));
    s.pure(855, 1710, 48, Bytes(6, 0x5A));
    s.simple(TapeBlockKind::LoopEnd);
    s.simple(TapeBlockKind::Return);
    s.target(call, loop);
    (void)after;

    const RomImage rom = pollingRom();
    tapetest::Rig a(rom);
    a.host.setFastLoad(false);
    std::string error;
    ASSERT_TRUE(a.deck.loadStream(s.bytes(), &error)) << error;
    a.deck.start();
    // Into the second pass of the loop, inside the PURE block.
    int pureEntries = 0;
    bool inPure = false;
    a.runUntil(
        [&] {
            const bool pure = a.deck.blockKind() == std::uint8_t(TapeBlockKind::Pure);
            pureEntries += pure && !inPure;
            inPure = pure;
            return pureEntries == 2;
        },
        2000);
    ASSERT_FALSE(a.deck.loopStack().empty());
    ASSERT_EQ(a.deck.callStack().size(), 1u);
    ASSERT_EQ(a.deck.blockKind(), std::uint8_t(TapeBlockKind::Pure));

    tapetest::Rig b(rom);
    b.host.setFastLoad(false);
    transfer(a, b);
    EXPECT_EQ(b.deck.stream().size(), a.deck.stream().size());
    EXPECT_EQ(b.deck.callStack(), a.deck.callStack());
    EXPECT_EQ(b.deck.loopStack(), a.deck.loopStack());
    EXPECT_EQ(b.deck.playerState(), a.deck.playerState());

    // Both play on identically: through the rest of the loop, the return and the last TONE.
    for (int frame = 0; frame < 40; ++frame) {
        a.runFrames(1);
        b.runFrames(1);
        ASSERT_EQ(b.deck.playerState(), a.deck.playerState()) << "frame " << frame;
        ASSERT_EQ(b.deck.blockNumber(), a.deck.blockNumber());
    }
    EXPECT_TRUE(a.deck.callStack().empty());
}

TEST(TapeSnapshot, NoTapeEmptiesTheDeckAndSavesNoTapeChunks) {
    const RomImage rom = pollingRom();
    tapetest::Rig a(rom), b(rom);
    std::string error;
    ASSERT_TRUE(
        b.deck.loadStream(tapetest::standardStream({tapetest::romBlock(0xFF, Bytes(10, 1))}), &error));
    TapeSnapshotExtras extras(a.deck);
    EXPECT_FALSE(extras.chunkToSave(kChunkTape));
    EXPECT_FALSE(extras.chunkToSave(kChunkTapeCalls));
    transfer(a, b);
    EXPECT_TRUE(b.deck.empty());
}

// A real load through the ROM, saved halfway through the CODE block's data with Fast Load on and
// Flash Load off, finishes in the loaded machine.
TEST(TapeSnapshot, RomLoadFinishesAfterASaveMidBlock) {
    const auto path = test::binDir() / kDefaultRomName;
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no default SPECTRUM.ROM in " << test::binDir();
    std::string error;
    const auto rom = loadRomImage(path, &error);
    ASSERT_TRUE(rom) << error;
    const tapetest::ProgramTape tape = tapetest::programTape(tapetest::patternBytes(3000, 7), 0x8000);

    tapetest::Rig a(*rom);
    a.host.setFlashLoad(false);
    ASSERT_TRUE(a.deck.loadStream(tapetest::standardStream(tape.blocks), &error)) << error;
    a.driver.type(tapetest::loadKeys(tapetest::Editor::Letters));
    const std::uint32_t codeBlock = a.deck.catalogue().at(3).offset;
    a.runUntil([&] { return a.deck.blockNumber() == 3 && a.deck.position() > codeBlock + 1500; }, 4000);
    ASSERT_EQ(a.deck.blockNumber(), 3);
    ASSERT_TRUE(a.deck.running());

    tapetest::Rig b(*rom);
    b.host.setFlashLoad(false);
    transfer(a, b);
    EXPECT_EQ(b.deck.playerState(), a.deck.playerState());
    EXPECT_EQ(b.spectrum.machine().registers().pc, a.spectrum.machine().registers().pc);
    b.runUntil([&] { return !b.deck.running(); }, 3000);
    b.runFrames(20);
    EXPECT_EQ(b.memory(tape.codeStart, tape.code.size()), tape.code);
    EXPECT_EQ(b.spectrum.memory().readByte(0x5C3A), 0xFF) << "the ROM reported a loading error";
}

// Stop marks travel with the tape in a chunk of their own, written only when a block is marked;
// a snapshot without it leaves no marks, whatever the deck had.
TEST(TapeSnapshot, StopMarksTravelWithTheTape) {
    const RomImage rom = pollingRom();
    const Bytes tape = tapetest::standardStream(
        {tapetest::romBlock(0x00, Bytes(17, 1)), tapetest::romBlock(0xFF, Bytes(10, 2)),
         tapetest::romBlock(0x00, Bytes(17, 3)), tapetest::romBlock(0xFF, Bytes(10, 4))});
    auto marks = [](const TapeDeck& deck) {
        std::vector<int> marked;
        for (std::size_t i = 0; i < deck.catalogue().size(); ++i)
            if (deck.stopMark(int(i)))
                marked.push_back(int(i));
        return marked;
    };
    tapetest::Rig a(rom), b(rom);
    ASSERT_TRUE(a.deck.loadStream(tape, nullptr));
    EXPECT_FALSE(TapeSnapshotExtras(a.deck).chunkToSave(kChunkTapeMarks)) << "no marks, no chunk";
    a.deck.setStopMark(1, true);
    a.deck.setStopMark(3, true);
    transfer(a, b);
    EXPECT_EQ(marks(b.deck), (std::vector<int>{1, 3}));

    a.deck.setStopMark(1, false);
    a.deck.setStopMark(3, false);
    transfer(a, b);
    EXPECT_TRUE(marks(b.deck).empty());
}

// A .qsn whose tape the deck would refuse fails as a whole, before anything changes: the machine
// and the tape in the deck stay as they were.
TEST(TapeSnapshot, ADamagedTapeFailsTheLoadAndChangesNothing) {
    struct DamagedTape final : SnapshotExtras {
        std::optional<std::vector<std::uint8_t>> chunkToSave(const ChunkTag& tag) const override {
            if (tag == kChunkTape)
                return std::vector<std::uint8_t>{0, 9, 0, 1}; // a standard block cut short
            return std::nullopt;
        }
    } damaged;
    const RomImage rom = pollingRom();
    tapetest::Rig from(rom);
    from.spectrum.machine().setPc(0x1234);
    SnapshotRecord record;
    fillRecord(from.spectrum, record);
    const Bytes file = writeQsn(record, damaged, from.spectrum.video().palette(), false);
    std::string error;
    const auto loaded = readQsn(file, false, &error);
    ASSERT_TRUE(loaded) << error;

    tapetest::Rig to(rom);
    const Bytes tape = tapetest::standardStream({tapetest::romBlock(0xFF, Bytes(10, 7))});
    ASSERT_TRUE(to.deck.loadStream(tape, &error)) << error;
    to.spectrum.machine().setPc(0x4321);
    TapeSnapshotExtras extras(to.deck);
    EXPECT_FALSE(applySnapshot(to.spectrum, *loaded, extras, &error));
    EXPECT_NE(error.find("tape"), std::string::npos) << error;
    EXPECT_EQ(to.spectrum.machine().pc(), 0x4321);
    EXPECT_EQ(Bytes(to.deck.stream().begin(), to.deck.stream().end()), tape);
}

// Plug-ins get the record's own tape fields (the pulse as it is, the T-states left until its edge);
// the .qsn keeps its own form (a standard block's pulse doubled, the part already played).
TEST(TapeSnapshot, PluginsGetTheTStatesLeft) {
    const RomImage rom = pollingRom();
    tapetest::Rig rig(rom);
    rig.host.setFastLoad(false);
    // Ones: pulses of 1710 T-states.
    const Bytes tape = tapetest::standardStream({tapetest::romBlock(0xFF, Bytes(100, 0xFF))});
    ASSERT_TRUE(rig.deck.loadStream(tape, nullptr));
    rig.deck.start();
    rig.runFrames(205);                        // past the pilot, into the data
    rig.deck.earLevel(rig.spectrum.machine()); // brought up to the machine's present
    const TapePlayerState state = rig.deck.playerState();
    const TapeDeck::Pulse pulse = rig.deck.pulseNow();
    TapeSnapshotExtras extras(rig.deck);
    SnapshotRecord own{}, plugin{};
    extras.fillTapeFields(own, true);
    extras.fillTapeFields(plugin, false);
    EXPECT_EQ(std::uint32_t(plugin.tapePulseLength), 1710u);
    EXPECT_GT(std::uint32_t(plugin.tapePulseLeft), 0u);
    EXPECT_LE(std::uint32_t(plugin.tapePulseLeft), 1710u);
    EXPECT_EQ(std::int64_t(std::uint32_t(plugin.tapePulseLeft)), pulse.left);
    EXPECT_EQ(std::uint32_t(own.tapePulseLength), 2 * state.pulseLength);
    EXPECT_EQ(std::int64_t(std::uint32_t(own.tapePulseLeft)),
              std::int64_t(2 * state.pulseLength) - state.pulseLeft);
}

} // namespace
} // namespace quillon
