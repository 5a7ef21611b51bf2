// PokesUnit: parsing, categories, memory and the file search of the game trainers.
#include "snapshot/PokesUnit.h"

#include "core/FileBytes.h"
#include "core/MapMemBanXunit.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace quillon {

namespace {

// Pairs a category number with the lower-case fragments that select it; pokeCategory walks these
// in table order.
struct CategoryKeywords {
    int category;
    std::vector<std::string_view> keywords;
};

// Tried in this order: the first group with a match gives the category.
const std::array<CategoryKeywords, 18>& categoryTable() {
    static const std::array<CategoryKeywords, 18> table{{
        {0, {"lives", "balls"}},
        {1, {"shots", "ammo", " amms", "rocket", "shells", "missile", "fire"}},
        {3, {"bomb", "explosion", "mine"}},
        {2, {"energy", "power"}},
        {4, {"fuel"}},
        {5, {"money", "credit", "cost"}},
        {6, {"time", "sleep", "wait", "speed", "fast", "slow", "quick", "accelerat"}},
        {7, {"weapon", "arm", "laser", "gun", "rocket", "sword", "sabre", "pike", "lance", "spade", "rapier",
             "knife"}},
        {8, {"weight"}},
        {9, {"flare"}},
        {10, {"day", "night", "light"}},
        {11, {"luck", "fortune"}},
        {12, {"shield", "protect", "invulnerabil", "helmet", "immunity"}},
        {13, {"level", "mission"}},
        {14, {"key", "unlock"}},
        {15, {"boot", "jump", "walk"}},
        {16, {"oxygen"}},
        {17, {"temperat", "hot"}},
    }};
    return table;
}

// Lower-cases byte by byte through unsigned char, so bytes above 127 never reach tolower as
// negative values.
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The space-separated fields after a line's first two characters.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    line.remove_prefix(std::min<std::size_t>(2, line.size()));
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// A poke's number: an optional sign and at least one digit (what follows the digits is ignored),
// within [low, high]; nullopt for a field that is no number or out of range.
std::optional<long> pokeNumber(std::string_view field, long low, long high) {
    // Index of the first digit: 1 past a leading sign, else 0. A lone "+" fails the size test and
    // returns nullopt instead of reading as zero.
    const std::size_t digits = !field.empty() && (field[0] == '+' || field[0] == '-') ? 1 : 0;
    if (field.size() <= digits || !std::isdigit(static_cast<unsigned char>(field[digits])))
        return std::nullopt;
    // "12abc" reads as 12; "-5" passes the digit check but then fails any range whose low end is
    // 0.
    const long value = lenientNumber(field);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// A poke line's four numbers, or nullopt when one is missing or out of range.
std::optional<Poke> parsePoke(std::string_view line) {
    // Fields past the fourth are ignored.
    const std::vector<std::string_view> f = fields(line);
    if (f.size() < 4)
        return std::nullopt;
    const auto bank = pokeNumber(f[0], 0, 8);
    const auto address = pokeNumber(f[1], 0, 0xFFFF);
    // Value may be 256, one past a byte; such a poke's byte starts at 0 until a byte is chosen for
    // it.
    const auto value = pokeNumber(f[2], 0, 256);
    const auto restore = pokeNumber(f[3], 0, 255);
    if (!bank || !address || !value || !restore)
        return std::nullopt;
    Poke poke;
    poke.bank = int(*bank);
    poke.address = std::uint16_t(*address);
    poke.value = int(*value);
    poke.restore = int(*restore);
    // Byte is what switchOn writes, so it must fit in eight bits even when value is 256.
    poke.byte = poke.value < 256 ? std::uint8_t(poke.value) : 0;
    return poke;
}

} // namespace

// Returns the first matching group's category, or -1 when no fragment occurs; an empty name gives
// -1.
int pokeCategory(std::string_view name) {
    const std::string lower = lowerCase(name);
    for (const CategoryKeywords& group : categoryTable()) {
        for (std::string_view keyword : group.keywords) {
            if (lower.find(keyword) != std::string::npos)
                return group.category;
        }
    }
    return -1;
}

// Reads an optional sign and the digits that follow, stopping at the first non-digit. An empty
// text or a lone sign gives 0.
long lenientNumber(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    // Once value reaches 100000000 further digits are consumed but dropped: "9999999999" stops
    // after nine digits at 999999999, which still fits a 32-bit long.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Far beyond any meaningful number: stop growing rather than overflow.
        if (value < 100000000)
            value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// Bank 5 at 0x4000–0x7FFF and bank 2 at 0x8000–0xBFFF are returned as bank 8, a plain address of
// the current map. Other banks 0–7 give an offset within the bank: bank 3 at 0xC123 gives {3,
// 0x0123}, bank 3 at 0x5123 gives {3, 0x1123}. Any other bank, 8 included, keeps its address as
// bank 8.
PokeTarget resolvePoke(int bank, std::uint16_t address) {
    if ((bank == 5 && address >= 0x4000 && address < 0x8000) || (bank == 2 && address >= 0x8000 && address < 0xC000))
        return {8, address};
    if (bank >= 0 && bank <= 7)
        return {bank, std::uint16_t(address >= 0xC000 ? address - 0xC000 : address & 0x3FFF)};
    return {8, address};
}

namespace {

// A page of a 48K machine as an address of its map, or nullopt when it has no such page.
std::optional<std::uint16_t> address48(int bank, std::uint16_t offset) {
    // Offsets from resolvePoke are below 0x4000, so adding the base never wraps: bank 0 offset
    // 0x0123 is 0xC123.
    switch (bank) {
    case 5:
        return std::uint16_t(0x4000 + offset);
    case 2:
        return std::uint16_t(0x8000 + offset);
    case 0:
        return std::uint16_t(0xC000 + offset);
    default:
        return std::nullopt;
    }
}

} // namespace

// On an unpaged machine a bank other than 5, 2 or 0 reads as 0, and write ignores it.
std::uint8_t MachinePokeMemory::read(int bank, std::uint16_t address) {
    const PokeTarget t = resolvePoke(bank, address);
    if (t.bank == 8)
        return m_memory.readByte(t.address);
    if (!m_memory.isPaged()) {
        const auto mapped = address48(t.bank, t.address);
        return mapped ? m_memory.readByte(*mapped) : 0;
    }
    return m_memory.readByte(t.address, t.bank);
}

void MachinePokeMemory::write(int bank, std::uint16_t address, std::uint8_t value) {
    const PokeTarget t = resolvePoke(bank, address);
    if (t.bank == 8) {
        m_memory.writeByte(t.address, value);
    } else if (!m_memory.isPaged()) {
        if (const auto mapped = address48(t.bank, t.address))
            m_memory.writeByte(*mapped, value);
    } else {
        m_memory.writeByte(t.address, value, t.bank);
    }
}

// Rebuilds everything from text: clear runs first, so a second load replaces the first. Lines end
// at "\r\n", "\r" or "\n" and are kept verbatim for text().
void PokeSet::load(std::string_view text) {
    clear();
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos)
            end = text.size();
        m_lines.emplace_back(text.substr(i, end - i));
        i = end;
        if (i < text.size() && text[i] == '\r')
            ++i;
        if (i < text.size() && text[i] == '\n')
            ++i;
    }
    std::size_t pokes = 0;
    // A trainer is kept once it is whole and within the limits.
    std::optional<Trainer> open;
    // Judges the open trainer against all three limits. Pokes counts only the kept trainers, so a
    // dropped trainer does not use up the overall poke limit; a trainer with no pokes is kept if
    // the trainer limit allows.
    const auto close = [&] {
        if (!open)
            return;
        if (m_trainers.size() < kMaxTrainers && open->pokes.size() <= kMaxTrainerPokes &&
            pokes + open->pokes.size() <= kMaxPokes) {
            pokes += open->pokes.size();
            m_trainers.push_back(std::move(*open));
        } else {
            ++m_dropped;
        }
        open.reset();
    };
    for (const std::string& line : m_lines) {
        if (line.empty())
            continue;
        const char kind = line[0];
        // A line starting with 'Y' ends parsing; lines after it are stored but not read. Lines of
        // other kinds are ignored.
        if (kind == 'Y')
            break;
        if (kind == 'N') {
            close();
            open.emplace();
            // The name is everything after the 'N', spaces included.
            open->name = line.substr(1);
            open->category = pokeCategory(open->name);
        } else if (kind == 'M' || kind == 'Z') {
            const auto poke = parsePoke(line);
            // A valid poke line before any 'N' line has no trainer and counts as skipped, as does
            // a line parsePoke rejects.
            if (poke && open) {
                // A trainer past the limit is left out: its pokes are not kept meanwhile.
                if (open->pokes.size() <= kMaxTrainerPokes)
                    open->pokes.push_back(*poke);
            } else {
                ++m_skipped;
            }
        }
    }
    // Closes the last trainer, which has no following 'N' line to close it.
    close();
}

void PokeSet::clear() {
    m_lines.clear();
    m_trainers.clear();
    m_skipped = 0;
    m_dropped = 0;
}

// Empty when nothing was dropped; for example, 3 kept and 2 dropped gives "3 of 5 trainers kept:
// ...".
std::string droppedTrainersText(std::size_t kept, std::size_t dropped) {
    if (dropped == 0)
        return {};
    return std::to_string(kept) + " of " + std::to_string(kept + dropped) +
           " trainers kept: a pokes file is taken up to " + std::to_string(kMaxTrainers) + " trainers of " +
           std::to_string(kMaxTrainerPokes) + " pokes, " + std::to_string(kMaxPokes) + " pokes in all.";
}

// Zero or a negative count gives an empty text; 1 gives "1 line".
std::string skippedPokeLinesText(int count) {
    if (count <= 0)
        return {};
    return std::to_string(count) + (count == 1 ? " line" : " lines") +
           " of the pokes file skipped: fields missing or out of range.";
}

// Every line gains "\r\n", so the result uses CRLF throughout and a final line without an end of
// line gets one.
std::string PokeSet::text() const {
    std::string out;
    for (const std::string& line : m_lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

void PokeSet::switchOn(Trainer& trainer, PokeMemory& memory) {
    for (Poke& poke : trainer.pokes) {
        // When memory holds neither the restore byte nor the poke's byte, restore takes what
        // memory holds, so switchOff puts that back. For example, restore 0, byte 201 and memory 7
        // make restore 7. A poke whose restore equals its value is never re-read; a value of 256
        // always is.
        if (poke.restore != poke.value) {
            const std::uint8_t now = memory.read(poke.bank, poke.address);
            if (now != poke.restore && now != poke.byte)
                poke.restore = now;
        }
        memory.write(poke.bank, poke.address, poke.byte);
    }
    trainer.switchedOn = true;
}

void PokeSet::switchOff(Trainer& trainer, PokeMemory& memory) {
    // Pokes are written back in order, so when two pokes share a location the later one's restore
    // byte is what stays.
    for (const Poke& poke : trainer.pokes)
        memory.write(poke.bank, poke.address, std::uint8_t(poke.restore));
    trainer.switchedOn = false;
}

// An index past the pokes does nothing. Switching off first puts the restore bytes back, so the
// following switchOn reads them instead of the old chosen byte. The trainer ends switched on even
// if it was off. Values are clamped: 300 gives 255, -4 gives 0.
void PokeSet::setUserByte(Trainer& trainer, std::size_t index, long value, PokeMemory& memory) {
    if (index >= trainer.pokes.size())
        return;
    switchOff(trainer, memory);
    trainer.pokes[index].byte = std::uint8_t(std::clamp(value, 0L, 255L));
    switchOn(trainer, memory);
}

TrainerState PokeSet::state(const Trainer& trainer, PokeMemory& memory) {
    // A user-chosen poke counts with its chosen byte. A trainer made only of them is on only while
    // switched on: its bytes may be what the locations hold anyway.
    bool allOn = true;
    bool allOff = true;
    bool anyFixed = false;
    for (const Poke& poke : trainer.pokes) {
        const std::uint8_t now = memory.read(poke.bank, poke.address);
        allOn = allOn && now == poke.byte;
        allOff = allOff && now == poke.restore;
        anyFixed = anyFixed || !poke.userChosen();
    }
    // An empty trainer also takes this path: it is On while switched on and Off otherwise.
    if (!anyFixed)
        allOn = allOn && trainer.switchedOn;
    // On is tested before Off, so a trainer whose bytes equal its restore bytes reads as On.
    return allOn ? TrainerState::On : allOff ? TrainerState::Off : TrainerState::Mixed;
}

namespace {

// entriesLeft is one budget shared by every folder of a search, counting each listed entry.
struct TreeSearch {
    std::string wanted;
    TreeSearchBounds bounds;
    int entriesLeft;
};

std::optional<std::filesystem::path> findIn(const std::filesystem::path& folder, TreeSearch& search,
                                            int depth) {
    std::error_code ec;
    std::vector<std::filesystem::directory_entry> entries;
    // A listing error ends the listing quietly, and only the entries read so far are searched.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end && search.entriesLeft > 0;
         it.increment(ec)) {
        entries.push_back(*it);
        --search.entriesLeft;
    }
    // A stable order whatever the file system lists first.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        // Files of this folder are checked before any subfolder, so a shallower match wins; the
        // name compares case-insensitively because wanted is already lower-cased.
        if (entry.is_regular_file(ec) && lowerCase(entry.path().filename().string()) == search.wanted)
            return entry.path();
    }
    // With a depth bound of 0 only the starting folder is searched.
    if (depth >= search.bounds.depth)
        return std::nullopt;
    // Linked folders are not followed: they may lead back up the tree.
    for (const auto& entry : entries) {
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
            if (auto hit = findIn(entry.path(), search, depth + 1))
                return hit;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> findFileInTree(const std::filesystem::path& folder,
                                                    std::string_view name, TreeSearchBounds bounds) {
    // The budget starts at bounds.entries and falls as findIn lists entries, so one large folder
    // can use it all up before the deeper ones.
    TreeSearch search{lowerCase(name), bounds, bounds.entries};
    return findIn(folder, search, 0);
}

std::optional<std::filesystem::path> findPokesFor(const std::filesystem::path& game) {
    // For "games/Foo.tap" this looks for "foo.pok" in any case under "games"; a bare file name
    // searches the current folder.
    const std::filesystem::path folder = game.has_parent_path() ? game.parent_path() : std::filesystem::path(".");
    return findFileInTree(folder, game.stem().string() + ".pok");
}

// Error must point to a string: it is written whenever nullopt is returned. A file over
// kMaxPokesFileSize gets its own message giving both sizes.
std::optional<std::string> readPokesFile(const std::filesystem::path& path, std::string* error) {
    FileReadFailure why;
    const auto bytes = readFileBytes(path, kMaxPokesFileSize, &why);
    if (!bytes) {
        *error = why.tooLarge
                     ? "The pokes file '" + path.string() + "' is " + std::to_string(why.size) +
                           " bytes; a pokes file is at most " + std::to_string(kMaxPokesFileSize) + " bytes."
                     : "Can not read the pokes file '" + path.string() + "': " + why.reason + ".";
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> readPokesFor(const std::filesystem::path& game, std::string* error) {
    const auto found = findPokesFor(game);
    if (!found) {
        // Derives the folder as findPokesFor does, so the message names the folder that was
        // searched.
        const std::filesystem::path folder =
            game.has_parent_path() ? game.parent_path() : std::filesystem::path(".");
        *error = "No pokes file '" + game.stem().string() + ".pok' was found in '" + folder.string() +
                 "' or below it.";
        return std::nullopt;
    }
    return readPokesFile(*found, error);
}

} // namespace quillon
