// Loader signatures, the edge accelerator, flash loading and delay-loop collapse, on their own and
// through the deck's traps.
#include "tape/FastLoadUnit.h"
#include "tape/TapeTestSupport.h"
#include "tape/TapeUnit.h"

#include <gtest/gtest.h>

#include <array>

namespace quillon {
namespace {

using tapetest::Bytes;
using tapetest::StreamBuilder;

// The 48K ROM image with some bytes of our own.
RomImage romWith(std::uint16_t address, std::initializer_list<std::uint8_t> bytes) {
    RomImage rom;
    rom.is16k = true;
    std::size_t at = 0x4000 + address;
    for (std::uint8_t b : bytes)
        rom.bytes[at++] = b;
    return rom;
}

// ROM's LD-SAMPLE at 0x05ED: INC B; RET Z; LD A,$7F; IN A,($FE); RRA; RET NC; XOR C; AND $20; JR Z,$-13
constexpr std::initializer_list<std::uint8_t> kSampleLoop = {0x04, 0xC8, 0x3E, 0x7F, 0xDB, 0xFE, 0x1F,
                                                             0xD0, 0xA9, 0xE6, 0x20, 0x28, 0xF3};

// A 48K machine, a deck and emulated time in our hands.
struct Trap {
    explicit Trap(const RomImage& rom = romWith(0, {}))
        : spectrum(rom), host(spectrum), deck(spectrum, host) {
        spectrum.setTapeDeck(&deck);
    }
    void at(std::int64_t t) {
        spectrum.video().setFrameNumber(std::uint32_t(t / kFrameTStates));
        spectrum.video().setFramePosition(spectrum.machine(), int(t % kFrameTStates));
    }
    void play(const Bytes& stream, std::int64_t t) {
        ASSERT_TRUE(deck.loadStream(stream, nullptr));
        at(t);
        deck.start();
    }
    void poke(std::uint16_t address, std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes)
            spectrum.memory().writeByte(address++, b);
    }
    Bytes read(std::uint16_t address, std::size_t n) {
        Bytes out(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = spectrum.memory().readByte(std::uint16_t(address + i));
        return out;
    }
    Z80Machine& m() { return spectrum.machine(); }
    std::uint16_t cache(std::uint16_t address) { return spectrum.memory().counterWord(address); }

    Spectrum spectrum;
    MachineTapeHost host;
    TapeDeck deck;
};

constexpr std::int64_t kNow = 10 * kFrameTStates + 500;

TEST(FastLoadUnit, SignatureTable) {
    const auto& table = loaderSignatures();
    for (int i = 0; i < kLoaderSignatureCount; ++i)
        EXPECT_EQ(table[std::size_t(i)].number, i + 1);
    struct Case {
        int number, kind, backward, forward, pass;
        LoopCounter counter;
    };
    static constexpr std::array cases{
        Case{1, 0, 4, 7, 59, LoopCounter::UpB},    Case{4, 1, 12, 7, 59, LoopCounter::UpB},
        Case{7, 1, 6, 21, 71, LoopCounter::DownB}, Case{8, 0, 2, 13, 73, LoopCounter::DownB},
        Case{12, 2, 2, 6, 41, LoopCounter::UpE},   Case{13, 0, 5, 6, 57, LoopCounter::UpB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const LoaderSignature& s = table[std::size_t(c.number - 1)];
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.backward, c.backward);
        EXPECT_EQ(s.forward, c.forward);
        EXPECT_EQ(s.passTStates, c.pass);
        EXPECT_EQ(s.counter, c.counter);
    }
    EXPECT_EQ(table[6].mask[std::size_t(table[6].length - 1)], 0xE3);
    EXPECT_EQ(table[11].mask[8], kMaskRelativeLow);
    EXPECT_EQ(table[11].mask[9], kMaskRelativeHigh);
}

// Each signature's code placed in RAM is found, and only there.
TEST(FastLoadUnit, ScanFindsEverySignature) {
    for (const LoaderSignature& s : loaderSignatures()) {
        SCOPED_TRACE(s.number);
        Trap t;
        const std::uint16_t base = 0x8000;
        const auto address = std::uint16_t(base + s.backward + 2);
        for (int i = 0; i < s.length; ++i) {
            std::uint8_t b = s.pattern[std::size_t(i)];
            if (s.mask[std::size_t(i)] == 0)
                b = 0x00; // a masked-out byte: anything
            t.poke(std::uint16_t(base + i), {b});
        }
        if (s.kind == 2) {
            const auto target = std::uint16_t(base + 8 - 8);
            t.poke(base + 8, {std::uint8_t(target), std::uint8_t(target >> 8)});
        }
        EXPECT_EQ(scanSignature(t.spectrum.memory(), address), s.number);
        EXPECT_TRUE(signatureStillMatches(t.spectrum.memory(), s, address));
        EXPECT_EQ(scanSignature(t.spectrum.memory(), std::uint16_t(address + 1)), 0);
        // The byte after the IN belongs to every signature.
        t.poke(address, {std::uint8_t(t.spectrum.memory().readByte(address) ^ 0x10)});
        EXPECT_NE(scanSignature(t.spectrum.memory(), address), s.number);
    }
}

TEST(FastLoadUnit, RelativeAddressMustPointBackIntoTheLoop) {
    Trap t;
    // 1C C8 DB FE E6 40 BA CA nn nn at 0x9000: JP Z back to the INC E.
    t.poke(0x9000, {0x1C, 0xC8, 0xDB, 0xFE, 0xE6, 0x40, 0xBA, 0xCA, 0x00, 0x90});
    EXPECT_EQ(scanSignature(t.spectrum.memory(), 0x9004), 12);
    t.poke(0x9008, {0x01});
    EXPECT_EQ(scanSignature(t.spectrum.memory(), 0x9004), 0);
}

TEST(FastLoadUnit, SkipToEdge) {
    struct Case {
        LoopCounter counter;
        std::uint8_t value;
        int pass;
        std::int64_t left;
        std::uint8_t after;
        std::int64_t advance;
    };
    static constexpr std::array cases{
        // 50 passes needed, but B = 0xF0 times out after 16: stop one short, at 0xFF.
        Case{LoopCounter::UpB, 0xF0, 59, 49 * 59 + 1, 0xFF, 15 * 59},
        Case{LoopCounter::UpB, 0x10, 59, 5 * 59 + 1, 0x16, 6 * 59},
        Case{LoopCounter::UpB, 0x10, 59, 5 * 59, 0x16, 6 * 59},
        Case{LoopCounter::UpB, 0x10, 59, 59, 0x11, 59},
        Case{LoopCounter::UpB, 0x10, 59, 1, 0x11, 59},
        Case{LoopCounter::UpB, 0xFF, 59, 1000, 0xFF, 0},
        Case{LoopCounter::UpB, 0x00, 59, 100000, 0xFF, 255 * 59},
        Case{LoopCounter::UpE, 0xFE, 41, 5 * 41, 0xFF, 41},
        Case{LoopCounter::DownB, 10, 73, 2 * 73 + 1, 7, 3 * 73},
        Case{LoopCounter::DownB, 10, 73, 20 * 73, 1, 9 * 73},
        Case{LoopCounter::DownB, 0, 71, 300 * 71, 1, 255 * 71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        const EdgeSkip skip = skipToEdge(c.counter, c.value, c.pass, c.left);
        EXPECT_EQ(skip.counter, c.after);
        EXPECT_EQ(skip.tapeAdvance, c.advance);
    }
}

// The worked case through the trap: B = 0xF0, 50 passes to the edge.
TEST(FastLoadUnit, SignatureOneLoopStopsShortOfItsTimeOut) {
    Trap t;
    t.poke(0x8000, kSampleLoop);
    StreamBuilder s;
    s.tone(5000, 8, Bytes{0xAA});
    t.host.setFastLoad(true);
    t.play(s.bytes(), kNow);
    t.at(kNow + 5000 - 2900); // 2900 T-states of the pulse left: 50 passes of 59
    ASSERT_EQ(t.deck.playerState().pulseLeft, 2900);
    t.m().setBc(0xF0 << 8 | 0x22);
    EXPECT_TRUE(t.deck.inFE(t.m(), 0x8006));
    EXPECT_EQ(t.cache(0x8006) & 0xFF, 1);
    EXPECT_EQ(t.m().bc(), 0xFF22);
    EXPECT_EQ(t.m().pc(), 0x8006);
    EXPECT_EQ(t.deck.playerState().pulseLeft, 2900 - 15 * 59);
    // The level is read after the skip: still high, no key pressed.
    EXPECT_EQ(t.m().a(), 0xFF);

    // Past the edge in this pulse: only the port is read.
    t.at(kNow + 5000 + 10);
    t.m().setBc(0x1022);
    EXPECT_TRUE(t.deck.inFE(t.m(), 0x8006));
    EXPECT_EQ(t.m().bc(), 0x1022);
}

TEST(FastLoadUnit, OverwrittenLoopIsScannedAfresh) {
    Trap t;
    t.poke(0x8000, kSampleLoop);
    StreamBuilder s;
    s.tone(5000, 8, Bytes{0xF0});
    t.play(s.bytes(), kNow);
    t.m().setBc(0x8000);
    EXPECT_TRUE(t.deck.inFE(t.m(), 0x8006));
    EXPECT_EQ(t.cache(0x8006), 0x0001);
    // New code over the loop: the next pass is a plain port read and drops the cache ...
    t.poke(0x8006, {0x00});
    EXPECT_FALSE(t.deck.inFE(t.m(), 0x8006));
    EXPECT_EQ(t.cache(0x8006), 0x0000);
    // ... and the one after scans again (and counts a miss).
    EXPECT_FALSE(t.deck.inFE(t.m(), 0x8006));
    EXPECT_EQ(t.cache(0x8006), 0x0100);
}

TEST(FastLoadUnit, UnknownLoaderIsReportedAfter256Misses) {
    struct Case {
        std::uint16_t address;
        bool suppressed;
        bool reported;
    };
    static constexpr std::array cases{Case{0x9002, false, true}, Case{0x9002, true, false},
                                      Case{0x1002, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Trap t(romWith(0x1000, {0xDB, 0xFE}));
        t.poke(0x9000, {0xDB, 0xFE});
        t.m().setReportSuppression(c.suppressed);
        for (int i = 0; i < 255; ++i)
            EXPECT_FALSE(t.deck.inFE(t.m(), c.address));
        EXPECT_TRUE(t.host.newLoaders().empty());
        EXPECT_EQ(t.cache(c.address), 0xFF00);
        EXPECT_FALSE(t.deck.inFE(t.m(), c.address));
        EXPECT_EQ(t.cache(c.address), kSignatureNone);
        EXPECT_FALSE(t.deck.inFE(t.m(), c.address));
        EXPECT_EQ(t.host.newLoaders(),
                  c.reported ? std::vector<std::uint16_t>{c.address} : std::vector<std::uint16_t>{});
    }
}

TEST(FastLoadUnit, TrapsStandAsideForBreakpointsAndTheDebugger) {
    class BlockedHost final : public MachineTapeHost {
      public:
        using MachineTapeHost::MachineTapeHost;
        bool trapsBlocked() const override { return true; }
    };
    Trap t;
    t.poke(0x8000, kSampleLoop);
    t.spectrum.memory().setBreakpointBit(0x8006, true);
    EXPECT_FALSE(t.deck.inFE(t.m(), 0x8006));
    EXPECT_EQ(t.cache(0x8006), 0);

    Spectrum spectrum(romWith(0, {}));
    BlockedHost host(spectrum);
    TapeDeck deck(spectrum, host);
    spectrum.memory().writeByte(0x8006, 0x1F);
    EXPECT_FALSE(deck.inFE(spectrum.machine(), 0x8006));
}

// The flash load of the ROM loader and each of its conditions.
TEST(FastLoadUnit, FlashLoadOnlyWhenTheBlockIsTheOneWanted) {
    const Bytes data = tapetest::patternBytes(300, 7);
    const Bytes block = tapetest::romBlock(0xFF, data);
    struct Case {
        const char* what;
        std::uint8_t flag;
        std::uint16_t de;
        std::uint16_t top, next;
        bool flashOption;
        std::int64_t played; // T-states of the block already played
        bool flashes;
    };
    const std::vector<Case> cases{
        {"LD-START wait", 0xFF, 300, 0x056F, 0x053F, true, 0, true},
        {"LD-LEADER wait", 0xFF, 300, 0x05E6, 0x057E, true, 1000 * kPilotCycle, true},
        {"another flag", 0x00, 300, 0x056F, 0x053F, true, 0, false},
        {"another length", 0xFF, 299, 0x056F, 0x053F, true, 0, false},
        {"not at the leader wait", 0xFF, 300, 0x05E6, 0x0580, true, 0, false},
        {"Flash Load off", 0xFF, 300, 0x056F, 0x053F, false, 0, false},
        {"pilot over", 0xFF, 300, 0x056F, 0x053F, true, std::int64_t(kPilotCycles - 1) * kPilotCycle + 10,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Trap t(romWith(0x05ED, kSampleLoop));
        t.host.setFlashLoad(c.flashOption);
        t.play(tapetest::standardStream({block, block}), kNow);
        t.at(kNow + c.played);
        t.deck.earLevel(t.m());
        // The stack of LD-BYTES' caller: the wait's return address, then SA/LD-RET's.
        t.m().setSp(0xFF00);
        t.poke(0xFF00, {std::uint8_t(c.top), std::uint8_t(c.top >> 8), std::uint8_t(c.next),
                        std::uint8_t(c.next >> 8), 0x3F, 0x05, 0x00, 0x00});
        Z80Registers r = t.m().registers();
        r.af2 = std::uint16_t(c.flag << 8 | 0x01);
        r.de = c.de;
        r.ix = 0x9000;
        r.bc = 0xB0 << 8 | 0x22;
        r.sp = 0xFF00;
        t.m().setRegisters(r);
        EXPECT_TRUE(t.deck.inFE(t.m(), 0x05F3));
        if (!c.flashes) {
            EXPECT_EQ(t.m().ix(), 0x9000);
            EXPECT_EQ(t.spectrum.memory().readByte(0x9000), 0);
            EXPECT_EQ(t.deck.blockNumber(), 0);
            continue;
        }
        EXPECT_EQ(t.read(0x9000, data.size()), data);
        const std::uint16_t returnStack = c.top == 0x056F ? 0xFF02 : 0xFF04;
        EXPECT_EQ(t.m().pc(), t.spectrum.memory().readWord(returnStack));
        EXPECT_EQ(t.m().sp(), returnStack + 2);
        EXPECT_EQ(t.m().ix(), 0x9000 + 300);
        EXPECT_EQ(t.m().hl(), block.back());
        EXPECT_EQ(t.m().de(), 0);
        EXPECT_EQ(t.m().bc(), 0xD0 << 8 | std::uint8_t(~(0x22 ^ 3)));
        EXPECT_EQ(t.m().a(), (std::uint8_t(~(0x22 ^ 3)) & 7) | 8);
        EXPECT_EQ(t.m().f(), 0x01);
        EXPECT_EQ(t.spectrum.ports().border, std::uint8_t(~(0x22 ^ 3)) & 7);
        // The tape waits at the next block, the loader's next call starts it again.
        EXPECT_EQ(t.deck.blockNumber(), 1);
        EXPECT_TRUE(t.deck.held());
    }
}

TEST(FastLoadUnit, FlashLoadSkipsRomAndWrapsAround) {
    const Bytes data{1, 2, 3, 4};
    Trap t(romWith(0x05ED, kSampleLoop));
    t.play(tapetest::standardStream({tapetest::romBlock(0xFF, data)}), kNow);
    t.m().setSp(0xFF00);
    t.poke(0xFF00, {0x6F, 0x05, 0x3F, 0x05});
    Z80Registers r = t.m().registers();
    r.af2 = 0xFF01;
    r.de = 4;
    r.ix = 0xFFFE;
    r.sp = 0xFF00;
    t.m().setRegisters(r);
    t.poke(0xFFFE, {0, 0});
    EXPECT_TRUE(t.deck.inFE(t.m(), 0x05F3));
    EXPECT_EQ(t.spectrum.memory().readByte(0xFFFE), 1);
    EXPECT_EQ(t.spectrum.memory().readByte(0xFFFF), 2);
    EXPECT_EQ(t.spectrum.memory().readByte(0x0000), 0);
    EXPECT_EQ(t.m().ix(), 0x0002);
}

// LD-BYTES run at once: the registers the ROM leaves for a load, a load whose checksum fails, a
// verify that matches and one that differs (stopping at the first differing byte).
TEST(FastLoadUnit, FlashLoadBlockEndsAsTheRomLoaderDoes) {
    const Bytes data{0x10, 0x20, 0x30};
    Bytes good = tapetest::romBlock(0xFF, data);
    Bytes bad = good;
    bad.back() ^= 0x05; // checksum off: H ends at 0x05
    struct Case {
        const char* name;
        const Bytes* block;
        bool verify;
        std::uint8_t memory1; // the byte at 0x9001 before the call
        bool success;
        std::uint16_t ix, de, hl;
        std::uint8_t a, f;
        std::uint8_t after1; // the byte at 0x9001 after the call
    };
    const Case cases[] = {
        {"load", &good, false, 0x00, true, 0x9003, 0, good.back(), 0x0A, 0x01, 0x20},
        {"load, bad checksum", &bad, false, 0x00, false, 0x9003, 0, std::uint16_t(0x0500 | bad.back()), 0x05,
         0x02, 0x20},
        {"verify, same", &good, true, 0x20, true, 0x9003, 0, good.back(), 0x0A, 0x01, 0x20},
        {"verify, differs", &good, true, 0x21, false, 0x9001, 2,
         std::uint16_t((0xFF ^ 0x10 ^ 0x20) << 8 | 0x20), 0x01, 0x00, 0x21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trap t;
        BankedMemory& memory = t.spectrum.memory();
        memory.writeByte(0x9000, c.verify ? 0x10 : 0x00);
        memory.writeByte(0x9001, c.memory1);
        memory.writeByte(0x9002, c.verify ? 0x30 : 0x00);
        const FlashLoadResult r = flashLoadBlock(memory, *c.block, 0x9000, 0x0022, c.verify);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.registers.ix, c.ix);
        EXPECT_EQ(r.registers.de, c.de);
        EXPECT_EQ(r.registers.hl, c.hl);
        if (c.success)
            EXPECT_EQ(r.registers.a, (std::uint8_t(~(0x22 ^ 3)) & 7) | 8);
        else
            EXPECT_EQ(r.registers.a, c.a);
        EXPECT_EQ(r.registers.f & 0x01, c.success ? 1 : 0);
        if (!c.success)
            EXPECT_EQ(r.registers.f, c.f) << std::hex << int(r.registers.f);
        EXPECT_EQ(memory.readByte(0x9001), c.after1);
    }
}

TEST(FastLoadUnit, DjnzToItselfFinishesAtOnce) {
    Trap t;
    StreamBuilder s;
    s.tone(60000, 8, Bytes{0});
    t.play(s.bytes(), kNow);
    // DJNZ $ entered with B = 10: the core's first pass leaves B = 9 and PC on the DJNZ.
    t.poke(0x8000, {0x10, 0xFE});
    t.m().setPc(0x8000);
    t.m().setBc(0x0905);
    t.m().setR(0x85);
    const std::int32_t left = t.deck.playerState().pulseLeft;
    t.deck.djnzLoop(t.m());
    EXPECT_EQ(t.m().bc(), 0x0005);
    EXPECT_EQ(t.m().r(), 0x8E);
    EXPECT_EQ(t.m().pc(), 0x8002);
    EXPECT_EQ(t.deck.playerState().pulseLeft, left - 112);

    // While the tape does not move, the loop runs as it is.
    t.deck.hold();
    t.m().setPc(0x8000);
    t.m().setBc(0x0905);
    t.deck.djnzLoop(t.m());
    EXPECT_EQ(t.m().bc(), 0x0905);
}

TEST(FastLoadUnit, DecJrNzLoopsFinishAtOnce) {
    struct Case {
        std::uint8_t opcode;
        std::uint16_t hl;
        bool collapses;
        std::int64_t tstates;
    };
    static constexpr std::array cases{
        Case{0x05, 0x9000, true, 75}, Case{0x0D, 0x9000, true, 75},  Case{0x15, 0x9000, true, 75},
        Case{0x1D, 0x9000, true, 75}, Case{0x25, 0x0505, true, 75},  Case{0x2D, 0x0505, true, 75},
        Case{0x3D, 0x9000, true, 75}, Case{0x35, 0x9000, true, 110}, Case{0x35, 0x3000, false, 0},
        Case{0x04, 0x9000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.opcode});
        Trap t;
        StreamBuilder s;
        s.tone(60000, 8, Bytes{0});
        t.play(s.bytes(), kNow);
        t.poke(0x8000, {c.opcode, 0x20, 0xFD});
        t.poke(0x9000, {5});
        Z80Registers r = t.m().registers();
        r.bc = 0x0505;
        r.de = 0x0505;
        r.hl = c.hl;
        r.af = 0x05 << 8 | 0x81;
        r.pc = 0x8000;
        r.r = 0x10;
        t.m().setRegisters(r);
        const std::int32_t left = t.deck.playerState().pulseLeft;
        t.deck.decJrnzLoop(t.m(), 0x8000);
        if (!c.collapses) {
            EXPECT_EQ(t.m().registers(), r);
            continue;
        }
        Z80Registers expected = r;
        switch (*decRegister(c.opcode)) {
        case 0:
            expected.bc &= 0x00FF;
            break;
        case 1:
            expected.bc &= 0xFF00;
            break;
        case 2:
            expected.de &= 0x00FF;
            break;
        case 3:
            expected.de &= 0xFF00;
            break;
        case 4:
            expected.hl &= 0x00FF;
            break;
        case 5:
            expected.hl &= 0xFF00;
            break;
        case 6:
            break;
        default:
            expected.af &= 0x00FF;
            break;
        }
        // Z and N of the last DEC, carry kept; two refreshes per pass; on after the JR.
        expected.af = std::uint16_t((expected.af & 0xFF00) | 0x43);
        expected.r = 0x10 + 10;
        expected.pc = 0x8003;
        EXPECT_EQ(t.m().registers(), expected);
        EXPECT_EQ(t.spectrum.memory().readByte(0x9000), c.opcode == 0x35 ? 0 : 5);
        EXPECT_EQ(t.deck.playerState().pulseLeft, left - c.tstates);
    }
}

// Through the processor: the accelerate bit set by turbo routes DJNZ $ to the deck.
TEST(FastLoadUnit, TheCoreCallsTheDelayLoopTrap) {
    tapetest::Rig rig(romWith(0, {0xF3, 0x18, 0xFE})); // DI; JR $
    StreamBuilder s;
    s.tone(60000, 80, Bytes(10, 0));
    rig.host.setFastLoad(true);
    ASSERT_TRUE(rig.deck.loadStream(s.bytes(), nullptr));
    rig.deck.start();
    ASSERT_TRUE(rig.host.turbo());
    ASSERT_TRUE(rig.spectrum.machine().optionByte() & Z80Machine::kOptionAccelerate);
    rig.spectrum.memory().writeByte(0x8000, 0x10); // DJNZ $
    rig.spectrum.memory().writeByte(0x8001, 0xFE);
    rig.spectrum.memory().writeByte(0x8002, 0x18); // JR $
    rig.spectrum.memory().writeByte(0x8003, 0xFE);
    rig.spectrum.machine().setPc(0x8000);
    rig.spectrum.machine().setBc(0xFF00);
    rig.runFrames(1);
    EXPECT_EQ(rig.spectrum.machine().bc() >> 8, 0);
    EXPECT_EQ(rig.spectrum.machine().pc(), 0x8002);
}

} // namespace
} // namespace quillon
