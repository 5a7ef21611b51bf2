// ScriptedRun: a run of the machine driven by a script, as a test harness drives a program: bytes
// poked before the run, keys pressed at given frames, the ROM's "scroll?" prompt kept away, and
// stop conditions, of which the first met ends the run:
//
//   condition      checked                                      cost while not met
//   PC reached     exactly, before the instruction runs         none: the core's breakpoint cells
//   memory byte    at every frame's start                       one read
//   screen text    at every frame's start                       a 6 KB compare; rows the frame
//                                                               before did not show (at their place
//                                                               or one lower) are decoded and
//                                                               searched (a character set in RAM is
//                                                               read every time)
//   frame limit    at every frame's start                       none
//
// A PC condition counts passes in the breakpoint's counter word: it stops at the COUNT-th. The
// program's own reset (DI at 0) sets RAM counters back to 1, so after one the next pass stops.
//
// Threads: the run happens on the calling thread, which owns the machine meanwhile.
#pragma once

#include "core/MapMemBanXunit.h"
#include "input/KeyTyper.h"

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

class Spectrum;

// A byte of memory: at an address of the current paging, or at an offset in RAM bank 0-7.
struct MemoryPlace {
    int bank = kCurrentPaging;
    std::uint16_t address = 0;
    bool operator==(const MemoryPlace&) const = default;
};

struct ScriptPoke {
    MemoryPlace place;
    std::vector<std::uint8_t> bytes;
};

// Keys typed from a frame on (frames count from 1, the first frame start of the run).
struct TimedKeys {
    std::uint32_t frame = 1;
    std::vector<KeyStroke> strokes;
};

// Each condition keeps the text it was given as (the option), for reports.
struct PcCondition {
    std::string label;
    std::uint16_t address = 0;
    // Stops at this pass (1-32767).
    std::uint32_t count = 1;
};

struct MemoryCondition {
    std::string label;
    MemoryPlace place;
    std::uint8_t value = 0;
};

// A pattern searched in each row of the screen read as text (trailing spaces removed).
// A pattern without regular-expression operators (anchors and escaped punctuation allowed) is
// matched as plain text: the regex's answers at a fraction of its cost, row after row, frame after
// frame.
struct PlainPattern {
    std::string text;
    bool atStart = false;
    bool atEnd = false;
};
std::optional<PlainPattern> plainPattern(std::string_view pattern);
bool plainMatch(const PlainPattern& pattern, std::string_view text);

struct TextCondition {
    std::string label;
    std::string pattern;
    std::regex regex;
};

struct RunScript {
    std::vector<ScriptPoke> pokes;
    std::vector<TimedKeys> keys;
    TypingTiming timing;
    // Keeps the scroll counter SCR_CT (0x5C8C) from running out at every frame start while
    // interrupts are on, so the ROM never asks "scroll?".
    bool autoScroll = false;
    std::vector<PcCondition> untilPc;
    std::vector<MemoryCondition> untilMemory;
    std::vector<TextCondition> untilText;
    // The run ends at this frame's start if nothing else ended it.
    std::uint32_t frameLimit = 250;
};

// A pattern as an ECMAScript regular expression; nullopt with a message when it is not one.
std::optional<std::regex> compileScreenPattern(const std::string& pattern, std::string* error);

// Checks what depends on the machine (banks need the 128K model, pokes land in RAM) and the key
// timeline (each text starts after the one before it has ended, and within the limit). The
// messages name the condition: "--poke=3:C000: banks need the 128K model".
bool validateScript(const RunScript& script, const Spectrum& spectrum, std::string* error);

enum class StopReason { Limit, Pc, Memory, Text };

struct RunOutcome {
    StopReason reason = StopReason::Limit;
    // Index into the script's list for the reason (untilPc, untilMemory, untilText).
    std::size_t condition = 0;
    // T-states from the run's first frame start to the stop (0 before it). The time before that
    // start is not counted: after a reset the machine's frame position does not say how long it is.
    std::uint64_t tstates = 0;
};

// The label of the condition that ended the run; empty for the limit.
std::string stopLabel(const RunScript& script, const RunOutcome& outcome);

// Applies the pokes, queues the keys and runs until a condition or the limit. The machine's frame
// host is this run's while it lasts and none afterwards; the machine has no breakpoints of its
// own, and those of the script are gone afterwards. Both hold also when an exception (a text
// condition's regular expression) ends the run. Frame numbers are the machine's video frame
// numbers, so a script starts on a machine whose frame count is 0.
RunOutcome runScript(Spectrum& spectrum, const RunScript& script);

// The screen as text, each row without its trailing spaces.
std::vector<std::string> screenLines(const BankedMemory& memory);

} // namespace quillon
