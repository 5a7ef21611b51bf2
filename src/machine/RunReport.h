// RunReport: the state of the machine after a run as one JSON object, for scripts and CI.
//
//   key              type      what
//   stop             string    "frames", "max-frames", "pc", "memory" or "text"
//   condition        string    the condition that ended the run as given, or null
//   exit_status      number    the runner's exit status
//   frames           number    frame starts since the run began
//   tstates          number    T-states from the run's first frame start to the stop
//   frame_tstate     number    T-states into the current frame
//   model            number    48 or 128
//   registers        object    af bc de hl af_ bc_ de_ hl_ ix iy sp pc memptr i r im iff1 iff2
//                              (numbers), halted (boolean)
//   paging           object    rom, ram_bank, screen (numbers); paged (boolean)
//   border           number    0-7
//   screen_text      array     24 strings, the screen read as text, trailing spaces removed
//   screen_sha256    string    the 6912 bytes of the displayed screen
//   ram_sha256       string    48K: 0x4000-0xFFFF; 128K: banks 0 to 7 in order
//   tape             object    loaded, running (booleans); block, blocks, position (numbers)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

class Spectrum;

// The tape deck as the report shows it (the deck lives above the machine).
struct TapeReport {
    bool loaded = false;
    bool running = false;
    int block = 0;
    int blocks = 0;
    std::uint64_t position = 0;
};

struct RunReportHead {
    std::string stop;
    std::optional<std::string> condition;
    int exitStatus = 0;
    std::uint64_t tstates = 0;
};

std::string runReportJson(Spectrum& spectrum, const RunReportHead& head, const TapeReport& tape);

// A JSON string literal: quotes, backslashes and control characters escaped.
std::string jsonString(std::string_view text);

// The bytes the report hashes.
std::vector<std::uint8_t> displayedScreenBytes(Spectrum& spectrum);
std::vector<std::uint8_t> ramBytes(Spectrum& spectrum);

} // namespace quillon
