#include "tape/TapeSnapshot.h"

namespace quillon {

namespace {

std::vector<std::uint8_t> stackBytes(const std::vector<std::int32_t>& entries) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(entries.size() * 4);
    for (const std::int32_t e : entries)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(std::uint8_t(std::uint32_t(e) >> shift));
    return bytes;
}

std::vector<std::int32_t> stackEntries(std::span<const std::uint8_t> bytes) {
    std::vector<std::int32_t> entries;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        entries.push_back(std::int32_t(std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8 |
                                       std::uint32_t(bytes[i + 2]) << 16 |
                                       std::uint32_t(bytes[i + 3]) << 24));
    return entries;
}

// The kind of the block that holds a saved stream position (the stream stands after the byte
// being played, so a position equal to a block's offset still belongs to the block before).
std::uint8_t kindAt(const TapeDeck& deck, std::uint32_t position) {
    const auto& catalogue = deck.catalogue();
    if (catalogue.empty())
        return 0xFF;
    std::size_t k = 0;
    while (k + 1 < catalogue.size() && catalogue[k + 1].offset < position)
        ++k;
    return deck.stream()[catalogue[k].offset];
}

} // namespace

std::optional<std::vector<std::uint8_t>> TapeSnapshotExtras::chunkToSave(const ChunkTag& tag) const {
    if (tag == kChunkTape) {
        if (m_deck.empty())
            return std::nullopt;
        return std::vector<std::uint8_t>(m_deck.stream().begin(), m_deck.stream().end());
    }
    if (tag == kChunkTapeCalls)
        return m_deck.callStack().empty() ? std::nullopt : std::optional(stackBytes(m_deck.callStack()));
    if (tag == kChunkTapeLoops)
        return m_deck.loopStack().empty() ? std::nullopt : std::optional(stackBytes(m_deck.loopStack()));
    if (tag == kChunkTapeMarks) {
        std::vector<std::int32_t> marked;
        for (std::size_t i = 0; i < m_deck.catalogue().size(); ++i)
            if (m_deck.stopMark(int(i)))
                marked.push_back(std::int32_t(i));
        return marked.empty() ? std::nullopt : std::optional(stackBytes(marked));
    }
    return SnapshotExtras::chunkToSave(tag);
}

bool TapeSnapshotExtras::checkChunks(const LoadedSnapshot& loaded, std::string* error) const {
    std::vector<std::uint8_t> tape;
    forEachSnapshotChunk(loaded, [&](const ChunkTag& tag, std::span<const std::uint8_t> payload) {
        if (tag == kChunkTape)
            tape.insert(tape.end(), payload.begin(), payload.end());
    });
    std::string why;
    if (!tape.empty() && !validateTapeStream(tape, &why)) {
        if (error)
            *error = "The tape in the snapshot is damaged: " + why;
        return false;
    }
    return SnapshotExtras::checkChunks(loaded, error);
}

bool TapeSnapshotExtras::insertTape(const LoadedSnapshot& loaded, std::string* error) {
    const auto stream = tapeStreamFromChunks(loaded.chunks, error);
    return stream && m_deck.loadStream(*stream, error);
}

void TapeSnapshotExtras::clearTape() {
    SnapshotExtras::clearTape();
    m_tape.clear();
    m_calls.clear();
    m_loops.clear();
    m_marks.clear();
}

void TapeSnapshotExtras::restoreChunk(const ChunkTag& tag, std::span<const std::uint8_t> payload) {
    if (tag == kChunkTape)
        m_tape.insert(m_tape.end(), payload.begin(), payload.end());
    else if (tag == kChunkTapeCalls)
        m_calls = stackEntries(payload);
    else if (tag == kChunkTapeLoops)
        m_loops = stackEntries(payload);
    else if (tag == kChunkTapeMarks)
        m_marks = stackEntries(payload);
    else
        SnapshotExtras::restoreChunk(tag, payload);
}

void TapeSnapshotExtras::fillTapeFields(SnapshotRecord& record, bool ownFormat) const {
    if (m_deck.empty())
        return;
    const TapePlayerState s = m_deck.playerState();
    record.tapePosition = s.position;
    if (ownFormat) {
        // A .qsn keeps a standard block's pulse doubled, and the part of the pulse already played.
        const std::uint32_t length = m_deck.inStandardBlock() ? s.pulseLength * 2 : s.pulseLength;
        record.tapePulseLength = length;
        record.tapePulseLeft = std::uint32_t(std::int64_t(length) - s.pulseLeft);
    } else {
        const TapeDeck::Pulse pulse = m_deck.pulseNow();
        record.tapePulseLength = std::uint32_t(pulse.length);
        record.tapePulseLeft = std::uint32_t(pulse.left);
    }
    record.tapeBitIndex = s.bitIndex;
    record.tapeByte = s.currentByte;
    record.tapePilot = std::uint32_t(s.pilotCycles);
    record.tapeRunning = s.running ? 1 : 0;
}

void TapeSnapshotExtras::restoreTapeFields(const SnapshotRecord& record, bool ownFormat) {
    m_error.clear();
    std::vector<std::uint8_t> tape = std::move(m_tape);
    m_tape.clear();
    const std::vector<std::int32_t> marks = std::move(m_marks);
    m_marks.clear();
    if (tape.empty() || !m_deck.loadStream(tape, &m_error)) {
        m_deck.clear();
        return;
    }
    // Numbers of blocks the tape does not have mark nothing.
    for (const std::int32_t block : marks)
        m_deck.setStopMark(block, true);
    if (!ownFormat) {
        if (record.tapeRunning)
            m_deck.start();
        return;
    }
    m_deck.setCallStack(std::move(m_calls));
    m_deck.setLoopStack(std::move(m_loops));
    m_calls.clear();
    m_loops.clear();
    TapePlayerState s;
    s.position = record.tapePosition;
    const std::uint32_t length = record.tapePulseLength;
    s.pulseLeft = std::int32_t(std::int64_t(length) - std::int64_t(std::uint32_t(record.tapePulseLeft)));
    s.pulseLength = kindAt(m_deck, s.position) == std::uint8_t(TapeBlockKind::Standard) ? length / 2 : length;
    s.bitIndex = record.tapeBitIndex;
    s.currentByte = record.tapeByte;
    s.pilotCycles = std::int32_t(std::uint32_t(record.tapePilot));
    s.running = record.tapeRunning != 0;
    m_deck.restorePlayerState(s);
}

} // namespace quillon
