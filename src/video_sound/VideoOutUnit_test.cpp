#include "video_sound/VideoOutUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace quillon {
namespace {

struct CountingHost : VideoOut::Host {
    int boundaries = 0;
    int ends = 0;
    std::vector<int> boundaryPositions;
    void frameBoundary(VideoOut& v, Z80Machine& m) override {
        ++boundaries;
        boundaryPositions.push_back(v.framePosition(m));
    }
    void frameEnd(VideoOut&, Z80Machine&) override { ++ends; }
};

// The video machinery without a processor: the clock moves one T-state at a time, as if every
// instruction took one, and the hook runs whenever an event is due.
struct Rig {
    std::array<std::uint8_t, 0x4000> rom{};
    BankedMemory memory{rom, rom};
    Z80Machine machine{&memory};
    Peripherals ports{memory};
    VideoOut video{memory, ports};
    CountingHost host;
    std::int64_t elapsed = 0;
    std::vector<std::int64_t> intRaised;

    Rig() { video.setHost(&host); }
    // As the processor does before a port write of an instruction starting now: capture what the
    // beam has passed, then change.
    void setBorder(std::uint8_t colour) {
        video.catchUp(machine, machine.eventClock());
        ports.border = colour;
    }
    void run(std::int64_t tstates) {
        while (true) {
            if (machine.eventClock() >= 0) {
                const bool before = machine.intLine();
                video.lineEvent(machine);
                if (!before && machine.intLine())
                    intRaised.push_back(elapsed);
                continue;
            }
            if (tstates == 0)
                return;
            const int step = int(std::min<std::int64_t>(tstates, -machine.eventClock()));
            machine.setEventClock(machine.eventClock() + step);
            elapsed += step;
            tstates -= step;
        }
    }
    // Runs to the given position of the current or next frame.
    void runTo(int position) {
        const int now = video.framePosition(machine);
        run(position >= now ? position - now : kFrameTStates - now + position);
    }
};

TEST(VideoOutUnit, FrameTimingAndInterrupt) {
    Rig rig;
    rig.video.setRefreshMode(RefreshMode::Maximum);
    rig.run(225 + 5 * kFrameTStates);
    ASSERT_GE(rig.intRaised.size(), 5u);
    for (std::size_t i = 1; i < rig.intRaised.size(); ++i)
        EXPECT_EQ(rig.intRaised[i] - rig.intRaised[i - 1], kFrameTStates);
    EXPECT_EQ(rig.host.ends, rig.host.boundaries);
    // INT is active for the first 22 T-states of a frame.
    rig.runTo(0);
    rig.run(1);
    EXPECT_TRUE(rig.machine.intLine());
    rig.runTo(21);
    EXPECT_TRUE(rig.machine.intLine());
    rig.run(1);
    EXPECT_FALSE(rig.machine.intLine());
    for (int p : rig.host.boundaryPositions)
        EXPECT_EQ(p, 0);
}

TEST(VideoOutUnit, BorderChangesShowFromTheLineAfterTheBeam) {
    Rig rig;
    rig.video.setRefreshMode(RefreshMode::Maximum);
    rig.runTo(0);
    rig.runTo(224 * 100 + 10);
    rig.setBorder(2);
    rig.runTo(224 * 200 - 10);
    rig.setBorder(5);
    rig.runTo(kFrameTStates - 1);
    rig.run(1);
    EXPECT_EQ(rig.video.borders[100], 7);
    EXPECT_EQ(rig.video.borders[101], 2);
    EXPECT_EQ(rig.video.borders[199], 2);
    EXPECT_EQ(rig.video.borders[200], 5);
}

// With the processor running: a write into the screen in the middle of a frame shows from the
// first line the beam meets after it, although no event falls on the lines in between.
TEST(VideoOutUnit, ScreenWritesShowFromTheBeamOn) {
    Rig rig;
    rig.machine.setLineHook(&rig.video);
    rig.machine.setPortHandler(&rig.ports);
    rig.video.setRefreshMode(RefreshMode::Maximum);
    // 8 x NOP; LD A,0x38; LD (0x5800),A; LD A,3; OUT (0xFE),A; JR $
    const std::uint8_t program[] = {0,    0,    0,    0,    0,    0,    0,    0,    0x3E, 0x38,
                                    0x32, 0x00, 0x58, 0x3E, 0x03, 0xD3, 0xFE, 0x18, 0xFE};
    for (std::size_t i = 0; i < sizeof program; ++i)
        rig.memory.writeByte(std::uint16_t(0x8000 + i), program[i]);
    rig.machine.setPc(0x8000);
    // Line 68 is captured at 224 x 68; the attribute write ends 22 T-states later, the border
    // write 40 T-states later.
    rig.video.setFramePosition(rig.machine, 224 * 68 - 30);
    struct StopAtNextFrame : VideoOut::Host {
        void frameBoundary(VideoOut&, Z80Machine& m) override { m.stop(); }
        void frameEnd(VideoOut&, Z80Machine&) override {}
    } stop;
    rig.video.setHost(&stop);
    rig.machine.run();
    // Attribute row 0 is screen lines 0-7, frame lines 65-72; line 68 was captured at 224 x 68.
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(rig.video.colour(y, 0), y <= 3 ? 0x00 : 0x70) << y;
    EXPECT_EQ(rig.video.borders[68], 7);
    EXPECT_EQ(rig.video.borders[69], 3);
}

// An OUT to the border shows on the line whose capture instant falls after the instruction's start,
// as with an event between instructions: an OUT (FEh),A (11 T-states) ending at 224 x 100 or up to
// 10 T-states later shows on line 100; one starting at 224 x 100 or later from line 101.
TEST(VideoOutUnit, BorderOutsAroundTheCaptureInstant) {
    struct Case {
        int end; // T-states after 224 x 100 at which the OUT ends
        int firstLine;
    };
    const Case cases[] = {{-1, 100}, {0, 100}, {10, 100}, {11, 101}, {30, 101}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        Rig rig;
        rig.machine.setLineHook(&rig.video);
        rig.machine.setPortHandler(&rig.ports);
        rig.video.setRefreshMode(RefreshMode::Maximum);
        // LD A,3 (7 T); OUT (FEh),A (11 T); JR $
        const std::uint8_t program[] = {0x3E, 0x03, 0xD3, 0xFE, 0x18, 0xFE};
        for (std::size_t i = 0; i < sizeof program; ++i)
            rig.memory.writeByte(std::uint16_t(0x8000 + i), program[i]);
        rig.machine.setPc(0x8000);
        rig.video.setFramePosition(rig.machine, 224 * 100 + c.end - 18);
        struct StopAtNextFrame : VideoOut::Host {
            void frameBoundary(VideoOut&, Z80Machine& m) override { m.stop(); }
            void frameEnd(VideoOut&, Z80Machine&) override {}
        } stop;
        rig.video.setHost(&stop);
        rig.machine.run();
        EXPECT_NE(rig.video.borders[std::size_t(c.firstLine - 1)], 3);
        EXPECT_EQ(rig.video.borders[std::size_t(c.firstLine)], 3);
    }
}

TEST(VideoOutUnit, ScreenCaptureAndFlash) {
    Rig rig;
    rig.video.setRefreshMode(RefreshMode::Maximum);
    rig.memory.writeByte(0x4000, 0x81);
    rig.memory.writeByte(0x5800, 0x80 | 0x40 | (1 << 3) | 6); // FLASH BRIGHT paper 1 ink 6
    rig.run(225 + kFrameTStates);
    EXPECT_EQ(rig.video.bitmap[0][0], 0x81);
    EXPECT_EQ(rig.video.colour(0, 0), (9 << 4) | 14);
    // The phase flips every 16 displayed frames.
    const std::uint8_t phase = rig.video.flashPhase();
    int flips = 0;
    for (int frame = 0; frame < 64; ++frame) {
        const std::uint8_t before = rig.video.flashPhase();
        rig.run(kFrameTStates);
        flips += rig.video.flashPhase() != before;
    }
    EXPECT_EQ(flips, 4);
    EXPECT_EQ(rig.video.flashPhase(), phase);
    rig.video.setFlash(1, 0);
    rig.run(kFrameTStates);
    EXPECT_EQ(rig.video.colour(0, 0), (14 << 4) | 9);
}

TEST(VideoOutUnit, RefreshModesDisplayFramesAtTheirRate) {
    struct Case {
        RefreshMode mode;
        int speed;
        int frames, displayed;
        std::int32_t reload;
    };
    // Normal shows 50 frames per host second: every second frame at 200 %, two of three at 150 %.
    const Case cases[] = {
        {RefreshMode::Maximum, 7000, 60, 60, 0},      {RefreshMode::Normal, 3500, 60, 60, 0x10000},
        {RefreshMode::Normal, 7000, 60, 30, 0x20000}, {RefreshMode::Normal, 5250, 60, 40, 98304},
        {RefreshMode::Slower, 3500, 60, 30, 0x20000}, {RefreshMode::Rare, 3500, 60, 12, 0x50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed * 10 + int(c.mode));
        Rig rig;
        rig.video.setRefreshMode(c.mode);
        rig.video.setCpuSpeed(c.speed);
        rig.run(225 + 2 * 70280); // settle
        const int endsBefore = rig.host.ends;
        const int boundariesBefore = rig.host.boundaries;
        while (rig.host.boundaries - boundariesBefore < c.frames)
            rig.run(1000);
        EXPECT_EQ(rig.host.ends - endsBefore, c.displayed);
        if (c.reload)
            EXPECT_EQ(rig.video.skipAccumulator() <= c.reload, true);
    }
}

TEST(VideoOutUnit, SkippedFramesRunInFourLongStepsAndLast70280) {
    Rig rig;
    rig.video.setRefreshMode(RefreshMode::Normal);
    rig.video.setCpuSpeed(7000);
    rig.run(225 + 10 * kFrameTStates);
    std::vector<std::int64_t> lengths;
    for (std::size_t i = 1; i < rig.intRaised.size(); ++i)
        lengths.push_back(rig.intRaised[i] - rig.intRaised[i - 1]);
    int skipped = 0, shown = 0;
    for (std::int64_t l : lengths) {
        EXPECT_TRUE(l == kFrameTStates || l == 70280) << l;
        (l == 70280 ? skipped : shown)++;
    }
    EXPECT_GT(skipped, 0);
    EXPECT_GT(shown, 0);
}

TEST(VideoOutUnit, SetFramePositionAndRebase) {
    Rig rig;
    for (int position : {0, 10, 22, 100, 224, 5000, 69663, 69664, 70000, 70111}) {
        SCOPED_TRACE(position);
        rig.video.setFramePosition(rig.machine, position);
        EXPECT_EQ(rig.video.framePosition(rig.machine), position);
        EXPECT_EQ(rig.machine.intLine(), position < kIntTStates);
        const int intsBefore = int(rig.intRaised.size());
        rig.run(kFrameTStates - position);
        EXPECT_EQ(int(rig.intRaised.size()), intsBefore + 1);
        EXPECT_EQ(rig.video.framePosition(rig.machine), 0);
    }
    rig.run(1000);
    rig.video.rebaseFrame(rig.machine);
    EXPECT_EQ(rig.video.framePosition(rig.machine), 0);
}

// The T-state clock follows the time run through frame starts, skipped frames and a reset's
// rebase, where the frame position jumps.
TEST(VideoOutUnit, TStateClockIsSteady) {
    Rig rig;
    rig.video.setRefreshMode(RefreshMode::Normal);
    rig.video.setCpuSpeed(7000); // skipped frames too
    const std::int64_t start = rig.video.tstateClock(rig.machine);
    for (const std::int64_t step : {100, 225, 70112, 3 * 70112 + 17, 5000}) {
        rig.run(step);
        EXPECT_EQ(rig.video.tstateClock(rig.machine) - start, rig.elapsed) << step;
    }
    rig.video.rebaseFrame(rig.machine);
    rig.run(70000);
    EXPECT_EQ(rig.video.tstateClock(rig.machine) - start, rig.elapsed) << "across a reset";
}

TEST(VideoOutUnit, PaletteAndColours) {
    EXPECT_EQ(kDefaultPalette[4], 0x05A0);
    EXPECT_EQ(rgb32(0xC618), 0xC0C0C0u);
    EXPECT_EQ(rgb32(0xFFFF), 0xF8FCF8u);
    Rig rig;
    Palette p = kDefaultPalette;
    p[7] = 0xFFFF;
    rig.video.setPalette(p);
    EXPECT_EQ(rig.video.colour32(7), 0xF8FCF8u);
}

TEST(VideoOutUnit, ScalingTablesFor600x500WithBorder24) {
    ScreenPicture picture;
    picture.setGeometry(600, 500, 24);
    int screenWidth = 0;
    for (int i = 0; i < 32; ++i) {
        const int w = picture.byteWidth(i);
        EXPECT_TRUE(w == 15 || w == 16) << i;
        screenWidth += w;
    }
    const auto& cols = picture.columnWidths();
    int total = 0;
    for (int w : cols)
        total += w;
    EXPECT_EQ(total, 600);
    EXPECT_EQ(cols[0], 47); // round(600 / 304 * 24)
    EXPECT_EQ(screenWidth, total - cols[0] - cols[9]);
    const auto& rows = picture.rowHeights();
    total = 0;
    for (int h : rows)
        total += h;
    EXPECT_EQ(total, 500);
    EXPECT_EQ(picture.cellRect(9, 9).x + picture.cellRect(9, 9).width, 600);
}

TEST(VideoOutUnit, PictureAtOneToOneAndChangedCells) {
    Rig rig;
    rig.video.setRefreshMode(RefreshMode::Maximum);
    rig.memory.writeByte(0x4000, 0x80);         // leftmost pixel of the screen
    rig.memory.writeByte(0x5800, (1 << 3) | 2); // paper blue, ink red
    rig.run(225 + kFrameTStates);
    ScreenPicture picture;
    const int b = 8;
    picture.setGeometry(256 + 2 * b, 192 + 2 * b, b);
    EXPECT_EQ(picture.takeChanges(rig.video).size(), 100u);
    std::vector<std::uint32_t> pixels(std::size_t(picture.width() * picture.height()));
    picture.paint(rig.video, pixels.data(), picture.width(), {0, 0, picture.width(), picture.height()});
    auto at = [&](int x, int y) { return pixels[std::size_t(y * picture.width() + x)]; };
    EXPECT_EQ(at(b, b), rgb32(kDefaultPalette[2]));
    EXPECT_EQ(at(b + 1, b), rgb32(kDefaultPalette[1]));
    EXPECT_EQ(at(0, 0), rgb32(kDefaultPalette[7]));
    EXPECT_EQ(at(b + 8, b), rgb32(kDefaultPalette[0])); // attribute 0: black on black

    // Nothing changed: nothing to draw. One byte changed: one cell.
    rig.run(kFrameTStates);
    EXPECT_TRUE(picture.takeChanges(rig.video).empty());
    rig.memory.writeByte(0x4000 + 0x0800 + 0x20 * 3 + 20, 0xFF); // screen line 64 + 24 = 88? column 20
    rig.run(kFrameTStates);
    const auto changed = picture.takeChanges(rig.video);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], picture.cellRect(20 / 4 + 1, 88 / 24 + 1));
    // A border change marks the border cells only.
    rig.setBorder(1);
    rig.run(kFrameTStates);
    EXPECT_EQ(picture.takeChanges(rig.video).size(), 10u + 10u + 16u);
    // A new palette (a snapshot's colours, a reset restoring the user's) redraws every cell, the
    // border included, although no colour index changed.
    Palette palette = kDefaultPalette;
    palette[1] = 0x1234;
    rig.video.setPalette(palette);
    EXPECT_EQ(picture.takeChanges(rig.video).size(), 100u);
    EXPECT_TRUE(picture.takeChanges(rig.video).empty());
}

TEST(VideoOutUnit, ZeroBorderHasEmptyBorderCells) {
    Rig rig;
    rig.video.setRefreshMode(RefreshMode::Maximum);
    rig.run(225 + kFrameTStates);
    ScreenPicture picture;
    picture.setGeometry(256, 192, 0);
    EXPECT_EQ(picture.takeChanges(rig.video).size(), 64u);
    rig.setBorder(3);
    rig.run(kFrameTStates);
    EXPECT_TRUE(picture.takeChanges(rig.video).empty());
}

// ---- full screen ----

TEST(FullScreenPicture, ScaleAndPlacementOnTheSurface) {
    struct Case {
        int width, height, border, scale;
        int expectedScale;
        FullScreenPicture::Placement at;
    };
    const Case cases[] = {
        {1024, 768, 32, 0, 3, {32, 0, 960, 768}}, // largest: min(1024 / 320, 768 / 256)
        {1024, 768, 32, 5, 3, {32, 0, 960, 768}}, // a stored scale too large for the screen
        {1024, 768, 32, 2, 2, {192, 128, 640, 512}},
        {640, 480, 24, 0, 2, {16, 0, 608, 480}},
        {800, 600, 0, 0, 3, {16, 12, 768, 576}},
        {1920, 1080, 40, 0, 3, {456, 132, 1008, 816}},
    };
    Rig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " border " << c.border);
        FullScreenPicture picture;
        picture.start(c.width, c.height, c.border, c.scale, false);
        picture.draw(rig.video);
        EXPECT_EQ(picture.scale(), c.expectedScale);
        EXPECT_EQ(picture.placement(), c.at);
    }
}

TEST(FullScreenPicture, PixelValuesFollowTheSurfaceMasks) {
    const FullScreenPicture::PixelFormat rgb565{0xF800, 0x07E0, 0x001F, 0};
    const FullScreenPicture::PixelFormat bgr32{0x0000FF, 0x00FF00, 0xFF0000, 0xFF000000};
    EXPECT_EQ(FullScreenPicture::pixelValue(0xFFFFFF, rgb565), 0xFFFFu);
    EXPECT_EQ(FullScreenPicture::pixelValue(0xFF0000, rgb565), 0xF800u);
    EXPECT_EQ(FullScreenPicture::pixelValue(0x00CC00, rgb565), 0x0660u);
    EXPECT_EQ(FullScreenPicture::pixelValue(0x123456, {}), 0x123456u);
    EXPECT_EQ(FullScreenPicture::pixelValue(0x123456, bgr32), 0xFF563412u);
}

// A picture at the given scale and interlacing with a known screen: border colour 2, the first
// screen byte 0x81 in ink 1 on paper 6, every other byte paper 7.
struct FullScreenRig {
    Rig rig;
    FullScreenPicture picture;
    std::uint32_t black = 0, red = 0, blue = 0, yellow = 0, white = 0;

    FullScreenRig(int scale, bool interlaced) {
        for (auto& b : rig.video.borders)
            b = 2;
        for (auto& line : rig.video.attributes)
            line.fill(0x38);
        rig.video.bitmap[0][0] = 0x81;
        rig.video.attributes[0][0] = 0x31;
        picture.start(1024, 768, 32, scale, interlaced);
        black = rig.video.colour32(0);
        blue = rig.video.colour32(1);
        red = rig.video.colour32(2);
        yellow = rig.video.colour32(6);
        white = rig.video.colour32(7);
    }
    std::uint32_t at(int x, int y) const {
        return picture.shown()[std::size_t(y) * std::size_t(picture.surfaceWidth()) + std::size_t(x)];
    }
    // The surface pixel of Spectrum pixel (x, y) of the screen (negative: border), row r of its group.
    std::uint32_t spectrum(int x, int y, int r = 0) const {
        const FullScreenPicture::Placement p = picture.placement();
        const int s = picture.scale(), b = picture.border();
        return at(p.x + (x + b) * s, p.y + (y + b) * s + r);
    }
};

TEST(FullScreenPicture, DrawsScaledCentredAndInterlaced) {
    struct Case {
        int scale;
        bool interlaced;
        int drawnRows;
    };
    for (const Case c : {Case{3, false, 3}, Case{3, true, 2}, Case{1, true, 1}, Case{2, true, 1}}) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << (c.interlaced ? " interlaced" : ""));
        FullScreenRig f(c.scale, c.interlaced);
        f.picture.draw(f.rig.video);
        ASSERT_EQ(f.picture.drawnRows(), c.drawnRows);
        const FullScreenPicture::Placement p = f.picture.placement();
        // Outside the picture the surface is black.
        if (p.x > 0)
            EXPECT_EQ(f.at(p.x - 1, p.y), f.black);
        for (int r = 0; r < c.scale; ++r) {
            SCOPED_TRACE(r);
            const bool drawn = r < c.drawnRows;
            EXPECT_EQ(f.spectrum(-1, -1, r), drawn ? f.red : f.black);
            EXPECT_EQ(f.spectrum(0, 0, r), drawn ? f.blue : f.black);   // bit 7: ink
            EXPECT_EQ(f.spectrum(1, 0, r), drawn ? f.yellow : f.black); // paper
            EXPECT_EQ(f.spectrum(7, 0, r), drawn ? f.blue : f.black);
            EXPECT_EQ(f.spectrum(8, 0, r), drawn ? f.white : f.black);
            EXPECT_EQ(f.spectrum(256, 191, r), drawn ? f.red : f.black);
        }
        // Each Spectrum pixel is `scale` surface pixels wide.
        EXPECT_EQ(f.at(p.x + (32 + 1) * c.scale - 1, p.y + 32 * c.scale), f.blue);
    }
}

// Each buffer of the pair keeps its own copy: a change reaches both, and what did not change is
// not written again.
TEST(FullScreenPicture, OnlyChangesAreDrawnAndIntoBothBuffers) {
    FullScreenRig f(2, false);
    for (int i = 0; i < 4; ++i)
        f.picture.draw(f.rig.video);
    ASSERT_EQ(f.picture.frameCounter(), 4);
    // Mark the first pixel of the byte at column 5 of line 10 in the shown buffer: unchanged
    // bytes keep the mark when that buffer is drawn again.
    const FullScreenPicture::Placement p = f.picture.placement();
    const std::size_t mark = std::size_t(p.y + (32 + 10) * 2) * 1024 + std::size_t(p.x + (32 + 40) * 2);
    const std::uint32_t poison = 0x00ABCDEF;
    f.picture.shown()[mark] = poison;
    f.picture.draw(f.rig.video);
    f.picture.draw(f.rig.video);
    EXPECT_EQ(f.picture.shown()[mark], poison);
    // A changed byte is drawn into the buffer being drawn, and into the other one on the next draw.
    f.rig.video.bitmap[10][5] = 0xFF;
    f.rig.video.attributes[10][5] = 0x02;
    f.picture.draw(f.rig.video);
    EXPECT_EQ(f.spectrum(40, 10), f.red);
    f.picture.draw(f.rig.video);
    EXPECT_EQ(f.spectrum(40, 10), f.red);
    EXPECT_EQ(f.picture.shown()[mark], f.red);
    // The frame counter runs 2..49.
    for (int i = 0; i < 60; ++i) {
        f.picture.draw(f.rig.video);
        ASSERT_GE(f.picture.frameCounter(), 2);
        ASSERT_LE(f.picture.frameCounter(), 49);
    }
}

TEST(FullScreenPicture, ScaleStepsStopAtTheirEndsAndRedrawEverything) {
    FullScreenRig f(0, false);
    f.picture.draw(f.rig.video);
    ASSERT_EQ(f.picture.scale(), 3);
    EXPECT_FALSE(f.picture.scaleUp()); // the largest already
    EXPECT_EQ(f.picture.frameCounter(), 1);
    EXPECT_TRUE(f.picture.scaleDown());
    EXPECT_EQ(f.picture.frameCounter(), -2);
    EXPECT_TRUE(f.picture.scaleDown());
    EXPECT_FALSE(f.picture.scaleDown()); // 1 is the least
    EXPECT_EQ(f.picture.scale(), 1);
    f.picture.draw(f.rig.video);
    // At scale 1 the old scale-3 picture is gone: the surface was cleared.
    const FullScreenPicture::Placement p = f.picture.placement();
    EXPECT_EQ(p, (FullScreenPicture::Placement{352, 256, 320, 256}));
    EXPECT_EQ(f.at(10, 10), f.black);
    EXPECT_EQ(f.spectrum(-32, -32), f.red);
    // A border change keeps the scale and redraws twice.
    f.picture.setBorder(0);
    EXPECT_EQ(f.picture.frameCounter(), 0);
    f.picture.draw(f.rig.video);
    EXPECT_EQ(f.picture.placement(), (FullScreenPicture::Placement{384, 288, 256, 192}));
    EXPECT_EQ(f.at(380, 290), f.black);
    // A new palette redraws everything in its colours.
    Palette palette = kDefaultPalette;
    palette[2] = 0x001F;
    f.rig.video.setPalette(palette);
    f.picture.setBorder(32);
    f.picture.draw(f.rig.video);
    f.picture.draw(f.rig.video);
    f.picture.draw(f.rig.video);
    EXPECT_EQ(f.spectrum(-1, -1), f.rig.video.colour32(2));
}

} // namespace
} // namespace quillon
