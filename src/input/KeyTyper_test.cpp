#include "input/KeyTyper.h"
#include "input/KeybRemapFrameUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace quillon {
namespace {

TEST(KeyTyper, TypedTextBecomesKeyStrokes) {
    std::string error;
    const auto strokes = parseTypedText("aB 1\"{Enter}{Caps Shift+0}", &error);
    ASSERT_TRUE(strokes) << error;
    const std::vector<KeyStroke> expected = {
        {parseSpectrumKey("A")},
        {kKeyCapsShift, parseSpectrumKey("B")},
        {kKeySpace},
        {parseSpectrumKey("1")},
        {kKeySymbolShift, parseSpectrumKey("P")},
        {kKeyEnter},
        {kKeyCapsShift, parseSpectrumKey("0")},
    };
    EXPECT_EQ(*strokes, expected);
    for (const char* bad : {"{Enter", "{Nope}", "caf\xc3\xa9", "{Enter+}", "~"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseTypedText(bad, &error));
        EXPECT_FALSE(error.empty());
    }
}

// The keys held at each frame: a text starts at its frame, or 10 frames after the ROM has enabled
// interrupts; each stroke is held 3 frames and released 3, or 6 before a stroke repeating a key.
TEST(KeyTyper, StrokesAreHeldAndReleasedOnTime) {
    std::array<std::uint8_t, 0x4000> rom{};
    BankedMemory memory(rom, rom);
    Z80Machine machine(&memory);
    Peripherals ports(memory);
    const std::uint16_t a = parseSpectrumKey("A"), b = parseSpectrumKey("B");
    auto held = [&](std::uint16_t key) { return !(ports.keys[key >> 8].load() & ~key & 0xFF); };

    KeyTyper typer;
    typer.type({{a}, {a}, {b}}, 100);
    // A at 100-102, A again at 109-111 (after a 6-frame gap), B at 115-117.
    std::string trace;
    for (std::uint32_t frame = 99; frame < 120; ++frame) {
        typer.frameBoundary(ports, machine, frame);
        trace += held(a) ? 'a' : held(b) ? 'b' : '.';
    }
    EXPECT_EQ(trace, ".aaa......aaa...bbb..");
    EXPECT_FALSE(typer.busy());
    EXPECT_EQ(typer.endFrame(), 118u);
    EXPECT_EQ(typer.lastPressFrame(), 115u);

    // Waiting for the ROM: interrupts disabled hold it back.
    typer.type({{b}});
    machine.setRegisters([&] {
        Z80Registers r = machine.registers();
        r.iff1 = 0;
        return r;
    }());
    for (std::uint32_t frame = 200; frame < 220; ++frame)
        typer.frameBoundary(ports, machine, frame);
    EXPECT_FALSE(typer.endFrame());
    machine.setRegisters([&] {
        Z80Registers r = machine.registers();
        r.iff1 = 1;
        return r;
    }());
    for (std::uint32_t frame = 220; frame < 230; ++frame)
        typer.frameBoundary(ports, machine, frame);
    EXPECT_EQ(typer.lastPressFrame(), 230u);
    typer.frameBoundary(ports, machine, 230);
    EXPECT_TRUE(held(b));
    typer.clear(ports);
    EXPECT_FALSE(held(b));
    EXPECT_FALSE(typer.busy());
}

} // namespace
} // namespace quillon
