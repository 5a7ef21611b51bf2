// Spool: tape files as a tape stream. libspectrum reads the files (TAP, TZX, PZX, CSW and the
// tape formats of a few other emulators); Spool turns their blocks into the stream's block kinds:
//
//   ROM-timed data blocks             standard block (kind 0)
//   every other signal (turbo, pure   TONE and PURE blocks with the same edges at the same
//   tone, pulses, pure and raw data,  T-states: runs of equal pulses are TONE samples of that
//   generalised data, CSW, PZX)       length, pairs of equal pulses of at most two lengths are
//                                     PURE bits, anything else TONE samples of the greatest
//                                     common divisor of a run of pulses
//   pauses                            silent TONE samples; a zero pause is STOP
//   group, comment, archive info      TEXT; message: MSG
//   jump, loop, select                JUMP, LOOP/LEND, MENU; "stop if 48K": IF48 + JUMP + STOP
//
// The stream's levels are its own: a standard block and every PURE bit start low, so Spool picks
// the polarity of each converted block so that its data lines up and no edge is lost where blocks
// meet. Where a block must change polarity after a pause, the pause keeps its first 3500 T-states
// (1 ms) at the old level and goes on at the new one, as a tape's pause does. A loop body that ends
// at the level it starts with (an odd number of pulses) would lose the edge between repetitions:
// such a body is written twice, the second copy at the other polarity, and the loop repeats the
// pair (a last odd repetition follows the loop).
#pragma once

#include "pluginapi/PluginUnit.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon {

inline constexpr PluginRegistration kSpoolRegistration{"*.TAP;*.TZX;*.PZX;*.CSW;*.SPC;*.STA;*.LTP", "",
                                                       "Spectrum tape images"};

struct SpoolOptions {
    // Pilot tones of converted blocks play (nearly) twice as many pulses: the parity of the count is
    // kept, so a tone of N pulses becomes N + 2 x (N div 2). Standard blocks keep the player's own
    // pilot of 3223 cycles.
    bool doublePilot = false;
    // Edges read from the file and bytes written before the conversion gives up.
    std::uint64_t maxEdges = 200'000'000;
    std::size_t maxStreamBytes = std::size_t(1) << 30;
    // Blocks of a TAP or TZX file: the tape library takes tens of bytes for each, so a file of
    // millions of tiny blocks is refused before it is handed over.
    std::size_t maxBlocks = 100'000;
};

// The tape stream of a tape file, or nullopt with the reason. ext is the file name's extension
// with its dot (".tzx"): with the contents it tells libspectrum what the file is.
std::optional<std::vector<std::uint8_t>> convertTapeFile(std::span<const std::uint8_t> file,
                                                         std::string_view ext, const SpoolOptions& options,
                                                         std::string* error);

// Writes tape stream blocks from the blocks of a tape file, in order. Signal blocks come as
// pulse lengths of alternating level; the last pulse of a block (its pause, or its last pulse)
// waits until the next block shows which level it must end at.
class TapeEncoder {
  public:
    explicit TapeEncoder(const SpoolOptions& options) : m_options(options) {}

    // Source block `index` begins: jumps and menus aimed at it land here.
    void beginBlock(int index);
    // A block as the ROM saves it (flag, data, checksum), then a pause.
    void standard(std::span<const std::uint8_t> block, std::uint32_t pauseTStates);
    // A signal block: pulse lengths in T-states, alternating levels. startsWithEdge false: the first
    // pulse continues the level of the previous block's last pulse. pilot: the block starts with a
    // pilot tone (lengthened when double pilots are wanted).
    void pulses(std::vector<std::uint32_t> lengths, bool startsWithEdge, bool pilot);
    void stop();
    void stopIf48();
    void text(std::string_view text);
    void message(std::uint8_t seconds, std::string_view text);
    void jump(int targetBlock);
    void loop(std::uint32_t count);
    void loopEnd();
    // CALL: play from the target block up to a RETURN, then go on after the call.
    void call(int targetBlock);
    void ret();
    // TEXT with one entry, MENU with more: values point at the target blocks.
    void menu(const std::vector<std::pair<int, std::string>>& entries);

    // The stream, with every jump resolved against blockCount blocks (targets past the last block
    // point at the end of the stream).
    std::optional<std::vector<std::uint8_t>> finish(int blockCount, std::string* error);
    bool overLimit() const { return m_out.size() > m_options.maxStreamBytes; }

  private:
    struct Pending {
        std::uint64_t length = 0;
        int level = 0;
    };
    void place();
    void flushPending(int nextLevel);
    void flushPending() { flushPending(-1); }
    // A loop body as the calls that wrote it, so that it can be written again from another level.
    using Step = std::function<void(TapeEncoder&)>;
    struct LoopBody {
        std::size_t countField = 0;
        std::uint32_t count = 0;
        std::size_t start = 0;
        int levelBefore = -1;
        bool replayable = true;
        std::size_t recordedPulses = 0;
        std::vector<Step> steps;
    };
    // What a replay that is not kept must put back.
    struct Mark {
        std::size_t out = 0, fixups = 0;
        std::optional<Pending> pending;
        int level = -1;
        bool afterStandard = false;
    };
    bool recording() const { return !m_loops.empty() && m_loops.back().replayable; }
    void record(Step step) { m_loops.back().steps.push_back(std::move(step)); }
    void replay(const LoopBody& body);
    Mark mark() const;
    void undo(const Mark& mark);
    void closeLoop(LoopBody body);
    void tapeStartsAt(int level);
    void writeLoopEnd();
    void emitPulse(std::uint64_t length, int level);
    void emitTone(std::uint32_t sampleLength, const std::vector<std::uint8_t>& levels, std::uint64_t samples);
    void encode(const std::vector<std::uint32_t>& p, int firstLevel);
    void fixupAt(std::size_t field, std::size_t base, int targetBlock);

    SpoolOptions m_options;
    std::vector<std::uint8_t> m_out;
    std::optional<Pending> m_pending;
    // Long pulses: the last one's sample length, and the divisions left for finding others.
    std::uint64_t m_lastLong = 0;
    std::uint64_t m_lastDivisor = 0;
    std::int64_t m_divisorBudget = 50'000'000;
    // Level of the last pulse written or pending; -1 before the first.
    int m_level = -1;
    // The last signal written is a standard block (a pause after it may be dropped).
    bool m_afterStandard = false;
    std::vector<std::pair<int, std::size_t>> m_blockStarts;
    struct Fixup {
        std::size_t field;
        std::size_t base;
        int target;
    };
    std::vector<Fixup> m_fixups;
    // Open loops, the innermost last. Only the innermost records its body: TZX loops do not nest,
    // and an outer loop around another is left as it is.
    std::vector<LoopBody> m_loops;
    // Block starts that wait for the LEND while its loop body is written again.
    std::vector<std::pair<int, std::size_t>> m_heldStarts;
};

} // namespace quillon
