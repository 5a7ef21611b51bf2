// VideoOutUnit: the frame machinery and the picture.
//
// VideoOut is the processor's line hook. It owns the frame structure: 313 lines of 224 T-states
// (70112 per frame), INT for the first 22 T-states, a capture of each line's bitmap, attributes
// and border into the frame store as the beam passes it, frame skipping by refresh rate, and the
// FLASH clock. Frames that will not be displayed run in four long steps without per-line work,
// so they come out 168 T-states longer.
//
// A line is captured as the beam meets it, but lazily: the processor runs from INT to the end of
// the frame in one step, and the lines the beam has passed are captured when something they show
// is about to change (a write into the displayed screen, a port write, a loader trap; see
// LineHook::catchUp) and at the end of the frame. The picture is the same as with an event at
// every line, at a fraction of the cost.
//
// ScreenPicture is the window's side: a copy of the frame store compared in a 10 x 10 grid of
// cells, and the scaled drawing of changed cells into a 32-bit image of any size.
#pragma once

#include "core/PeriferiaUnit.h"
#include "core/Quilunit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillon {

inline constexpr int kLineTStates = 224;
inline constexpr int kFrameLines = 313;
inline constexpr int kFrameTStates = kLineTStates * kFrameLines; // 70112
inline constexpr int kIntTStates = 22;
// Screen line y is captured at line 65 + y.
inline constexpr int kFirstScreenLine = 65;
inline constexpr int kScreenLines = 192;

enum class RefreshMode : std::uint8_t { Maximum = 0, Normal = 1, Slower = 2, Rare = 3 };

// 16 colours of 16 bits (red 15-11, green 10-5, blue 4-0): normal 0-7, bright 8-15.
using Palette = std::array<std::uint16_t, 16>;
extern const Palette kDefaultPalette;
// A palette as a colour map file, the "Colors" setting and the "COLR" chunk hold it: 32 bytes,
// the entries as little-endian words in index order.
inline constexpr std::size_t kPaletteBytes = 32;
std::vector<std::uint8_t> paletteBytes(const Palette& palette);
// Exactly kPaletteBytes bytes, else nullopt.
std::optional<Palette> paletteFromBytes(std::span<const std::uint8_t> bytes);

// 0x00RRGGBB with the 5 or 6 bits at the top of each byte.
constexpr std::uint32_t rgb32(std::uint16_t c) {
    return std::uint32_t((c & 0xF800) << 8 | (c & 0x07E0) << 5 | (c & 0x001F) << 3);
}

class VideoOut final : public LineHook, public BeamPosition {
  public:
    // The frame's owner: the application, the headless runner or a test.
    class Host {
      public:
        // Every frame, as it begins (INT raised): the sound frame ends here.
        virtual void frameBoundary(VideoOut& video, Z80Machine& machine) = 0;
        // A displayed frame is complete in the frame store: pace, then show it.
        virtual void frameEnd(VideoOut& video, Z80Machine& machine) = 0;

      protected:
        ~Host() = default;
    };

    VideoOut(BankedMemory& memory, const Peripherals& ports);

    void setHost(Host* host) { m_host = host; }

    // The processor's line hook.
    void lineEvent(Z80Machine& machine) override;
    void catchUp(Z80Machine& machine, std::int32_t upTo) override;

    // T-states since the frame began; negative until the current frame has started.
    int framePosition(const Z80Machine& machine) const override { return machine.eventClock() + m_tBase; }
    // Moves the frame machinery so that the position reads `position` (0 to 70111) now.
    void setFramePosition(Z80Machine& machine, int position);
    // Machine reset: the current position becomes 0; the line count runs on.
    void rebaseFrame(Z80Machine& machine) {
        m_tBase = -machine.eventClock();
        scheduleCapture(machine);
    }
    // The line the beam is on.
    int line(const Z80Machine& machine) const;
    std::uint32_t frameNumber() const { return m_frameNumber; }
    // T-states run since the machine was made: steady across frame starts and resets, unlike the
    // frame position (a reset makes the position 0 without starting a frame). A snapshot load
    // moves it.
    std::int64_t tstateClock(const Z80Machine& machine) const { return m_advanced + machine.eventClock(); }
    void setFrameNumber(std::uint32_t n) { m_frameNumber = n; }

    // Captures every line from the current memory and border, without timing.
    void renderWholeFrame();

    // Refresh: which frames are displayed. CPU speed in kHz (3500 = 100 %).
    void setRefreshMode(RefreshMode mode) { m_refresh = mode; }
    RefreshMode refreshMode() const { return m_refresh; }
    void setCpuSpeed(int kHz) { m_cpuSpeed = kHz; }
    int cpuSpeed() const { return m_cpuSpeed; }
    // While the tape plays every frame reloads the accumulator with one frame.
    void setTapePlaying(bool playing) { m_tapePlaying = playing; }
    std::int32_t skipAccumulator() const { return m_skip; }
    bool skippingFrame() const { return m_skipping; }

    std::uint8_t flashPhase() const { return m_flashPhase; }
    int flashCounter() const { return m_flashCounter; }
    void setFlash(std::uint8_t phase, int counter);

    const Palette& palette() const { return m_palette; }
    void setPalette(const Palette& palette);
    std::uint32_t colour32(int index) const { return m_rgb32[index]; }

    // The frame store: per line its border colour; per screen line its 32 bitmap bytes and 32
    // attribute bytes as the beam met them. The FLASH phase only changes between frames, so the
    // attributes become colour bytes when the picture reads them, not per line.
    std::array<std::uint8_t, kFrameLines> borders{};
    std::array<std::array<std::uint8_t, 32>, kScreenLines> bitmap{};
    std::array<std::array<std::uint8_t, 32>, kScreenLines> attributes{};
    // Colour byte of a screen byte: paper x 16 + ink, bright in bit 3 of each, FLASH applied.
    std::uint8_t colour(int y, int column) const { return m_colourOf[m_capturePhase][attributes[y][column]]; }

  private:
    void advance(Z80Machine& m, int period) {
        m.advanceEvent(period);
        m_tBase += period;
        m_advanced += period;
    }
    void capture(int line);
    // Captures the lines due up to position (inclusive) and tells the processor when the next is.
    void captureUpTo(Z80Machine& m, int position);
    void scheduleCapture(Z80Machine& m);
    void frameEnd(Z80Machine& m);
    void rebuildColourTables();

    BankedMemory& m_memory;
    const Peripherals& m_ports;
    Host* m_host = nullptr;
    // 312 while the next event is INT up or INT down; 0-3 while a skipped frame runs its steps.
    int m_line = 312;
    bool m_intActive = false;
    // The next line of the frame to capture (312: none left).
    int m_nextCapture = 312;
    std::int32_t m_tBase = -225;
    // Every period the clock was moved back by: with the event clock, the T-states run.
    std::int64_t m_advanced = 0;
    std::uint32_t m_frameNumber = 0;
    bool m_skipping = false;
    RefreshMode m_refresh = RefreshMode::Normal;
    int m_cpuSpeed = 3500;
    bool m_tapePlaying = false;
    // 16.16 fixed point: how many frames to run before the next one is displayed.
    std::int32_t m_skip = 0;
    std::uint8_t m_flashPhase = 0;
    // The FLASH phase the frame store was captured with.
    std::uint8_t m_capturePhase = 0;
    int m_flashCounter = 0;
    Palette m_palette{};
    std::array<std::uint32_t, 16> m_rgb32{};
    // Attribute -> colour byte, one table per FLASH phase.
    std::array<std::array<std::uint8_t, 256>, 2> m_colourOf{};
};

// The window's copy of the frame store and the scaled drawing.
class ScreenPicture {
  public:
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
        bool empty() const { return width <= 0 || height <= 0; }
        bool operator==(const Rect&) const = default;
    };

    // A client area of width x height pixels showing a border of `border` pixels (0-48) around the
    // 256 x 192 screen, in Spectrum pixels before scaling.
    void setGeometry(int width, int height, int border);
    int width() const { return m_width; }
    int height() const { return m_height; }
    int border() const { return m_border; }

    // Compares the frame store with the copy, takes over what changed and returns the rectangles of
    // the changed cells (the grid is cleared). A new palette changes them all.
    std::vector<Rect> takeChanges(const VideoOut& video);
    // Draws every cell that intersects `clip` into a 32-bit image (0x00RRGGBB) of width() x
    // height() pixels with `stride` pixels per row.
    void paint(const VideoOut& video, std::uint32_t* pixels, int stride, Rect clip) const;

    // Geometry, for tests and the window: column widths (left border, 8 groups of 4 bytes, right
    // border), row heights (top border, 8 bands of 24 lines, bottom border), per-byte widths and
    // per-line row counts.
    const std::array<int, 10>& columnWidths() const { return m_colWidth; }
    const std::array<int, 10>& rowHeights() const { return m_rowHeight; }
    Rect cellRect(int column, int row) const;
    int byteWidth(int column) const { return m_byteX[column + 1] - m_byteX[column]; }
    int lineRows(int line) const { return m_lineRows[line]; }

  private:
    void drawCell(const VideoOut& video, std::uint32_t* pixels, int stride, int column, int row) const;

    int m_width = 0, m_height = 0, m_border = 0;
    // Output x of the start of each screen byte (33 entries: the last is the right border's start).
    std::array<int, 33> m_byteX{};
    std::array<int, 312> m_lineRows{};
    std::array<int, 10> m_colWidth{}, m_rowHeight{};
    std::array<int, 11> m_colX{}, m_rowY{};
    // Pixel patterns for the two possible byte widths: 256 patterns of w bits, leftmost first.
    int m_narrow = 0;
    std::array<std::vector<std::uint8_t>, 2> m_patterns;
    // The copy compared with the frame store.
    std::array<std::uint8_t, kFrameLines> m_borders{};
    std::array<std::array<std::uint8_t, 32>, kScreenLines> m_bitmap{};
    std::array<std::array<std::uint8_t, 32>, kScreenLines> m_colours{};
    // The palette the copy was drawn with: a new one changes every cell, even unchanged indices.
    Palette m_palette{};
    bool m_first = true;
};

// Where a colour's red, green and blue bits go in a surface pixel; `fixed` is ORed into every pixel
// (an opaque alpha).
struct SurfacePixelFormat {
    std::uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, fixed = 0;
};

// The full-screen picture: the frame store at a whole-number scale, centred on a surface of the
// screen's size, drawn into a pair of buffers that are shown in turn. Each buffer keeps its own
// copy of what it shows (border colour per line, bitmap and colour bytes), so only what changed
// since that buffer was last drawn is written, and a change reaches both.
//
// The frame counter says what a draw does: below 1 the pixel values, the largest scale and the
// buffers' border copies are made anew; at 1 or below the buffer is cleared and drawn whole; each
// draw adds 1 (50 becomes 2). Entering and a border change set it to 0, a scale or interlace change
// to -2: at least two whole draws, one per buffer.
class FullScreenPicture {
  public:
    using PixelFormat = SurfacePixelFormat;
    struct Placement {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Placement&) const = default;
    };

    // The largest whole scale that fits the 256 x 192 screen with its border on the surface.
    static int largestScale(int surfaceWidth, int surfaceHeight, int border);
    // A 0x00RRGGBB colour in the surface's pixel format: each channel's top bits into its mask.
    static std::uint32_t pixelValue(std::uint32_t rgb, const PixelFormat& format);

    // A new surface: buffers cleared, frame counter 0. scale 0 asks for the largest that fits.
    void start(int surfaceWidth, int surfaceHeight, int border, int scale, bool interlaced,
               PixelFormat format = {});
    void stop();
    bool active() const { return !m_buffers[0].empty(); }

    // Scale -1 (not below 1) or +1 (not above the largest); true when it changed.
    bool scaleDown();
    bool scaleUp();
    void setInterlaced(bool on);
    void setBorder(int border);

    // Draws the frame into the back buffer and shows it.
    void draw(const VideoOut& video);
    // The buffer shown last: surfaceWidth() x surfaceHeight() pixels, row by row. Writable, as
    // the surface's owner may draw over it (a test marks pixels to see which the next draws keep).
    const std::uint32_t* shown() const { return m_buffers[m_shown].data(); }
    std::uint32_t* shown() { return m_buffers[m_shown].data(); }

    int surfaceWidth() const { return m_width; }
    int surfaceHeight() const { return m_height; }
    int scale() const { return m_scale; }
    int border() const { return m_border; }
    bool interlaced() const { return m_interlaced; }
    int frameCounter() const { return m_counter; }
    // The picture's place on the surface at the current scale (as the next draw will use it).
    Placement placement() const;
    // Pixel rows drawn per Spectrum line: the scale, or its upper half when interlaced.
    int drawnRows() const { return m_interlaced ? (m_scale + 1) / 2 : m_scale; }

  private:
    struct Copy {
        std::array<int, kFrameLines> borders{};
        std::array<std::array<std::uint8_t, 32>, kScreenLines> bitmap{};
        std::array<std::array<std::uint8_t, 32>, kScreenLines> colours{};
    };

    int m_width = 0, m_height = 0, m_border = 0, m_scale = 0;
    bool m_interlaced = false;
    int m_counter = 0;
    PixelFormat m_format;
    std::array<std::uint32_t, 16> m_pixels{};
    Palette m_palette{};
    std::array<std::vector<std::uint32_t>, 2> m_buffers;
    std::array<Copy, 2> m_copies;
    int m_shown = 0;
};

} // namespace quillon
