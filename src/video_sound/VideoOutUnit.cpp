// VideoOutUnit: the frame machinery and the picture.
#include "video_sound/VideoOutUnit.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillon {

// clang-format off
const Palette kDefaultPalette = {
    0x0000, 0x0018, 0xC000, 0xC018, 0x05A0, 0x0618, 0xC600, 0xC618,   // black blue red magenta green cyan yellow white
    0x0000, 0x001D, 0xE800, 0xE81D, 0x06A0, 0x06FB, 0xEF60, 0xEF7D,   // the same, bright
};
// clang-format on

std::vector<std::uint8_t> paletteBytes(const Palette& palette) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kPaletteBytes);
    // Each colour is written low byte first, so entry i occupies bytes 2i and 2i+1; for example,
    // 0xC018 becomes 0x18 followed by 0xC0.
    for (const std::uint16_t colour : palette) {
        bytes.push_back(std::uint8_t(colour));
        bytes.push_back(std::uint8_t(colour >> 8));
    }
    return bytes;
}

std::optional<Palette> paletteFromBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kPaletteBytes)
        return std::nullopt;
    // This is the inverse of paletteBytes: entry i is byte 2i plus byte 2i+1 shifted up by 8. The
    // size check above ensures that every index read stays in range.
    Palette palette{};
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return palette;
}

namespace {

// A frame that is not displayed runs as 22 + (202 + 17472) + 3 x 17528 T-states.
constexpr int kSkipStep = kFrameTStates / 4;
constexpr int kSkipFirstStep = kLineTStates - kIntTStates + (kFrameTStates - kLineTStates) / 4;
// This is one frame in the 16.16 fixed point of m_skip.
constexpr std::int32_t kOneFrame = 0x10000;

// The value bytes of 32 consecutive cells (the low byte of each 4-byte cell).
void valueBytes(const MemoryCell* cells, std::uint8_t* out) {
#if defined(__SSE2__)
    // Each 32-bit lane keeps only its low byte. Two signed packs to 16 bits, then an unsigned pack
    // to 8 bits, turn 16 cells into 16 bytes without saturation, because every lane already holds
    // 0-255.
    const __m128i low = _mm_set1_epi32(0xFF);
    for (int half = 0; half < 2; ++half) {
        __m128i v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 16 * half + 4 * k)),
                                 low);
        const __m128i words = _mm_packs_epi32(v[0], v[1]);
        const __m128i words2 = _mm_packs_epi32(v[2], v[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * half), _mm_packus_epi16(words, words2));
    }
#else
    for (int i = 0; i < 32; ++i)
        out[i] = cells[i].value;
#endif
}

} // namespace

// The default palette is set here, so the colour tables are filled before the first capture or
// draw reads them.
VideoOut::VideoOut(BankedMemory& memory, const Peripherals& ports) : m_memory(memory), m_ports(ports) {
    setPalette(kDefaultPalette);
}

void VideoOut::setPalette(const Palette& palette) {
    m_palette = palette;
    rebuildColourTables();
}

// Both the 32-bit colours and the attribute-to-colour tables come from m_palette. Every palette
// change must rebuild them, or the picture would keep the old colours.
void VideoOut::rebuildColourTables() {
    for (int i = 0; i < 16; ++i)
        m_rgb32[i] = rgb32(m_palette[i]);
    // Attribute bits 0-2 are ink, bits 3-5 are paper, bit 6 adds 8 to both, and bit 7 swaps them
    // in FLASH phase 1. For example, 0xC1 gives 0x89 in phase 0 and 0x98 in phase 1.
    for (int phase = 0; phase < 2; ++phase) {
        for (int a = 0; a < 256; ++a) {
            const int bright = (a & 0x40) ? 8 : 0;
            int ink = (a & 7) + bright;
            int paper = ((a >> 3) & 7) + bright;
            if ((a & 0x80) && phase)
                std::swap(ink, paper);
            m_colourOf[phase][a] = std::uint8_t(paper << 4 | ink);
        }
    }
}

void VideoOut::setFlash(std::uint8_t phase, int counter) {
    // The phase is kept to one bit, and the counter to the 0-15 range that frameEnd wraps at 16.
    m_flashPhase = phase & 1;
    m_flashCounter = std::clamp(counter, 0, 15);
}

void VideoOut::capture(int line) {
    borders[line] = m_ports.border & 7;
    const int y = line - kFirstScreenLine;
    if (y < 0 || y >= kScreenLines)
        return;
    // The FLASH phase is recorded with each screen line captured, so colour() decodes the
    // attributes with the phase in force when they were taken.
    m_capturePhase = m_flashPhase;
    const MemoryCell* screen = m_memory.screenCells();
    const MemoryCell* bits = screen + screenLineOffset(y);
    const MemoryCell* attrs = screen + attributeLineOffset(y);
    valueBytes(bits, bitmap[y].data());
    valueBytes(attrs, attributes[y].data());
}

namespace {

// The frame position at which a line is captured: line 0 as INT ends, line L at 224 x L.
constexpr int captureTime(int line) {
    return line == 0 ? kIntTStates : line * kLineTStates;
}

} // namespace

void VideoOut::captureUpTo(Z80Machine& m, int position) {
    // All lines due at or before the position are captured in order. m_nextCapture then points at
    // the first line still ahead of the beam.
    while (m_nextCapture < 312 && captureTime(m_nextCapture) <= position)
        capture(m_nextCapture++);
    scheduleCapture(m);
}

void VideoOut::scheduleCapture(Z80Machine& m) {
    // The due time is given on the processor's event clock. framePosition is eventClock + m_tBase,
    // so the clock reads captureTime - m_tBase when the line is reached. A skipped frame sets no
    // capture.
    if (m_nextCapture < 312 && !m_skipping)
        m.setCaptureDue(captureTime(m_nextCapture) - m_tBase);
    else
        m.clearCaptureDue();
}

void VideoOut::catchUp(Z80Machine& m, std::int32_t upTo) {
    // upTo is an event-clock value; adding m_tBase makes it a frame position.
    if (m_nextCapture < 312)
        captureUpTo(m, upTo + m_tBase);
}

int VideoOut::line(const Z80Machine& m) const {
    const int position = framePosition(m);
    return position < 0 ? 312 : std::min(position / kLineTStates, 312);
}

void VideoOut::lineEvent(Z80Machine& m) {
    if (m_line == 312) {
        if (!m_intActive) {
            // The frame's last lines, then a new frame: INT up for 22 T-states.
            captureUpTo(m, kFrameTStates);
            // The lines still due, up to 311 at 69664, were captured just above, before the frame
            // restarts.
            m.setIntLine(true);
            m_intActive = true;
            ++m_frameNumber;
            // The base is set to 0 and then advanced by 22, so that T-state 22 of the new frame is
            // where INT falls.
            m_tBase = 0;
            advance(m, kIntTStates);
            m.clearCaptureDue();
            // This is read before the host call. It says whether the frame that just ended was a
            // skipped one.
            const bool wasSkipped = m_skipping;
            if (m_host)
                m_host->frameBoundary(*this, m);
            // Whether a frame is skipped is tracked here. While more than one frame remains after
            // this subtraction, or the ending frame was skipped, neither frameEnd nor the FLASH
            // clock runs.
            m_skip -= kOneFrame;
            if (m_skip > 1 || wasSkipped)
                return;
            frameEnd(m);
            // A negative accumulator, which Maximum reaches every other frame, or tape playback,
            // reloads exactly one frame. For example, Normal at 3500 kHz reloads 65536, so every
            // frame is shown. At 7000 kHz it reloads 131072, so every second frame is shown. Rare
            // at 3500 kHz reloads 327680, so one frame in five is shown.
            if (m_skip < 0 || m_tapePlaying) {
                m_skip = kOneFrame;
            } else {
                static constexpr int kFactor[4] = {0, 1, 2, 5};
                m_skip =
                    std::int32_t(std::int64_t(m_cpuSpeed) * kOneFrame / 3500 * kFactor[int(m_refresh) & 3]);
            }
            return;
        }
        // INT down: line 0 begins. A displayed frame runs to its end in one step.
        m.setIntLine(false);
        m_intActive = false;
        // A frame is skipped while more than one frame remains in the accumulator. For example,
        // 131072 skips this frame, and 65536 on the next frame displays it.
        m_skipping = m_skip > kOneFrame;
        if (m_skipping) {
            advance(m, kSkipFirstStep);
            m_line = 0;
            m_nextCapture = 312;
            m.clearCaptureDue();
            return;
        }
        // A displayed frame has one event, at the frame end, so m_line stays 312. The captures are
        // driven by setCaptureDue and catchUp.
        advance(m, kFrameTStates - kIntTStates);
        m_nextCapture = 0;
        captureUpTo(m, framePosition(m));
        return;
    }
    // A skipped frame's long steps: lines 0, 1 and 2, then the interrupt.
    advance(m, kSkipStep);
    // The step taken at m_line 2 is the third and last, and it hands the next event back to the
    // INT branch.
    m_line = m_line == 2 ? 312 : m_line + 1;
}

void VideoOut::frameEnd(Z80Machine& m) {
    if (m_host)
        m_host->frameEnd(*this, m);
    // Only displayed frames reach this point, so FLASH toggles every 16 displayed frames.
    if (++m_flashCounter == 16) {
        m_flashCounter = 0;
        m_flashPhase ^= 1;
    }
}

void VideoOut::renderWholeFrame() {
    // All 313 lines, which takes in every border line and all 192 screen lines with the current
    // FLASH phase.
    for (int line = 0; line < kFrameLines; ++line)
        capture(line);
}

void VideoOut::setFramePosition(Z80Machine& m, int position) {
    assert(position >= 0 && position < kFrameTStates);
    m_skipping = false;
    m_line = 312;
    // A position inside the first 22 T-states has INT still active, with the next event when it
    // falls. Any other position waits for the frame end.
    m_intActive = position < kIntTStates;
    const int next = m_intActive ? kIntTStates : kFrameTStates;
    m.setIntLine(m_intActive);
    // The event clock is negative by the T-states left to the next event. With m_tBase at that
    // event's position, framePosition reads back exactly `position`.
    m.setEventClock(position - next);
    m_tBase = next;
    // Lines the beam has passed keep what they hold; the others are captured as it meets them.
    m_nextCapture = 312;
    if (!m_intActive) {
        m_nextCapture = 0;
        while (m_nextCapture < 312 && captureTime(m_nextCapture) <= position)
            ++m_nextCapture;
    }
    scheduleCapture(m);
}

// ---- the picture ----

void ScreenPicture::setGeometry(int width, int height, int border) {
    assert(width > 0 && height > 0 && border >= 0 && border <= 48);
    m_width = width;
    m_height = height;
    m_border = border;
    // sx and sy are output pixels per Spectrum pixel, with the border counted on both sides.
    const double sx = double(width) / (256 + 2 * border);
    const double sy = double(height) / (192 + 2 * border);
    for (int i = 0; i <= 32; ++i)
        m_byteX[i] = int(std::lround(sx * (border + 8 * i)));
    // Each byte is m_narrow or m_narrow + 1 pixels wide, because byte starts are rounded from sx.
    // drawCell selects the pattern table by w - m_narrow.
    m_narrow = int(std::floor(8 * sx));
    for (int wide = 0; wide < 2; ++wide) {
        const int w = m_narrow + wide;
        auto& patterns = m_patterns[wide];
        patterns.assign(std::size_t(256) * std::size_t(std::max(w, 1)), 0);
        // Walk the 8 source pixels from the right, repeating each for every whole unit the
        // accumulator passes; w x 8192 per pixel gives exactly w pixels per byte.
        const std::uint32_t step = std::uint32_t(w) * 8192;
        for (int value = 0; value < 256; ++value) {
            std::uint8_t* out = patterns.data() + std::size_t(value) * std::size_t(std::max(w, 1));
            // For example, with w = 3 the accumulator passes a whole unit at bits 2, 5 and 7. This
            // gives out[2] = bit 2, out[1] = bit 5 and out[0] = bit 7.
            int x = w;
            std::uint32_t acc = 0;
            for (int bit = 0; bit < 8; ++bit) {
                acc += step;
                const int repeat = int(acc >> 16);
                acc &= 0xFFFF;
                for (int k = 0; k < repeat && x > 0; ++k)
                    out[--x] = std::uint8_t((value >> bit) & 1);
            }
        }
    }
    // Each Spectrum line gets the whole output rows that the accumulator passes. For example, sy =
    // 1.5 gives 1, 2, 1, 2 and so on, and sy = 2 gives 2 rows to each line.
    const std::uint32_t rowStep = std::uint32_t(std::lround(sy * 65536));
    std::uint32_t acc = 0;
    for (int line = 0; line < 312; ++line) {
        acc += rowStep;
        m_lineRows[line] = int(acc >> 16);
        acc &= 0xFFFF;
    }
    // The columns are the left border, eight groups of four bytes taken from m_byteX, and the
    // right border, which takes whatever width is left.
    m_colWidth[0] = m_byteX[0];
    for (int c = 1; c <= 8; ++c)
        m_colWidth[c] = m_byteX[4 * c] - m_byteX[4 * (c - 1)];
    m_colWidth[9] = width - m_byteX[32];
    auto rowsOf = [&](int first, int count) {
        int sum = 0;
        for (int line = first; line < first + count; ++line)
            sum += m_lineRows[line];
        return sum;
    };
    m_rowHeight[0] = rowsOf(kFirstScreenLine - border, border);
    int used = m_rowHeight[0];
    for (int r = 1; r <= 8; ++r) {
        m_rowHeight[r] = rowsOf(kFirstScreenLine + 24 * (r - 1), 24);
        used += m_rowHeight[r];
    }
    // The bottom border is not summed from its lines: it takes the remaining height, and drawCell
    // fills the surplus by repeating its last line.
    m_rowHeight[9] = std::max(0, height - used);
    m_colX[0] = m_rowY[0] = 0;
    for (int i = 0; i < 10; ++i) {
        m_colX[i + 1] = m_colX[i] + m_colWidth[i];
        m_rowY[i + 1] = m_rowY[i] + m_rowHeight[i];
    }
    // The next takeChanges reports every cell, because the copy has not been drawn with this
    // geometry.
    m_first = true;
}

ScreenPicture::Rect ScreenPicture::cellRect(int column, int row) const {
    return {m_colX[column], m_rowY[row], m_colWidth[column], m_rowHeight[row]};
}

std::vector<ScreenPicture::Rect> ScreenPicture::takeChanges(const VideoOut& video) {
    bool grid[10][10] = {};
    // The copy is updated while it is compared, so a second call with no new frame returns no
    // rectangles, unless this is the first call or the palette changed.
    const bool all = m_first || video.palette() != m_palette;
    m_first = false;
    m_palette = video.palette();
    for (int y = 0; y < kScreenLines; ++y) {
        for (int group = 0; group < 8; ++group) {
            // One cell covers a group of 4 bytes across a band of 24 screen lines. Screen line y
            // and group g mark grid[g + 1][y / 24 + 1].
            bool changed = all;
            for (int i = group * 4; i < group * 4 + 4; ++i) {
                const std::uint8_t colour = video.colour(y, i);
                if (video.bitmap[y][i] != m_bitmap[y][i] || colour != m_colours[y][i]) {
                    m_bitmap[y][i] = video.bitmap[y][i];
                    m_colours[y][i] = colour;
                    changed = true;
                }
            }
            if (changed)
                grid[group + 1][y / 24 + 1] = true;
        }
    }
    // This compares and takes over the border colours of `count` lines. A count of 0 reports only
    // `all`.
    auto bordersChanged = [&](int first, int count) {
        bool changed = all;
        for (int line = first; line < first + count; ++line) {
            if (video.borders[line] != m_borders[line]) {
                m_borders[line] = video.borders[line];
                changed = true;
            }
        }
        return changed;
    };
    // A top or bottom border change marks the whole grid row. A change within a band marks only
    // its left and right cells.
    if (bordersChanged(kFirstScreenLine - m_border, m_border))
        for (int c = 0; c < 10; ++c)
            grid[c][0] = true;
    for (int band = 0; band < 8; ++band)
        if (bordersChanged(kFirstScreenLine + 24 * band, 24))
            grid[0][band + 1] = grid[9][band + 1] = true;
    if (bordersChanged(kFirstScreenLine + kScreenLines, m_border))
        for (int c = 0; c < 10; ++c)
            grid[c][9] = true;
    std::vector<Rect> rects;
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 10; ++column)
            if (grid[column][row] && !cellRect(column, row).empty())
                rects.push_back(cellRect(column, row));
    return rects;
}

void ScreenPicture::paint(const VideoOut& video, std::uint32_t* pixels, int stride, Rect clip) const {
    for (int row = 0; row < 10; ++row) {
        for (int column = 0; column < 10; ++column) {
            const Rect r = cellRect(column, row);
            // The rectangles are half-open, so cells that only touch the clip edge are skipped.
            // Cells that do overlap are drawn whole, which can extend past the clip.
            if (r.empty() || r.x >= clip.x + clip.width || clip.x >= r.x + r.width ||
                r.y >= clip.y + clip.height || clip.y >= r.y + r.height)
                continue;
            drawCell(video, pixels, stride, column, row);
        }
    }
}

void ScreenPicture::drawCell(const VideoOut& video, std::uint32_t* pixels, int stride, int column,
                             int row) const {
    // The drawing reads the picture's own copy, not the frame store, so only what takeChanges has
    // taken over is shown. Only the 32-bit colours come from video.
    const Rect r = cellRect(column, row);
    // Source lines of the cell's row of the grid.
    int firstLine, lineCount;
    if (row == 0) {
        firstLine = kFirstScreenLine - m_border;
        lineCount = m_border;
    } else if (row == 9) {
        firstLine = kFirstScreenLine + kScreenLines;
        lineCount = m_border;
    } else {
        firstLine = kFirstScreenLine + 24 * (row - 1);
        lineCount = 24;
    }
    // A band cell in column 0 or 9 is a side border, filled per line with that line's border
    // colour.
    const bool borderCell = row == 0 || row == 9 || column == 0 || column == 9;
    int y = r.y;
    const int bottom = r.y + r.height;
    for (int k = 0; k < lineCount && y < bottom; ++k) {
        const int line = firstLine + k;
        // The last line is clipped to the cell. Lines given 0 rows by the row accumulator draw
        // nothing.
        const int rows = std::min(m_lineRows[line], bottom - y);
        if (rows <= 0)
            continue;
        // The first output row of the line is drawn, and the line's other rows are copied from it
        // below.
        std::uint32_t* first = pixels + std::size_t(y) * std::size_t(stride) + r.x;
        if (borderCell) {
            std::fill(first, first + r.width, video.colour32(m_borders[line]));
        } else {
            const int screenLine = line - kFirstScreenLine;
            std::uint32_t* out = first;
            // The four byte widths add up to this cell's column width, because both come from
            // m_byteX.
            for (int i = 4 * (column - 1); i < 4 * column; ++i) {
                const int w = m_byteX[i + 1] - m_byteX[i];
                const std::uint8_t c = m_colours[screenLine][i];
                const std::uint32_t ink = video.colour32(c & 15);
                const std::uint32_t paper = video.colour32(c >> 4);
                const std::uint8_t* pattern =
                    m_patterns[w - m_narrow].data() + std::size_t(m_bitmap[screenLine][i]) * std::size_t(w);
                for (int x = 0; x < w; ++x)
                    out[x] = pattern[x] ? ink : paper;
                out += w;
            }
        }
        // The extra rows of the same line are copied from its first row.
        for (int extra = 1; extra < rows; ++extra)
            std::copy(first, first + r.width, first + std::size_t(extra) * std::size_t(stride));
        y += rows;
    }
    // The bottom row takes the rest of the height: repeat its last line.
    if (y < bottom && y > r.y) {
        const std::uint32_t* last = pixels + std::size_t(y - 1) * std::size_t(stride) + r.x;
        for (; y < bottom; ++y)
            std::copy(last, last + r.width, pixels + std::size_t(y) * std::size_t(stride) + r.x);
    }
}

// ---------------------------------------------------------------------------------------------
// FullScreenPicture

int FullScreenPicture::largestScale(int surfaceWidth, int surfaceHeight, int border) {
    // For example, a 1920 x 1080 surface with a border of 32 gives min(1920 / 320, 1080 / 256),
    // which is 4.
    return std::max(0, std::min(surfaceWidth / (256 + 2 * border), surfaceHeight / (192 + 2 * border)));
}

std::uint32_t FullScreenPicture::pixelValue(std::uint32_t rgb, const PixelFormat& format) {
    const auto channel = [](std::uint32_t value, int top, std::uint32_t mask) {
        // The channel's 8 bits end at bit `top` of rgb; they are moved so that they end at the
        // mask's highest bit, and what falls outside the mask is dropped.
        const int length = mask == 0 ? 0 : std::bit_width(mask);
        // For example, a red mask of 0xF800 has a bit width of 16, giving a shift of 8: 0xFF0000
        // shifted down by 8 is 0xFF00, masked to 0xF800. A mask of 0 gives 0.
        const int shift = top - length;
        const std::uint32_t moved = shift >= 0 ? value >> shift : value << -shift;
        return moved & mask;
    };
    // Each channel is isolated first, so a shift cannot carry one channel's bits into a
    // neighbour's mask.
    return channel(rgb & 0xFF0000, 24, format.red) | channel(rgb & 0x00FF00, 16, format.green) |
           channel(rgb & 0x0000FF, 8, format.blue) | format.fixed;
}

void FullScreenPicture::start(int surfaceWidth, int surfaceHeight, int border, int scale, bool interlaced,
                              PixelFormat format) {
    // The size is kept at least 1 x 1, so the buffers are never empty and active() holds until
    // stop().
    m_width = std::max(1, surfaceWidth);
    m_height = std::max(1, surfaceHeight);
    m_border = std::clamp(border, 0, 48);
    m_scale = std::max(0, scale);
    m_interlaced = interlaced;
    m_format = format;
    const std::size_t size = std::size_t(m_width) * std::size_t(m_height);
    for (auto& buffer : m_buffers)
        buffer.assign(size, format.fixed);
    // A counter of 0 makes the next two draws fresh and whole, one into each buffer.
    m_shown = 0;
    m_counter = 0;
}

void FullScreenPicture::stop() {
    for (auto& buffer : m_buffers) {
        // Emptying the buffers is what makes active() false, so draw does nothing until the next
        // start.
        buffer.clear();
        buffer.shrink_to_fit();
    }
}

bool FullScreenPicture::scaleDown() {
    if (m_scale <= 1)
        return false;
    --m_scale;
    // From -2 the draws at -2, -1, 0 and 1 are whole and alternate between buffers 0, 1, 0 and 1.
    m_counter = -2;
    return true;
}

bool FullScreenPicture::scaleUp() {
    if (m_scale >= largestScale(m_width, m_height, m_border))
        return false;
    ++m_scale;
    m_counter = -2;
    return true;
}

void FullScreenPicture::setInterlaced(bool on) {
    m_interlaced = on;
    m_counter = -2;
}

void FullScreenPicture::setBorder(int border) {
    m_border = std::clamp(border, 0, 48);
    m_counter = 0;
}

FullScreenPicture::Placement FullScreenPicture::placement() const {
    int scale = m_scale;
    const int largest = largestScale(m_width, m_height, m_border);
    // A scale of 0, or one too large for the surface, falls back to the largest. For example, 1920
    // x 1080 with a border of 32 at scale 4 places a 1280 x 1024 picture at (320, 28).
    if (scale == 0 || scale > largest)
        scale = largest;
    const int w = scale * (256 + 2 * m_border);
    const int h = scale * (192 + 2 * m_border);
    return {(m_width - w) / 2, (m_height - h) / 2, w, h};
}

void FullScreenPicture::draw(const VideoOut& video) {
    if (!active())
        return;
    // A new palette redraws everything, as a new surface would.
    if (video.palette() != m_palette && m_counter > 0)
        m_counter = 0;
    // A fresh draw rebuilds the surface pixel values and clamps m_scale. It also sets the border
    // copies to -1, which no border colour equals.
    const bool fresh = m_counter < 1;
    if (fresh) {
        m_palette = video.palette();
        for (int c = 0; c < 16; ++c)
            m_pixels[std::size_t(c)] = pixelValue(video.colour32(c), m_format);
        const int largest = largestScale(m_width, m_height, m_border);
        if (m_scale == 0 || m_scale > largest)
            m_scale = largest;
        for (Copy& copy : m_copies)
            copy.borders.fill(-1);
    }
    // The parity of the counter selects the back buffer. Its copy records what that buffer showed
    // two draws ago.
    const int back = m_counter & 1;
    std::vector<std::uint32_t>& buffer = m_buffers[std::size_t(back)];
    Copy& copy = m_copies[std::size_t(back)];
    // Counters at or below 1 clear the buffer to the fixed value and draw every line and byte.
    const bool whole = m_counter <= 1;
    if (whole)
        std::fill(buffer.begin(), buffer.end(), m_format.fixed);

    const int s = m_scale;
    const int b = m_border;
    const Placement at = placement();
    // When interlaced, only the top (s + 1) / 2 rows of each s-row group are drawn. For example,
    // at scale 3 that is 2 rows, and the rest stay as cleared.
    const int rows = drawnRows();
    if (s > 0) {
        for (int y = -b; y < kScreenLines + b; ++y) {
            const int line = kFirstScreenLine + y;
            const int colourIndex = video.borders[std::size_t(line)];
            // The copy is updated at once, so the next draw into this buffer compares with this
            // line.
            const bool borderChanged = whole || copy.borders[std::size_t(line)] != colourIndex;
            copy.borders[std::size_t(line)] = colourIndex;
            const std::uint32_t borderPixel = m_pixels[std::size_t(colourIndex)];
            // This is the first output row of Spectrum line y, with the top border counted in, at
            // the picture's left edge.
            std::uint32_t* group = buffer.data() + std::size_t(at.y + (y + b) * s) * std::size_t(m_width) + at.x;
            if (y < 0 || y >= kScreenLines) {
                if (borderChanged) {
                    for (int r = 0; r < rows; ++r) {
                        std::uint32_t* row = group + std::size_t(r) * std::size_t(m_width);
                        std::fill(row, row + at.width, borderPixel);
                    }
                }
                continue;
            }
            // The bytes of the line to draw: all of them on a whole draw, else those whose bitmap
            // or colour differs from what this buffer shows.
            std::uint32_t columns = whole ? ~0u : 0u;
            std::array<std::uint8_t, 32> colours;
            const auto& bitmap = video.bitmap[std::size_t(y)];
            for (int column = 0; column < 32; ++column) {
                colours[std::size_t(column)] = video.colour(y, column);
                if (bitmap[std::size_t(column)] != copy.bitmap[std::size_t(y)][std::size_t(column)] ||
                    colours[std::size_t(column)] != copy.colours[std::size_t(y)][std::size_t(column)])
                    columns |= 1u << column;
            }
            // A screen line with no changed bytes and an unchanged border is left as the buffer
            // already holds it.
            if (columns == 0 && !borderChanged)
                continue;
            for (int r = 0; r < rows; ++r) {
                std::uint32_t* row = group + std::size_t(r) * std::size_t(m_width);
                if (borderChanged) {
                    // The side borders are s x b pixels each, at both ends of the row.
                    std::fill(row, row + s * b, borderPixel);
                    std::fill(row + at.width - s * b, row + at.width, borderPixel);
                }
                // Each set bit is a changed byte. countr_zero finds the lowest, and left & (left -
                // 1) clears it.
                for (std::uint32_t left = columns; left != 0; left &= left - 1) {
                    const int column = std::countr_zero(left);
                    const std::uint8_t bits = bitmap[std::size_t(column)];
                    const std::uint8_t colour = colours[std::size_t(column)];
                    const std::uint32_t ink = m_pixels[colour & 15];
                    const std::uint32_t paper = m_pixels[colour >> 4];
                    // Byte `column` starts after the left border at 8 x s pixels per byte. Bit 7
                    // is drawn first, as the leftmost pixel.
                    std::uint32_t* pixel = row + s * b + 8 * s * column;
                    for (int bit = 7; bit >= 0; --bit) {
                        const std::uint32_t value = (bits >> bit & 1) != 0 ? ink : paper;
                        for (int k = 0; k < s; ++k)
                            *pixel++ = value;
                    }
                }
            }
            // These are stored after all rows are drawn, because the comparison above needed the
            // old values for every row.
            copy.bitmap[std::size_t(y)] = bitmap;
            copy.colours[std::size_t(y)] = colours;
        }
    }
    // The buffer just drawn becomes the shown one, and the next draw goes into the other.
    m_shown = back;
    ++m_counter;
    // Wrapping from 50 to 2 keeps the parity and keeps the counter above 1, so later draws stay
    // partial.
    if (m_counter == 50)
        m_counter = 2;
}

} // namespace quillon
