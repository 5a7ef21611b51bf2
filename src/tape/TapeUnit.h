// TapeUnit: the tape in the virtual recorder.
//
// The tape stream is a plain byte sequence of blocks, each a kind byte and the kind's payload, all
// numbers little-endian (offsets are byte offsets from the start of the stream):
//
//   kind  word       payload
//    0    standard   length L (16); L bytes: flag, data, checksum, as the ROM saves them
//    1    TONE       sample length (16, T-states); sample count N (32); ceil(N/8) bytes, one level
//                    per sample, most significant bit first
//    2    STOP       -
//    3    JUMP       offset D (32, signed): continue at (offset of D) + D
//    4    LOOP       count (32): repeat the blocks up to the matching LEND
//    5    LEND       -
//    6    CALL       offset D (32, signed): play from (offset of D) + D, then come back
//    7    RET        -
//    8    TEXT/MENU  entry count N (8, at least 1); N x (value (32, signed), zero-terminated text);
//                    N = 1 is a text line, N > 1 a menu whose values are offsets from the byte after N
//    9    IF48       offset D (32, signed): JUMP on a 48K machine, else go on
//   10    MSG        seconds (8); zero-terminated text
//   11    WAIT       - (a stop point while Auto Play is on)
//   12    PURE       zero-pulse and one-pulse length (16 each); bit count N (32); ceil(N/8) bytes; each
//                    bit is two pulses of its length, low then high
//
// The tape deck owns the stream, its block catalogue and the signal player. The player has no
// clock of its own: each read of port 0xFE asks it for the EAR level at the machine's current
// T-state, and it walks the signal forward by the emulated time since its last answer.
//
// Threads: the deck belongs to whoever owns the machine. The emulation thread polls it during a
// run; every other call (commands, edits, loads, snapshot access) is made while the machine is
// parked, as every command of the program pauses it first. The one exception is the stop mark of a
// block, a relaxed atomic byte that the tape window may toggle while the machine runs. The deck's
// reports reach its host as calls on the deck's thread; a window host posts them on.
#pragma once

#include "machine/MainZXS.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

enum class TapeBlockKind : std::uint8_t {
    Standard = 0,
    Tone = 1,
    Stop = 2,
    Jump = 3,
    Loop = 4,
    LoopEnd = 5,
    Call = 6,
    Return = 7,
    Text = 8,
    If48 = 9,
    Message = 10,
    Wait = 11,
    Pure = 12,
};
inline constexpr int kTapeBlockKinds = 13;

// Standard block timing (T-states): the ROM's own.
inline constexpr int kPilotPulse = 2168;
inline constexpr int kPilotCycle = 2 * kPilotPulse;
// Pilot cycles of a standard block; the last of them is the sync.
inline constexpr int kPilotCycles = 3224;
inline constexpr int kSync1Pulse = 667;
inline constexpr int kSync2Pulse = 735;
inline constexpr int kSyncTStates = kSync1Pulse + kSync2Pulse;
inline constexpr int kZeroPulse = 855;
inline constexpr int kOnePulse = 1710;
// Fast Load merges equal TONE samples into pulses of at most this length.
inline constexpr int kMergedPulseLimit = 35000;
// Entries of the loop stack (two per LOOP: position, count) and of the call stack.
inline constexpr std::size_t kTapeStackLimit = 10000;
// Offsets are 32-bit signed numbers: a stream never grows beyond this.
inline constexpr std::size_t kTapeStreamLimit = 0x7FFFFFFF;
// The catalogue keeps a line for every block: a stream of millions of one-byte blocks (a file's
// own, or a damaged one) is refused rather than listed. Tape files bring at most 100000 blocks,
// which the stream may hold a few times over (loops, pauses, appended tapes).
inline constexpr std::size_t kTapeBlockLimit = 500'000;

inline constexpr const char* kMsgAppendFailed = "Append failed.";
inline constexpr const char* kAppendDialogTitle = "Select Tape File To Append";
inline constexpr const char* kAppendDialogFilter = "Spectrum Tape Files (*.TAP;*.TZX)|*.TAP;*.TZX";
// The TEXT block put before every appended tape file: 38 dashes.
inline constexpr std::string_view kAppendSeparator = "--------------------------------------";

// ---- The keyword table and header names ----

// Display text of a Spectrum character code in a tape header name: printable ASCII as itself,
// control codes and keywords as words, block graphics dropped. Texts are bytes: 0xA4 stands for
// the dollar sign of INKEY$ and friends, 0xA9 for the copyright sign (Latin-1).
std::string_view keywordText(std::uint8_t code);
// A ROM header's name (normally 10 bytes) as text: tokens expanded, a space after a token taken by
// the token's own trailing space; padded or cut to 10 characters.
std::string expandHeaderName(std::span<const std::uint8_t> name);

// ---- Blocks and the catalogue ----

// One block as its bytes say. Control fields are read for the kinds that have them.
struct TapeBlock {
    std::uint32_t offset = 0; // of the kind byte
    std::uint32_t end = 0;    // offset after the block
    std::uint8_t kind = 0;
    std::uint32_t length = 0;      // standard: L
    std::uint16_t pulse0 = 0;      // TONE: sample length; PURE: zero-pulse length
    std::uint16_t pulse1 = 0;      // PURE: one-pulse length
    std::uint32_t count = 0;       // TONE: samples; PURE: bits; LOOP: count; TEXT/MENU: entries
    std::uint32_t dataOffset = 0;  // standard: the flag byte; TONE, PURE: the first data byte
    std::int32_t displacement = 0; // JUMP, CALL, IF48: D
    std::uint32_t fieldOffset = 0; // JUMP, CALL, IF48: offset of D; TEXT/MENU: the byte after N
    std::uint8_t seconds = 0;      // MSG
    std::string_view text;         // TEXT (first entry), MSG
};

enum class TapeBlockStatus { Ok, Truncated, InvalidKind };
// Reads the block at offset. Truncated: the payload runs past the end of the stream;
// InvalidKind: the kind byte is none of 0-12 (the block is then that one byte).
TapeBlockStatus readTapeBlock(std::span<const std::uint8_t> stream, std::uint32_t offset, TapeBlock* block);

// Checks that the stream is a sequence of whole blocks of valid kinds, with at least one entry in
// every TEXT/MENU block. Offsets inside blocks are not checked: the player survives any target.
bool validateTapeStream(std::span<const std::uint8_t> stream, std::string* error);

struct CatalogueEntry {
    std::string description;
    std::uint32_t offset = 0;
    bool operator==(const CatalogueEntry&) const = default;
};
// One entry per block, in order. A block whose payload runs past the end of the stream ends the
// scan; an invalid kind byte gets an entry of its own and the scan goes on with the next byte.
std::vector<CatalogueEntry> scanCatalogue(std::span<const std::uint8_t> stream);

// The tape window's row of an entry: "Num", "Type", "Name", "Start", "Length".
struct CatalogueRow {
    std::string number, type, name, start, length;
};
CatalogueRow catalogueRow(const CatalogueEntry& entry, int index);

// The tape stream of the first "TAPE" chunk of a plug-in's chunk buffer (a length of 0 runs to the
// end of the buffer); nullopt with a reason when there is none or the buffer is cut off.
std::optional<std::vector<std::uint8_t>> tapeStreamFromChunks(std::span<const std::uint8_t> chunks,
                                                              std::string* error);

// ---- The deck ----

// What the deck needs of its owner (the application, the headless runner, a test). Calls come on
// the thread that drives the deck.
class TapeDeckHost {
  public:
    // The Tape menu options, read at every use.
    virtual bool fastLoad() const = 0;
    virtual bool flashLoad() const = 0;
    virtual bool autoPlay() const = 0;
    // true while the debugger window is shown: the loader traps then read the port normally.
    virtual bool trapsBlocked() const { return false; }
    // Enter (true) or leave turbo: the machine runs flat out with the loader traps armed
    // (Z80Machine::kOptionAccelerate) while a block sounds with Fast Load on.
    virtual void setTurbo(bool on) = 0;
    // The tape started (true) or stopped or holds (false): Play Tape button, tape window buttons.
    virtual void playingChanged(bool /*playing*/) {}
    // The current block changed (message 0x406).
    virtual void blockChanged(int /*block*/) {}
    // The signal moved to a new bit or pulse (message 0x405).
    virtual void signalChanged() {}
    // Tape progress, at most every 1000 polls and 200 ms (message 0x40C).
    virtual void progress(std::size_t /*position*/, std::size_t /*size*/) {}
    // A block with a stop mark has been played: pause the emulation unless it is paused.
    virtual void stopMarkReached() {}
    // An IN A,(0xFE) at address - 2 has met no signature 256 times (message 0x46E).
    virtual void newLoader(std::uint16_t /*address*/) {}

  protected:
    ~TapeDeckHost() = default;
};

// Turbo as every host applies it to the machine: the loader traps' accelerate bit.
void setTapeTurbo(Spectrum& spectrum, bool on);

// The host of a machine without windows (headless runner, tests, benchmarks): turbo sets the
// machine's accelerate bit and makes every frame reload the frame skipping; reports are counted.
class MachineTapeHost : public TapeDeckHost {
  public:
    explicit MachineTapeHost(Spectrum& spectrum) : m_spectrum(spectrum) {}

    bool fastLoad() const override { return m_fastLoad; }
    bool flashLoad() const override { return m_flashLoad; }
    bool autoPlay() const override { return m_autoPlay; }
    void setTurbo(bool on) override;
    void stopMarkReached() override { ++m_stopMarks; }
    void newLoader(std::uint16_t address) override { m_newLoaders.push_back(address); }

    void setFastLoad(bool on) { m_fastLoad = on; }
    void setFlashLoad(bool on) { m_flashLoad = on; }
    void setAutoPlay(bool on) { m_autoPlay = on; }
    bool turbo() const { return m_turbo; }
    int stopMarks() const { return m_stopMarks; }
    const std::vector<std::uint16_t>& newLoaders() const { return m_newLoaders; }

  private:
    Spectrum& m_spectrum;
    bool m_fastLoad = true;
    bool m_flashLoad = true;
    bool m_autoPlay = true;
    bool m_turbo = false;
    int m_stopMarks = 0;
    std::vector<std::uint16_t> m_newLoaders;
};

// The player quantities a snapshot keeps.
struct TapePlayerState {
    std::uint32_t position = 0;    // stream position
    std::uint32_t pulseLength = 0; // current pulse, T-states
    std::int32_t pulseLeft = 0;    // T-states left in the current pulse, at the machine's present time
    std::uint32_t bitIndex = 0;    // bit of the current byte (PURE: 0x80 = second pulse of the bit)
    std::uint8_t currentByte = 0;
    std::int32_t pilotCycles = 0; // standard block: pilot cycles to come (1 = sync, 0 = data)
    bool running = false;
    bool operator==(const TapePlayerState&) const = default;
};

// Turns the bytes of a tape file into a tape stream (the plug-in loader); nullopt with a reason
// when it cannot.
using TapeFileConverter = std::function<std::optional<std::vector<std::uint8_t>>(
    std::span<const std::uint8_t> file, std::string* error)>;

class TapeDeck final : public TapeDeckLink {
  public:
    // An empty, stopped deck playing into this machine. Attach it with Spectrum::setTapeDeck. The
    // host outlives the deck.
    TapeDeck(Spectrum& spectrum, TapeDeckHost& host);
    // Detaches itself from the machine if it is attached.
    ~TapeDeck();
    TapeDeck(const TapeDeck&) = delete;
    TapeDeck& operator=(const TapeDeck&) = delete;

    // ---- the machine's side (emulation thread) ----
    bool earLevel(Z80Machine& machine) override;
    bool inFE(Z80Machine& machine, std::uint16_t address) override;
    void djnzLoop(Z80Machine& machine) override;
    void decJrnzLoop(Z80Machine& machine, std::uint16_t decAddress) override;
    // The program reset itself (DI at address 0): stop, rewind.
    void machineReset() override;

    // ---- the tape ----
    // Replaces the tape with a stream (a "TAPE" chunk); a malformed stream is refused and the deck
    // stays as it was. The deck is stopped and rewound.
    bool loadStream(std::span<const std::uint8_t> stream, std::string* error);
    // Removes the tape: an empty stream, stopped and rewound.
    void clear();
    // Appends a separator TEXT block and the blocks of a stream; the deck is stopped and rewound.
    // A malformed stream is refused, the tape unchanged.
    bool appendStream(std::span<const std::uint8_t> stream, std::string* error);
    // Append Tape File: converts the file's bytes with the plug-in loader and appends the result.
    // On failure the tape is unchanged and error says why (the window shows kMsgAppendFailed).
    bool appendTapeFile(std::span<const std::uint8_t> file, const TapeFileConverter& convert,
                        std::string* error);
    // Delete Block and Delete Blocks To The End of the catalogue entry `index`; false (nothing done)
    // for an index that is no entry. Offsets of JUMP, CALL, IF48 and MENU entries are fixed up.
    bool deleteBlock(int index);
    bool deleteBlocksToEnd(int index);

    std::span<const std::uint8_t> stream() const { return m_stream; }
    bool empty() const { return m_stream.empty(); }
    const std::vector<CatalogueEntry>& catalogue() const { return m_catalogue; }
    // The catalogue index of the block that holds a stream offset (the last block starting at or
    // before it; 0 before the first), or -1 for an empty catalogue.
    int blockAt(std::uint32_t offset) const;

    // Stop marks ("Stop When Played"): the emulation pauses after a marked block. May be called
    // from any thread.
    bool stopMark(int index) const;
    void setStopMark(int index, bool on);
    void toggleStopMark(int index);

    // ---- the player ----
    // Play: runs from the current point when there are blocks.
    void start();
    // Pause / Alt+P while playing: holds, keeping the exact point of the signal.
    void hold();
    // The tape window's Stop button: not running, rewound to block 0.
    void stopAndRewind();
    // Back to block 0, stacks emptied, motor off.
    void rewind();
    // Go to block n (double click): rewound, then positioned at the block; the motor stays off.
    bool goToBlock(int n);
    // The Fast Load option changed: enter or leave turbo as the tape now needs.
    void optionsChanged() { updateTurbo(); }

    bool running() const { return m_running; }
    bool held() const { return m_held; }
    // Running and not held: the signal moves.
    bool playing() const { return m_running && !m_held; }
    int blockNumber() const { return m_block; }
    std::uint8_t blockKind() const { return m_kind; }
    std::size_t position() const { return m_pos; }
    // A standard block has been played to its end by the signal since the last rewind.
    bool blockDone() const { return m_blockDone; }
    // The status line of the tape window: block, count, byte, bit and the T-states left until the
    // signal's next edge.
    std::string statusText() const;
    // The pulse the signal is in now, whatever the block: its length and the T-states until its
    // edge (0 for a block without signal).
    struct Pulse {
        std::int64_t length = 0;
        std::int64_t left = 0;
    };
    Pulse pulseNow() const;

    // ---- snapshots ----
    TapePlayerState playerState() const;
    // Puts the player at a saved point of the current stream: the block that holds the position,
    // its header read again, the counters rebuilt from the position, the pulse so that pulseLeft
    // T-states of it are still to come. Values that do not fit the block restart it.
    void restorePlayerState(const TapePlayerState& state);
    // True while the current block is a standard block (the .qsn doubles its pulse length).
    bool inStandardBlock() const { return m_kind == std::uint8_t(TapeBlockKind::Standard); }
    const std::vector<std::int32_t>& callStack() const { return m_calls; }
    const std::vector<std::int32_t>& loopStack() const { return m_loops; }
    // Bottom first; the newest kTapeStackLimit entries are kept. A loop stack of odd length loses
    // its last entry.
    void setCallStack(std::vector<std::int32_t> entries);
    void setLoopStack(std::vector<std::int32_t> entries);

  private:
    std::int64_t now() const;
    std::int64_t elapsed() const;
    void replaceStream(std::vector<std::uint8_t> stream);
    void setRunning(bool on);
    void holdAt(bool resetTime);
    void updateTurbo();
    void resetTime();
    bool startBlockAt(std::uint32_t offset);
    void startBlock(const TapeBlock& block);
    void invalidBlock();
    bool signal(std::int64_t t);
    std::optional<bool> playStandard(std::int64_t& t);
    std::optional<bool> playTone(std::int64_t& t);
    std::optional<bool> playPure(std::int64_t& t);
    void mergeTonePulse();
    bool readDataByte();
    void finishBlock();
    void moveToNext(bool wasStandard);
    bool jumpTo(std::int64_t target);
    std::optional<bool> executeControl(const TapeBlock& block);
    std::int64_t timeToEdge() const;
    void advanceTapeClock(std::int64_t tstates);
    bool romLoaderWaiting(const Z80Machine& machine) const;
    void reportProgress();
    bool tryFlashLoad(Z80Machine& machine);
    void rebuildCatalogue(std::vector<std::uint8_t> marks);
    std::vector<std::uint8_t> marks() const;

    Spectrum& m_spectrum;
    TapeDeckHost& m_host;
    std::vector<std::uint8_t> m_stream;
    std::vector<CatalogueEntry> m_catalogue;
    std::unique_ptr<std::atomic<std::uint8_t>[]> m_marks;

    // Player state.
    std::size_t m_pos = 0;
    bool m_running = false;
    bool m_held = false;
    bool m_turbo = false;
    std::uint8_t m_kind = 0;
    int m_block = -1;
    std::uint32_t m_blockStart = 0;
    std::uint32_t m_blockEnd = 0;
    std::uint32_t m_bitIndex = 0;
    std::int32_t m_bytesLeft = 0;
    std::int32_t m_dataStartBytes = 0;
    std::int32_t m_pilot = 0;
    std::uint8_t m_byte = 0;
    std::uint16_t m_pulse0 = 0;
    std::uint16_t m_pulse1 = 0;
    std::int64_t m_pulse = 0;
    std::uint32_t m_count = 0;
    // TONE: samples in the current pulse (more than one when Fast Load merges equal samples).
    std::uint32_t m_run = 1;
    std::vector<std::int32_t> m_loops;
    std::vector<std::int32_t> m_calls;
    // Emulated time (frame x 70112 + position) at which the current cycle, bit, sample or pulse
    // began, while the signal moves; the time already spent in it while it does not.
    std::int64_t m_ref = 0;
    std::int64_t m_offset = 0;
    bool m_blockDone = false;
    // The poll ends after a stop mark paused the emulation.
    bool m_endPoll = false;
    std::uint32_t m_polls = 0;
    std::int64_t m_lastReportMs = 0;
};

} // namespace quillon
