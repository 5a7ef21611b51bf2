// TapeUnit: the tape deck: tape and catalogue, commands, blocks, snapshots and loader traps. The
// stream's blocks are in TapeUnitStream.cpp, the signal in TapeUnitSignal.cpp.
#include "tape/TapeUnit.h"

#include "core/HexText.h"
#include "input/KeybRemapFrameUnit.h"
#include "pluginapi/PluginUnit.h"
#include "tape/FastLoadUnit.h"
#include "tape/TapeUnitParts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quillon {

using namespace tapeparts;

// ---------------------------------------------------------------------------------------------------
// The host without windows
// ---------------------------------------------------------------------------------------------------

void setTapeTurbo(Spectrum& spectrum, bool on) {
    // Only the accelerate bit of the option byte changes; every other option bit is written back
    // as it was read.
    Z80Machine& m = spectrum.machine();
    const std::uint8_t option = m.optionByte();
    m.setOptionByte(on ? std::uint8_t(option | Z80Machine::kOptionAccelerate)
                       : std::uint8_t(option & ~Z80Machine::kOptionAccelerate));
}

void MachineTapeHost::setTurbo(bool on) {
    // The flag is stored before the machine's option byte is changed.
    m_turbo = on;
    setTapeTurbo(m_spectrum, on);
}

// ---------------------------------------------------------------------------------------------------
// The deck: tape and catalogue
// ---------------------------------------------------------------------------------------------------

TapeDeck::TapeDeck(Spectrum& spectrum, TapeDeckHost& host) : m_spectrum(spectrum), m_host(host) {
    // The catalogue is built, with no stop marks, before the rewind, because a rewind looks up the
    // block index of the current offset in the catalogue and reports it to the host.
    rebuildCatalogue({});
    rewind();
}

// Leaving turbo on would keep the machine accelerated after the deck is gone. The deck unregisters
// itself only if the machine still points at this deck, so a deck registered later is not
// unhooked.
TapeDeck::~TapeDeck() {
    if (m_turbo)
        m_host.setTurbo(false);
    if (m_spectrum.tapeDeck() == this)
        m_spectrum.setTapeDeck(nullptr);
}

std::vector<std::uint8_t> TapeDeck::marks() const {
    // One plain byte per catalogue entry; each mark is loaded on its own with relaxed order, so
    // the copy is not one atomic snapshot of all marks.
    std::vector<std::uint8_t> out(m_catalogue.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = m_marks[i].load(std::memory_order_relaxed);
    return out;
}

// Marks carry over by index: the old mark i goes to the new block i, and blocks beyond the old
// list start unmarked. For example, marks {1,0,1} and a rescanned catalogue of five blocks give
// {1,0,1,0,0}; a shorter catalogue drops the surplus.
void TapeDeck::rebuildCatalogue(std::vector<std::uint8_t> marks) {
    m_catalogue = scanCatalogue(m_stream);
    m_marks = std::make_unique<std::atomic<std::uint8_t>[]>(m_catalogue.size());
    for (std::size_t i = 0; i < m_catalogue.size(); ++i)
        m_marks[i].store(i < marks.size() ? marks[i] : 0, std::memory_order_relaxed);
}

void TapeDeck::replaceStream(std::vector<std::uint8_t> stream) {
    // Only the bytes are swapped; every caller in this file then rebuilds the catalogue and
    // rewinds, because the old catalogue offsets and player position no longer fit the new stream.
    m_stream = std::move(stream);
}

bool TapeDeck::loadStream(std::span<const std::uint8_t> stream, std::string* error) {
    // Validation comes first, so a rejected stream leaves the current tape, its marks and its
    // position untouched.
    if (!validateTapeStream(stream, error))
        return false;
    setRunning(false);
    replaceStream(std::vector<std::uint8_t>(stream.begin(), stream.end()));
    // A freshly loaded tape starts with no stop marks.
    rebuildCatalogue({});
    m_loops.clear();
    m_calls.clear();
    rewind();
    return true;
}

void TapeDeck::clear() {
    setRunning(false);
    replaceStream({});
    rebuildCatalogue({});
    rewind();
}

bool TapeDeck::appendStream(std::span<const std::uint8_t> stream, std::string* error) {
    if (!validateTapeStream(stream, error))
        return false;
    // Size of the Text block put between the old and new tapes: kind byte, entry count, 4-byte
    // entry value, the separator text and its terminating zero.
    const std::size_t separator = 1 + 1 + 4 + kAppendSeparator.size() + 1;
    if (m_stream.size() + separator + stream.size() > kTapeStreamLimit) {
        if (error)
            *error = "the tape would grow beyond " + std::to_string(kTapeStreamLimit) + " bytes";
        return false;
    }
    // The marks are read before the stream changes. The old blocks keep their indices, so they
    // keep their marks, while the separator and the appended blocks start unmarked.
    std::vector<std::uint8_t> marks = this->marks();
    std::vector<std::uint8_t> grown;
    grown.reserve(m_stream.size() + separator + stream.size());
    grown = m_stream;
    grown.push_back(std::uint8_t(TapeBlockKind::Text));
    grown.push_back(1);
    // The single entry's value is 0, written as four little-endian zero bytes.
    grown.insert(grown.end(), 4, 0);
    grown.insert(grown.end(), kAppendSeparator.begin(), kAppendSeparator.end());
    grown.push_back(0);
    grown.insert(grown.end(), stream.begin(), stream.end());
    setRunning(false);
    replaceStream(std::move(grown));
    rebuildCatalogue(std::move(marks));
    rewind();
    return true;
}

bool TapeDeck::appendTapeFile(std::span<const std::uint8_t> file, const TapeFileConverter& convert,
                              std::string* error) {
    std::string why;
    std::optional<std::vector<std::uint8_t>> stream;
    // With no converter there is no conversion at all, and the reason is set here. A converter may
    // also fail and leave no reason, which is handled further down.
    if (convert)
        stream = convert(file, &why);
    else
        why = "no tape plug-in";
    // An empty result is treated as a failure rather than appending a separator with nothing after
    // it.
    if (stream && stream->empty()) {
        stream.reset();
        why = "the tape file holds no blocks";
    }
    if (!stream) {
        if (error)
            *error = why.empty() ? "the tape file could not be converted" : why;
        return false;
    }
    return appendStream(*stream, error);
}

bool TapeDeck::deleteBlock(int index) {
    if (index < 0 || std::size_t(index) >= m_catalogue.size())
        return false;
    const std::int64_t start = m_catalogue[std::size_t(index)].offset;
    // The last block runs to the end of the stream; any other block ends where the next catalogue
    // entry starts.
    const std::int64_t end = std::size_t(index) + 1 < m_catalogue.size()
                                 ? m_catalogue[std::size_t(index) + 1].offset
                                 : m_stream.size();
    const std::int64_t removed = end - start;

    std::vector<std::uint8_t> s;
    s.reserve(m_stream.size() - std::size_t(removed));
    s.insert(s.end(), m_stream.begin(), m_stream.begin() + start);
    s.insert(s.end(), m_stream.begin() + end, m_stream.end());

    // A target keeps pointing at the same byte; a target inside the removed block now points at
    // the block that took its place.
    auto newTarget = [&](std::int64_t target) {
        if (target <= start)
            return target;
        if (target >= end)
            return target - removed;
        return start;
    };
    // The field and its base are positions in the new stream. oldBase maps them back to the old
    // stream, so base + d gives the old target, which is then remapped. Example: a field now at
    // 200 (old 230) with d = -130 pointed at old 100; with start 100 this gives a new d of 100 -
    // 200 = -100. A result outside the int32 range leaves the field unchanged.
    auto fix = [&](std::uint32_t field, std::int64_t base) {
        const std::int64_t oldBase = base < start ? base : base + removed;
        const auto d = std::int32_t(le32(s, field));
        const std::int64_t fixed = newTarget(oldBase + d) - base;
        if (fixed >= std::numeric_limits<std::int32_t>::min() &&
            fixed <= std::numeric_limits<std::int32_t>::max())
            putLe32(s, field, std::uint32_t(std::int32_t(fixed)));
    };
    std::uint32_t offset = 0;
    while (offset < s.size()) {
        TapeBlock b;
        // The scan stops at the first block that does not read as Ok; relative fields after it are
        // not adjusted.
        if (readTapeBlock(s, offset, &b) != TapeBlockStatus::Ok)
            break;
        const auto kind = TapeBlockKind(b.kind);
        if (kind == TapeBlockKind::Jump || kind == TapeBlockKind::Call || kind == TapeBlockKind::If48) {
            // The displacement of Jump, Call and If48 is counted from its own field, matching how
            // the stream builder's target() writes it.
            fix(b.fieldOffset, b.fieldOffset);
        } else if (kind == TapeBlockKind::Text) {
            std::uint32_t p = b.fieldOffset;
            // Each entry's 4-byte value is treated as a displacement from the block's first field,
            // and every entry uses that same base. At least one entry is processed even when the
            // count is 0. The step skips the value, then the text and its terminating zero.
            for (unsigned e = 0; e < std::max(1u, b.count); ++e) {
                fix(p, b.fieldOffset);
                p += 4;
                p += std::uint32_t(textLength(s, p).value_or(0)) + 1;
            }
        }
        offset = b.end;
    }

    std::vector<std::uint8_t> marks = this->marks();
    // The deleted block's mark goes too, so the later marks move down one index along with their
    // blocks.
    marks.erase(marks.begin() + index);
    setRunning(false);
    replaceStream(std::move(s));
    rebuildCatalogue(std::move(marks));
    rewind();
    return true;
}

bool TapeDeck::deleteBlocksToEnd(int index) {
    if (index < 0 || std::size_t(index) >= m_catalogue.size())
        return false;
    // The stream is cut at the block's start and no displacements are adjusted. A jump that now
    // lands exactly at the end stops and rewinds the tape in jumpTo; one beyond the end is played
    // as an invalid block.
    std::vector<std::uint8_t> s(m_stream.begin(), m_stream.begin() + m_catalogue[std::size_t(index)].offset);
    std::vector<std::uint8_t> marks = this->marks();
    marks.resize(std::size_t(index));
    setRunning(false);
    replaceStream(std::move(s));
    rebuildCatalogue(std::move(marks));
    rewind();
    return true;
}

int TapeDeck::blockAt(std::uint32_t offset) const {
    if (m_catalogue.empty())
        return -1;
    // upper_bound finds the first block starting after the offset, and the entry before it holds
    // the offset. With offsets {0,20,50}: offset 20 gives 1, offset 49 gives 1, offset 50 gives 2,
    // and offsets past the last start give the last block.
    const auto it = std::upper_bound(m_catalogue.begin(), m_catalogue.end(), offset,
                                     [](std::uint32_t o, const CatalogueEntry& e) { return o < e.offset; });
    // An offset before the first entry counts as block 0.
    return it == m_catalogue.begin() ? 0 : int(it - m_catalogue.begin()) - 1;
}

bool TapeDeck::stopMark(int index) const {
    // An index out of range reads as unmarked.
    if (index < 0 || std::size_t(index) >= m_catalogue.size())
        return false;
    return m_marks[std::size_t(index)].load(std::memory_order_relaxed) != 0;
}

void TapeDeck::setStopMark(int index, bool on) {
    // An index out of range is ignored, so toggling an invalid index does nothing.
    if (index >= 0 && std::size_t(index) < m_catalogue.size())
        m_marks[std::size_t(index)].store(on ? 1 : 0, std::memory_order_relaxed);
}

void TapeDeck::toggleStopMark(int index) {
    setStopMark(index, !stopMark(index));
}

// ---------------------------------------------------------------------------------------------------
// The deck: time and commands
// ---------------------------------------------------------------------------------------------------

std::int64_t TapeDeck::now() const {
    // The absolute machine time in T-states serves as the tape clock; all pulse timing is measured
    // against it.
    VideoOut& video = m_spectrum.video();
    return std::int64_t(video.frameNumber()) * kFrameTStates + video.framePosition(m_spectrum.machine());
}

std::int64_t TapeDeck::elapsed() const {
    // When the tape is not playing, the time into the current unit is frozen in m_offset. While
    // playing, it is measured from m_ref and never reported as negative.
    if (!playing())
        return m_offset;
    return std::max<std::int64_t>(0, now() - m_ref);
}

void TapeDeck::resetTime() {
    // Marks the present moment as the start of a new unit of signal and drops any saved partial
    // time.
    m_ref = now();
    m_offset = 0;
}

void TapeDeck::updateTurbo() {
    // Every frame of a playing tape is shown, turbo or not (frame skipping would hide the stripes).
    m_spectrum.video().setTapePlaying(playing());
    // Turbo is wanted only while a signal block is playing and the host allows fast loading. The
    // host hears only about actual changes, although the video is told the playing state on every
    // call.
    const bool want = playing() && isSignalKind(m_kind) && m_host.fastLoad();
    if (want != m_turbo) {
        m_turbo = want;
        m_host.setTurbo(want);
    }
}

void TapeDeck::setRunning(bool on) {
    if (on != m_running) {
        const bool wasPlaying = playing();
        m_running = on;
        // Stopping discards the time into the current pulse, so a later start begins the unit
        // afresh.
        if (!on)
            resetTime();
        // playingChanged fires only when playing() really flips, not merely because m_running
        // changed.
        if (playing() != wasPlaying)
            m_host.playingChanged(playing());
    }
    updateTurbo();
}

void TapeDeck::start() {
    const bool wasPlaying = playing();
    m_held = false;
    // The deck runs only if the current block index is valid; on an empty catalogue start clears
    // the hold but does not play.
    if (m_block >= 0 && std::size_t(m_block) < m_catalogue.size())
        m_running = true;
    // The reference is backdated by the saved offset, so a tape that was held mid-pulse resumes at
    // the same point in that pulse.
    if (playing() && !wasPlaying)
        m_ref = now() - m_offset;
    updateTurbo();
    m_host.playingChanged(playing());
}

void TapeDeck::holdAt(bool resetTimeReference) {
    // Playing time is saved before the hold so that start() can resume from it; with
    // resetTimeReference that time is discarded, and the next play begins its unit from zero.
    if (playing())
        m_offset = elapsed();
    if (resetTimeReference)
        m_offset = 0;
    const bool wasPlaying = playing();
    m_held = true;
    updateTurbo();
    if (wasPlaying)
        m_host.playingChanged(false);
}

void TapeDeck::hold() {
    holdAt(false);
}

void TapeDeck::rewind() {
    m_loops.clear();
    m_calls.clear();
    m_pilot = 0;
    m_bitIndex = 0;
    m_blockDone = false;
    const bool wasPlaying = playing();
    m_running = false;
    m_held = false;
    resetTime();
    // An empty stream is parked on a Stop kind with an empty byte range at block 0; otherwise the
    // first block is started.
    if (m_stream.empty()) {
        m_pos = 0;
        m_block = 0;
        m_kind = std::uint8_t(TapeBlockKind::Stop);
        m_blockStart = m_blockEnd = 0;
    } else {
        startBlockAt(0);
    }
    updateTurbo();
    if (wasPlaying)
        m_host.playingChanged(false);
    // The host is told the block and position on every rewind, even when nothing was playing.
    m_host.blockChanged(m_block);
    m_host.progress(m_pos, m_stream.size());
}

void TapeDeck::stopAndRewind() {
    // Stopping first lets setRunning reset the time and notify the host; rewind then finds nothing
    // playing.
    setRunning(false);
    rewind();
}

bool TapeDeck::goToBlock(int n) {
    if (n < 0 || std::size_t(n) >= m_catalogue.size())
        return false;
    // The rewind stops the tape and clears the loop and call stacks; the deck is then placed at
    // the chosen block and stays stopped until started.
    rewind();
    startBlockAt(m_catalogue[std::size_t(n)].offset);
    m_host.blockChanged(m_block);
    m_host.progress(m_pos, m_stream.size());
    return true;
}

void TapeDeck::machineReset() {
    setRunning(false);
    rewind();
}

void TapeDeck::setCallStack(std::vector<std::int32_t> entries) {
    // Only the most recent kTapeStackLimit call entries are kept; the oldest are dropped from the
    // front.
    if (entries.size() > kTapeStackLimit)
        entries.erase(entries.begin(), entries.end() - std::ptrdiff_t(kTapeStackLimit));
    m_calls = std::move(entries);
}

void TapeDeck::setLoopStack(std::vector<std::int32_t> entries) {
    // Loop entries come in pairs (the offset of the loop body, then the passes left), so an odd
    // tail entry is dropped.
    if (entries.size() % 2)
        entries.pop_back();
    if (entries.size() > kTapeStackLimit)
        entries.erase(entries.begin(), entries.end() - std::ptrdiff_t(kTapeStackLimit));
    m_loops = std::move(entries);
}

std::string TapeDeck::statusText() const {
    // Bits are counted MSB first, so bit #0 is the value 0x80 of the current byte. Blocks are
    // shown 1-based, and Tacts is the time to the next signal edge.
    const int bit = int(m_bitIndex & 7);
    return "Blk: " + std::to_string(m_block + 1) + " Tones: " + std::to_string(m_count) +
           " Byte: " + hexText(m_byte, 2) + " Bit: #" + std::to_string(bit) + "(" +
           std::to_string((m_byte >> (7 - bit)) & 1) + ") " + "Tacts: " + std::to_string(pulseNow().left);
}

// ---------------------------------------------------------------------------------------------------
// The deck: blocks
// ---------------------------------------------------------------------------------------------------

bool TapeDeck::startBlockAt(std::uint32_t offset) {
    TapeBlock b;
    const TapeBlockStatus status = readTapeBlock(m_stream, offset, &b);
    // The block index and start are set even when the block fails to read, so the host still sees
    // where the tape stands.
    m_block = blockAt(offset);
    m_blockStart = offset;
    if (status != TapeBlockStatus::Ok) {
        // Played as an invalid block: the tape stops and rewinds when it comes to it.
        m_kind = status == TapeBlockStatus::InvalidKind ? b.kind : 0xFF;
        m_pos = std::min<std::size_t>(std::size_t(offset) + 1, m_stream.size());
        m_blockEnd = std::uint32_t(m_pos);
        return false;
    }
    startBlock(b);
    return true;
}

void TapeDeck::startBlock(const TapeBlock& b) {
    m_kind = b.kind;
    m_blockStart = b.offset;
    m_blockEnd = b.end;
    m_bitIndex = 0;
    // Control blocks keep the position just after their kind byte; signal blocks move it to their
    // data below.
    m_pos = std::size_t(b.offset) + 1;
    switch (TapeBlockKind(b.kind)) {
    case TapeBlockKind::Standard:
        // The first data byte is preloaded, so m_pos then points at the next one, and m_bytesLeft
        // counts bytes including the preloaded byte.
        m_bytesLeft = std::int32_t(b.length);
        m_dataStartBytes = m_bytesLeft;
        m_pilot = kPilotCycles;
        m_pulse = kPilotPulse;
        m_pos = b.dataOffset;
        if (b.length > 0)
            m_byte = m_stream[m_pos++];
        break;
    case TapeBlockKind::Tone:
    case TapeBlockKind::Pure:
        m_pulse0 = b.pulse0;
        m_pulse1 = b.pulse1;
        // For Tone and Pure blocks m_count is the number of samples or bits still to play; with a
        // count of 0 no byte is read.
        m_count = b.count;
        m_pos = b.dataOffset;
        if (b.count > 0)
            m_byte = m_stream[m_pos++];
        if (b.kind == std::uint8_t(TapeBlockKind::Tone))
            mergeTonePulse();
        else
            m_pulse = (m_byte & 0x80) ? m_pulse1 : m_pulse0;
        break;
    default:
        break;
    }
}

void TapeDeck::invalidBlock() {
    setRunning(false);
    rewind();
}

bool TapeDeck::readDataByte() {
    // At the block's end m_byte is left unchanged and false tells the caller that the data has run
    // out.
    if (m_pos >= m_blockEnd)
        return false;
    m_byte = m_stream[m_pos++];
    return true;
}

void TapeDeck::mergeTonePulse() {
    m_run = 1;
    // With fast load, equal bits that follow in the same byte are joined into one longer pulse.
    // The run stops at the byte's end, at the remaining count or at kMergedPulseLimit. Example:
    // byte 0xF0 at bit 0, m_pulse0 = 10, 100 samples left, and a limit of at least 40 give a run
    // of 4 and a pulse of 40.
    if (m_host.fastLoad()) {
        const int bit = (m_byte >> (7 - (m_bitIndex & 7))) & 1;
        while ((m_bitIndex & 7) + m_run < 8 && m_run < m_count &&
               ((m_byte >> (7 - ((m_bitIndex & 7) + m_run))) & 1) == bit &&
               std::int64_t(m_run + 1) * m_pulse0 <= kMergedPulseLimit)
            ++m_run;
    }
    m_pulse = std::int64_t(m_run) * m_pulse0;
}

void TapeDeck::finishBlock() {
    const bool wasStandard = m_kind == std::uint8_t(TapeBlockKind::Standard);
    // m_blockDone is set only for Standard blocks.
    if (wasStandard)
        m_blockDone = true;
    m_pos = m_blockEnd;
    moveToNext(wasStandard);
}

void TapeDeck::moveToNext(bool wasStandard) {
    // The mark is read for the block being left, before startBlockAt changes m_block.
    const bool marked = stopMark(m_block);
    if (m_pos >= m_stream.size()) {
        setRunning(false);
        rewind();
    } else {
        startBlockAt(std::uint32_t(m_pos));
        m_host.blockChanged(m_block);
        m_host.progress(m_pos, m_stream.size());
        // Between two ROM blocks the tape waits until the loader asks again.
        if (wasStandard && m_kind == std::uint8_t(TapeBlockKind::Standard) && m_host.autoPlay())
            holdAt(true);
    }
    // A stop mark notifies the host and raises m_endPoll whether the tape ended or moved on.
    if (marked) {
        m_host.stopMarkReached();
        m_endPoll = true;
    }
    updateTurbo();
}

bool TapeDeck::jumpTo(std::int64_t target) {
    // A target outside the stream is played as an invalid block. A target exactly at the end means
    // the tape has run out, so it stops and rewinds. Both cases return false.
    if (target < 0 || target > std::int64_t(m_stream.size())) {
        invalidBlock();
        return false;
    }
    if (target == std::int64_t(m_stream.size())) {
        setRunning(false);
        rewind();
        return false;
    }
    startBlockAt(std::uint32_t(target));
    m_host.blockChanged(m_block);
    updateTurbo();
    return true;
}

// Executes the control block that became current. nullopt: the tape goes on in this poll; a
// value: the poll ends with that level.
std::optional<bool> TapeDeck::executeControl(const TapeBlock& b) {
    // The level true or false returned here ends the current poll; nullopt lets the next block be
    // played in the same poll.
    switch (TapeBlockKind(b.kind)) {
    case TapeBlockKind::Stop:
        // The tape moves past the Stop block before stopping, so a restart goes on with the next
        // block instead of stopping again.
        m_pos = b.end;
        moveToNext(false);
        setRunning(false);
        return true;
    case TapeBlockKind::Jump:
        if (!jumpTo(std::int64_t(b.fieldOffset) + b.displacement))
            return false;
        return std::nullopt;
    case TapeBlockKind::Loop:
        if (m_loops.size() + 2 > kTapeStackLimit)
            m_loops.erase(m_loops.begin(), m_loops.begin() + 2);
        m_loops.push_back(std::int32_t(b.end));
        m_loops.push_back(std::int32_t(b.count));
        m_pos = b.end;
        moveToNext(false);
        return std::nullopt;
    case TapeBlockKind::LoopEnd: {
        m_pos = b.end;
        // A LoopEnd with no open loop simply goes on. With a count of 3, the passes-left value
        // goes 3 to 2, then 2 to 1, then the pair is popped, so the body plays three times; counts
        // of 0 or 1 play it once.
        if (m_loops.size() >= 2) {
            const auto left = std::uint32_t(m_loops.back());
            if (left <= 1) {
                m_loops.resize(m_loops.size() - 2);
            } else {
                m_loops.back() = std::int32_t(left - 1);
                const auto body = std::uint32_t(m_loops[m_loops.size() - 2]);
                // A saved body offset beyond the stream, for example one restored from a snapshot,
                // is played as an invalid block.
                if (body > m_stream.size()) {
                    invalidBlock();
                    return false;
                }
                m_pos = body;
            }
        }
        moveToNext(false);
        return std::nullopt;
    }
    case TapeBlockKind::Call:
        if (m_calls.size() + 1 > kTapeStackLimit)
            m_calls.erase(m_calls.begin());
        // The return point is the byte after the Call block; a full call stack forgets its oldest
        // entry.
        m_calls.push_back(std::int32_t(b.end));
        if (!jumpTo(std::int64_t(b.fieldOffset) + b.displacement))
            return false;
        return std::nullopt;
    case TapeBlockKind::Return:
        // A Return with no pending Call is passed over like a plain block.
        if (m_calls.empty()) {
            m_pos = b.end;
            moveToNext(false);
            return std::nullopt;
        } else {
            const auto back = std::uint32_t(m_calls.back());
            m_calls.pop_back();
            if (!jumpTo(back))
                return false;
        }
        return std::nullopt;
    case TapeBlockKind::If48:
        // Only the 48K model takes the jump; other models go on with the following block.
        if (m_spectrum.is48k()) {
            if (!jumpTo(std::int64_t(b.fieldOffset) + b.displacement))
                return false;
            return std::nullopt;
        }
        m_pos = b.end;
        moveToNext(false);
        return std::nullopt;
    case TapeBlockKind::Text:
    case TapeBlockKind::Message:
        m_pos = b.end;
        moveToNext(false);
        return std::nullopt;
    case TapeBlockKind::Wait:
        // The time is reset before the move, so the next block starts from zero. With auto play, a
        // playing tape then holds there until the loader asks for more.
        resetTime();
        m_pos = b.end;
        moveToNext(false);
        if (m_host.autoPlay() && playing())
            holdAt(true);
        return std::nullopt;
    default:
        invalidBlock();
        return false;
    }
}

// ---------------------------------------------------------------------------------------------------
// The deck: snapshots
// ---------------------------------------------------------------------------------------------------

TapePlayerState TapeDeck::playerState() const {
    TapePlayerState s;
    s.position = std::uint32_t(m_pos);
    s.pulseLength = std::uint32_t(m_pulse);
    // pulseLeft can be negative when the player has not been polled past the current pulse.
    s.pulseLeft = std::int32_t(m_pulse - elapsed());
    s.bitIndex = m_bitIndex;
    s.currentByte = m_byte;
    s.pilotCycles = m_pilot;
    s.running = m_running;
    return s;
}

void TapeDeck::restorePlayerState(const TapePlayerState& state) {
    const bool wasPlaying = playing();
    // The deck is stopped first; the saved running flag is applied only once the position has been
    // rebuilt.
    m_held = false;
    m_running = false;
    if (m_catalogue.empty()) {
        rewind();
        return;
    }
    const std::uint32_t pos = std::min<std::uint32_t>(state.position, std::uint32_t(m_stream.size()));
    // The block that holds the position: the stream stands after the byte being played.
    int k = 0;
    // The position stands after the byte being played, so a block's own start offset belongs to
    // the block before it. With offsets {0,20}, position 20 gives block 0 and position 21 gives
    // block 1.
    while (std::size_t(k) + 1 < m_catalogue.size() && m_catalogue[std::size_t(k) + 1].offset < pos)
        ++k;
    TapeBlock b;
    readTapeBlock(m_stream, m_catalogue[std::size_t(k)].offset, &b);
    // The block is restarted from its beginning; the position inside it is then rebuilt only if it
    // lies within its data.
    startBlockAt(b.offset);
    // The length of the unit of signal the time is measured in.
    std::int64_t unit = m_pulse;
    switch (TapeBlockKind(b.kind)) {
    case TapeBlockKind::Standard:
        // Positions at or before the first data byte keep the freshly started block, which is
        // still in its pilot.
        if (b.length > 0 && pos > b.dataOffset && pos <= b.end) {
            m_pos = pos;
            m_byte = m_stream[pos - 1];
            m_bitIndex = state.bitIndex & 7;
            m_pilot = std::clamp<std::int32_t>(state.pilotCycles, 0, kPilotCycles);
            // The count includes the byte now being played: with the block ending at 50 and a
            // position of 48, 3 bytes are left.
            m_bytesLeft = std::int32_t(b.end - pos + 1);
            m_dataStartBytes = m_bytesLeft;
            if (m_pilot > 1) {
                m_pulse = kPilotPulse;
                unit = kPilotCycle;
            } else if (m_pilot == 1) {
                // Only a saved length equal to kSync2Pulse selects the second sync pulse; anything
                // else restarts at the first.
                m_pulse = state.pulseLength == kSync2Pulse ? kSync2Pulse : kSync1Pulse;
                unit = kSyncTStates;
            } else {
                m_pulse = kZeroPulse;
                // The unit of a data bit is its two equal half pulses.
                unit = 2 * ((m_byte & (0x80 >> m_bitIndex)) ? kOnePulse : kZeroPulse);
            }
        } else {
            unit = kPilotCycle;
        }
        break;
    case TapeBlockKind::Tone:
    case TapeBlockKind::Pure: {
        // Bits are rounded up to whole bytes: a count of 20 covers 3 bytes.
        const std::uint64_t bytes = (std::uint64_t(b.count) + 7) / 8;
        if (pos > b.dataOffset && pos <= b.dataOffset + bytes) {
            const bool pure = b.kind == std::uint8_t(TapeBlockKind::Pure);
            m_pos = pos;
            m_byte = m_stream[pos - 1];
            // A Pure block keeps bit 0x80 of the saved bit index along with the bit within the
            // byte; a Tone block keeps only the bit within the byte.
            m_bitIndex = state.bitIndex & (pure ? 0x87u : 0x07u);
            // Example: data at 10, position 12, bit 3: played = 8 * 1 + 3 = 11, so a count of 20
            // leaves 9.
            const std::int64_t played = 8 * std::int64_t(pos - 1 - b.dataOffset) + (m_bitIndex & 7);
            m_count = std::uint32_t(std::clamp<std::int64_t>(std::int64_t(b.count) - played, 0, b.count));
            if (pure)
                m_pulse = ((m_byte >> (7 - (m_bitIndex & 7))) & 1) ? m_pulse1 : m_pulse0;
            else
                mergeTonePulse();
        }
        unit = m_pulse;
        break;
    }
    default:
        // Control blocks have no signal, so their restored offset is always 0.
        unit = 1;
        break;
    }
    const std::int64_t spent = m_pulse - std::int64_t(state.pulseLeft);
    // Time spent is clamped into the unit: with m_pulse 500 and pulseLeft 200, spent is 300, which
    // is kept if the unit is longer than 300 T-states.
    m_offset = std::clamp<std::int64_t>(spent, 0, std::max<std::int64_t>(0, unit - 1));
    m_running = state.running;
    if (playing())
        m_ref = now() - m_offset;
    updateTurbo();
    if (playing() != wasPlaying)
        m_host.playingChanged(playing());
    m_host.blockChanged(m_block);
    m_host.progress(m_pos, m_stream.size());
}

// ---------------------------------------------------------------------------------------------------
// The deck: loader traps
// ---------------------------------------------------------------------------------------------------

// T-states from now to the next edge of the signal (0 or less when the player has not yet been
// polled past the current unit). The accelerator skips loop passes up to it.
TapeDeck::Pulse TapeDeck::pulseNow() const {
    if (!isSignalKind(m_kind))
        return {};
    std::int64_t length = m_pulse;
    if (m_kind == std::uint8_t(TapeBlockKind::Standard)) {
        const std::int64_t t = elapsed();
        // In a Standard block the length is worked out from the pilot, sync or bit state instead
        // of m_pulse. During sync, time before kSync1Pulse means the first sync pulse.
        if (m_pilot > 1)
            length = kPilotPulse;
        else if (m_pilot == 1)
            length = t < kSync1Pulse ? kSync1Pulse : kSync2Pulse;
        else
            length = (m_byte & (0x80 >> m_bitIndex)) ? kOnePulse : kZeroPulse;
    }
    // The time to the edge is clamped at 0, while the length is reported as it stands.
    return {length, std::max<std::int64_t>(0, timeToEdge())};
}

std::int64_t TapeDeck::timeToEdge() const {
    if (!isSignalKind(m_kind))
        return 0;
    const std::int64_t t = elapsed();
    // For Standard blocks the time runs across a whole unit: a pilot cycle, the pair of sync
    // pulses, or both halves of a bit. That is why the second edge is measured against the unit's
    // full length.
    if (m_kind != std::uint8_t(TapeBlockKind::Standard))
        return m_pulse - t;
    if (m_pilot > 1)
        return (t < kPilotPulse ? kPilotPulse : kPilotCycle) - t;
    if (m_pilot == 1)
        return (t < kSync1Pulse ? kSync1Pulse : kSyncTStates) - t;
    if (m_bytesLeft <= 0)
        return 0;
    const std::int64_t half = (m_byte & (0x80 >> m_bitIndex)) ? kOnePulse : kZeroPulse;
    // Example for a bit with half length H at t = H + 10: 2H - t = H - 10 T-states remain.
    return (t < half ? half : 2 * half) - t;
}

void TapeDeck::advanceTapeClock(std::int64_t tstates) {
    // Moving the reference back makes elapsed() grow by the skipped time. A held tape keeps its
    // time frozen in m_offset, so nothing is advanced.
    if (playing())
        m_ref -= tstates;
}

bool TapeDeck::tryFlashLoad(Z80Machine& m) {
    BankedMemory& memory = m_spectrum.memory();
    const auto returnStack = flashReturnStack(memory, m.sp());
    // Without the return address location from flashReturnStack, loading goes on pulse by pulse.
    if (!returnStack)
        return false;
    // Flash loading is allowed only at the start of a Standard block, still in its pilot with data
    // left.
    if (m_block < 0 || std::size_t(m_block) >= m_catalogue.size() ||
        m_kind != std::uint8_t(TapeBlockKind::Standard) || m_pilot <= 1 || m_bytesLeft <= 0)
        return false;
    TapeBlock b;
    if (readTapeBlock(m_stream, m_blockStart, &b) != TapeBlockStatus::Ok || b.length < 2)
        return false;
    // The block holds a flag byte, data and a checksum byte, so the data count excludes two bytes;
    // shorter blocks were rejected above.
    const std::uint32_t dataBytes = b.length - 2;
    // A' must hold the block's flag and DE the data count; otherwise the loader asks for a
    // different block and is left to run normally.
    if (m.a2() != m_stream[b.dataOffset] || m.de() != dataBytes)
        return false;
    // LD-BYTES keeps LOAD (carry set) or VERIFY (carry clear) in F'.
    const bool verify = (m.registers().af2 & 0x01) == 0;
    const FlashLoadResult result =
        flashLoadBlock(memory, std::span(m_stream).subspan(b.dataOffset, b.length), m.ix(), m.bc(), verify);
    const FlashLoadRegisters& r = result.registers;
    m.setIx(r.ix);
    m.setHl(r.hl);
    m.setDe(r.de);
    m.setBc(r.bc);
    m.setA(r.a);
    m.setF(r.f);
    m_spectrum.ports().border = r.border;
    // A return is simulated: PC is loaded from the saved return address and SP is moved past it.
    m.setPc(memory.readWord(*returnStack));
    m.setSp(std::uint16_t(*returnStack + 2));
    // The block has been read at once: the tape stands at its end.
    m_bytesLeft = 0;
    m_pilot = 0;
    resetTime();
    // finishBlock moves to the next block, which with auto play may hold the tape between two ROM
    // blocks.
    finishBlock();
    return true;
}

bool TapeDeck::inFE(Z80Machine& m, std::uint16_t address) {
    // Returning false lets the IN instruction run normally.
    if (m_host.trapsBlocked())
        return false;
    BankedMemory& memory = m_spectrum.memory();
    MemoryCell& cell = memory.cellAt(address);
    // A breakpoint there keeps its pass counter in the counter word.
    if (cell.breakpoint)
        return false;
    // The low byte of the cell counter caches a 1-based signature number, and the high byte counts
    // failed scans.
    int number = cell.counter & 0xFF;
    if (number >= kSignatureNone)
        return false;
    // A cached number above the loader signatures but below kSignatureNone is dropped, keeping the
    // miss count.
    if (number > kLoaderSignatureCount) {
        cell.counter &= 0xFF00;
        return false;
    }
    if (number == kSignatureUnknown) {
        number = scanSignature(memory, address);
        if (number == 0) {
            // Misses are counted in the high byte. When the count wraps back to 0 after 256 failed
            // scans, the address is marked kSignatureNone and is no longer scanned; only RAM
            // addresses are reported to the host.
            const auto misses = std::uint8_t((cell.counter >> 8) + 1);
            if (misses == 0) {
                // ROM code that matches nothing is not worth a report.
                if (address >= 0x4000 && !m.reportSuppression())
                    m_host.newLoader(address);
                cell.counter = kSignatureNone;
            } else {
                cell.counter = std::uint16_t(misses << 8);
            }
            return false;
        }
        // The match is cached while the miss count is kept.
        cell.counter = std::uint16_t((cell.counter & 0xFF00) | number);
    }
    const LoaderSignature& signature = loaderSignatures()[std::size_t(number - 1)];
    // Code in RAM may have been replaced since the scan.
    if (address >= 0x4000 && !signatureStillMatches(memory, signature, address)) {
        // A stale match is dropped from the cache, keeping the miss count.
        cell.counter &= 0xFF00;
        return false;
    }
    if (!playing())
        return false;
    // Flash loading is tried only at address 0x05F3 with the first signature, and only when the
    // host allows it.
    if (address == 0x05F3 && number == 1 && m_host.flashLoad() && tryFlashLoad(m))
        return true;
    const std::int64_t left = timeToEdge();
    if (left > 0) {
        const bool inE = signature.counter == LoopCounter::UpE;
        const auto value = std::uint8_t(inE ? m.de() : m.bc() >> 8);
        // The loop counter (E, or B for the other counters) is advanced as if the loop had run up
        // to the edge, and the tape clock moves on by the same time.
        const EdgeSkip skip = skipToEdge(signature.counter, value, signature.passTStates, left);
        if (inE)
            m.setDe(std::uint16_t((m.de() & 0xFF00) | skip.counter));
        else
            m.setBc(std::uint16_t(skip.counter << 8 | (m.bc() & 0xFF)));
        advanceTapeClock(skip.tapeAdvance);
    }
    // The port is read after the clock has moved, so A gets the value for the advanced tape time.
    m.setA(m_spectrum.ports().portIn(m, 0x7FFE));
    m.setPc(address);
    return true;
}

void TapeDeck::djnzLoop(Z80Machine& m) {
    if (!playing())
        return;
    const int b = m.bc() >> 8;
    // B = 0 would mean 256 passes of DJNZ; the trap leaves that case to normal execution.
    if (b == 0)
        return;
    // R's low seven bits count one step per pass and bit 7 is kept. Example: R = 0xFE and B = 5
    // give 0x83.
    m.setR(std::uint8_t((m.r() & 0x80) | ((m.r() + b) & 0x7F)));
    m.setBc(m.bc() & 0xFF);
    // PC skips the 2-byte DJNZ, as if the loop had run out.
    m.setPc(std::uint16_t(m.pc() + 2));
    advanceTapeClock(djnzLoopTStates(b));
}

void TapeDeck::decJrnzLoop(Z80Machine& m, std::uint16_t decAddress) {
    if (!playing())
        return;
    BankedMemory& memory = m_spectrum.memory();
    // The register index follows the Z80 encoding of DEC: B, C, D, E, H, L, (HL), A, as the cases
    // below read it. An opcode that is not a DEC leaves the loop to run normally.
    const auto reg = decRegister(memory.readByte(decAddress));
    if (!reg)
        return;
    int n = 0;
    switch (*reg) {
    case 0:
        n = m.bc() >> 8;
        break;
    case 1:
        n = m.bc() & 0xFF;
        break;
    case 2:
        n = m.de() >> 8;
        break;
    case 3:
        n = m.de() & 0xFF;
        break;
    case 4:
        n = m.hl() >> 8;
        break;
    case 5:
        n = m.hl() & 0xFF;
        break;
    case 6:
        // A counter at (HL) in ROM is left alone, since zeroing it there would not stick.
        if (m.hl() < 0x4000)
            return;
        n = memory.readByte(m.hl());
        break;
    default:
        n = m.a();
        break;
    }
    // A zero counter would mean 256 passes; that case is left to normal execution.
    if (n == 0)
        return;
    switch (*reg) {
    case 0:
        m.setBc(m.bc() & 0x00FF);
        break;
    case 1:
        m.setBc(m.bc() & 0xFF00);
        break;
    case 2:
        m.setDe(m.de() & 0x00FF);
        break;
    case 3:
        m.setDe(m.de() & 0xFF00);
        break;
    case 4:
        m.setHl(m.hl() & 0x00FF);
        break;
    case 5:
        m.setHl(m.hl() & 0xFF00);
        break;
    case 6:
        memory.writeByte(m.hl(), 0);
        break;
    default:
        m.setA(0);
        break;
    }
    // R gains two steps per pass. Example: R = 0x7F and n = 3 give 0x05, with bit 7 kept clear.
    m.setR(std::uint8_t((m.r() & 0x80) | ((m.r() + 2 * n) & 0x7F)));
    m.setF(decLoopFlags(m.f()));
    // PC lands after the 1-byte DEC and the 2-byte JR NZ, as if the loop had ended, and the tape
    // clock is moved on by the loop's time.
    m.setPc(std::uint16_t(decAddress + 3));
    advanceTapeClock(decLoopTStates(*reg, n));
}

} // namespace quillon
