#include "core/PeriferiaUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace quillon {
namespace {

struct FakeTape : TapeSignal {
    bool level = false;
    bool earLevel(Z80Machine&) override { return level; }
};

struct FakeSound : PortSound {
    std::vector<std::pair<int, int>> edges;
    std::vector<std::pair<int, int>> writes;
    int updates = 0;
    void speakerEdge(Z80Machine&, int oldLevel, int newLevel) override {
        edges.emplace_back(oldLevel, newLevel);
    }
    void ayUpdate(Z80Machine&) override { ++updates; }
    void ayWrite(int reg, std::uint8_t value) override { writes.emplace_back(reg, value); }
};

struct FixedBeam : BeamPosition {
    int position = 0;
    int framePosition(const Z80Machine&) const override { return position; }
};

struct Ports {
    std::array<std::uint8_t, 0x4000> rom{};
    std::array<std::uint8_t, 0x8000> both{};
    BankedMemory memory{rom, rom};
    Z80Machine machine{&memory};
    Peripherals ports{memory};
    Ports() { memory.setModel(true, both); }
    std::uint8_t in(std::uint16_t port) { return ports.portIn(machine, port); }
    void out(std::uint16_t port, std::uint8_t value) { ports.portOut(machine, port, value); }
};

TEST(PeriferiaUnit, UlaReadsCombineRowsEarAndJoystick) {
    Ports p;
    FakeTape tape;
    p.ports.keys[0] = 0xFE;        // CAPS SHIFT
    EXPECT_EQ(p.in(0xFEFE), 0xFE); // no tape deck: bit 6 stays 1
    p.ports.setTapeSignal(&tape);
    EXPECT_EQ(p.in(0xFEFE), 0xBE);
    tape.level = true;
    EXPECT_EQ(p.in(0xFEFE), 0xFE);
    p.ports.keys[3] = 0xEF; // 5
    p.ports.keys[7] = 0xFB; // M
    EXPECT_EQ(p.in(0x00FE), 0xFE & 0xEF & 0xFB);
    EXPECT_EQ(p.in(0x7FFE), 0xFB);

    // Sinclair joystick on keys 1-5 until a Kempston read.
    p.ports.releaseAllKeys();
    p.ports.keys[8] = std::uint8_t(~kJoyFire);
    EXPECT_EQ(p.in(0xF7FE), 0xEF);
    p.ports.keys[8] = std::uint8_t(~kJoyLeft);
    EXPECT_EQ(p.in(0xF7FE), 0xFE);
    p.ports.keys[8] = std::uint8_t(~kJoyRight);
    EXPECT_EQ(p.in(0xF7FE), 0xFD);
    EXPECT_EQ(p.in(0x001F), kJoyRight);
    EXPECT_TRUE(p.ports.joystickSeen);
    EXPECT_EQ(p.in(0xF7FE), 0xFF);
}

TEST(PeriferiaUnit, UlaWritesBorderMicAndSpeakerEdges) {
    Ports p;
    FakeSound sound;
    p.ports.setSound(&sound);
    p.out(0x00FE, 0x1A); // border 2, MIC 1, speaker 1
    EXPECT_EQ(p.ports.border, 2);
    EXPECT_EQ(p.ports.mic, 1);
    EXPECT_EQ(p.ports.speaker, 1);
    p.out(0x00FE, 0x13); // speaker unchanged: no edge
    p.out(0x00FE, 0x03);
    ASSERT_EQ(sound.edges.size(), 2u);
    EXPECT_EQ(sound.edges[0], std::make_pair(0, 1));
    EXPECT_EQ(sound.edges[1], std::make_pair(1, 0));
}

TEST(PeriferiaUnit, PagingAndAyThroughTheExactSet) {
    Ports p;
    FakeSound sound;
    p.ports.setSound(&sound);
    p.out(0x7FFD, 0x17);
    EXPECT_EQ(p.memory.ramBank(), 7);
    EXPECT_EQ(p.memory.rom(), 1);
    EXPECT_EQ(p.memory.screen(), 0);
    p.out(0x7FFD, 0x08 | 0x03 | 0xE0); // bits 5-7 do nothing
    EXPECT_EQ(p.memory.ramBank(), 3);
    EXPECT_EQ(p.memory.rom(), 0);
    EXPECT_EQ(p.memory.screen(), 1);
    p.ports.model48 = true;
    p.out(0x7FFD, 0x10);
    EXPECT_EQ(p.memory.ramBank(), 3);

    p.out(0xFFFD, 7);
    p.out(0xBFFD, 0x3F);
    EXPECT_EQ(p.ports.ay[7], 0x3F);
    EXPECT_EQ(p.in(0xFFFD), 0x3F);
    EXPECT_EQ(sound.updates, 1);
    ASSERT_EQ(sound.writes.size(), 1u);
    EXPECT_EQ(sound.writes[0], std::make_pair(7, 0x3F));
    // R15 reads 0xFF while R7 bit 7 is clear.
    p.out(0xFFFD, 15);
    p.out(0xBFFD, 0x55);
    EXPECT_EQ(p.in(0xFFFD), 0xFF);
    p.out(0xFFFD, 7);
    p.out(0xBFFD, 0xBF);
    p.out(0xFFFD, 15);
    EXPECT_EQ(p.in(0xFFFD), 0x55);
    EXPECT_FALSE(p.ports.decodingSwitched());
}

// Port reads by port number, in the exact set and after the switch to the partial set. A port
// outside the exact set switches on its first read and is answered by the partial set at once.
TEST(PeriferiaUnit, DecodingSets) {
    struct Case {
        std::uint16_t port;
        std::uint8_t exact, partial;
        bool switches;
    };
    // R7 = 0x3F selected; Kempston right; keys all up; no tape deck.
    const Case cases[] = {
        {0x001F, kJoyRight, kJoyRight, false}, // Kempston in both sets
        {0xFFFD, 0x3F, 0x3F, false},           // AY register
        {0x016F, 0x3F, 0xFF, false},           // exact set: AY read whatever the high byte
        {0x00FE, 0xFF, 0xFF, false},           // ULA
        {0x00FA, 0xFF, 0xFF, true},            // switches; the partial set's ULA answers
        {0xFFFB, 0xFF, 0xFF, true},            // switches; AY read of another address gives 0xFF
        {0xFFF9, 0xFF, 0xFF, true},            // the same for a decoder port other than 0xFD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        Ports exact;
        exact.ports.keys[8] = std::uint8_t(~kJoyRight);
        exact.out(0xFFFD, 7);
        exact.out(0xBFFD, 0x3F);
        EXPECT_EQ(exact.in(c.port), c.exact);
        EXPECT_EQ(exact.ports.decodingSwitched(), c.switches);
        Ports partial;
        partial.ports.keys[8] = std::uint8_t(~kJoyRight);
        partial.out(0xFFFD, 7);
        partial.out(0xBFFD, 0x3F);
        partial.in(0x00FB); // any unknown port installs the partial set
        ASSERT_TRUE(partial.ports.decodingSwitched());
        EXPECT_EQ(partial.in(c.port), c.partial);
    }
}

TEST(PeriferiaUnit, FullerStopsAnsweringAfterTheSwitch) {
    Ports p;
    p.ports.keys[8] = std::uint8_t(~(kJoyUp | kJoyFire));
    EXPECT_EQ(p.in(0x007F), std::uint8_t(~0x81)); // up -> bit 0, fire -> bit 7
    p.ports.fullerMask = 0x0F;
    EXPECT_EQ(p.in(0x007F), std::uint8_t(~0x81 & 0x0F));
    p.in(0x00FB);
    EXPECT_EQ(p.in(0x007F), 0xFF);
    p.ports.restorePortTables();
    EXPECT_FALSE(p.ports.decodingSwitched());
    EXPECT_EQ(p.in(0x007F), std::uint8_t(~0x81 & 0x0F));
}

// After the switch, writes decode by address lines as the 128K does: A15 = 0 pages, A15 = A14 = 1
// selects an AY register, A15 = 1 with A14 = 0 writes AY data. A pending AY select never turns a
// paging write into AY data (programs page right after touching the AY).
TEST(PeriferiaUnit, PartialSetDecodesWritesByAddressLines) {
    enum class Goes { Paging, AySelect, AyData, Nothing };
    struct Case {
        std::uint16_t port;
        Goes goes;
        bool ula;
    };
    const Case cases[] = {
        {0x7FFD, Goes::Paging, false},   {0x3FFD, Goes::Paging, false},  {0x7FF5, Goes::Paging, false},
        {0x0001, Goes::Paging, false},   {0xFFFD, Goes::AySelect, false}, {0xC0FD, Goes::AySelect, false},
        {0xFFF5, Goes::AySelect, false}, {0xBFFD, Goes::AyData, false},   {0x80F1, Goes::AyData, false},
        {0x7FFC, Goes::Paging, true},    {0xFFFC, Goes::AySelect, true},  {0x00F6, Goes::Nothing, true},
        {0x7FFF, Goes::Nothing, false},  {0xFFFB, Goes::Nothing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        Ports p;
        p.in(0x00FB);
        p.out(0xFFFD, 4); // a select is pending
        p.out(0x00FE, 0x01);
        p.out(0x7FFD, 0x00); // bank 0, ROM 0
        p.out(c.port, 0x13);
        EXPECT_EQ(p.memory.ramBank(), c.goes == Goes::Paging ? 3 : 0);
        EXPECT_EQ(p.memory.rom(), c.goes == Goes::Paging ? 1 : 0);
        EXPECT_EQ(p.ports.ayRegister, c.goes == Goes::AySelect ? 0x13 : 4);
        EXPECT_EQ(p.ports.ay[4], c.goes == Goes::AyData ? 0x13 : 0);
        EXPECT_EQ(p.ports.border, c.ula ? 3 : 1);
    }
}

// A 48K machine has no paging port: in the partial set its A15 = 0 decoder ports write AY data,
// while 0x7FFC reaches only the ULA.
TEST(PeriferiaUnit, PartialSetOnA48K) {
    Ports p;
    p.ports.model48 = true;
    p.in(0x00FB);
    const int bank = p.memory.ramBank();
    p.out(0xFFFD, 4);
    p.out(0x7FFD, 0x13);
    EXPECT_EQ(p.ports.ay[4], 0x13);
    EXPECT_EQ(p.memory.ramBank(), bank);
    p.out(0x7FFC, 0x15);
    EXPECT_EQ(p.ports.ay[4], 0x13);
    EXPECT_EQ(p.memory.ramBank(), bank);
    EXPECT_EQ(p.ports.border, 5);
}

TEST(PeriferiaUnit, FloatingBusFollowsTheBeam) {
    Ports p;
    FixedBeam beam;
    p.ports.setBeam(&beam);
    BankedMemory& m = p.memory;
    // Screen line 8 (frame line 73): bitmap at 0x4000 + 0x0020 + column, attributes at 0x5820 + column.
    m.writeByte(0x4020, 0xAA);
    m.writeByte(0x4021, 0xBB);
    m.writeByte(0x5820, 0x38);
    m.writeByte(0x5821, 0x47);
    struct Case {
        int position;
        std::uint8_t value;
    };
    const int line = 224 * 73;
    const Case cases[] = {
        {line + 48, 0xAA},       {line + 49, 0x38}, {line + 50, 0xBB},  {line + 51, 0x47},
        {line + 52, 0xFF},       {line + 47, 0xFF}, {line + 176, 0xFF}, {224 * 64 + 100, 0xFF},
        {224 * 257 + 100, 0xFF}, {-5, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        beam.position = c.position;
        EXPECT_EQ(p.in(0x00FF), c.value);
    }
    p.ports.floatingBusOff = 1;
    beam.position = line + 48;
    EXPECT_EQ(p.in(0x00FF), 0xFF);
}

} // namespace
} // namespace quillon
