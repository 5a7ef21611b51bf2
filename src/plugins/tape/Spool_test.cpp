// Spool: tape files into tape streams. The converted signal is checked edge by edge by playing the
// stream through the deck; Spool.so is opened the way the host opens it.
#include "plugins/tape/Spool.h"
#include "plugins/tape/TapeFileSamples.h"
#include "tape/TapeTestSupport.h"
#include "tape/TapeUnit.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <libspectrum.h>
#include <memory>
#include <zlib.h>

namespace quillon {
namespace {

using tapefiles::Bytes;
using tapefiles::Pzx;
using tapefiles::TurboTiming;
using tapefiles::Tzx;

// Fails the running test with the converter's own error text when no stream comes back, and
// returns an empty Bytes then, so a caller's comparison fails instead of dereferencing nothing. A
// stream that does come back must also pass validateTapeStream.
Bytes convert(const Bytes& file, std::string_view ext, SpoolOptions options = {}) {
    std::string error;
    const auto stream = convertTapeFile(file, ext, options, &error);
    EXPECT_TRUE(stream) << error;
    if (!stream)
        return {};
    EXPECT_TRUE(validateTapeStream(*stream, &error)) << error;
    return *stream;
}

// Keeps the catalogue's order, so tests can compare the whole list of block names at once.
std::vector<std::string> descriptions(const Bytes& stream) {
    std::vector<std::string> out;
    for (const CatalogueEntry& e : scanCatalogue(stream))
        out.push_back(e.description);
    return out;
}

// The pulses the deck plays from a stream, polled at every T-state until the tape stops: the
// first from the start of play.
std::vector<std::int64_t> playedPulses(const Bytes& stream, bool is48 = true) {
    // The caller's is48 flag goes into is16k as it stands.
    RomImage rom;
    rom.is16k = is48;
    Spectrum spectrum(rom);
    MachineTapeHost host(spectrum);
    // With auto-play off, only the deck.start() below sets the tape going, at the time chosen for
    // it.
    host.setFastLoad(false);
    host.setAutoPlay(false);
    TapeDeck deck(spectrum, host);
    EXPECT_TRUE(deck.loadStream(stream, nullptr));
    // Moves the machine's clock to T-state t by setting frame and position within the frame. For
    // example, t = 3 * kFrameTStates + 5 gives frame 3, position 5.
    auto at = [&](std::int64_t t) {
        spectrum.video().setFrameNumber(std::uint32_t(t / kFrameTStates));
        spectrum.video().setFramePosition(spectrum.machine(), int(t % kFrameTStates));
    };
    // Play begins at the start of frame 3, and the first pulse is measured from there.
    const std::int64_t start = 3 * kFrameTStates;
    at(start);
    deck.start();
    std::vector<std::int64_t> pulses;
    // The level at the start is the reference, so the first pulse is the time from start to the
    // first change of level.
    bool level = deck.earLevel(spectrum.machine());
    std::int64_t since = start;
    // The ear level is polled at every single T-state. The 200,000,000 T-state cap ends the scan
    // for a tape that never stops.
    for (std::int64_t t = start + 1; deck.running() && t < start + 200'000'000; ++t) {
        at(t);
        const bool now = deck.earLevel(spectrum.machine());
        // A change seen once the deck has stopped is not a pulse, so a level that drops as the
        // tape stops adds nothing.
        if (now != level && deck.running()) {
            pulses.push_back(t - since);
            since = t;
            level = now;
        }
    }
    return pulses;
}

// Expected pulses and the played ones agree edge for edge; a long pause may turn after 3500
// T-states. The last expected pulse has no edge after it to be measured by.
void expectSameEdges(const std::vector<std::int64_t>& expected, const std::vector<std::int64_t>& played) {
    // p walks the played pulses and e the expected ones. Played pulses left over after the last
    // compared one are not checked.
    std::size_t p = 0;
    for (std::size_t e = 0; e + 1 < expected.size(); ++e) {
        ASSERT_LT(p, played.size()) << "pulse " << e << " of " << expected.size() << " was not played";
        if (played[p] == expected[e]) {
            ++p;
            continue;
        }
        // A long expected pulse may be played split in two, at 3500 T-states. For example,
        // expected 10000 must be played as 3500 then 6500, and both played pulses are then
        // consumed.
        ASSERT_TRUE(expected[e] >= 7000 && played[p] == 3500 && p + 1 < played.size() &&
                    played[p + 1] == expected[e] - 3500)
            << "pulse " << e << ": expected " << expected[e] << ", played " << played[p];
        p += 2;
    }
}

// Builds the list of pulse lengths a test expects; each call appends and returns the same Signal
// for chaining.
struct Signal {
    std::vector<std::int64_t> pulses;
    Signal& add(std::int64_t length, std::size_t count = 1) {
        pulses.insert(pulses.end(), count, length);
        return *this;
    }
    // Reads bits most significant first within each byte and writes two equal pulses per bit. For
    // example, data[0] = 0xA0 with count 3 gives bits 1, 0, 1 and so one, one, zero, zero, one,
    // one. count may end mid-byte but must not pass 8 * data.size().
    Signal& bits(const Bytes& data, std::size_t count, std::int64_t zero, std::int64_t one) {
        for (std::size_t i = 0; i < count; ++i) {
            const bool bit = (data[i / 8] >> (7 - i % 8)) & 1;
            add(bit ? one : zero, 2);
        }
        return *this;
    }
};

// ---- the plug-in library ----

class Library {
  public:
    // RTLD_NOW resolves every symbol at open, so an unresolved one fails here and not at a later
    // call. RTLD_LOCAL keeps the library's symbols out of the global namespace. On failure the
    // dlerror text is kept for the test's message.
    explicit Library(const std::filesystem::path& path)
        : m_handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!m_handle)
            m_error = ::dlerror();
    }
    // Copying is deleted below, so each opened handle is closed exactly once, here.
    ~Library() {
        if (m_handle)
            ::dlclose(m_handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool loaded() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }
    // dlsym returns null for a missing name, which the test uses to check that an export is
    // absent. Callers check loaded() first.
    template <class Fn> Fn symbol(const char* name) const {
        return reinterpret_cast<Fn>(::dlsym(m_handle, name));
    }

  private:
    void* m_handle;
    std::string m_error;
};

TEST(SpoolLibrary, RegistersAndLoadsThroughTheExports) {
    Library lib(test::binDir() / "Spool.so");
    ASSERT_TRUE(lib.loaded()) << lib.error();
    // The three exports a loader needs must all be present.
    const auto reg = lib.symbol<RegisterLoadSpectrumFn>(kRegisterLoadSpectrumSymbol);
    const auto load = lib.symbol<LoadSpectrumFn>(kLoadSpectrumSymbol);
    const auto release = lib.symbol<ReleaseDataFn>(kReleaseDataSymbol);
    ASSERT_TRUE(reg && load && release);
    // The library offers no save export.
    EXPECT_EQ(lib.symbol<SaveSpectrumFn>(kSaveSpectrumSymbol), nullptr);

    // Everything past the leading terminator is 'x', so a string that reg writes without its own
    // terminator runs into the fill and fails the comparison below.
    std::vector<char> masks(kRegistrationBufferSize, 'x'), saves(kRegistrationBufferSize, 'x'),
        names(kRegistrationBufferSize, 'x');
    std::vector<std::uint8_t> flags(kRegistrationBufferSize, kRegistrationFlagPreset);
    masks[0] = saves[0] = names[0] = 0;
    reg(masks.data(), saves.data(), names.data(), flags.data());
    EXPECT_STREQ(masks.data(), "*.TAP;*.TZX;*.PZX;*.CSW;*.SPC;*.STA;*.LTP");
    EXPECT_STREQ(saves.data(), "");
    EXPECT_STREQ(names.data(), "Spectrum tape images");

    // A program tape of 100 pattern bytes loaded at 0x8000, written as a TAP file.
    const tapetest::ProgramTape tape = tapetest::programTape(tapetest::patternBytes(100, 1), 0x8000);
    const Bytes tap = tapetest::tapFile(tape.blocks);
    auto snapshot = std::make_unique<PluginSnapshot>();
    // tapePilot 1 asks for double pilots, and pc is a marker for a field the load must leave
    // alone.
    snapshot->record.tapePilot = 1;
    snapshot->record.pc = 0x1234;
    // The last argument 0 is a normal load; the error text is in the trailer when the load fails.
    ASSERT_TRUE(load(tap.data(), tap.size(), ".tap", snapshot.get(), 0)) << snapshot->trailer.error.data();
    // On success the converted stream comes back as chunks owned by the plug-in, named by
    // dataHandle. It is reassembled here before comparing.
    ASSERT_NE(snapshot->trailer.chunks, nullptr);
    ASSERT_NE(snapshot->trailer.dataHandle, 0u);
    const auto stream =
        tapeStreamFromChunks(std::span(snapshot->trailer.chunks, snapshot->trailer.chunkSize), nullptr);
    ASSERT_TRUE(stream);
    // Standard blocks keep the player's pilot even when double pilots are asked for.
    EXPECT_EQ(*stream, tapetest::standardStream(tape.blocks));
    // The load resets the tape fields of the record while pc keeps its marker.
    EXPECT_EQ(snapshot->record.tapePilot, 0u);
    EXPECT_EQ(snapshot->record.tapeRunning, 0);
    EXPECT_EQ(snapshot->record.pc, 0x1234);
    // The chunks are given back to the plug-in through its own release export.
    release(snapshot->trailer.dataHandle);

    // No preview of a tape; a file that is no tape fails with a reason and changes nothing.
    auto other = std::make_unique<PluginSnapshot>();
    other->record.tapePilot = 1;
    // The last argument 1 asks for a preview, which is refused even for a valid TAP.
    EXPECT_FALSE(load(tap.data(), tap.size(), ".tap", other.get(), 1));
    EXPECT_STRNE(other->trailer.error.data(), "");
    // A TZX signature and version, followed by bytes that cannot be converted.
    const Bytes junk{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20, 0x99, 1, 2};
    EXPECT_FALSE(load(junk.data(), junk.size(), ".tzx", other.get(), 0));
    EXPECT_STRNE(other->trailer.error.data(), "");
    // After both failures the record still holds its tapePilot of 1 and no chunks were attached.
    EXPECT_EQ(other->record.tapePilot, 1u);
    EXPECT_EQ(other->trailer.chunks, nullptr);
}

// ---- conversion ----

TEST(Spool, TapAndOtherStandardFormatsBecomeStandardBlocks) {
    // 300 pattern bytes; standardStream builds the stream the converter must produce for these
    // blocks.
    const tapetest::ProgramTape tape = tapetest::programTape(tapetest::patternBytes(300, 2), 0x8000);
    const Bytes tap = tapetest::tapFile(tape.blocks);
    const Bytes expected = tapetest::standardStream(tape.blocks);
    EXPECT_EQ(convert(tap, ".tap"), expected);

    // The same tape written by libspectrum in its other formats.
    libspectrum_tape* t = libspectrum_tape_alloc();
    // libspectrum reads the TAP once. Each format below is written from that same tape, so all
    // must convert to the same stream.
    ASSERT_EQ(libspectrum_tape_read(t, tap.data(), tap.size(), LIBSPECTRUM_ID_TAPE_TAP, "x.tap"),
              LIBSPECTRUM_ERROR_NONE);
    const struct {
        libspectrum_id_t id;
        const char* ext;
    } formats[] = {{LIBSPECTRUM_ID_TAPE_TZX, ".tzx"},
                   {LIBSPECTRUM_ID_TAPE_SPC, ".spc"},
                   {LIBSPECTRUM_ID_TAPE_STA, ".sta"},
                   {LIBSPECTRUM_ID_TAPE_LTP, ".ltp"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        libspectrum_byte* out = nullptr;
        std::size_t length = 0;
        ASSERT_EQ(libspectrum_tape_write(&out, &length, t, f.id), LIBSPECTRUM_ERROR_NONE);
        const Bytes file(out, out + length);
        // The buffer comes from libspectrum_tape_write and is freed with libspectrum's own
        // allocator.
        libspectrum_free(out);
        EXPECT_EQ(convert(file, f.ext), expected);
    }
    libspectrum_tape_free(t);
}

TEST(Spool, RomTimedTurboBlocksAreStandardAndPausesBetweenThemGo) {
    const Bytes header = tapetest::romHeader(3, "x", 5, 0x8000, 0);
    const Bytes data = tapetest::romBlock(0xFF, Bytes{1, 2, 3, 4, 5});
    TurboTiming rom;
    // A header-length pilot with the ROM timings that TurboTiming holds by default. The test
    // expects the block catalogued as a standard header (HD).
    rom.pilotPulses = 8063;
    Tzx tzx;
    // The 1500 ms pause is expected as a tone of 84 pulses of 62500 T-states: 62500 × 84 =
    // 5,250,000 T-states, which is 1500 ms at 3,500,000 T-states a second.
    tzx.turbo(header, rom).rom(data, 1500).tone(1000, 20).rom(data, 0);
    const Bytes stream = convert(tzx.bytes(), ".tzx");
    // The pause before the tone stays (1500 ms of silence), the one at the end goes.
    EXPECT_EQ(
        descriptions(stream),
        (std::vector<std::string>{"      19HD C x         ", "       7DAT", "      11TONE L(62500), total:84",
                                  "       3TONE L(1000), total:20", "       7DAT"}));
}

TEST(Spool, SignalsAreReproducedEdgeForEdge) {
    const Bytes data = tapetest::patternBytes(40, 9);
    struct Case {
        const char* what;
        Bytes file;
        std::string ext;
        Signal signal;
    };
    std::vector<Case> cases;
    {
        // The fields in order: pilot, sync1, sync2, zero, one, pilotPulses, lastBits.
        TurboTiming t{1400, 400, 450, 560, 1120, 3001, 8};
        Case c{"turbo, odd pilot", Tzx().turbo(data, t, 100).tone(900, 40).bytes(), ".tzx", {}};
        // 40 bytes give 320 bits. The 100 ms pause is 350000 T-states.
        c.signal.add(1400, 3001).add(400).add(450).bits(data, 320, 560, 1120).add(350000).add(900, 40);
        cases.push_back(c);
    }
    {
        TurboTiming t{1400, 400, 450, 560, 1120, 3000, 8};
        // Two blocks back to back with no pause, each with an even pilot.
        Case c{"turbo, even pilot", Tzx().turbo(data, t, 0).turbo(data, t, 0).bytes(), ".tzx", {}};
        c.signal.add(1400, 3000).add(400).add(450).bits(data, 320, 560, 1120);
        c.signal.add(1400, 3000).add(400).add(450).bits(data, 320, 560, 1120);
        cases.push_back(c);
    }
    {
        // lastBits 3 keeps only three bits of the last byte, and the 2 ms pause becomes 7000
        // T-states.
        Case c{"tones, pulses and pure data",
               Tzx()
                   .tone(777, 31)
                   .pulses({300, 301, 302, 4000})
                   .pureData(data, 600, 1300, 3, 2)
                   .tone(500, 4)
                   .bytes(),
               ".tzx",
               {}};
        // 39 whole bytes plus 3 bits give 315 bits, each two pulses.
        c.signal.add(777, 31)
            .add(300)
            .add(301)
            .add(302)
            .add(4000)
            .bits(data, 39 * 8 + 3, 600, 1300)
            .add(7000)
            .add(500, 4);
        cases.push_back(c);
    }
    {
        // Direct recording: 1100 0111 0000 0001 at 79 T-states a sample.
        Case c{"direct recording",
               Tzx().tone(1000, 2).raw(79, Bytes{0xC7, 0x01}, 8, 0).tone(1000, 2).bytes(),
               ".tzx",
               {}};
        // The runs of equal samples in 1100 0111 0000 0001 are 2, 3, 3, 7 and 1 samples long, each
        // sample being 79 T-states.
        c.signal.add(1000, 2).add(2 * 79).add(3 * 79).add(3 * 79).add(7 * 79).add(79).add(1000, 2);
        cases.push_back(c);
    }
    {
        Case c{"generalised data",
               Tzx().generalised(2000, 300, 500, 1000, data, 1).tone(100, 2).bytes(),
               ".tzx",
               {}};
        // The block's 1 ms pause is 3500 T-states.
        c.signal.add(2000, 300).bits(data, 320, 500, 1000).add(3500).add(100, 2);
        cases.push_back(c);
    }
    {
        Case c{"pulse and data blocks of a PZX",
               Pzx()
                   .pulses({{500, 2168}, {1, 667}, {1, 735}})
                   .data(data, 320, false, 945, {855, 855}, {1710, 1710})
                   .pause(10000, true)
                   .pulses({{20, 1000}})
                   .bytes(),
               ".pzx",
               {}};
        // 500 pilot pulses of 2168 and the two sync pulses. Then 320 bits of two 855 or two 1710
        // pulses, the 945 tail, the 10000 T-state pause and 20 pulses of 1000.
        c.signal.add(2168, 500)
            .add(667)
            .add(735)
            .bits(data, 320, 855, 1710)
            .add(945)
            .add(10000)
            .add(1000, 20);
        cases.push_back(c);
    }
    {
        // 3500000 / 44100 Hz = 79 T-states a sample.
        Case c{"CSW",
               tapefiles::csw1(44100, {27, 27, 27, 27, 8, 9, 11, 11, 22, 22, 11, 11, 300, 5}),
               ".csw",
               {}};
        // Each sample count becomes one pulse of that many 79 T-state samples; 300 is stored in
        // the long form by csw1.
        for (unsigned n : {27, 27, 27, 27, 8, 9, 11, 11, 22, 22, 11, 11, 300, 5})
            c.signal.add(std::int64_t(n) * 79);
        cases.push_back(c);
    }
    // Each case is converted and then played on a 48K machine.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stream = convert(c.file, c.ext);
        expectSameEdges(c.signal.pulses, playedPulses(stream));
    }
}

TEST(Spool, PolarityFollowsTheDataAndThePauseTurns) {
    // Two turbo blocks with an even pilot and a pause: the second block needs the pause to turn.
    const Bytes data = tapetest::patternBytes(20, 4);
    TurboTiming t{1400, 400, 450, 560, 1120, 3000, 8};
    const Bytes stream = convert(Tzx().turbo(data, t, 10).turbo(data, t, 10).bytes(), ".tzx");
    // Every data run is PURE: no bit had to become samples.
    int pure = 0;
    for (const std::string& d : descriptions(stream))
        pure += d.find("PURE") != std::string::npos;
    EXPECT_EQ(pure, 2);
    Signal s;
    // 20 bytes give 160 bits. The 10 ms pause is 35000 T-states.
    s.add(1400, 3000).add(400).add(450).bits(data, 160, 560, 1120).add(35000);
    s.add(1400, 3000).add(400).add(450).bits(data, 160, 560, 1120);
    expectSameEdges(s.pulses, playedPulses(stream));
}

// Every repetition of a loop goes on from the level the one before ended at, as the next block
// does: a body of an odd number of pulses keeps the edge between two repetitions.
TEST(Spool, LoopRepetitionsKeepTheirEdges) {
    // 3 bytes give 24 bits, so 48 data pulses.
    const Bytes data = tapetest::patternBytes(3, 6);
    struct Body {
        std::function<void(Tzx&)> write;
        Signal signal;
    };
    const Body oddTone{[](Tzx& t) { t.tone(1000, 5); }, Signal().add(1000, 5)};
    const Body evenTone{[](Tzx& t) { t.tone(1000, 6); }, Signal().add(1000, 6)};
    const Body oddPulses{[](Tzx& t) { t.pulses({300, 500, 700}); }, Signal().add(300).add(500).add(700)};
    const Body evenPulses{[](Tzx& t) {
                              t.pulses({300, 500, 700, 900});
                          },
                          Signal().add(300).add(500).add(700).add(900)};
    // 48 data pulses plus one extra pulse makes an odd body of 49 pulses.
    const Body oddData{[&](Tzx& t) { t.pureData(data, 600, 1300, 8, 0).pulses({900}); },
                       Signal().bits(data, 24, 600, 1300).add(900)};
    const Body evenData{[&](Tzx& t) { t.pureData(data, 600, 1300, 8, 0); },
                        Signal().bits(data, 24, 600, 1300)};
    // body is a reference to one of the Body objects above, which outlive the cases array.
    struct Case {
        const char* what;
        const Body& body;
        unsigned count;
        bool afterTone; // else the loop starts the tape
    };
    const Case cases[] = {
        {"odd tone, 4 times", oddTone, 4, false},
        {"odd tone, 5 times", oddTone, 5, false},
        {"odd tone after a tone", oddTone, 4, true},
        {"odd tone after a tone, 5 times", oddTone, 5, true},
        {"even tone", evenTone, 4, true},
        {"odd pulses", oddPulses, 3, true},
        {"odd pulses at the start", oddPulses, 3, false},
        {"even pulses", evenPulses, 3, true},
        {"pure data and a pulse", oddData, 3, true},
        {"pure data", evenData, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tzx file;
        Signal signal;
        // A leading 3-pulse tone decides the level the loop starts from, as opposed to starting at
        // the very start of the tape.
        if (c.afterTone) {
            file.tone(800, 3);
            signal.add(800, 3);
        }
        // The file is loop, body, loop end, then a 600 T-state tone. The expected signal is the
        // body's pulses repeated count times, followed by that tone.
        file.loop(c.count);
        c.body.write(file);
        file.loopEnd().tone(600, 2);
        for (unsigned i = 0; i < c.count; ++i)
            signal.pulses.insert(signal.pulses.end(), c.body.signal.pulses.begin(),
                                 c.body.signal.pulses.end());
        signal.add(600, 2);
        expectSameEdges(signal.pulses, playedPulses(convert(file.bytes(), ".tzx")));
    }
}

TEST(Spool, DoublePilotLengthensPilotTones) {
    const Bytes data = tapetest::patternBytes(10, 3);
    // The pilot count 3001 is odd.
    TurboTiming t{1400, 400, 450, 560, 1120, 3001, 8};
    const Bytes file = Tzx().turbo(data, t, 0).tone(800, 300).bytes();
    SpoolOptions twice;
    twice.doublePilot = true;
    Signal s;
    // The turbo pilot grows by 3000 pulses, from 3001 to 6001, and the 300-pulse tone doubles to
    // 600.
    s.add(1400, 3001 + 3000).add(400).add(450).bits(data, 80, 560, 1120).add(800, 300 + 300);
    expectSameEdges(s.pulses, playedPulses(convert(file, ".tzx", twice)));
    // The lengthened pilot is catalogued first, as a tone with the 6001 total.
    EXPECT_EQ(descriptions(convert(file, ".tzx", twice))[0], "     751TONE L(1400), total:6001");
}

TEST(Spool, ControlBlocksBecomeTheStreamsOwn) {
    Tzx tzx;
    tzx.group("Side A")                         // 0
        .archive({{0, "Game"}, {2, "Someone"}}) // 1
        .comment("hello\rthere")                // 2
        .loop(3)                                // 3
        .tone(1000, 2)                          // 4
        .loopEnd()                              // 5
        .jump(2)                                // 6 -> 8
        .tone(500, 2)                           // 7
        .select({{-4, "loop"}, {2, "end"}})     // 8 -> 4, 10
        .stop48()                               // 9
        .message(5, "wait")                     // 10
        .pause(0)                               // 11: stop the tape
        .signalLevel(1)                         // 12
        .groupEnd()                             // 13
        .tone(700, 2);                          // 14
    const Bytes stream = convert(tzx.bytes(), ".tzx");
    const auto catalogue = scanCatalogue(stream);
    std::vector<std::string> names;
    for (const auto& e : catalogue)
        names.push_back(e.description.substr(8, std::string::npos));
    // The archive gives two text lines, Title and Author, and the \r in the comment becomes a
    // space. The signal level and group end blocks give no entry between the last STOP and the
    // final tone.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "TEXTSide A", "TEXTTitle: Game", "TEXTAuthor: Someone", "TEXThello there", "LOOP 3",
                         "TONE L(1000), total:2", "LEND", "JUMP +12", "TONE L(500), total:2", "MENU2",
                         "IF48 +9", "JUMP +5", "STOP", "SG 5 sec: wait", "STOP", "TONE L(700), total:2"}));
    // The jump lands on the menu, and the menu's entries on the LOOP's tone and the message.
    auto offsetOf = [&](std::size_t index) { return catalogue[index].offset; };
    // Indices given to offsetOf are catalogue entries, not TZX block numbers.
    TapeBlock jump, menu;
    ASSERT_EQ(readTapeBlock(stream, offsetOf(7), &jump), TapeBlockStatus::Ok);
    // The jump's displacement is counted from the offset of its own field.
    EXPECT_EQ(jump.fieldOffset + std::uint32_t(jump.displacement), offsetOf(9));
    ASSERT_EQ(readTapeBlock(stream, offsetOf(9), &menu), TapeBlockStatus::Ok);
    // Both menu displacements are counted from menu.fieldOffset, not each from its own position.
    const std::uint8_t* p = stream.data() + menu.fieldOffset;
    // Reads a little-endian 32-bit value and reinterprets it as signed, so backward targets come
    // out negative.
    const auto value = [](const std::uint8_t* v) {
        return std::int32_t(v[0] | v[1] << 8 | v[2] << 16 | std::uint32_t(v[3]) << 24);
    };
    EXPECT_EQ(menu.fieldOffset + std::uint32_t(value(p)), offsetOf(5));
    // The second entry's displacement lies nine bytes after the first one.
    EXPECT_EQ(menu.fieldOffset + std::uint32_t(value(p + 4 + 5)), offsetOf(13));

    // Played on a 48K machine the tape stops at "stop if 48K"; on a 128K machine at the zero pause.
    for (bool is48 : {true, false}) {
        RomImage rom;
        rom.is16k = is48;
        Spectrum spectrum(rom);
        MachineTapeHost host(spectrum);
        host.setAutoPlay(false);
        TapeDeck deck(spectrum, host);
        ASSERT_TRUE(deck.loadStream(stream, nullptr));
        // Play starts at catalogue entry 10, so the loop and menu before it are not played.
        deck.goToBlock(10);
        deck.start();
        // Moving to frame 100 and reading the level once lets the deck run up to that time, by
        // which it has stopped.
        spectrum.video().setFrameNumber(100);
        deck.earLevel(spectrum.machine());
        EXPECT_FALSE(deck.running());
        EXPECT_EQ(deck.blockNumber(), is48 ? 13 : 15);
    }
}

// Blocks the tape library cannot read no longer refuse the whole file: a CSW recording (0x18, RLE
// or Z-RLE) plays, call sequences and returns (0x26, 0x27) become the stream's own, and any other
// block (0x4B, an ID no version defines) is skipped with a text line saying so.
TEST(Spool, BlocksTheLibraryCannotReadArePlayedOrNamed) {
    // 35000 Hz: 100 T-states a sample.
    const Bytes rle{27, 27, 8, 9, 11, 11, 22, 0, 0x10, 0x27, 0, 0, 5};
    // compressBound gives a buffer large enough for any zlib output of this input, and it is then
    // cut to the packed length.
    Bytes zrle(compressBound(uLong(rle.size())));
    uLongf packed = uLongf(zrle.size());
    ASSERT_EQ(compress(zrle.data(), &packed, rle.data(), uLong(rle.size())), Z_OK);
    zrle.resize(packed);
    // Compression 1 stores the RLE bytes as they are, and compression 2 stores the deflated copy.
    for (unsigned compression : {1u, 2u}) {
        SCOPED_TRACE(compression);
        Tzx tzx;
        tzx.tone(1000, 4)                                                          // 0
            .cswRecording(35000, 0, compression, 8, compression == 1 ? rle : zrle) // 1
            .lengthBlock(0x4B, Bytes(20, 0x55))                                    // 2
            .lengthBlock(0x7E, Bytes{1, 2, 3})                                     // 3
            .call(3)                                                               // 4 -> 7
            .tone(900, 2)                                                          // 5
            .pause(0)                                                              // 6
            .tone(800, 2)                                                          // 7
            .returnFromCall();                                                     // 8
        const Bytes stream = convert(tzx.bytes(), ".tzx");
        std::vector<std::string> names;
        for (const std::string& d : descriptions(stream))
            names.push_back(d.substr(8));
        // The checks count from the end, so entries the recording adds before them do not shift
        // the expected names.
        ASSERT_GE(names.size(), 7u);
        EXPECT_EQ(names[names.size() - 7],
                  "TEXTSkipped TZX block 0x4B (Kansas City Standard data): it cannot be played");
        EXPECT_EQ(names[names.size() - 6], "TEXTSkipped TZX block 0x7E: it cannot be played");
        // Only the CALL prefix is checked.
        EXPECT_EQ(names[names.size() - 5].substr(0, 4), "CALL");
        EXPECT_EQ(names.back(), "RET");
        // The recording plays between the tones; the call plays the 800 T-state tone, returns and
        // stops at the zero pause.
        Signal expected;
        expected.add(1000, 4);
        // The 0 followed by 0x10, 0x27, 0, 0 in the RLE data is a long count of 10000 samples. At
        // 100 T-states a sample each count becomes a pulse, and the two skipped blocks add
        // nothing.
        for (unsigned n : {27, 27, 8, 9, 11, 11, 22, 10000, 5})
            expected.add(std::int64_t(n) * 100);
        expected.add(800, 2).add(900, 2);
        expectSameEdges(expected.pulses, playedPulses(stream));
    }
}

TEST(Spool, FilesLibspectrumRefusesFailCleanly) {
    const tapetest::ProgramTape tape = tapetest::programTape(Bytes{1, 2, 3}, 0x8000);
    // The TAP loses its last 5 bytes and the TZX its last 3, so each ends inside a block.
    Bytes cutTap = tapetest::tapFile(tape.blocks);
    cutTap.resize(cutTap.size() - 5);
    Bytes cutTzx = Tzx().rom(tape.blocks[0]).bytes();
    cutTzx.resize(cutTzx.size() - 3);
    const struct {
        const char* what;
        Bytes file;
        const char* ext;
    } cases[] = {
        {"empty", {}, ".tap"},
        {"garbage TZX", {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20, 0xEE, 0xEE}, ".tzx"},
        {"cut TZX", cutTzx, ".tzx"},
        {"cut TAP", cutTap, ".tap"},
        {"no blocks", Tzx().bytes(), ".tzx"},
        {"cut PZX", Bytes{'P', 'Z', 'X', 'T', 2, 0, 0, 0, 1, 0, 'P', 'U', 'L', 'S', 9, 0, 0, 0, 1}, ".pzx"},
        // A generalised data block whose counts promise more than it holds (found by fuzzing):
        // libspectrum alone reads past the end of the file.
        // A broken Warajevo-style .tap (found by fuzzing): libspectrum's reader of them is unsafe.
        {"broken Warajevo tape",
         Bytes{0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
               0x2C, 0x00, 0x00, 0x00, 0x00, 0x63, 0x73, 0x77, 0x00, 0x00, 0x01, 0x00},
         ".tap"},
        {"generalised data shorter than its counts",
         Bytes{0x5A, 0x58, 0x54, 0x61, 0x70, 0x65, 0x21, 0x1A, 0x01, 0x14, 0x21, 0x01, 0x67, 0x10, 0xE8, 0x03,
               0x13, 0x00, 0x00, 0x00, 0x74, 0x61, 0x70, 0x65, 0x74, 0x65, 0x73, 0x74, 0x20, 0x20, 0x09, 0x00,
               0x0A, 0x00, 0x09, 0x00, 0x1C, 0x11, 0x78, 0x05, 0x90, 0x01, 0xC2, 0x01, 0x30, 0x02, 0x60, 0x04,
               0x2D, 0x01, 0x06, 0x0A, 0x00, 0x0B, 0x00, 0x00, 0xFF, 0x00, 0x0A, 0x05, 0x00, 0xEF, 0x22, 0x22,
               0xAF, 0x0D, 0xBD, 0x12, 0xBC, 0x02, 0x1E, 0x00, 0x13, 0x03, 0x64, 0x00, 0xC8, 0x00, 0x2C, 0x01,
               0x14, 0x58, 0x02, 0xB0, 0x04, 0x05, 0x02, 0x00, 0x02, 0x00, 0x00, 0xA5, 0xF0, 0x15, 0x4F, 0x00,
               0x01, 0x00, 0x08, 0x02, 0x00, 0x00, 0xC7, 0x01, 0x19, 0x1F, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03,
               0x00, 0x00, 0x00, 0x01, 0x01, 0x08, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0xD0, 0x07, 0x00, 0x1E,
               0x00, 0x00, 0xF4, 0x01, 0xF4, 0xFF, 0x01, 0x6D, 0x20, 0x00, 0x00, 0x22},
         ".tzx"},
    };
    // Each case must fail and must say why.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(convertTapeFile(c.file, c.ext, {}, &error));
        EXPECT_FALSE(error.empty());
    }
}

// Blocks that hold nothing, which libspectrum's own edge walk does not survive.
TEST(Spool, EmptyBlocksAreHarmless) {
    // None of these blocks may add pulses of their own apart from the one-byte pure data block.
    const Bytes stream = convert(Tzx()
                                     .tone(1000, 0)
                                     .pulses({})
                                     .pureData({}, 855, 1710, 8, 0)
                                     .pureData(Bytes{0}, 855, 1710, 0, 3)
                                     .tone(500, 2)
                                     .raw(79, {}, 8, 0)
                                     .tone(300, 2)
                                     .bytes(),
                                 ".tzx");
    Signal s;
    // The only pulses come from the one-byte pure data block: 16 pulses of 855 for its zero bits,
    // then its 3 ms pause of 10500 T-states.
    s.add(855, 16).add(10500).add(500, 2).add(300, 2);
    expectSameEdges(s.pulses, playedPulses(stream));
}

TEST(Spool, LimitsStopRunawayFiles) {
    Tzx tzx;
    // 100 tones of 65535 pulses make 6,553,500 edges, well above the 1,000,000 allowed next.
    for (int i = 0; i < 100; ++i)
        tzx.tone(100, 65535);
    SpoolOptions small;
    small.maxEdges = 1'000'000;
    std::string error;
    EXPECT_FALSE(convertTapeFile(tzx.bytes(), ".tzx", small, &error));
    EXPECT_NE(error.find("edges"), std::string::npos) << error;
    // The edge limit is raised out of the way so that the 100,000 byte limit on the stream is the
    // one hit.
    small.maxEdges = 100'000'000;
    small.maxStreamBytes = 100'000;
    EXPECT_FALSE(convertTapeFile(tzx.bytes(), ".tzx", small, &error));
    EXPECT_NE(error.find("bytes"), std::string::npos) << error;

    // Files of many tiny blocks are refused by their count, before the tape library reads them.
    const std::vector<std::uint8_t> emptyTapBlocks(2 * 200'000, 0);
    // A TAP block is a 2-byte length, so 400,000 zero bytes make 200,000 empty blocks. Likewise,
    // 100,001 pause blocks are one more than the 100000 the error names.
    Tzx pauses;
    for (int i = 0; i < 100'001; ++i)
        pauses.pause(0);
    for (const auto& [bytes, ext] : {std::pair{emptyTapBlocks, ".tap"}, std::pair{pauses.bytes(), ".tzx"}}) {
        SCOPED_TRACE(ext);
        // The error is cleared so each format's message is checked on its own.
        error.clear();
        EXPECT_FALSE(convertTapeFile(bytes, ext, SpoolOptions{}, &error));
        EXPECT_NE(error.find("blocks, more than the 100000 a tape may have"), std::string::npos) << error;
    }
}

} // namespace
} // namespace quillon
