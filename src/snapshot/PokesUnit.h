// PokesUnit: game trainers from .pok files. A trainer is a named group of single-byte patches
// (pokes) that is switched on and off while the game runs; switching off writes back the bytes the
// patches replaced. The text of the file travels in snapshots as the "POKS" chunk.
//
// A .pok file, one record per line, only the first character counting:
//   N<name>                      a trainer starts
//   M<bank> <addr> <value> <off> a poke of the current trainer (Z: the same, by convention its last)
//   Y                            end of the file
// Bank 8 is the memory as mapped now, 0-7 a 128K RAM page; a value of 256 is chosen by the user.
// Numbers are read leniently: an optional sign, then digits up to the first other character. A poke
// line needs all four numbers within their ranges (bank 0-8, address 0-65535, value 0-256, restore
// 0-255); a damaged one would patch memory nobody meant, so it is skipped and counted instead.
//
// This is the window-free part: parsing, categories, the memory a poke reaches, switching on and
// off, the trainer's state for the window, and the search for a game's .pok file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

class BankedMemory;

struct Poke {
    int bank = 8;
    std::uint16_t address = 0;
    // 0-255, or 256: the user chooses (byte holds the choice).
    int value = 0;
    int restore = 0;
    // What switching on writes: the value, or the user's choice (0 until made).
    std::uint8_t byte = 0;

    bool userChosen() const { return value > 255; }
};

struct Trainer {
    std::string name;
    // The icon's index (0-17), -1 when no keyword matched.
    int category = -1;
    std::vector<Poke> pokes;
    // The user switched it on (or chose a value) and has not switched it off since. Memory alone
    // cannot tell a trainer of user-chosen values on: their bytes may be what the game holds anyway.
    bool switchedOn = false;
};

// The category of a trainer's name by its keywords (lower case, first matching group wins).
int pokeCategory(std::string_view name);
// An optional sign, then decimal digits up to the first other character; no digits gives 0.
long lenientNumber(std::string_view text);

// The memory the pokes reach: a byte of a RAM page (0-7) or, with bank 8, of the current mapping.
class PokeMemory {
  public:
    virtual std::uint8_t read(int bank, std::uint16_t address) = 0;
    virtual void write(int bank, std::uint16_t address, std::uint8_t value) = 0;

  protected:
    ~PokeMemory() = default;
};

// Where a poke lands: bank 5 at 0x4000-0x7FFF and bank 2 at 0x8000-0xBFFF are the current mapping
// (bank 8); another page takes an address of 0xC000 and above as the offset address - 0xC000.
struct PokeTarget {
    int bank = 8;
    std::uint16_t address = 0;
    bool operator==(const PokeTarget&) const = default;
};
PokeTarget resolvePoke(int bank, std::uint16_t address);

// The machine's memory through the core's page access. On a 48K machine pages 5, 2 and 0 are the
// RAM at 0x4000, 0x8000 and 0xC000; other pages do not exist (reads give 0, writes are dropped).
class MachinePokeMemory final : public PokeMemory {
  public:
    explicit MachinePokeMemory(BankedMemory& memory) : m_memory(memory) {}
    std::uint8_t read(int bank, std::uint16_t address) override;
    void write(int bank, std::uint16_t address, std::uint8_t value) override;

  private:
    BankedMemory& m_memory;
};

enum class TrainerState { Off, On, Mixed };

// What a pokes file is taken up to: real ones have tens of trainers of a few pokes each. A trainer
// of more pokes than kMaxTrainerPokes is left out whole (half of it would be no trainer), and so is
// every trainer after the first kMaxTrainers or past kMaxPokes pokes in all.
inline constexpr std::size_t kMaxTrainers = 2000;
inline constexpr std::size_t kMaxTrainerPokes = 1000;
inline constexpr std::size_t kMaxPokes = 20000;

// A pokes file as loaded: its lines (what the "POKS" chunk stores) and the trainers parsed from them.
class PokeSet {
  public:
    // Takes the text's lines (any line ends) and parses them; what was there before goes.
    void load(std::string_view text);
    void clear();
    bool empty() const { return m_lines.empty(); }
    const std::vector<std::string>& lines() const { return m_lines; }
    // Poke lines left out: fields missing or out of range, or no trainer to belong to.
    int skippedLines() const { return m_skipped; }
    // Trainers left out by the limits above.
    std::size_t droppedTrainers() const { return m_dropped; }
    // The lines as text, CR LF after each.
    std::string text() const;

    std::vector<Trainer>& trainers() { return m_trainers; }
    const std::vector<Trainer>& trainers() const { return m_trainers; }

    // Switching on: a poke whose location holds neither its restore value nor its byte takes what
    // it holds as the restore value (the game changed it since the file was written); then every
    // byte is written.
    static void switchOn(Trainer& trainer, PokeMemory& memory);
    // Switching off: every restore value written back.
    static void switchOff(Trainer& trainer, PokeMemory& memory);
    // A user-chosen poke's byte (clamped to 0-255): the restore values go back, then the trainer is
    // switched on again with the new byte, so that it takes effect at once.
    static void setUserByte(Trainer& trainer, std::size_t poke, long value, PokeMemory& memory);
    // On when every poke holds its byte, Off when every one holds its restore value, else Mixed
    // (the window draws the name in red). A trainer made only of user-chosen values is On only
    // while it is switched on.
    static TrainerState state(const Trainer& trainer, PokeMemory& memory);

  private:
    std::vector<std::string> m_lines;
    std::vector<Trainer> m_trainers;
    int m_skipped = 0;
    std::size_t m_dropped = 0;
};

// What the Pokes window says about skipped lines; empty when none were.
std::string skippedPokeLinesText(int count);
// What it says about trainers left out by the limits (how many were kept); empty when none were.
std::string droppedTrainersText(std::size_t kept, std::size_t dropped);

// How far a search for a file goes below its folder: folders down to `depth` levels below it, and
// no more than `entries` directory entries in all, so that a game in a large tree (a home folder)
// does not hold the window up.
struct TreeSearchBounds {
    int depth = 3;
    int entries = 2000;
};

// The first plain file named `name` (case ignored) in folder, else in its subfolders in listing
// order, depth first, within the bounds. Unreadable folders and linked folders are passed over.
std::optional<std::filesystem::path> findFileInTree(const std::filesystem::path& folder,
                                                    std::string_view name, TreeSearchBounds bounds = {});

// The pokes file of a game: base name + ".pok", searched from the game's folder down.
std::optional<std::filesystem::path> findPokesFor(const std::filesystem::path& game);

// Pokes files are small text files; a larger file is not one.
inline constexpr std::uintmax_t kMaxPokesFileSize = std::uintmax_t{1} << 20;

// A pokes file's text; *error names the file and says why not (too large, unreadable).
std::optional<std::string> readPokesFile(const std::filesystem::path& path, std::string* error);
// The text of a game's pokes file (findPokesFor, then readPokesFile); *error says why there is
// none: no such file, or one that cannot be taken.
std::optional<std::string> readPokesFor(const std::filesystem::path& game, std::string* error);

} // namespace quillon
