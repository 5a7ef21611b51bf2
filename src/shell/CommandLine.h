// CommandLine: the program's switches and the files it is asked to open.
//
// The switches keep their historical spelling ("/FAST", "/SOUND8", "/SOUNDEXCLUSIVE",
// "/NOMMTIMER", "/ROM=", "/PAUSED", "/9x") and have GNU forms (--fast, --sound8,
// --sound-exclusive, --no-mm-timer, --rom=FILE, --paused). Every path on this system starts with
// "/", so a switch is recognised only as a whole argument ("/ROM=" as the start of one): a file
// such as /media/FAST/game.tap is a file, not a switch. After "--" every argument is a file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

struct CommandLine {
    bool fast = false;           // clears the slow-host flag
    bool sound8 = false;         // only 8-bit sound formats
    bool soundExclusive = false; // exclusive sound device
    bool noMmTimer = false;      // pace by the millisecond tick
    bool paused = false;         // start paused
    bool win9x = false;          // accepted for compatibility; changes nothing here
    bool help = false;
    bool version = false;
    // The "/ROM=" file as found, or none (no switch, or no such file: the switch is ignored).
    std::optional<std::filesystem::path> rom;
    // The "/ROM=" text as given, when there was one.
    std::optional<std::string> romSwitch;
    // Every argument that is not a switch, in order; the first existing file is opened.
    std::vector<std::string> files;
    // A GNU option that does not exist, or one with a missing value; empty when all is well.
    std::string error;
};

// The name of a "/ROM=" switch: a leading double quote runs to the next one; without an
// extension ".rom" is added; when that file does not exist and the name has no directory part,
// it is looked for in the program's directory. nullopt when it is not found.
std::optional<std::filesystem::path>
findRomFile(std::string text, const std::filesystem::path& programDir,
            const std::function<bool(const std::filesystem::path&)>& exists);

// args without the program name. exists() answers whether a regular file is there.
CommandLine parseCommandLine(const std::vector<std::string>& args, const std::filesystem::path& programDir,
                             const std::function<bool(const std::filesystem::path&)>& exists);

// The first of the files that exists, or none.
std::optional<std::filesystem::path>
firstExistingFile(const CommandLine& line, const std::function<bool(const std::filesystem::path&)>& exists);

// Why each file named before the one opened (or every file, when none is) was passed over:
// "Skipped 'x': it is a folder." (or "a link to nothing", "a loop of links", "not there",
// "not a file").
std::vector<std::string> skippedFileNotes(const CommandLine& line);

std::string commandLineHelp();
std::string versionText();

} // namespace quillon
