// TapeSnapshot: the deck's part of a snapshot. Saving takes the tape stream ("TAPE"), the call and
// loop stacks ("TAPC", "TAPL"), the stop marks ("TAPM", only when a block is marked) and the
// player's place (the tape fields of the record) from the deck; loading puts them back, so that a
// tape saved halfway through a block, a loop or a call continues where it stood. A snapshot without
// "TAPM" has no marks. Chunks the deck does not own are kept by the base class as they came.
#pragma once

#include "snapshot/OpenUnit.h"
#include "tape/TapeUnit.h"

namespace quillon {

class TapeSnapshotExtras : public SnapshotExtras {
  public:
    explicit TapeSnapshotExtras(TapeDeck& deck) : m_deck(deck) {}

    std::optional<std::vector<std::uint8_t>> chunkToSave(const ChunkTag& tag) const override;
    // The snapshot's tape must be a stream the deck takes.
    bool checkChunks(const LoadedSnapshot& loaded, std::string* error) const override;
    void clearTape() override;
    bool insertTape(const LoadedSnapshot& loaded, std::string* error) override;
    void restoreChunk(const ChunkTag& tag, std::span<const std::uint8_t> payload) override;
    void fillTapeFields(SnapshotRecord& record, bool ownFormat) const override;
    // Loads the collected tape into the deck (an empty one when the snapshot brought none) and, for
    // the own format, the player's place and stacks; a plug-in's tape starts rewound, playing when
    // the record says so. A malformed tape stream leaves the deck empty.
    void restoreTapeFields(const SnapshotRecord& record, bool ownFormat) override;

    // Why the last restored tape was refused, or empty.
    const std::string& tapeError() const { return m_error; }

  private:
    TapeDeck& m_deck;
    std::vector<std::uint8_t> m_tape;
    std::vector<std::int32_t> m_calls;
    std::vector<std::int32_t> m_loops;
    std::vector<std::int32_t> m_marks;
    std::string m_error;
};

} // namespace quillon
