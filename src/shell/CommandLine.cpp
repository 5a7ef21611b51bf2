// CommandLine: the program's switches and the files it is asked to open.
#include "shell/CommandLine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>

namespace quillon {

namespace {

// classic and gnu are the two spellings, and an empty one means that form does not exist (--help
// has no classic form); flag points at the CommandLine member to set.
struct Switch {
    std::string_view classic;
    std::string_view gnu;
    bool CommandLine::*flag;
};

constexpr std::array<Switch, 6> kSwitches = {{
    {"/FAST", "--fast", &CommandLine::fast},
    {"/SOUND8", "--sound8", &CommandLine::sound8},
    {"/SOUNDEXCLUSIVE", "--sound-exclusive", &CommandLine::soundExclusive},
    {"/NOMMTIMER", "--no-mm-timer", &CommandLine::noMmTimer},
    {"/PAUSED", "--paused", &CommandLine::paused},
    {"", "--help", &CommandLine::help},
}};

// substr clamps at the end, so text shorter than prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::optional<std::filesystem::path>
findRomFile(std::string text, const std::filesystem::path& programDir,
            const std::function<bool(const std::filesystem::path&)>& exists) {
    // A leading quote keeps the text up to the next quote; with no closing quote it keeps the
    // rest. "\"My ROM\"" becomes My ROM.
    if (!text.empty() && text.front() == '"') {
        const std::size_t close = text.find('"', 1);
        text = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    // Covers both "/ROM=" with nothing after it and a pair of quotes with nothing between.
    if (text.empty())
        return std::nullopt;
    std::filesystem::path path(text);
    // The extension is added only when there is none: "gosh" becomes gosh.rom, while "plain.bin"
    // is kept.
    if (!path.has_extension())
        path += ".rom";
    // The name is tried as given first, which is relative to the working directory for a bare name
    // such as local.rom.
    if (exists(path))
        return path;
    // Only a name with no directory part falls back to programDir; "/elsewhere/gosh" is never
    // looked up there.
    if (!path.has_parent_path() && exists(programDir / path))
        return programDir / path;
    return std::nullopt;
}

CommandLine parseCommandLine(const std::vector<std::string>& args, const std::filesystem::path& programDir,
                             const std::function<bool(const std::filesystem::path&)>& exists) {
    CommandLine line;
    // Set by "--", and from then on every argument is a file, even "--fast".
    bool onlyFiles = false;
    // A later ROM switch overwrites the earlier one's text and result.
    auto takeRom = [&](const std::string& value) {
        line.romSwitch = value;
        line.rom = findRomFile(value, programDir, exists);
    };
    for (const std::string& arg : args) {
        if (onlyFiles) {
            line.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        const auto known = std::find_if(kSwitches.begin(), kSwitches.end(), [&](const Switch& s) {
            // Spellings are matched whole and case-sensitively. Empty spellings are skipped, or an
            // empty argument would match --help's empty classic form.
            return (!s.classic.empty() && arg == s.classic) || (!s.gnu.empty() && arg == s.gnu);
        });
        if (known != kSwitches.end()) {
            // Sets the member that the table entry points at.
            line.*(known->flag) = true;
            continue;
        }
        // "/9x" is matched without regard to case.
        if (arg.size() == 3 && arg[0] == '/' && arg[1] == '9' && (arg[2] == 'x' || arg[2] == 'X')) {
            line.win9x = true;
            continue;
        }
        if (arg == "--version") {
            line.version = true;
            continue;
        }
        if (startsWith(arg, "/ROM=")) {
            // "/ROM=" is a case-sensitive prefix; the text after its five characters is the name.
            takeRom(arg.substr(5));
            continue;
        }
        if (startsWith(arg, "--rom=")) {
            takeRom(arg.substr(6));
            continue;
        }
        // Only double-dash arguments count as unknown options; an unknown "/X" falls through to
        // the files. Only the first error is kept, and "--rom" without "=" gets its own message.
        if (startsWith(arg, "--")) {
            if (line.error.empty())
                line.error = arg == "--rom" ? "option '--rom' needs a file: --rom=FILE"
                                            : "unknown option '" + arg + "' (see --help)";
            continue;
        }
        line.files.push_back(arg);
    }
    return line;
}

std::optional<std::filesystem::path>
firstExistingFile(const CommandLine& line, const std::function<bool(const std::filesystem::path&)>& exists) {
    // Empty names are skipped, and exists decides what counts as a file.
    for (const std::string& file : line.files)
        if (!file.empty() && exists(file))
            return std::filesystem::path(file);
    return std::nullopt;
}

std::vector<std::string> skippedFileNotes(const CommandLine& line) {
    namespace fs = std::filesystem;
    std::vector<std::string> notes;
    for (const std::string& file : line.files) {
        if (file.empty())
            continue;
        std::error_code ec;
        // The error_code overload reports failures in ec rather than throwing.
        const fs::file_status target = fs::status(file, ec);
        // Listing stops at the first regular file, the one firstExistingFile would open; with no
        // such file, every name gets a note.
        if (fs::is_regular_file(target))
            break;
        // A chain of links that loops makes status fail with ELOOP.
        const bool loop = ec.value() == ELOOP;
        std::error_code linkError;
        // symlink_status looks at the link itself, so a dangling link is told apart from a missing
        // name.
        const bool link = fs::is_symlink(fs::symlink_status(file, linkError));
        // Checks run in order: the loop first, since its status is unusable; then a link to a
        // missing target, a folder, a missing name, and anything else, such as a device, is "not a
        // file".
        const char* why = loop                          ? "a loop of links"
                          : link && !fs::exists(target) ? "a link to nothing"
                          : fs::is_directory(target)    ? "a folder"
                          : !fs::exists(target)         ? "not there"
                                                        : "not a file";
        notes.push_back("Skipped '" + file + "': it is " + why + ".");
    }
    return notes;
}

std::string commandLineHelp() {
    return "Usage: quillon [OPTION]... [FILE]...\n"
           "A ZX Spectrum 48K/128K emulator. The first FILE that exists is opened: a snapshot\n"
           "(.qsn, .z80, .sna), a tape or a .zip archive.\n"
           "\n"
           "  --sound8, /SOUND8                  only 8-bit sound formats\n"
           "  --no-mm-timer, /NOMMTIMER          pace by the millisecond tick\n"
           "  --rom=FILE, /ROM=FILE              the ROM image (16 KB: 48K only; 32 KB: 128K\n"
           "                                     editor ROM, then 48K ROM); a name without\n"
           "                                     directory is also looked for next to the program,\n"
           "                                     \".rom\" is added when it has no extension;\n"
           "                                     default: SPECTRUM.ROM next to the program\n"
           "  --paused, /PAUSED                  start paused\n"
           "  --help                             this text\n"
           "  --version                          the version\n"
           "\n"
           "Accepted for older command lines, without effect here: --fast, /FAST (every host\n"
           "paces by the sound queue), --sound-exclusive, /SOUNDEXCLUSIVE (the sound server\n"
           "shares the device), /9x.\n"
           "\n"
           "Switches are whole arguments; after \"--\" every argument is a file.\n";
}

std::string versionText() {
    return "Quillon 2.1\n";
}

} // namespace quillon
