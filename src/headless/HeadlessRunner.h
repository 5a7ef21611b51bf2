// HeadlessRunner: the machine from the command line, without a display. Runs flat out for a number
// of frames or until a stop condition (machine/ScriptedRun), with bytes poked and keys pressed at
// given frames, and writes what it saw: a picture, the memory, the registers, the screen as text,
// a JSON report, timing figures.
#pragma once

#include "machine/ScriptedRun.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

struct HeadlessOptions {
    std::optional<std::filesystem::path> rom;
    std::optional<int> model; // 48 or 128
    int frames = 250;
    bool framesGiven = false;
    // The limit of a run that is to end by a condition: running out of it is exit status 3. It is
    // --max-frames, or the frames when conditions are given without --frames.
    std::optional<int> maxFrames;
    int border = 32;
    std::optional<std::filesystem::path> screenshot;
    std::optional<std::filesystem::path> wav;
    std::optional<std::filesystem::path> dumpRam;
    bool printState = false;
    std::string type;
    // Refresh mode and speed in per cent of 3.5 MHz: which frames are captured and displayed.
    int refresh = 0; // RefreshMode::Maximum
    int speedPercent = 100;
    bool bench = false;
    // Tapes: type the load command once the ROM is ready (Auto Play starts the tape), and the
    // Tape menu's Fast Load and Flash Load.
    bool autoload = false;
    bool fastLoad = true;
    bool flashLoad = true;
    bool help = false;
    // A snapshot, tape or archive to open before the run; where to save the final state.
    std::optional<std::filesystem::path> file;
    // Assembler sources assembled into memory, in this order, once the machine and the file are set
    // up; an error in any of them runs nothing.
    std::vector<std::filesystem::path> asmFiles;
    std::optional<std::filesystem::path> save;
    // Scripted runs: pokes, timed keys, --hold, --auto-scroll and the stop conditions (its frame
    // limit is set by the run from the options above).
    RunScript script;
    std::optional<int> holdFrames;
    bool screenText = false;
    std::optional<std::filesystem::path> json;
    // Where the snapshot plug-ins are (not an option: the program's directory, or a test's choice).
    std::optional<std::filesystem::path> pluginDirectory;
};

// Parses GNU-style arguments (without the program name). On failure returns nullopt with a one-line
// message in *error.
std::optional<HeadlessOptions> parseHeadlessOptions(const std::vector<std::string>& args, std::string* error);
std::string headlessHelp();

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLimit = 3;

// Runs the machine as the options say; returns the exit status: 0 a stop condition was met or
// --frames ran out, 1 failure, 2 bad usage or a source that did not assemble (nothing run), 3 the
// limit ran out before a condition.
int runHeadless(const HeadlessOptions& options, std::ostream& out, std::ostream& err);

} // namespace quillon
