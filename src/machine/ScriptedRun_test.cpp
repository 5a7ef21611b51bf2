/*
 * Tests for scripted runs, on a machine built either from a tiny 16 KB ROM that counts in HL and
 * stores the count at 0x8000 or from the 48K ROM. They check stop reasons, frame numbers and
 * T-states, the refusals and messages of validateScript, and that the script's frame host and
 * breakpoints are gone after the run, even when it throws. Each case builds a fresh Spectrum,
 * because runScript counts script frames from the machine's own frame count. The text test steps
 * one machine frame by frame to record what the conditions see, then compares that with a single
 * run that has a text condition.
 */
#include "input/KeybRemapFrameUnit.h"
#include "machine/MainZXS.h"
#include "machine/RunReport.h"
#include "machine/ScriptedRun.h"
#include "testsupport/TestSupport.h"
#include "video_sound/ScreenText.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <stdexcept>

namespace quillon {
namespace {

// A 16 KB ROM: DI; LD HL,0; loop: INC HL; LD (8000h),HL; JR loop.
constexpr std::uint16_t kLoop = 0x0004;
// The program's INC HL sits at offset 4, which is kLoop; JR FA at offset 8 jumps to 10 - 6 = 4, so
// every pass of the loop starts there.
RomImage countingRom() {
    RomImage rom;
    rom.is16k = true;
    const std::uint8_t program[] = {0xF3, 0x21, 0x00, 0x00, 0x23, 0x22, 0x00, 0x80, 0x18, 0xFA};
    std::copy(std::begin(program), std::end(program), rom.bytes.begin() + 0x4000);
    return rom;
}

// A count of 1000 checks that larger counts survive the counter word, which holds 2 * 1000 = 2000.
TEST(ScriptedRun, PcConditionStopsAtTheCountedPassBeforeTheInstruction) {
    for (std::uint32_t count : {1u, 2u, 5u, 1000u}) {
        SCOPED_TRACE(count);
        Spectrum spectrum(countingRom());
        RunScript script;
        script.untilPc.push_back({"pc", kLoop, count});
        const RunOutcome outcome = runScript(spectrum, script);
        EXPECT_EQ(outcome.reason, StopReason::Pc);
        EXPECT_EQ(spectrum.machine().pc(), kLoop);
        // Passes 1 to count - 1 each ran INC HL, and the stop comes before the count-th INC; for a
        // count of 5, HL is 4.
        EXPECT_EQ(spectrum.machine().hl(), count - 1);
        // The script's breakpoint is gone: the machine runs on past it.
        EXPECT_TRUE(spectrum.machine().breakpoints().empty());
        EXPECT_FALSE(spectrum.memory().hasBreakpoint(kLoop));
    }
}

// A frame start that throws, as a text condition's regular expression may: the run leaves neither
// its frame host nor its breakpoints behind.
TEST(ScriptedRun, AThrowAtAFrameStartLeavesNoHostOrBreakpoints) {
    // Throws at each frame start through the sound link, so the exception leaves runScript from
    // inside machine.run() and only the scopes' destructors can clean up.
    struct ThrowingSound final : SoundLink {
        void speakerEdge(Z80Machine&, int, int) override {}
        void ayUpdate(Z80Machine&) override {}
        void ayWrite(int, std::uint8_t) override {}
        void frameBoundary(Z80Machine&) override { throw std::runtime_error("frame start"); }
        void reloadAy(const std::array<std::uint8_t, 16>&) override {}
        void resetSound() override {}
    };
    Spectrum spectrum(countingRom());
    ThrowingSound sound;
    spectrum.setSound(&sound);
    RunScript script;
    // The loop never reaches 0x8000, so only the throw ends this run, with the breakpoint still
    // set.
    script.untilPc.push_back({"pc", 0x8000, 1});
    EXPECT_THROW(runScript(spectrum, script), std::runtime_error);
    EXPECT_EQ(spectrum.frameHost(), nullptr);
    EXPECT_TRUE(spectrum.machine().breakpoints().empty());
    EXPECT_FALSE(spectrum.memory().hasBreakpoint(0x8000));
}

TEST(ScriptedRun, MemoryConditionAndLimitAreSeenAtFrameStarts) {
    Spectrum spectrum(countingRom());
    RunScript script;
    // 0x8001 holds HL's high byte, which first reads 0x20 when HL reaches 0x2000.
    script.untilMemory.push_back({"mem", {kCurrentPaging, 0x8001}, 0x20});
    script.frameLimit = 50;
    const RunOutcome met = runScript(spectrum, script);
    EXPECT_EQ(met.reason, StopReason::Memory);
    EXPECT_EQ(spectrum.memory().readByte(0x8001), 0x20);
    // 0x2000 passes of 34 T-states; the first frame starts some 240 T-states after power-on.
    EXPECT_EQ(spectrum.video().frameNumber(), 5u);
    EXPECT_EQ(stopLabel(script, met), "mem");

    Spectrum other(countingRom());
    // 0xFF at 0x8001 needs HL to reach 0xFF00, far beyond three frames, so the limit ends this
    // run.
    script.untilMemory[0].value = 0xFF;
    script.frameLimit = 3;
    const RunOutcome limit = runScript(other, script);
    EXPECT_EQ(limit.reason, StopReason::Limit);
    EXPECT_EQ(other.video().frameNumber(), 3u);
    // Counting starts at frame 1's start and the run stops at frame 3's start, which makes two
    // frames; the tolerance covers the T-states past that start that framePosition adds.
    EXPECT_NEAR(double(limit.tstates), 2.0 * kFrameTStates, 40.0);
}

// Each case breaks one rule, and its message must be non-empty and a single line, for use on a
// command line.
TEST(ScriptedRun, BadScriptsAreRefusedWithAMessage) {
    const auto keys = [](std::uint32_t frame, std::size_t strokes) {
        return TimedKeys{frame, std::vector<KeyStroke>(strokes, KeyStroke{kKeyEnter})};
    };
    struct Case {
        const char* what;
        RunScript script;
    };
    std::vector<Case> cases;
    cases.push_back({"bank on 48K", {}});
    // countingRom gives a 48K machine, so any bank number is refused.
    cases.back().script.pokes.push_back({{3, 0x0000}, {1}});
    cases.push_back({"ROM", {}});
    // 0x3FFF is the last ROM byte.
    cases.back().script.pokes.push_back({{kCurrentPaging, 0x3FFF}, {1}});
    cases.push_back({"past the end", {}});
    // Two bytes from 0xFFFF reach 0x10001, past the 64 KB address space.
    cases.back().script.pokes.push_back({{kCurrentPaging, 0xFFFF}, {1, 2}});
    cases.push_back({"frame 0", {}});
    cases.back().script.keys.push_back(keys(0, 1));
    cases.push_back({"overlap", {}});
    // Two strokes from frame 10 still hold their last key after frame 11; the good script below
    // shows they have let go by frame 22.
    cases.back().script.keys = {keys(10, 2), keys(11, 1)};
    cases.push_back({"after the limit", {}});
    // 250 is the default frameLimit, and keys at the limit are refused because the run ends at
    // that frame's start.
    cases.back().script.keys.push_back(keys(250, 1));
    cases.push_back({"same address", {}});
    cases.back().script.untilPc = {{"a", 0x8000, 1}, {"b", 0x8000, 2}};
    cases.push_back({"bank condition on 48K", {}});
    cases.back().script.untilMemory.push_back({"m", {7, 0}, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spectrum spectrum(countingRom());
        std::string error;
        EXPECT_FALSE(validateScript(c.script, spectrum, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    RunScript good;
    good.keys = {keys(10, 2), keys(22, 1)};
    // 0x4000 is the first RAM address, so this poke is allowed.
    good.pokes.push_back({{kCurrentPaging, 0x4000}, {1, 2, 3}});
    std::string error;
    EXPECT_TRUE(validateScript(good, Spectrum(countingRom()), &error)) << error;
}

TEST(ScriptedRun, ScreenLinesHaveNoTrailingSpaces) {
    Spectrum spectrum(countingRom());
    // CHARS at 0x3C00 in this ROM: every glyph is blank, so every cell reads as a space.
    spectrum.memory().writeByte(0x5C36, 0x00);
    spectrum.memory().writeByte(0x5C37, 0x3C);
    const auto rows = screenLines(spectrum.memory());
    ASSERT_EQ(rows.size(), 24u);
    for (const std::string& row : rows)
        EXPECT_EQ(row, "");
}

TEST(RunReport, JsonStringsAreEscaped) {
    EXPECT_EQ(jsonString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
}

// Patterns without operators are matched as plain text, with the regex's answers.
TEST(ScriptedRun, PlainPatternsAnswerAsTheRegex) {
    // The escaped $ in the last two patterns is literal, not an anchor; the texts include the
    // empty string and a near miss for each pattern.
    const char* plain[] = {"LINE 60",   "^LINE 60$", "^0 OK",      "10:1$",
                           "scroll\\?", "^A\\.B$",   "cost \\$5$", "a\\$"};
    const char* texts[] = {"LINE 60", "LINE 600", "0 OK, 10:1", "scroll?", "A.B",
                           "AxB",     "cost $5",  "a$",         "",        "xLINE 60"};
    for (const char* pattern : plain) {
        const auto compiled = plainPattern(pattern);
        ASSERT_TRUE(compiled) << pattern;
        const std::regex regex(pattern, std::regex::ECMAScript);
        for (const char* text : texts)
            EXPECT_EQ(plainMatch(*compiled, text), std::regex_search(std::string(text), regex))
                << "'" << pattern << "' on '" << text << "'";
    }
    // Each holds an operator; in "^$^" the trailing ^ is not stripped as an anchor, so the $
    // before it is refused.
    for (const char* pattern : {"LINE [0-9]+", "A.B", "\\d", "a|b", "x*", "(OK)", "^$^"})
        EXPECT_FALSE(plainPattern(pattern)) << pattern;
}

// The text watch decodes only rows that changed; it must stop at the frame where reading the whole
// screen at every frame start first finds the text. The ROM prints flat out and scrolls, so most
// frames show half-moved rows (read as '?').
TEST(ScriptedRun, TextConditionsStopWhereAWholeReadOfEachFrameFirstMatches) {
    QUILLON_REQUIRE_SHARED(romPath, "testdata/roms/48.rom");
    std::string error;
    const auto rom = loadRomImage(romPath, &error);
    ASSERT_TRUE(rom) << error;
    auto printing = [&] {
        auto spectrum = std::make_unique<Spectrum>(*rom);
        spectrum->typer().type(
            *parseTypedText("10 L A=0{Enter}20 P A: L A=A+1: G 20{Enter}R{Enter}", &error));
        return spectrum;
    };
    constexpr std::uint32_t kFrames = 900;
    // shown[f]: the screen the conditions see at frame f's start.
    std::vector<std::vector<std::string>> shown(kFrames + 1);
    {
        auto spectrum = printing();
        RunScript step;
        step.autoScroll = true;
        // Each call runs the same machine on to frame f's start, since a script's frame numbers
        // are the machine's own.
        for (std::uint32_t f = 1; f <= kFrames; ++f) {
            step.frameLimit = f;
            runScript(*spectrum, step);
            const VideoOut& video = spectrum->video();
            // On a skipped frame the watch reads screen memory, so the record here reads it too.
            if (video.skippingFrame()) {
                shown[f] = screenLines(spectrum->memory());
                continue;
            }
            // On a shown frame the watch decodes the captured bitmap, where rows are 256
            // contiguous bytes.
            const ScreenTextReader reader(printCharacters(spectrum->memory()));
            for (std::size_t r = 0; r < 24; ++r) {
                const auto* lines = reinterpret_cast<const std::uint8_t*>(video.bitmap.data()) + r * 256;
                std::string row = reader.row(std::span<const std::uint8_t, 256>(lines, 256));
                row.erase(row.find_last_not_of(' ') + 1);
                shown[f].push_back(row);
            }
        }
    }
    // Plain and regular, whole rows, half-moved rows, and never printed.
    const char* patterns[] = {"^123$",   "^1[2]3$", "^150$",   "^15\\d$",
                              "^1\\?0$", "^1[?]0$", "^NEVER$", "^NE[V]ER$"};
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        const std::regex regex(pattern);
        std::uint32_t expected = 0;
        // An expected value of 0 means no frame ever showed the text, so the run must end at the
        // limit.
        for (std::uint32_t f = 1; f <= kFrames && expected == 0; ++f)
            for (const std::string& row : shown[f])
                if (std::regex_search(row, regex))
                    expected = f;
        auto spectrum = printing();
        RunScript script;
        script.autoScroll = true;
        script.frameLimit = kFrames;
        script.untilText.push_back({"text", pattern, *compileScreenPattern(pattern, &error)});
        const RunOutcome outcome = runScript(*spectrum, script);
        EXPECT_EQ(outcome.reason, expected ? StopReason::Text : StopReason::Limit);
        EXPECT_EQ(spectrum->video().frameNumber(), expected ? expected : kFrames);
    }
}

} // namespace
} // namespace quillon
