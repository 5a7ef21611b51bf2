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

// Port reads by port number, in the exact set and after the switch to the partial set.
TEST(PeriferiaUnit, DecodingSets) {
    struct Case {
        std::uint16_t port;
        std::uint8_t exact, partial;
    };
    // R7 = 0x3F selected; Kempston right; keys all up; no tape deck.
    const Case cases[] = {
        {0x001F, kJoyRight, kJoyRight}, // Kempston in both sets
        {0xFFFD, 0x3F, 0x3F},           // AY register
        {0x016F, 0x3F, 0xFF},           // exact set: AY read whatever the high byte
        {0x00FE, 0xFF, 0xFF},           // ULA
        {0x00FA, 0x00, 0xFF},           // exact: switches (checked separately); partial: ULA
        {0xFFFB, 0x00, 0xFF},           // partial: AY read of another address gives 0xFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        Ports exact;
        exact.ports.keys[8] = std::uint8_t(~kJoyRight);
        exact.out(0xFFFD, 7);
        exact.out(0xBFFD, 0x3F);
        const bool switches = (c.port & 0xFF) == 0xFA || (c.port & 0xFF) == 0xFB;
        if (!switches) {
            EXPECT_EQ(exact.in(c.port), c.exact);
            EXPECT_FALSE(exact.ports.decodingSwitched());
        }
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

TEST(PeriferiaUnit, PartialSetSendsPagingWritesAfterAnAySelectToTheAy) {
    Ports p;
    p.in(0x00FB);
    p.out(0xFFFD, 4);    // select R4
    p.out(0x7FFD, 0x2A); // taken as AY data because a select is pending
    EXPECT_EQ(p.ports.ay[4], 0x2A);
    EXPECT_EQ(p.memory.ramBank(), 7);
    p.out(0x7FFD, 0x03); // now paging again
    EXPECT_EQ(p.memory.ramBank(), 3);
    p.out(0x00FC, 0x05); // ULA and paging at once
    EXPECT_EQ(p.ports.border, 5);
    EXPECT_EQ(p.memory.ramBank(), 5);
    p.out(0x00F6, 0x02); // any even port reaches the ULA
    EXPECT_EQ(p.ports.border, 2);
    p.out(0xC0FD, 9); // (port & 0xC0FF) == 0xC0FD selects an AY register
    EXPECT_EQ(p.ports.ayRegister, 9);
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
