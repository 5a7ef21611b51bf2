// Spool: tape files as a tape stream.
#include "plugins/tape/Spool.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <libspectrum.h>
#include <memory>
#include <mutex>
#include <numeric>
#include <zlib.h>

namespace quillon {

namespace {

// ROM timing (T-states).
constexpr std::uint32_t kPilot = 2168, kSync1 = 667, kSync2 = 735, kZero = 855, kOne = 1710;
// The ROM picks the longer pilot for blocks whose first (flag) byte is below 0x80 and the shorter
// one for all others.
constexpr std::uint32_t kHeaderPilotPulses = 8063, kDataPilotPulses = 3223;

// ---- libspectrum ----

thread_local std::string t_libspectrumError;

// Records the text of every non-warning libspectrum error in a thread-local string, so that
// convertTapeFile can append it to its own message. Warnings are ignored, the error is returned
// unchanged, and text longer than the buffer is truncated by vsnprintf.
libspectrum_error keepError(libspectrum_error error, const char* format, va_list ap) {
    if (error != LIBSPECTRUM_ERROR_WARNING) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, ap);
        t_libspectrumError = text;
    }
    return error;
}

// call_once runs the initialisation and installs the handler once across all threads; later calls
// only return the cached result. The handler is installed even when initialisation fails.
bool initLibspectrum() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        ready = libspectrum_init() == LIBSPECTRUM_ERROR_NONE;
        libspectrum_error_function = keepError;
    });
    return ready;
}

// Deleter that lets a unique_ptr free a libspectrum tape on every return path of convertTapeFile.
struct TapeFree {
    void operator()(libspectrum_tape* tape) const { libspectrum_tape_free(tape); }
};
using TapeHandle = std::unique_ptr<libspectrum_tape, TapeFree>;

// ---- pulses from blocks ----

enum class Edge { Toggle, None, Low, High };

// Turns (edge, duration) steps into pulses of alternating level: the edge comes first, then the
// level lasts the duration. Tracks the level the tape file itself has.
class PulseBuilder {
  public:
    // Level and budget are references shared by every builder of one conversion. The level ends
    // one block where the next begins, and every add, edge or not, uses one unit of the tape-wide
    // edge budget.
    PulseBuilder(int& level, std::uint64_t& edgeBudget) : m_level(level), m_budget(edgeBudget) {}

    bool add(std::uint64_t duration, Edge edge) {
        if (m_budget == 0)
            return false;
        --m_budget;
        int next = m_level;
        switch (edge) {
        case Edge::Toggle:
            next = 1 - m_level;
            break;
        case Edge::None:
            break;
        case Edge::Low:
            next = 0;
            break;
        case Edge::High:
            next = 1;
            break;
        }
        // The first step opens the first pulse even when it changes no level; startsWithEdge
        // records whether that pulse begins with an edge.
        if (!m_started) {
            m_started = true;
            m_startsWithEdge = next != m_level;
            m_current = duration;
        } else if (next != m_level) {
            // A level change closes the pulse in progress. In the else branch a step without a
            // change lengthens it, so Toggle 100, None 50, Toggle 30 gives the pulses 150 and 30.
            m_pulses.push_back(m_current);
            m_current = duration;
        } else {
            m_current += duration;
        }
        m_level = next;
        return true;
    }
    // A zero pause adds nothing; any other pause is one edge followed by that many T-states of
    // silence.
    bool pause(std::uint32_t tstates) { return tstates == 0 || add(tstates, Edge::Toggle); }
    // Bits as two or more pulses each (MSB first); the last byte may hold fewer.
    bool bits(const std::uint8_t* data, std::uint64_t count, std::uint32_t zero, std::uint32_t one) {
        // Bit i is taken MSB first from byte i/8, and each bit adds two equal toggled pulses, so
        // count need not be a multiple of eight.
        for (std::uint64_t i = 0; i < count; ++i) {
            const bool bit = (data[i / 8] >> (7 - i % 8)) & 1;
            if (!add(bit ? one : zero, Edge::Toggle) || !add(bit ? one : zero, Edge::Toggle))
                return false;
        }
        return true;
    }

    // Flushes the pulse in progress and moves the list out; a builder that never got a step yields
    // an empty list.
    std::vector<std::uint64_t> take() {
        if (m_started)
            m_pulses.push_back(m_current);
        return std::move(m_pulses);
    }
    bool startsWithEdge() const { return m_startsWithEdge; }

  private:
    int& m_level;
    std::uint64_t& m_budget;
    bool m_started = false;
    // True until the first step says otherwise, so an empty builder reports an edge at its start.
    bool m_startsWithEdge = true;
    std::uint64_t m_current = 0;
    std::vector<std::uint64_t> m_pulses;
};

// A last-byte bit count of 0 or above 8 is read as 8, so 3 bytes with 5 bits in the last give 2 ×
// 8 + 5 = 21 bits.
std::uint64_t dataBits(libspectrum_tape_block* b) {
    const std::size_t length = libspectrum_tape_block_data_length(b);
    if (length == 0)
        return 0;
    std::size_t last = libspectrum_tape_block_bits_in_last_byte(b);
    if (last == 0 || last > 8)
        last = 8;
    return std::uint64_t(length - 1) * 8 + last;
}

// Adds the pulses of one symbol. An index outside the table adds nothing and still succeeds.
bool symbolPulses(PulseBuilder& out, libspectrum_tape_generalised_data_symbol_table* table, unsigned index) {
    if (index >= libspectrum_tape_generalised_data_symbol_table_symbols_in_table(table))
        return true;
    libspectrum_tape_generalised_data_symbol* symbol =
        libspectrum_tape_generalised_data_symbol_table_symbol(table, index);
    // Every symbol has room for this many pulses. A zero length after the first ends the symbol; a
    // zero first pulse is still added, so its edge takes effect, and then it ends the symbol.
    const unsigned pulses = libspectrum_tape_generalised_data_symbol_table_max_pulses(table);
    Edge first = Edge::Toggle;
    switch (libspectrum_tape_generalised_data_symbol_type(symbol)) {
    case LIBSPECTRUM_TAPE_GENERALISED_DATA_SYMBOL_EDGE:
        first = Edge::Toggle;
        break;
    case LIBSPECTRUM_TAPE_GENERALISED_DATA_SYMBOL_NO_EDGE:
        first = Edge::None;
        break;
    case LIBSPECTRUM_TAPE_GENERALISED_DATA_SYMBOL_LOW:
        first = Edge::Low;
        break;
    case LIBSPECTRUM_TAPE_GENERALISED_DATA_SYMBOL_HIGH:
        first = Edge::High;
        break;
    }
    for (unsigned j = 0; j < pulses; ++j) {
        const std::uint32_t length = libspectrum_tape_generalised_data_symbol_pulse(symbol, j);
        if (length == 0 && j > 0)
            break;
        if (!out.add(length, j == 0 ? first : Edge::Toggle))
            return false;
        if (length == 0)
            break;
    }
    return true;
}

// The pulses of a signal block; false when the edge budget runs out.
bool blockPulses(libspectrum_tape_block* b, PulseBuilder& out, bool* pilot) {
    *pilot = false;
    // Sets *pilot for block types that carry a leader tone, which tells the encoder how to treat
    // the pulses.
    switch (libspectrum_tape_block_type(b)) {
    case LIBSPECTRUM_TAPE_BLOCK_ROM: {
        const std::size_t length = libspectrum_tape_block_data_length(b);
        const std::uint8_t* data = libspectrum_tape_block_data(b);
        // The flag byte is read only when the block has data; an empty block gets the data pilot.
        const std::uint32_t pilotPulses =
            length > 0 && data[0] < 0x80 ? kHeaderPilotPulses : kDataPilotPulses;
        *pilot = true;
        for (std::uint32_t i = 0; i < pilotPulses; ++i)
            if (!out.add(kPilot, Edge::Toggle))
                return false;
        // Pilot and syncs are followed by every byte as eight bits with the ROM's bit lengths, and
        // then the block's pause.
        return out.add(kSync1, Edge::Toggle) && out.add(kSync2, Edge::Toggle) &&
               out.bits(data, std::uint64_t(length) * 8, kZero, kOne) &&
               out.pause(libspectrum_tape_block_pause_tstates(b));
    }
    case LIBSPECTRUM_TAPE_BLOCK_TURBO: {
        *pilot = true;
        const std::size_t pilotPulses = libspectrum_tape_block_pilot_pulses(b);
        for (std::size_t i = 0; i < pilotPulses; ++i)
            if (!out.add(libspectrum_tape_block_pilot_length(b), Edge::Toggle))
                return false;
        // A sync length of zero means that sync is absent, so no pulse is added for it.
        if (libspectrum_tape_block_sync1_length(b) &&
            !out.add(libspectrum_tape_block_sync1_length(b), Edge::Toggle))
            return false;
        if (libspectrum_tape_block_sync2_length(b) &&
            !out.add(libspectrum_tape_block_sync2_length(b), Edge::Toggle))
            return false;
        return out.bits(libspectrum_tape_block_data(b), dataBits(b), libspectrum_tape_block_bit0_length(b),
                        libspectrum_tape_block_bit1_length(b)) &&
               out.pause(libspectrum_tape_block_pause_tstates(b));
    }
    // A pure tone is flagged as pilot even though no data follows it in the same block.
    case LIBSPECTRUM_TAPE_BLOCK_PURE_TONE: {
        *pilot = true;
        const std::size_t count = libspectrum_tape_block_count(b);
        for (std::size_t i = 0; i < count; ++i)
            if (!out.add(libspectrum_tape_block_pulse_length(b), Edge::Toggle))
                return false;
        return true;
    }
    // Plain pulse sequences are not flagged as pilot.
    case LIBSPECTRUM_TAPE_BLOCK_PULSES: {
        const std::size_t count = libspectrum_tape_block_count(b);
        for (std::size_t i = 0; i < count; ++i)
            if (!out.add(libspectrum_tape_block_pulse_lengths(b, i), Edge::Toggle))
                return false;
        return true;
    }
    case LIBSPECTRUM_TAPE_BLOCK_PURE_DATA:
        return out.bits(libspectrum_tape_block_data(b), dataBits(b), libspectrum_tape_block_bit0_length(b),
                        libspectrum_tape_block_bit1_length(b)) &&
               out.pause(libspectrum_tape_block_pause_tstates(b));
    case LIBSPECTRUM_TAPE_BLOCK_RAW_DATA: {
        // Direct recording: one level per sample.
        const std::uint8_t* data = libspectrum_tape_block_data(b);
        // Each sample forces the level rather than toggling it, so runs of equal samples merge
        // into one pulse inside add.
        const std::uint64_t samples = dataBits(b);
        const std::uint32_t sample = libspectrum_tape_block_bit_length(b);
        for (std::uint64_t i = 0; i < samples; ++i)
            if (!out.add(sample, (data[i / 8] >> (7 - i % 8)) & 1 ? Edge::High : Edge::Low))
                return false;
        return out.pause(libspectrum_tape_block_pause_tstates(b));
    }
    case LIBSPECTRUM_TAPE_BLOCK_GENERALISED_DATA: {
        *pilot = true;
        libspectrum_tape_generalised_data_symbol_table* pilotTable = libspectrum_tape_block_pilot_table(b);
        libspectrum_tape_generalised_data_symbol_table* dataTable = libspectrum_tape_block_data_table(b);
        // The pilot part is a list of (symbol, repeat count) pairs, each expanded through the
        // pilot table.
        const unsigned pilots = libspectrum_tape_generalised_data_symbol_table_symbols_in_block(pilotTable);
        for (unsigned i = 0; i < pilots; ++i) {
            const unsigned symbol = libspectrum_tape_block_pilot_symbols(b, i);
            const unsigned repeats = libspectrum_tape_block_pilot_repeats(b, i);
            for (unsigned r = 0; r < repeats; ++r)
                if (!symbolPulses(out, pilotTable, symbol))
                    return false;
        }
        const std::uint64_t symbols =
            libspectrum_tape_generalised_data_symbol_table_symbols_in_block(dataTable);
        const std::size_t width = libspectrum_tape_block_bits_per_data_symbol(b);
        const std::uint8_t* data = libspectrum_tape_block_data(b);
        for (std::uint64_t i = 0; i < symbols; ++i) {
            unsigned symbol = 0;
            // Each data symbol is width bits read MSB first from the packed stream; with width 2,
            // symbol 3 reads bits 6 and 7 of byte 0. Without data every symbol is 0.
            for (std::size_t k = 0; k < width && data; ++k) {
                const std::uint64_t bit = i * width + k;
                symbol = symbol << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1);
            }
            if (!symbolPulses(out, dataTable, symbol))
                return false;
        }
        return out.pause(libspectrum_tape_block_pause_tstates(b));
    }
    case LIBSPECTRUM_TAPE_BLOCK_RLE_PULSE: {
        // CSW: sample counts, a 0 followed by a 32-bit count for long ones; every pulse an edge.
        const std::uint8_t* data = libspectrum_tape_block_data(b);
        const std::size_t length = libspectrum_tape_block_data_length(b);
        const std::uint64_t scale = libspectrum_tape_block_scale(b);
        // A zero byte announces a 32-bit count; if fewer than four bytes follow it, the block ends
        // there. Each count times the block's scale gives the pulse length.
        for (std::size_t i = 0; i < length;) {
            std::uint64_t samples = data[i++];
            if (samples == 0) {
                if (length - i < 4)
                    break;
                samples = std::uint64_t(data[i]) | std::uint64_t(data[i + 1]) << 8 |
                          std::uint64_t(data[i + 2]) << 16 | std::uint64_t(data[i + 3]) << 24;
                i += 4;
            }
            if (!out.add(samples * scale, Edge::Toggle))
                return false;
        }
        return true;
    }
    // The first pulse forces the level low instead of toggling, so a block that starts while the
    // level is already low extends the previous pulse.
    case LIBSPECTRUM_TAPE_BLOCK_PULSE_SEQUENCE: {
        // PZX PULS: the level is low at the start of the block.
        *pilot = true;
        const std::size_t count = libspectrum_tape_block_count(b);
        bool first = true;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t length = libspectrum_tape_block_pulse_lengths(b, i);
            const std::size_t repeats = libspectrum_tape_block_pulse_repeats(b, i);
            for (std::size_t r = 0; r < repeats; ++r) {
                if (!out.add(length, first ? Edge::Low : Edge::Toggle))
                    return false;
                first = false;
            }
        }
        return true;
    }
    case LIBSPECTRUM_TAPE_BLOCK_DATA_BLOCK: {
        // PZX DATA: each bit a sequence of pulses, the first at the block's initial level; a tail.
        const std::uint8_t* data = libspectrum_tape_block_data(b);
        // The bit count is clamped to the bits the data holds, so a larger count never reads past
        // the data.
        const std::uint64_t bits = std::min<std::uint64_t>(
            libspectrum_tape_block_count(b), std::uint64_t(libspectrum_tape_block_data_length(b)) * 8);
        bool first = true;
        // Only the first pulse of the block starts at the stored level; every later pulse toggles.
        const Edge start = libspectrum_tape_block_level(b) ? Edge::High : Edge::Low;
        for (std::uint64_t i = 0; i < bits; ++i) {
            const bool bit = (data[i / 8] >> (7 - i % 8)) & 1;
            const unsigned pulses =
                bit ? libspectrum_tape_block_bit1_pulse_count(b) : libspectrum_tape_block_bit0_pulse_count(b);
            for (unsigned j = 0; j < pulses; ++j) {
                const std::uint32_t length =
                    bit ? libspectrum_tape_block_bit1_pulses(b, j) : libspectrum_tape_block_bit0_pulses(b, j);
                if (!out.add(length, first ? start : Edge::Toggle))
                    return false;
                first = false;
            }
        }
        // A zero tail adds nothing.
        const std::uint32_t tail = libspectrum_tape_block_tail_length(b);
        return tail == 0 || out.add(tail, Edge::Toggle);
    }
    case LIBSPECTRUM_TAPE_BLOCK_PAUSE: {
        const int level = libspectrum_tape_block_level(b);
        // Levels 0 and 1 force that level during the pause; any other value toggles.
        const Edge edge = level == 0 ? Edge::Low : level == 1 ? Edge::High : Edge::Toggle;
        return out.add(libspectrum_tape_block_pause_tstates(b), edge);
    }
    // Other block types carry no signal here; the caller only calls this for the signal types it
    // lists.
    default:
        return true;
    }
}

// The block as the ROM saves it, when the block is timed as the ROM times it.
bool romTimed(libspectrum_tape_block* b) {
    // When true, the caller passes the block to the encoder as bytes with the ROM's timing instead
    // of as pulses. Blocks that are empty or longer than 0xFFFF bytes never qualify, and ROM
    // blocks always do otherwise.
    const std::size_t length = libspectrum_tape_block_data_length(b);
    if (length == 0 || length > 0xFFFF)
        return false;
    if (libspectrum_tape_block_type(b) == LIBSPECTRUM_TAPE_BLOCK_ROM)
        return true;
    if (libspectrum_tape_block_type(b) != LIBSPECTRUM_TAPE_BLOCK_TURBO)
        return false;
    // A turbo block qualifies only when every length, a full last byte and the pilot count chosen
    // by its flag byte all match the ROM's; the pause is not compared.
    const std::uint8_t* data = libspectrum_tape_block_data(b);
    const std::size_t pulses = libspectrum_tape_block_pilot_pulses(b);
    return libspectrum_tape_block_pilot_length(b) == kPilot &&
           libspectrum_tape_block_sync1_length(b) == kSync1 &&
           libspectrum_tape_block_sync2_length(b) == kSync2 &&
           libspectrum_tape_block_bit0_length(b) == kZero && libspectrum_tape_block_bit1_length(b) == kOne &&
           libspectrum_tape_block_bits_in_last_byte(b) == 8 &&
           pulses == (data[0] < 0x80 ? kHeaderPilotPulses : kDataPilotPulses);
}

// Characters below 0x20 become spaces, and a null text gives an empty string.
std::string printable(const char* text) {
    std::string out;
    for (const char* p = text; p && *p; ++p)
        out += std::uint8_t(*p) < 0x20 ? ' ' : *p;
    return out;
}

// Maps a TZX archive-info entry ID to its label; unlisted IDs get the generic "Info".
std::string archiveLabel(int id) {
    switch (id) {
    case 0x00:
        return "Title";
    case 0x01:
        return "Publisher";
    case 0x02:
        return "Author";
    case 0x03:
        return "Year";
    case 0x04:
        return "Language";
    case 0x05:
        return "Type";
    case 0x06:
        return "Price";
    case 0x07:
        return "Loader";
    case 0x08:
        return "Origin";
    case 0xFF:
        return "Comment";
    default:
        return "Info";
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------------

namespace {

// ---- TZX blocks libspectrum does not read ----

// A TZX block as the file holds it: its ID byte at `offset`, `size` bytes of body after it.
struct TzxBlock {
    // The block ID byte.
    std::uint8_t id = 0;
    // File offset of the ID byte; the body starts one byte later.
    std::uint64_t offset = 0;
    // Body length without the ID byte, as computed by walkTzx.
    std::uint64_t size = 0;
};

// The blocks of a TZX file, or nothing when the file is no TZX or a block runs past its end (then
// libspectrum's own checks decide). A generalised data block (0x19) whose counts promise more than
// it holds is refused: libspectrum trusts those counts and reads past the end of the file.
struct TzxWalk {
    // Blocks in file order, up to the refused block when refusal is set.
    std::vector<TzxBlock> blocks;
    // Set only when a generalised data block promises more than it holds; convertTapeFile then
    // fails with this text.
    std::optional<std::string> refusal;
};
// The blocks of a TAP file: each a 16-bit length and that many bytes.
std::size_t tapBlockCount(std::span<const std::uint8_t> f) {
    // Follows the little-endian length prefixes. A final block that runs past the end is still
    // counted, while a single trailing byte is not: 01 00 AA 00 00 gives two blocks.
    std::size_t count = 0;
    for (std::size_t at = 0; at + 2 <= f.size(); ++count)
        at += 2 + (f[at] | std::size_t(f[at + 1]) << 8);
    return count;
}

// The eight signature bytes are followed by two version bytes, so blocks start at offset 10 and a
// file shorter than 10 is not TZX.
std::optional<TzxWalk> walkTzx(std::span<const std::uint8_t> f) {
    static constexpr std::uint8_t kSignature[] = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A};
    if (f.size() < 10 || !std::equal(std::begin(kSignature), std::end(kSignature), f.begin()))
        return std::nullopt;
    // Reads past the end give 0, so computing a block's size never reads outside the file; the
    // bounds check after the switch then rejects such a block.
    const auto byte = [&](std::uint64_t at) -> std::uint64_t { return at < f.size() ? f[at] : 0; };
    const auto word = [&](std::uint64_t at) { return byte(at) | byte(at + 1) << 8; };
    const auto triple = [&](std::uint64_t at) { return word(at) | byte(at + 2) << 16; };
    const auto dword = [&](std::uint64_t at) { return word(at) | word(at + 2) << 16; };
    TzxWalk walk;
    std::uint64_t at = 10;
    // index counts blocks from 0; the refusal message reports it from 1.
    for (int index = 0; at < f.size(); ++index) {
        const std::uint8_t id = f[at];
        const std::uint64_t b = at + 1; // the block's body
        std::uint64_t size = 0;
        switch (id) {
        case 0x10:
            size = 4 + word(b + 2);
            break;
        case 0x11:
            size = 0x12 + triple(b + 0x0F);
            break;
        case 0x12:
            size = 4;
            break;
        case 0x13:
            size = 1 + 2 * byte(b);
            break;
        case 0x14:
            size = 0x0A + triple(b + 7);
            break;
        case 0x15:
            size = 0x08 + triple(b + 5);
            break;
        case 0x20:
        case 0x23:
        case 0x24:
            size = 2;
            break;
        case 0x21:
        case 0x30:
            size = 1 + byte(b);
            break;
        case 0x22:
        case 0x25:
        case 0x27:
            size = 0;
            break;
        case 0x26:
            size = 2 + 2 * word(b);
            break;
        case 0x28:
        case 0x32:
            size = 2 + word(b);
            break;
        case 0x31:
            size = 2 + byte(b + 1);
            break;
        case 0x33:
            size = 1 + 3 * byte(b);
            break;
        case 0x34:
            size = 8;
            break;
        case 0x35:
            size = 0x14 + dword(b + 0x10);
            break;
        case 0x40:
            size = 4 + triple(b + 1);
            break;
        case 0x5A:
            size = 9;
            break;
        default:
            // Every other block, known or not, starts with the length of the rest.
            size = 4 + dword(b);
            break;
        }
        // A block running past the end gives nullopt, so the file goes to libspectrum without
        // rewriting or a block limit taken from here.
        if (b + size > f.size())
            return std::nullopt;
        // Works out the smallest body the header counts allow: 14 header bytes, per table entry
        // one flag byte plus two bytes per pulse, 3 bytes per pilot entry, and the data bits
        // packed and rounded up.
        if (id == 0x19) {
            const std::uint64_t length = dword(b);
            const std::uint64_t d = b + 4;
            const std::uint64_t pilotSymbols = dword(d + 2), dataSymbols = dword(d + 8);
            const std::uint64_t pilotPulses = byte(d + 6), dataPulses = byte(d + 12);
            // An alphabet size of 0 stands for 256 symbols.
            const std::uint64_t pilotAlphabet = byte(d + 7) ? byte(d + 7) : 256;
            const std::uint64_t dataAlphabet = byte(d + 13) ? byte(d + 13) : 256;
            std::uint64_t need = 14;
            if (pilotSymbols > 0)
                need += pilotAlphabet * (1 + 2 * pilotPulses) + pilotSymbols * 3;
            if (dataSymbols > 0) {
                // bits is the number of bits a symbol index needs, at least 1: alphabet 2 gives 1,
                // 3 gives 2, 256 gives 8. With 100 data symbols, alphabet 2 and 2 pulses, need is
                // 14 + 2 × 5 + 13 = 37.
                int bits = 1;
                while ((std::uint64_t(1) << bits) < dataAlphabet)
                    ++bits;
                need += dataAlphabet * (1 + 2 * dataPulses) + (dataSymbols * std::uint64_t(bits) + 7) / 8;
            }
            if (need > length) {
                walk.refusal = "the TZX file's block " + std::to_string(index + 1) +
                               " (generalised data) holds fewer bytes than its counts need";
                return walk;
            }
        }
        // The size is kept so that withStandIns and convertTapeFile can later copy or read the
        // body from the file.
        walk.blocks.push_back({id, at, size});
        at = b + size;
    }
    return walk;
}

// The TZX blocks libspectrum reads; anything else makes it refuse the whole file.
bool libspectrumReadsTzxBlock(std::uint8_t id) {
    // Any ID outside this list triggers the rewrite in convertTapeFile.
    switch (id) {
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x19:
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x28:
    case 0x2A:
    case 0x2B:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x35:
    case 0x5A:
        return true;
    default:
        return false;
    }
}

// Each block libspectrum would refuse is handed to it as a text description carrying this marker
// and the block's number; the conversion then takes the original block from the file. One block
// for one keeps the block numbers that jumps, loops and menus count.
constexpr std::string_view kStandInMarker = "\x01\x02quillon-block ";

// Copies the 10-byte TZX header and every block libspectrum reads byte for byte. Each other block
// becomes a text description (0x30) holding the marker and its index in blocks, so the rewritten
// file keeps one block for each original block.
std::vector<std::uint8_t> withStandIns(std::span<const std::uint8_t> file,
                                       const std::vector<TzxBlock>& blocks) {
    std::vector<std::uint8_t> out(file.begin(), file.begin() + 10);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const TzxBlock& b = blocks[i];
        if (libspectrumReadsTzxBlock(b.id)) {
            out.insert(out.end(), file.begin() + std::ptrdiff_t(b.offset),
                       file.begin() + std::ptrdiff_t(b.offset + 1 + b.size));
            continue;
        }
        // Marker plus decimal digits always fits the one-byte length of a text description.
        const std::string text = std::string(kStandInMarker) + std::to_string(i);
        out.push_back(0x30);
        out.push_back(std::uint8_t(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    }
    return out;
}

// Accepts only text that starts with the marker and continues with decimal digits to its end. A
// null text counts as empty, and empty digits fail in from_chars.
std::optional<std::size_t> standInIndex(const char* text) {
    const std::string_view t = text ? text : "";
    if (t.substr(0, kStandInMarker.size()) != kStandInMarker)
        return std::nullopt;
    std::size_t index = 0;
    const std::string_view digits = t.substr(kStandInMarker.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return index;
}

std::string skippedBlockText(std::uint8_t id) {
    const char* name = nullptr;
    switch (id) {
    case 0x16:
    case 0x17:
        name = "C64 data";
        break;
    case 0x18:
        name = "CSW recording";
        break;
    case 0x34:
        name = "emulation info";
        break;
    case 0x40:
        name = "snapshot";
        break;
    case 0x4B:
        name = "Kansas City Standard data";
        break;
    default:
        break;
    }
    // Eight bytes hold "0x" plus two hex digits and the terminator.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", unsigned(id));
    return std::string("Skipped TZX block ") + hex + (name ? std::string(" (") + name + ")" : std::string()) +
           ": it cannot be played";
}

// A TZX CSW recording block (0x18): its pulses, then its pause. Data compressed with Z-RLE is
// inflated first; sample counts become T-states at the block's sample rate without drift. False
// when the block cannot be read or the edge budget runs out; *readable tells the two apart.
bool cswRecordingPulses(std::span<const std::uint8_t> body, PulseBuilder& out, bool* readable) {
    *readable = false;
    // A body under 14 bytes, a zero sample rate or an unknown compression leave *readable false
    // and return true, so the caller writes a text line instead of failing.
    if (body.size() < 14)
        return true;
    const auto word = [&](std::size_t at) { return std::uint32_t(body[at] | body[at + 1] << 8); };
    const std::uint32_t pauseMs = word(4);
    // The sample rate is 24-bit, read from body offsets 6 to 8; the pause in milliseconds sits at
    // 4 and the compression at 9.
    const std::uint32_t rate = word(6) | std::uint32_t(body[8]) << 16;
    const std::uint8_t compression = body[9];
    std::span<const std::uint8_t> data = body.subspan(14);
    std::vector<std::uint8_t> inflated;
    // A zero rate would divide by zero in the time conversion below; 1 is plain RLE and 2 is
    // Z-RLE.
    if (rate == 0 || (compression != 1 && compression != 2))
        return true;
    if (compression == 2) {
        // Z-RLE: a zlib stream of RLE bytes; bounded so that a small block cannot claim gigabytes.
        z_stream z{};
        if (inflateInit(&z) != Z_OK)
            return true;
        z.next_in = data.data();
        // avail_in is an unsigned int, so a larger input is cut to its maximum.
        z.avail_in = uInt(std::min<std::size_t>(data.size(), 0xFFFFFFFFu));
        std::array<std::uint8_t, 65536> chunk{};
        int status = Z_OK;
        // Inflation stops after 64 MiB. A stream not finished by then ends with Z_OK, which the
        // check below treats as unreadable.
        while (status == Z_OK && inflated.size() < (std::size_t(64) << 20)) {
            z.next_out = chunk.data();
            z.avail_out = uInt(chunk.size());
            status = inflate(&z, Z_NO_FLUSH);
            inflated.insert(inflated.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        }
        inflateEnd(&z);
        if (status != Z_STREAM_END)
            return true;
        data = inflated;
    }
    *readable = true;
    // samples is the running total. Each edge is placed at the rounded T-state time of that total,
    // so rounding never accumulates: at 44100 Hz one sample ends at 79 and two at 159, giving
    // pulses of 79 and 80.
    std::uint64_t samples = 0, placed = 0;
    for (std::size_t i = 0; i < data.size();) {
        std::uint64_t n = data[i++];
        if (n == 0) {
            if (data.size() - i < 4)
                break;
            n = std::uint64_t(data[i]) | std::uint64_t(data[i + 1]) << 8 | std::uint64_t(data[i + 2]) << 16 |
                std::uint64_t(data[i + 3]) << 24;
            i += 4;
        }
        samples += n;
        const std::uint64_t until = (samples * 3500000 + rate / 2) / rate;
        // When rounding gives no progress, no pulse is added and the samples carry into the next
        // pulse.
        if (until > placed && !out.add(until - placed, Edge::Toggle))
            return false;
        placed = std::max(placed, until);
    }
    // Milliseconds times 3500 gives T-states at 3.5 MHz; a zero pause adds nothing.
    return out.pause(pauseMs * 3500);
}

} // namespace

// Walks and, where needed, rewrites a TZX file, lets libspectrum parse it, and turns each block
// into encoder calls in order. Signal blocks become pulses or standard data, control blocks become
// stream control, and text blocks become text. Any limit or read failure returns nullopt with
// *error set when error is given.
std::optional<std::vector<std::uint8_t>> convertTapeFile(std::span<const std::uint8_t> file,
                                                         std::string_view ext, const SpoolOptions& options,
                                                         std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::vector<std::uint8_t>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!initLibspectrum())
        return fail("libspectrum could not be initialised");
    if (file.empty())
        return fail("the tape file is empty");
    // Block offsets from walkTzx refer to the file as given; file may be redirected to the
    // rewritten copy below.
    const std::span<const std::uint8_t> original = file;
    const std::optional<TzxWalk> walk = walkTzx(file);
    if (walk && walk->refusal)
        return fail(*walk->refusal);

    std::vector<std::uint8_t> rewritten;
    // Only a TZX file with at least one block libspectrum would refuse is rewritten.
    if (walk && !std::all_of(walk->blocks.begin(), walk->blocks.end(),
                             [](const TzxBlock& b) { return libspectrumReadsTzxBlock(b.id); })) {
        rewritten = withStandIns(file, walk->blocks);
        file = rewritten;
    }
    TapeHandle tape(libspectrum_tape_alloc());
    if (!tape)
        return fail("out of memory");
    // The name only carries the extension, which helps libspectrum tell the format.
    std::string name = "tape";
    // Up to 16 characters of the extension follow "tape", with '/' and NUL replaced by '_'.
    for (char c : ext.substr(0, 16))
        name += c == '/' || c == '\0' ? '_' : c;
    t_libspectrumError.clear();
    libspectrum_id_t fileType = LIBSPECTRUM_ID_UNKNOWN;
    // The identified type is only used to refuse Warajevo files and to count TAP blocks; a failed
    // identification counts as unknown.
    if (libspectrum_identify_file(&fileType, name.c_str(), file.data(), file.size()) !=
        LIBSPECTRUM_ERROR_NONE)
        fileType = LIBSPECTRUM_ID_UNKNOWN;
    // libspectrum's reader of Warajevo-style .tap files overlaps its copies and leaves a tape it
    // failed to read in a state its own free crashes on: those files are not read at all.
    if (fileType == LIBSPECTRUM_ID_TAPE_WARAJEVO)
        return fail("Warajevo-style tape images are not supported");
    // TZX counts come from the walk and TAP counts from the length prefixes; other formats count 0
    // and are not limited here.
    const std::size_t blockCount = walk                                  ? walk->blocks.size()
                                   : fileType == LIBSPECTRUM_ID_TAPE_TAP ? tapBlockCount(file)
                                                                         : 0;
    if (blockCount > options.maxBlocks)
        return fail("the tape has " + std::to_string(blockCount) + " blocks, more than the " +
                    std::to_string(options.maxBlocks) + " a tape may have");
    // Passing LIBSPECTRUM_ID_UNKNOWN lets libspectrum identify the format itself from name and
    // contents.
    if (libspectrum_tape_read(tape.get(), file.data(), file.size(), LIBSPECTRUM_ID_UNKNOWN, name.c_str()) !=
        LIBSPECTRUM_ERROR_NONE)
        return fail("not a tape file libspectrum can read" +
                    (t_libspectrumError.empty() ? std::string() : " (" + t_libspectrumError + ")"));

    // The block pointers belong to tape, which lives until this function returns.
    std::vector<libspectrum_tape_block*> blocks;
    libspectrum_tape_iterator it = nullptr;
    for (libspectrum_tape_block* b = libspectrum_tape_iterator_init(&it, tape.get()); b;
         b = libspectrum_tape_iterator_next(&it))
        blocks.push_back(b);
    if (blocks.empty())
        return fail("the tape holds no blocks");

    // level and budget are shared by every PulseBuilder below, so the signal level carries over
    // between blocks and maxEdges limits the whole tape rather than each block.
    TapeEncoder encoder(options);
    int level = 0;
    std::uint64_t budget = options.maxEdges;
    const int count = int(blocks.size());
    // A block libspectrum would have refused, taken from the file: CSW recordings play, call
    // sequences and returns become the stream's own, anything else is named in a text line.
    auto standInBlock = [&](const TzxBlock& block, int index) {
        // The body is read from the original file at the walked offset, not from the rewritten
        // copy.
        const auto body = original.subspan(std::size_t(block.offset + 1), std::size_t(block.size));
        switch (block.id) {
        case 0x18: {
            PulseBuilder builder(level, budget);
            bool readable = false;
            // False only when the edge budget runs out; an unreadable recording becomes a text
            // line instead.
            if (!cswRecordingPulses(body, builder, &readable))
                return false;
            if (!readable) {
                encoder.text(skippedBlockText(block.id));
                return true;
            }
            std::vector<std::uint32_t> lengths;
            for (std::uint64_t p : builder.take())
                lengths.push_back(std::uint32_t(std::min<std::uint64_t>(p, 0xFFFFFFFF)));
            encoder.pulses(std::move(lengths), builder.startsWithEdge(), false);
            return true;
        }
        case 0x26: {
            // walkTzx sized this block as 2 + 2 × count, so every offset read below lies inside
            // body.
            const std::size_t calls = body[0] | std::size_t(body[1]) << 8;
            for (std::size_t c = 0; c < calls; ++c)
                encoder.call(index + std::int16_t(body[2 + 2 * c] | body[3 + 2 * c] << 8));
            return true;
        }
        case 0x27:
            encoder.ret();
            return true;
        default:
            encoder.text(skippedBlockText(block.id));
            return true;
        }
    };
    for (int i = 0; i < count; ++i) {
        libspectrum_tape_block* b = blocks[std::size_t(i)];
        // One libspectrum block per encoder block, so block numbers match those the jump, call and
        // menu offsets count.
        encoder.beginBlock(i);
        const libspectrum_tape_type type = libspectrum_tape_block_type(b);
        switch (type) {
        case LIBSPECTRUM_TAPE_BLOCK_PAUSE:
            // A pause of zero length stops the tape; any other pause is played as signal.
            if (libspectrum_tape_block_pause_tstates(b) == 0) {
                encoder.stop();
                break;
            }
            [[fallthrough]];
        case LIBSPECTRUM_TAPE_BLOCK_ROM:
        case LIBSPECTRUM_TAPE_BLOCK_TURBO:
        case LIBSPECTRUM_TAPE_BLOCK_PURE_TONE:
        case LIBSPECTRUM_TAPE_BLOCK_PULSES:
        case LIBSPECTRUM_TAPE_BLOCK_PURE_DATA:
        case LIBSPECTRUM_TAPE_BLOCK_RAW_DATA:
        case LIBSPECTRUM_TAPE_BLOCK_GENERALISED_DATA:
        case LIBSPECTRUM_TAPE_BLOCK_RLE_PULSE:
        case LIBSPECTRUM_TAPE_BLOCK_PULSE_SEQUENCE:
        case LIBSPECTRUM_TAPE_BLOCK_DATA_BLOCK: {
            PulseBuilder builder(level, budget);
            bool pilot = false;
            // blockPulses fails only when the edge budget runs out.
            if (!blockPulses(b, builder, &pilot))
                return fail("the tape's signal has more than " + std::to_string(options.maxEdges) + " edges");
            std::vector<std::uint64_t> pulses = builder.take();
            // A ROM-timed block goes to the encoder as its bytes, and its pulses are dropped,
            // though the level and budget were already advanced by building them.
            if (romTimed(b)) {
                const std::uint8_t* data = libspectrum_tape_block_data(b);
                encoder.standard(std::span(data, libspectrum_tape_block_data_length(b)),
                                 libspectrum_tape_block_pause_tstates(b));
                break;
            }
            std::vector<std::uint32_t> lengths;
            lengths.reserve(pulses.size());
            // Each pulse longer than 32 bits is emitted as 0xFFFFFFF0 followed by a 0 for every
            // excess chunk, then the rest: 0x100000000 gives 0xFFFFFFF0, 0, 0x10.
            for (std::uint64_t p : pulses) {
                // A pulse beyond 32 bits of T-states is cut into pieces of one level.
                while (p > 0xFFFFFFFF) {
                    lengths.push_back(0xFFFFFFF0);
                    lengths.push_back(0);
                    p -= 0xFFFFFFF0;
                }
                lengths.push_back(std::uint32_t(p));
            }
            encoder.pulses(std::move(lengths), builder.startsWithEdge(), pilot);
            break;
        }
        case LIBSPECTRUM_TAPE_BLOCK_COMMENT:
            // A text description that carries the marker and a valid block index stands for the
            // file's original block; any other text falls through and is shown as text.
            if (const auto standIn = standInIndex(libspectrum_tape_block_text(b));
                standIn && walk && *standIn < walk->blocks.size()) {
                if (!standInBlock(walk->blocks[*standIn], i))
                    return fail("the tape's signal has more than " + std::to_string(options.maxEdges) +
                                " edges");
                break;
            }
            [[fallthrough]];
        case LIBSPECTRUM_TAPE_BLOCK_GROUP_START:
            encoder.text(printable(libspectrum_tape_block_text(b)));
            break;
        // The display time is converted to whole seconds and capped at 255.
        case LIBSPECTRUM_TAPE_BLOCK_MESSAGE:
            // libspectrum keeps the display time in milliseconds.
            encoder.message(
                std::uint8_t(std::min<libspectrum_dword>(libspectrum_tape_block_pause(b) / 1000, 255)),
                printable(libspectrum_tape_block_text(b)));
            break;
        case LIBSPECTRUM_TAPE_BLOCK_ARCHIVE_INFO: {
            const std::size_t entries = libspectrum_tape_block_count(b);
            for (std::size_t e = 0; e < entries; ++e)
                encoder.text(archiveLabel(libspectrum_tape_block_ids(b, e)) + ": " +
                             printable(libspectrum_tape_block_texts(b, e)));
            break;
        }
        // Jump offsets are relative to the current block, like the call offsets above.
        case LIBSPECTRUM_TAPE_BLOCK_JUMP:
            encoder.jump(i + std::int16_t(libspectrum_tape_block_offset(b)));
            break;
        case LIBSPECTRUM_TAPE_BLOCK_LOOP_START:
            encoder.loop(std::uint32_t(libspectrum_tape_block_count(b)));
            break;
        case LIBSPECTRUM_TAPE_BLOCK_LOOP_END:
            encoder.loopEnd();
            break;
        case LIBSPECTRUM_TAPE_BLOCK_SELECT: {
            std::vector<std::pair<int, std::string>> entries;
            const std::size_t n = libspectrum_tape_block_count(b);
            for (std::size_t e = 0; e < n; ++e)
                entries.emplace_back(i + std::int16_t(libspectrum_tape_block_offsets(b, e)),
                                     printable(libspectrum_tape_block_texts(b, e)));
            encoder.menu(entries);
            break;
        }
        case LIBSPECTRUM_TAPE_BLOCK_STOP48:
            encoder.stopIf48();
            break;
        // This changes only the level the next signal block starts from.
        case LIBSPECTRUM_TAPE_BLOCK_SET_SIGNAL_LEVEL:
            level = libspectrum_tape_block_level(b) ? 1 : 0;
            break;
        default:
            break;
        }
        // The stream size is checked after every block, so an oversized tape fails as soon as one
        // block crosses the limit.
        if (encoder.overLimit())
            return fail("the tape stream grows beyond " + std::to_string(options.maxStreamBytes) + " bytes");
    }
    // The encoder gets the block count, which bounds the targets of jumps, calls and menus.
    return encoder.finish(count, error);
}

} // namespace quillon
