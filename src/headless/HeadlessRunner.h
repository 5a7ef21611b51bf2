// HeadlessRunner: the machine from the command line, without a display. Runs a number of frames
// flat out and writes what it saw: a picture, the memory, the registers, timing figures.
#pragma once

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
    std::optional<std::filesystem::path> save;
    // Where the snapshot plug-ins are (not an option: the program's directory, or a test's choice).
    std::optional<std::filesystem::path> pluginDirectory;
};

// Parses GNU-style arguments (without the program name). On failure returns nullopt with a one-line
// message in *error.
std::optional<HeadlessOptions> parseHeadlessOptions(const std::vector<std::string>& args, std::string* error);
std::string headlessHelp();

// Runs the machine as the options say; returns the exit status (0 success, 1 failure, 2 bad usage).
int runHeadless(const HeadlessOptions& options, std::ostream& out, std::ostream& err);

} // namespace quillon
