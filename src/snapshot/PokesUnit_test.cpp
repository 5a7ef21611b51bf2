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

TEST(PokesUnit, ParsesTrainersLeniently) {
    PokeSet set;
    set.load("M 8 1 2 3 before any trainer\r\n"
             "NInfinite Lives\r\n"
             "M 8 23456 0 53\r\n"
             "  a comment line\n"
             "Z  5   24576 201 58\n"
             "NFuel and speed\r"
             "Z 8 -12x 300 +7q\n"
             "Nempty\n"
             "M\n"
             "Y\n"
             "NAfter the end\n"
             "Z 8 1 1 1\n");
    ASSERT_EQ(set.lines().size(), 12u);
    EXPECT_EQ(set.lines()[5], "NFuel and speed");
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
    // Numbers: a sign, then digits up to the first other character; a value of 256 up is the
    // user's choice, written as 0 until made.
    const Poke& odd = set.trainers()[1].pokes.at(0);
    EXPECT_EQ(odd.address, std::uint16_t(-12));
    EXPECT_TRUE(odd.userChosen());
    EXPECT_EQ(odd.byte, 0);
    EXPECT_EQ(odd.restore, 7);
    const Poke& bare = set.trainers()[2].pokes.at(0);
    EXPECT_EQ(bare.bank, 0);
    EXPECT_EQ(bare.address, 0);
    // The text goes back as it came, line by line (the "POKS" chunk).
    EXPECT_EQ(set.text().substr(0, 31), "M 8 1 2 3 before any trainer\r\nN");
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

} // namespace
} // namespace quillon
