// KeyTyper: keys typed into the machine frame by frame. Used by the window (a tape opened is
// loaded by typing its load command), the headless runner (--type, --autoload) and the tests.
//
// A text is a list of strokes, each a set of Spectrum keys pressed together. Each stroke is held
// for a number of frames and released for as many; a stroke that repeats a key of the one before
// waits longer, as the ROM takes a key again only after it has been up for 5 interrupts. A text
// starts at a given frame, or once the ROM is ready for keys: when it has kept interrupts enabled
// for 10 frames, as its editor does while it scans the keyboard.
//
// Threads: frameBoundary runs on whichever thread runs the machine; type() and clear() are made
// while the machine is parked.
#pragma once

#include "core/PeriferiaUnit.h"
#include "core/Quilunit.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Keys pressed together for one stroke.
using KeyStroke = std::vector<std::uint16_t>;

// Text to strokes: letters, digits and space are their keys (capitals add Caps Shift), symbols type
// Symbol Shift with their key ('"' is Symbol Shift + P), and {Name} or {Name+Name} presses the
// named Spectrum keys together ({Enter}, {Caps Shift+0}). On failure *error says why.
std::optional<std::vector<KeyStroke>> parseTypedText(std::string_view text, std::string* error);

// The keys of LOAD "" and Enter: LOAD as the keyword key J on an editor with keyword keys (the
// Sinclair 48K one), else the word typed letter by letter (OpenSE BASIC).
std::vector<KeyStroke> loadCommandStrokes(bool keywordKeys);

// The keys that start a tape on a machine just reset: Enter on the 128K menu (its first entry is
// the Tape Loader), else LOAD "" and Enter. rom0/rom1: the machine's ROM images; is48k: the model.
std::vector<KeyStroke> tapeLoaderStrokes(std::span<const std::uint8_t> rom0,
                                         std::span<const std::uint8_t> rom1, bool is48k);

// Frames a stroke is held, the gap after it, and the gap before a stroke that repeats a key.
struct TypingTiming {
    int holdFrames = 3;
    int gapFrames = 3;
    int repeatGapFrames = 6;
};

class KeyTyper {
  public:
    // Queues a text: from frame `atFrame` on, or once the ROM is ready when none is given. Texts
    // queued earlier go on.
    void type(std::vector<KeyStroke> strokes, std::optional<std::uint32_t> atFrame = std::nullopt,
              TypingTiming timing = {});
    // Forgets every text and lets go of the keys they hold.
    void clear(Peripherals& ports);

    // At the start of every frame: the presses and releases due.
    void frameBoundary(Peripherals& ports, const Z80Machine& machine, std::uint32_t frame);

    bool busy() const;
    // The frame at which the last text's last key has gone up; nullopt while a text still waits for
    // the ROM.
    std::optional<std::uint32_t> endFrame() const;
    // The frame at which the last key of the last text goes down; nullopt as above.
    std::optional<std::uint32_t> lastPressFrame() const;

  private:
    struct Text {
        std::vector<KeyStroke> strokes;
        std::vector<int> pressAt; // frames after the start
        int length = 0;           // frames from the start until the last key is up
        int hold = 3;
        std::optional<std::uint32_t> start;
        int readyFrames = 0;
        std::size_t next = 0; // the first stroke not yet released
    };
    void scheduled(const Text& text);
    std::vector<Text> m_texts;
    std::optional<std::uint32_t> m_end, m_lastPress;
};

} // namespace quillon
