// PokesUnit: the .pok parser, categories, where pokes land, switching trainers on and off, their
// state, and the search for a game's pokes file.
#include "snapshot/PokesUnit.h"

#include "core/MapMemBanXunit.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <unistd.h>

namespace quillon {
namespace {

// Memory as a map of (bank, address) to bytes, 0 where nothing was written.
struct FakeMemory final : PokeMemory {
    std::map<std::pair<int, int>, std::uint8_t> bytes;
    int writes = 0;
    std::uint8_t read(int bank, std::uint16_t address) override { return bytes[{bank, address}]; }
    void write(int bank, std::uint16_t address, std::uint8_t value) override {
        bytes[{bank, address}] = value;
        ++writes;
    }
};

TEST(PokesUnit, ParsesTrainers) {
    PokeSet set;
    set.load("NInfinite Lives\r\n"
             "M 8 23456 0 53\r\n"
             "  a comment line\n"
             "Z  5   24576 201 58\n"
             "NFuel and speed\r"
             "Z 8 +12x 256 7q\n"
             "Nempty\n"
             "Y\n"
             "NAfter the end\n"
             "Z 8 1 1 1\n");
    ASSERT_EQ(set.lines().size(), 10u);
    EXPECT_EQ(set.lines()[4], "NFuel and speed");
    ASSERT_EQ(set.trainers().size(), 3u);
    const Trainer& lives = set.trainers()[0];
    EXPECT_EQ(lives.name, "Infinite Lives");
    EXPECT_EQ(lives.category, 0);
    ASSERT_EQ(lives.pokes.size(), 2u);
    EXPECT_EQ(lives.pokes[0].bank, 8);
    EXPECT_EQ(lives.pokes[0].address, 23456);
    EXPECT_EQ(lives.pokes[0].value, 0);
    EXPECT_EQ(lives.pokes[0].restore, 53);
    EXPECT_EQ(lives.pokes[1].bank, 5);
    EXPECT_EQ(lives.pokes[1].address, 24576);
    EXPECT_EQ(lives.pokes[1].byte, 201);
    // Numbers: a sign, then digits up to the first other character; a value of 256 is the user's
    // choice, written as 0 until made.
    const Poke& chosen = set.trainers()[1].pokes.at(0);
    EXPECT_EQ(chosen.address, 12);
    EXPECT_TRUE(chosen.userChosen());
    EXPECT_EQ(chosen.byte, 0);
    EXPECT_EQ(chosen.restore, 7);
    EXPECT_TRUE(set.trainers()[2].pokes.empty());
    EXPECT_EQ(set.skippedLines(), 0);
    // The text goes back as it came, line by line (the "POKS" chunk).
    EXPECT_EQ(set.text().substr(0, 17), "NInfinite Lives\r\n");
    PokeSet again;
    again.load(set.text());
    EXPECT_EQ(again.lines(), set.lines());

    for (const char* text : {"Y\nNLives\nM 8 1 2 3\n", "", "garbage\n\n\x01\xFF\n"}) {
        PokeSet none;
        none.load(text);
        EXPECT_TRUE(none.trainers().empty()) << text;
    }
    EXPECT_EQ(lenientNumber("0042abc"), 42);
    EXPECT_EQ(lenientNumber("-"), 0);
    EXPECT_EQ(lenientNumber("99999999999999999999"), lenientNumber("9999999999999999"));
}

// A poke line with a field missing or out of range would patch memory nobody meant (a bare "M" was
// bank 0, address 0, value 0): it is left out and counted.
TEST(PokesUnit, DamagedPokeLinesAreSkippedAndCounted) {
    struct Case {
        const char* line;
        bool kept;
    };
    const Case cases[] = {
        {"M", false},
        {"Z 8", false},
        {"M 8 23456 0", false},
        {"M 9 23456 0 0", false},
        {"M -1 23456 0 0", false},
        {"M 8 65536 0 0", false},
        {"M 8 -12 0 0", false},
        {"M 8 23456 999 0", false},
        {"M 8 23456 257 0", false},
        {"M 8 23456 0 256", false},
        {"M 8 x 0 0", false},
        {"M 8 23456 - 0", false},
        {"M 0 0 0 0", true},
        {"M 8 65535 255 255", true},
        {"Z 8 23456 256 0", true},
        {"M 8 23456 0 53 trailing words", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        PokeSet set;
        set.load(std::string("NTrainer\n") + c.line + "\nY\n");
        ASSERT_EQ(set.trainers().size(), 1u);
        EXPECT_EQ(set.trainers()[0].pokes.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(set.skippedLines(), c.kept ? 0 : 1);
    }

    // A poke with no trainer to belong to is skipped too; the count is the file's and goes with it.
    PokeSet set;
    set.load("M 8 1 2 3\nNLives\nM\nM 8 23456 0 53\nZ 8\n");
    EXPECT_EQ(set.trainers().at(0).pokes.size(), 1u);
    EXPECT_EQ(set.skippedLines(), 3);
    EXPECT_EQ(skippedPokeLinesText(3), "3 lines of the pokes file skipped: fields missing or out of range.");
    EXPECT_EQ(skippedPokeLinesText(1), "1 line of the pokes file skipped: fields missing or out of range.");
    EXPECT_EQ(skippedPokeLinesText(0), "");
    set.load("NLives\nM 8 23456 0 53\n");
    EXPECT_EQ(set.skippedLines(), 0);
    set.load("M\n");
    set.clear();
    EXPECT_EQ(set.skippedLines(), 0);
}

TEST(PokesUnit, CategoriesByKeyword) {
    const std::pair<const char*, int> cases[] = {
        {"Infinite LIVES", 0},    {"Fuel", 4},          {"Energy and lives", 0}, {"Rockets", 1},
        {"Infinite ammo", 1},     {"Smart bombs", 3},   {"Power", 2},            {"More money", 5},
        {"Freeze timer", 6},      {"Better armour", 7}, {"Weight", 8},           {"Flares", 9},
        {"Always daylight", 10},  {"Luck", 11},         {"Invulnerability", 12}, {"Start at level 5", 13},
        {"All keys", 14},         {"Jump higher", 15},  {"Oxygen", 16},          {"Hot", 17},
        {"Something else", -1},   {"", -1},
    };
    for (const auto& [name, category] : cases)
        EXPECT_EQ(pokeCategory(name), category) << name;
}

TEST(PokesUnit, WhereAPokeLands) {
    struct Case {
        int bank;
        std::uint16_t address;
        PokeTarget target;
    };
    const Case cases[] = {
        {8, 23456, {8, 23456}},   {5, 0x6000, {8, 0x6000}},  {2, 0x9000, {8, 0x9000}},
        {0, 0xC123, {0, 0x0123}}, {7, 0xFFFF, {7, 0x3FFF}}, {5, 0xC000, {5, 0x0000}},
        {3, 0x4010, {3, 0x0010}}, {9, 0x1234, {8, 0x1234}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolvePoke(c.bank, c.address), c.target) << c.bank << " " << c.address;

    // Through the machine's memory: 128K with page 3 at 0xC000 now, then 48K.
    std::array<std::uint8_t, 0x4000> rom{};
    std::array<std::uint8_t, 0x8000> both{};
    BankedMemory memory(rom, rom);
    memory.setModel(true, both);
    memory.setRamBank(3);
    MachinePokeMemory pokes(memory);
    pokes.write(5, 24576, 0xA5);
    EXPECT_EQ(memory.readByte(24576), 0xA5) << "bank 5 at 0x6000 through the mapping";
    pokes.write(4, 0xC010, 0x11);
    EXPECT_EQ(memory.readByte(0x0010, 4), 0x11);
    EXPECT_NE(memory.readByte(0xC010), 0x11) << "page 4 is not the one mapped";
    pokes.write(3, 0xC020, 0x22);
    EXPECT_EQ(memory.readByte(0xC020), 0x22);
    EXPECT_EQ(pokes.read(3, 0xC020), 0x22);

    BankedMemory flat(rom, rom);
    MachinePokeMemory pokes48(flat);
    pokes48.write(0, 0xC005, 0x33);
    EXPECT_EQ(flat.readByte(0xC005), 0x33);
    pokes48.write(3, 0xC005, 0x44);
    EXPECT_EQ(flat.readByte(0xC005), 0x33) << "a 48K machine has no page 3";
    EXPECT_EQ(pokes48.read(3, 0xC005), 0);
}

TEST(PokesUnit, SwitchingOnAndOff) {
    PokeSet set;
    set.load("NLives\nM 8 23456 0 53\nZ 8 23457 1 1\nNChoose\nZ 0 49152 256 9\nY\n");
    FakeMemory memory;
    Trainer& lives = set.trainers()[0];
    memory.bytes[{8, 23456}] = 53;
    EXPECT_EQ(PokeSet::state(lives, memory), TrainerState::Mixed) << "23457 holds 0, neither 1 nor 1";
    memory.bytes[{8, 23457}] = 1;
    EXPECT_EQ(PokeSet::state(lives, memory), TrainerState::Off);
    PokeSet::switchOn(lives, memory);
    EXPECT_EQ(memory.bytes[(std::pair{8, 23456})], 0);
    EXPECT_EQ(PokeSet::state(lives, memory), TrainerState::On);
    PokeSet::switchOff(lives, memory);
    EXPECT_EQ(memory.bytes[(std::pair{8, 23456})], 53);

    // The game changed the location since the file was written: that third value is restored.
    memory.bytes[{8, 23456}] = 99;
    PokeSet::switchOn(lives, memory);
    EXPECT_EQ(lives.pokes[0].restore, 99);
    EXPECT_EQ(memory.bytes[(std::pair{8, 23456})], 0);
    PokeSet::switchOff(lives, memory);
    EXPECT_EQ(memory.bytes[(std::pair{8, 23456})], 99);

    // A user-chosen value writes 0 until chosen, and stays within 0-255.
    Trainer& choose = set.trainers()[1];
    PokeSet::switchOn(choose, memory);
    EXPECT_EQ(memory.bytes[(std::pair{0, 49152})], 0);
    PokeSet::setUserByte(choose, 0, 300, memory);
    EXPECT_EQ(memory.bytes[(std::pair{0, 49152})], 255);
    PokeSet::setUserByte(choose, 0, -5, memory);
    EXPECT_EQ(memory.bytes[(std::pair{0, 49152})], 0);
    PokeSet::setUserByte(choose, 0, 17, memory);
    EXPECT_EQ(memory.bytes[(std::pair{0, 49152})], 17);
    EXPECT_EQ(PokeSet::state(choose, memory), TrainerState::On);
    PokeSet::switchOff(choose, memory);
    EXPECT_EQ(PokeSet::state(choose, memory), TrainerState::Off);
}

// A trainer made only of user-chosen values has no fixed byte to tell it on: its bytes may be what
// the location holds anyway. It counts as on only while the user has it switched on.
TEST(PokesUnit, ATrainerOfUserChosenValuesIsOnOnlyWhileSwitchedOn) {
    PokeSet set;
    set.load("NChoose\nM 8 40000 256 0\nZ 8 40001 256 0\nY\n");
    Trainer& choose = set.trainers().at(0);
    FakeMemory memory; // both locations hold 0: the restore value and the unchosen byte alike
    EXPECT_EQ(PokeSet::state(choose, memory), TrainerState::Off);
    PokeSet::switchOn(choose, memory);
    EXPECT_EQ(PokeSet::state(choose, memory), TrainerState::On);
    PokeSet::switchOff(choose, memory);
    EXPECT_EQ(PokeSet::state(choose, memory), TrainerState::Off);
    PokeSet::setUserByte(choose, 1, 5, memory);
    EXPECT_EQ(PokeSet::state(choose, memory), TrainerState::On) << "a chosen value takes effect at once";
    memory.bytes[{8, 40001}] = 9;
    EXPECT_EQ(PokeSet::state(choose, memory), TrainerState::Mixed);
    set.load("NChoose\nM 8 40000 256 0\nY\n");
    EXPECT_EQ(PokeSet::state(set.trainers().at(0), memory), TrainerState::Off) << "a new load starts off";
}

TEST(PokesUnit, FindsTheGamesPokesFileDownTheTree) {
    char pattern[] = "/tmp/quillon-pokes-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "b" / "deep");
    std::filesystem::create_directories(root / "a");
    std::filesystem::create_directories(root / "game.pok"); // a folder of that name is no file
    std::ofstream(root / "b" / "deep" / "GAME.POK") << "NLives\n";
    std::ofstream(root / "game.z80") << "";
    // A link back up the tree is not followed.
    std::filesystem::create_directory_symlink(root, root / "a" / "loop");

    EXPECT_EQ(findPokesFor(root / "game.z80"), root / "b" / "deep" / "GAME.POK");
    std::ofstream(root / "a" / "Game.pok") << "NLives\n";
    EXPECT_EQ(findPokesFor(root / "game.z80"), root / "a" / "Game.pok") << "subfolders in name order";
    std::ofstream(root / "GAME.pok") << "NLives\n";
    EXPECT_EQ(findPokesFor(root / "game.z80"), root / "GAME.pok") << "the game's own folder first";
    EXPECT_EQ(findPokesFor(root / "other.z80"), std::nullopt);
    EXPECT_EQ(findFileInTree(root / "absent", "game.pok"), std::nullopt);
    std::filesystem::remove_all(root);
}

// A game in a large tree (a home folder) must not hold the window up: the search goes three
// folders down and reads a bounded number of directory entries.
TEST(PokesUnit, TheSearchForPokesIsBounded) {
    char pattern[] = "/tmp/quillon-pokes-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    std::ofstream(root / "game.z80") << "";
    std::filesystem::create_directories(root / "1" / "2" / "3" / "4");
    std::ofstream(root / "1" / "2" / "3" / "4" / "game.pok") << "NLives\n";
    EXPECT_EQ(findPokesFor(root / "game.z80"), std::nullopt) << "four folders down is too deep";
    std::ofstream(root / "1" / "2" / "3" / "game.pok") << "NLives\n";
    EXPECT_EQ(findPokesFor(root / "game.z80"), root / "1" / "2" / "3" / "game.pok");

    // root holds game.z80 and "1"; 1, 2 and 3 one entry each: game.pok is the fifth entry read.
    std::filesystem::remove_all(root / "1" / "2" / "3" / "4");
    EXPECT_EQ(findFileInTree(root, "game.pok", {3, 5}), root / "1" / "2" / "3" / "game.pok");
    EXPECT_EQ(findFileInTree(root, "game.pok", {3, 4}), std::nullopt);
    EXPECT_EQ(findFileInTree(root, "game.pok", {2, 100}), std::nullopt);
    std::filesystem::remove_all(root);
}

// The pokes of a game: not found, too large and unreadable each say so; a file of the largest size
// allowed is read.
TEST(PokesUnit, ReadingAGamesPokesSaysWhyItFailed) {
    char pattern[] = "/tmp/quillon-pokes-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    std::string error;
    EXPECT_EQ(readPokesFor(root / "game.z80", &error), std::nullopt);
    EXPECT_EQ(error, "No pokes file 'game.pok' was found in '" + root.string() + "' or below it.");

    std::ofstream(root / "game.pok") << "NLives\n";
    std::filesystem::resize_file(root / "game.pok", kMaxPokesFileSize + 1);
    error.clear();
    EXPECT_EQ(readPokesFor(root / "game.z80", &error), std::nullopt);
    EXPECT_EQ(error, "The pokes file '" + (root / "game.pok").string() +
                         "' is 1048577 bytes; a pokes file is at most 1048576 bytes.");

    std::filesystem::resize_file(root / "game.pok", kMaxPokesFileSize);
    const auto text = readPokesFor(root / "game.z80", &error);
    ASSERT_TRUE(text) << error;
    EXPECT_EQ(text->size(), kMaxPokesFileSize);
    EXPECT_EQ(text->substr(0, 7), "NLives\n");

    if (::geteuid() != 0) {
        std::filesystem::permissions(root / "game.pok", std::filesystem::perms::none);
        error.clear();
        EXPECT_EQ(readPokesFor(root / "game.z80", &error), std::nullopt);
        EXPECT_EQ(error,
                  "Can not read the pokes file '" + (root / "game.pok").string() + "': Permission denied.");
    }
    std::filesystem::remove_all(root);
}

// The limits: a trainer of too many pokes is left out whole, and so is every trainer past the
// first kMaxTrainers or past kMaxPokes pokes in all; what was left out is counted.
TEST(PokesUnit, LimitsLeaveOutWholeTrainers) {
    const auto trainer = [](const std::string& name, std::size_t pokes) {
        std::string text = "N" + name + "\r\n";
        for (std::size_t p = 0; p < pokes; ++p)
            text += "M 8 " + std::to_string(40000 + p % 1000) + " 1 0\r\n";
        return text;
    };
    PokeSet set;
    set.load(trainer("small", 3) + trainer("huge", kMaxTrainerPokes + 1) + trainer("after", 2) + "Y\r\n");
    ASSERT_EQ(set.trainers().size(), 2u);
    EXPECT_EQ(set.trainers()[1].name, "after");
    EXPECT_EQ(set.droppedTrainers(), 1u);

    std::string many;
    for (std::size_t t = 0; t < kMaxTrainers + 10; ++t)
        many += trainer("t" + std::to_string(t), 1);
    set.load(many);
    EXPECT_EQ(set.trainers().size(), kMaxTrainers);
    EXPECT_EQ(set.droppedTrainers(), 10u);
    EXPECT_EQ(droppedTrainersText(kMaxTrainers, 10).rfind("2000 of 2010 trainers kept", 0), 0u);

    std::string full;
    for (std::size_t t = 0; t < kMaxPokes / kMaxTrainerPokes + 1; ++t)
        full += trainer("full" + std::to_string(t), kMaxTrainerPokes);
    set.load(full);
    EXPECT_EQ(set.trainers().size(), kMaxPokes / kMaxTrainerPokes);
    EXPECT_EQ(set.droppedTrainers(), 1u);
    EXPECT_TRUE(droppedTrainersText(3, 0).empty());
}

} // namespace
} // namespace quillon
