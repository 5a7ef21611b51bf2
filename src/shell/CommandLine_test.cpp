// CommandLine: switches as whole arguments, the "/ROM=" name rules, the file to open.
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdlib.h>
#include <string>
#include <vector>

namespace quillon {
namespace {

// A made-up program directory; the tests pass their own exists function, so the real disk is never
// asked.
const std::filesystem::path kProgramDir = "/opt/quillon/bin";

// A file system of a few files.
auto existsIn(std::set<std::string> files) {
    // The lambda owns the set and compares path.string() exactly, so programDir / "gosh.rom" must
    // produce the listed string.
    return [files = std::move(files)](const std::filesystem::path& path) {
        return files.count(path.string()) > 0;
    };
}

TEST(CommandLine, SwitchesAreWholeArguments) {
    struct Case {
        std::vector<std::string> args;
        bool fast, sound8, exclusive, noMmTimer, paused, win9x;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {{"/FAST", "/SOUND8", "/SOUNDEXCLUSIVE", "/NOMMTIMER", "/PAUSED", "/9x"},
         true,
         true,
         true,
         true,
         true,
         true,
         {}},
        {{"--fast", "--sound8", "--sound-exclusive", "--no-mm-timer", "--paused"},
         true,
         true,
         true,
         true,
         true,
         false,
         {}},
        {{"/9X"}, false, false, false, false, false, true, {}},
        // Paths that contain a switch's text are files.
        {{"/media/FAST/game.tap", "/PAUSED/x.z80"},
         false,
         false,
         false,
         false,
         false,
         false,
         {"/media/FAST/game.tap", "/PAUSED/x.z80"}},
        // Switches are case-sensitive, as they always were.
        {{"/fast", "/Paused"}, false, false, false, false, false, false, {"/fast", "/Paused"}},
        {{"/FASTER"}, false, false, false, false, false, false, {"/FASTER"}},
        // After "--" everything is a file.
        {{"--", "--fast", "/PAUSED"}, false, false, false, false, false, false, {"--fast", "/PAUSED"}},
        {{"game.z80", "/PAUSED"}, false, false, false, false, true, false, {"game.z80"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // With an empty file system no ROM can be found, so rom stays empty in every case.
        const CommandLine line = parseCommandLine(c.args, kProgramDir, existsIn({}));
        EXPECT_EQ(line.fast, c.fast);
        EXPECT_EQ(line.sound8, c.sound8);
        EXPECT_EQ(line.soundExclusive, c.exclusive);
        EXPECT_EQ(line.noMmTimer, c.noMmTimer);
        EXPECT_EQ(line.paused, c.paused);
        EXPECT_EQ(line.win9x, c.win9x);
        EXPECT_EQ(line.files, c.files);
        EXPECT_TRUE(line.error.empty()) << line.error;
        EXPECT_FALSE(line.rom);
    }
}

// "local" is found as local.rom in the working directory before the program directory is tried; a
// name with a directory is never looked for elsewhere.
TEST(CommandLine, RomSwitchFindsTheFile) {
    const auto exists = existsIn({"/opt/quillon/bin/My ROM.rom", "/opt/quillon/bin/gosh.rom", "/roms/48.rom",
                                  "/roms/plain.bin", "local.rom"});
    struct Case {
        std::string arg;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {"/ROM=\"My ROM\"", "/opt/quillon/bin/My ROM.rom"}, // quoted, with a space, no extension
        {"/ROM=\"My ROM.rom\"", "/opt/quillon/bin/My ROM.rom"},
        {"/ROM=gosh", "/opt/quillon/bin/gosh.rom"}, // no extension, no path
        {"--rom=gosh.rom", "/opt/quillon/bin/gosh.rom"},
        {"/ROM=/roms/48", "/roms/48.rom"},
        {"/ROM=/roms/plain.bin", "/roms/plain.bin"},
        {"/ROM=local", "local.rom"},            // the working directory first
        {"/ROM=/elsewhere/gosh", std::nullopt}, // a path is not looked up elsewhere
        {"/ROM=missing", std::nullopt},         // ignored
        {"/ROM=", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        const CommandLine line = parseCommandLine({c.arg}, kProgramDir, exists);
        // romSwitch is set whenever the switch was given, even when no file was found.
        ASSERT_TRUE(line.romSwitch);
        if (c.found) {
            ASSERT_TRUE(line.rom);
            EXPECT_EQ(line.rom->string(), *c.found);
        } else {
            EXPECT_FALSE(line.rom);
        }
        // A ROM switch never counts as a file to open.
        EXPECT_TRUE(line.files.empty());
    }
}

TEST(CommandLine, TheFirstExistingFileIsOpened) {
    const auto exists = existsIn({"/games/b.z80", "/games/c.qsn"});
    const CommandLine line =
        parseCommandLine({"/PAUSED", "/games/a.z80", "/games/b.z80", "/games/c.qsn"}, kProgramDir, exists);
    EXPECT_TRUE(line.paused);
    // a.z80 is absent from the set, so b.z80 is opened and c.qsn is never reached.
    EXPECT_EQ(firstExistingFile(line, exists), std::filesystem::path("/games/b.z80"));
    EXPECT_FALSE(firstExistingFile(parseCommandLine({"/games/a.z80"}, kProgramDir, exists), exists));
}

// Files passed over on the way to the one opened are named with the reason.
TEST(CommandLine, SkippedFilesAreNamed) {
    char pattern[] = "/tmp/quillon-args-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates a real directory, because skippedFileNotes
    // asks the real file system.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "game.z80") << "x";
    std::filesystem::create_symlink(dir / "absent", dir / "dangling");
    // Two links that point at each other, so resolving either one fails with a loop.
    std::filesystem::create_symlink(dir / "loop2", dir / "loop1");
    std::filesystem::create_symlink(dir / "loop1", dir / "loop2");
    CommandLine line;
    // Five bad entries come before game.z80; listing stops there, so "after" never gets a note.
    line.files = {
        dir.string(), (dir / "dangling").string(), (dir / "loop1").string(), (dir / "none").string(),
        "/dev/null",  (dir / "game.z80").string(), (dir / "after").string()};
    const std::vector<std::string> notes = skippedFileNotes(line);
    // Exactly one note for each entry before game.z80.
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_EQ(notes[0], "Skipped '" + dir.string() + "': it is a folder.");
    EXPECT_NE(notes[1].find("a link to nothing"), std::string::npos) << notes[1];
    EXPECT_NE(notes[2].find("a loop of links"), std::string::npos) << notes[2];
    EXPECT_NE(notes[3].find("not there"), std::string::npos) << notes[3];
    EXPECT_NE(notes[4].find("not a file"), std::string::npos) << notes[4];
    std::filesystem::remove_all(dir);
}

TEST(CommandLine, GnuOptionsHelpVersionAndErrors) {
    const auto noFiles = existsIn({});
    // Each call parses a single switch, with no files present.
    EXPECT_TRUE(parseCommandLine({"--help"}, kProgramDir, noFiles).help);
    EXPECT_TRUE(parseCommandLine({"--version"}, kProgramDir, noFiles).version);
    EXPECT_FALSE(parseCommandLine({"--bogus"}, kProgramDir, noFiles).error.empty());
    // "--rom" without "=FILE" is an error rather than a file.
    EXPECT_FALSE(parseCommandLine({"--rom"}, kProgramDir, noFiles).error.empty());
    EXPECT_NE(commandLineHelp().find("--rom=FILE"), std::string::npos);
}

} // namespace
} // namespace quillon
