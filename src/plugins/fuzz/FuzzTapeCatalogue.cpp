// Fuzz driver of the tape stream: the catalogue scan and the validation on any bytes, and on every
// stream the validation accepts, the deck: loading, playing with control blocks that may point
// anywhere, the loader trap, restoring a saved point and deleting blocks. Aborts when the scan
// leaves the stream or disagrees with the validation, or when the deck refuses a valid stream or an
// edit leaves it invalid; the sanitizers catch every read outside the stream.
#include "machine/MainZXS.h"
#include "tape/TapeUnit.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace quillon;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "%s %s\n", what, detail.c_str());
    std::abort();
}

struct Machine {
    Machine() : spectrum(rom()), host(spectrum), deck(spectrum, host) {
        spectrum.setTapeDeck(&deck);
        // An edge loop of the ROM's kind at 8000h for the trap.
        const std::uint8_t loop[] = {0x04, 0xC8, 0x3E, 0x7F, 0xDB, 0xFE, 0x1F,
                                     0xD0, 0xA9, 0xE6, 0x20, 0x28, 0xF3};
        for (std::uint16_t i = 0; i < sizeof loop; ++i)
            spectrum.memory().writeByte(std::uint16_t(0x8000 + i), loop[i]);
    }
    static RomImage rom() {
        RomImage r;
        r.is16k = true;
        return r;
    }
    void at(std::int64_t t) {
        spectrum.video().setFrameNumber(std::uint32_t(t / kFrameTStates));
        spectrum.video().setFramePosition(spectrum.machine(), int(t % kFrameTStates));
    }
    Spectrum spectrum;
    MachineTapeHost host;
    TapeDeck deck;
};

std::uint32_t word(std::span<const std::uint8_t> s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = v << 8 | (at + i < s.size() ? s[at + i] : 0x5A);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> stream(data, size);
    const auto catalogue = scanCatalogue(stream);
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        if (catalogue[i].offset >= size || (i > 0 && catalogue[i].offset <= previous))
            fail("catalogue offsets out of order");
        previous = catalogue[i].offset;
        (void)catalogueRow(catalogue[i], int(i));
    }
    std::string error;
    if (!validateTapeStream(stream, &error)) {
        if (error.empty())
            fail("refused without a reason");
        return 0;
    }

    static const auto machine = std::make_unique<Machine>();
    TapeDeck& deck = machine->deck;
    if (!deck.loadStream(stream, &error))
        fail("the deck refuses a valid stream:", error);
    if (deck.catalogue() != catalogue)
        fail("the deck's catalogue differs from the scan");
    if (catalogue.empty())
        return 0;

    // Play with the options and steps the input chooses.
    const std::uint32_t choice = word(stream, 0);
    machine->host.setFastLoad(choice & 1);
    machine->host.setAutoPlay(choice & 2);
    machine->host.setFlashLoad(choice & 4);
    std::int64_t t = 2 * kFrameTStates;
    machine->at(t);
    deck.start();
    static constexpr std::int64_t kSteps[] = {1, 59, 855, 2168, 4336, 35000, 70112, 3'500'000};
    Z80Machine& m = machine->spectrum.machine();
    for (int i = 0; i < 64; ++i) {
        t += kSteps[(word(stream, std::size_t(i)) >> (i % 8)) % 8];
        machine->at(t);
        deck.earLevel(m);
        if (i % 8 == 3) {
            m.setBc(std::uint16_t(word(stream, std::size_t(i) + 1)));
            deck.inFE(m, 0x8006);
            m.setBc(0x0A00);
            deck.djnzLoop(m);
        }
        if (!deck.running())
            deck.start();
    }

    // A saved point of this stream, as a snapshot may hold it.
    TapePlayerState saved = deck.playerState();
    saved.position = word(stream, 4) % std::uint32_t(size + 1);
    saved.pulseLeft = std::int32_t(word(stream, 8));
    saved.bitIndex = word(stream, 12);
    saved.pilotCycles = std::int32_t(word(stream, 16));
    deck.setLoopStack({std::int32_t(word(stream, 20)), std::int32_t(word(stream, 24))});
    deck.setCallStack({std::int32_t(word(stream, 28))});
    deck.restorePlayerState(saved);
    for (int i = 0; i < 16; ++i) {
        t += kSteps[i % 8];
        machine->at(t);
        deck.earLevel(m);
    }

    // Edits keep the stream whole.
    const int k = int(word(stream, 32) % catalogue.size());
    if (!deck.deleteBlock(k))
        fail("a block could not be deleted");
    if (!validateTapeStream(deck.stream(), &error))
        fail("deleting a block broke the stream:", error);
    if (!deck.empty() && !deck.deleteBlocksToEnd(int(word(stream, 36) % deck.catalogue().size())))
        fail("blocks could not be deleted");
    if (!validateTapeStream(deck.stream(), &error))
        fail("deleting to the end broke the stream:", error);
    return 0;
}
