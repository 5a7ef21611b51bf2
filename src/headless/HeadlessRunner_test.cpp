#include "headless/HeadlessRunner.h"
#include "input/KeybRemapFrameUnit.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillon {
namespace {

TEST(HeadlessRunner, OptionsParse) {
    std::string error;
    const auto o = parseHeadlessOptions({"--rom=/x/y.rom", "--model=48", "--frames=12", "--border=16",
                                         "--screenshot=a.png", "--dump-ram=r.bin", "--print-state",
                                         "--type=AB{Enter}", "--bench"},
                                        &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(*o->rom, "/x/y.rom");
    EXPECT_EQ(o->model, 48);
    EXPECT_EQ(o->frames, 12);
    EXPECT_EQ(o->border, 16);
    EXPECT_EQ(*o->screenshot, "a.png");
    EXPECT_EQ(*o->dumpRam, "r.bin");
    EXPECT_TRUE(o->printState);
    EXPECT_EQ(o->type, "AB{Enter}");
    EXPECT_TRUE(o->bench);
    const auto defaults = parseHeadlessOptions({}, &error);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->frames, 250);
    EXPECT_EQ(defaults->border, 32);
    EXPECT_FALSE(defaults->model);
}

TEST(HeadlessRunner, BadOptionsGiveOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate"}, {"--model=64"}, {"--frames=0"},      {"--frames=12x"}, {"--border=12"},
        {"--border=48"},  {"--rom"},      {"--print-state=1"}, {"file.z80"},     {"--screenshot="},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        std::string error;
        EXPECT_FALSE(parseHeadlessOptions(args, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(HeadlessRunner, HelpListsEveryOption) {
    const std::string help = headlessHelp();
    for (const char* name : {"--rom=", "--model=", "--frames=", "--border=", "--screenshot=", "--dump-ram=",
                             "--print-state", "--type=", "--bench", "--help"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

TEST(HeadlessRunner, TypedTextBecomesKeyStrokes) {
    std::string error;
    const auto strokes = parseTypedText("aB 1\"{Enter}{Caps Shift+0}", &error);
    ASSERT_TRUE(strokes) << error;
    const std::vector<KeyStroke> expected = {
        {parseSpectrumKey("A")},
        {kKeyCapsShift, parseSpectrumKey("B")},
        {kKeySpace},
        {parseSpectrumKey("1")},
        {kKeySymbolShift, parseSpectrumKey("P")},
        {kKeyEnter},
        {kKeyCapsShift, parseSpectrumKey("0")},
    };
    EXPECT_EQ(*strokes, expected);
    for (const char* bad : {"{Enter", "{Nope}", "caf\xc3\xa9", "{Enter+}", "~"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseTypedText(bad, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(HeadlessRunner, MissingDefaultRomStopsWithTheMessage) {
    HeadlessOptions options;
    options.rom = "/nonexistent/SPECTRUM.ROM";
    std::ostringstream out, err;
    EXPECT_EQ(runHeadless(options, out, err), 1);
    EXPECT_NE(err.str().find("/nonexistent/SPECTRUM.ROM"), std::string::npos);
    EXPECT_TRUE(out.str().empty());
}

} // namespace
} // namespace quillon
