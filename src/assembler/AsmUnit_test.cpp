// AsmUnit: the expression evaluator's values, precedence, surprising cases and messages.
#include "assembler/AsmUnit.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

struct Eval {
    std::vector<std::string> messages;
    // The vector is declared before the evaluator, so it already exists when the evaluator is
    // built with a callback that appends to it.
    ExpressionEvaluator evaluator{[this](const std::string& m) { messages.push_back(m); }};
    AsmNameTable names{{"LABEL", 0x1234}, {"o", 2}, {"r", 7}};

    // The value, or -1 when the evaluation failed.
    long operator()(std::string_view text, bool labels = true) {
        // Evaluation always starts at the text's first character; how far it read is dropped here
        // and checked separately at the end of MessagesAndPasses.
        std::size_t pos = 0;
        std::uint16_t value = 0;
        // A 16-bit result never reaches -1, so -1 cannot be mistaken for a value. A true return
        // can still come with messages, as "5/0" shows below.
        return evaluator.evaluate(text, pos, names, labels, value) ? long(value) : -1;
    }
};

TEST(AsmUnit, Values) {
    struct Case {
        const char* text;
        long value;
    };
    // Results wrap to 16 bits ("0FFFFh+2" gives 1, "1<<20" gives 0), and comparisons give 0FFFFh
    // for true and 0 for false. "2=2&1" is 0 because & binds tighter than =, giving 2=0. "5|2^1"
    // is 7 because ^ binds tighter than |, giving 5|3. "10-2-3" is 5 because operators group from
    // the left. "1,2" stops at the comma with the value 1.
    const Case cases[] = {
        {"12", 12},    {"12h", 18},         {"1F", 31},          {"0C6h", 0xC6}, {"0FFFFh+2", 1},
        {"'A'", 65},   {"'AB'", 0x4142},    {"''''", 39},        {"\"B\"", 66},  {"3>2", 0xFFFF},
        {"3<>3", 0},   {"3<>4", 0xFFFF},    {"3 != 4", 0xFFFF},  {"2=2&1", 0},   {"10-2-3", 5},
        {"1+2*3", 7},  {"1*2+3", 5},        {"(1+2)*3", 9},      {"-1+2", 1},    {"2* (3)", 6},
        {"1<<4", 16},  {"0F0h>>4", 15},     {"1<<20", 0},        {"7%4", 3},     {"~0", 0xFFFF},
        {"+5", 5},     {"LABEL+1", 0x1235}, {"80h+o*8+r", 0x97}, {"5|2^1", 7},   {"5 & 4 | 2", 6},
        {"100/7", 14}, {"3 <= 3", 0xFFFF},  {"4>=5", 0},         {"1,2", 1},
    };
    for (const Case& c : cases) {
        // A fresh Eval per case keeps one case's messages out of the next.
        Eval e;
        EXPECT_EQ(e(c.text), c.value) << c.text;
        EXPECT_TRUE(e.messages.empty()) << c.text << ": " << (e.messages.empty() ? "" : e.messages[0]);
    }
    Eval dot;
    // "." reads the address set here; without it, "1-." in a later test gives 1, so "." is 0.
    dot.evaluator.setLineAddress(0x8000);
    EXPECT_EQ(dot("."), 0x8000);
    EXPECT_EQ(dot(". + 3"), 0x8003);
}

TEST(AsmUnit, BlanksMayStandBetweenAnyTokens) {
    struct Case {
        const char* text;
        long value;
    };
    // Every case here repeats an expression that also appears without blanks, with the same
    // expected value.
    const Case cases[] = {
        {"1 + 2 * 3", 7},   {"1+2 *3", 7},  {" ( 1 + 2 ) * 3 ", 9}, {"- 1 + 3", 2},  {"~ 0", 0xFFFF},
        {"3 != 4", 0xFFFF}, {"1 << 4", 16}, {"LABEL - 1", 0x1233},  {"'A' + 1", 66},
    };
    for (const Case& c : cases) {
        Eval e;
        EXPECT_EQ(e(c.text), c.value) << c.text;
        EXPECT_TRUE(e.messages.empty()) << c.text << ": " << (e.messages.empty() ? "" : e.messages[0]);
    }
}

// After an operator any operand may follow, a sign or "~" applying to the one operand after it;
// any number of priority levels nest.
TEST(AsmUnit, OperandsAfterOperatorsAndSigns) {
    struct Case {
        const char* text;
        long value;
    };
    // "~1+1" is 0FFFFh because ~ takes only the 1 (0FFFEh) before the addition. "-(1+2)" wraps to
    // 0FFFDh. "1+2*3<<1" is 13, not 14, because << binds tighter than +. "8-2-1=5" is true because
    // arithmetic is done before the comparison.
    const Case cases[] = {
        {"2*(3)", 6},        {"o*(r+1)", 16},  {"1+'A'", 66},    {"LABEL&~1", 0x1234}, {"2-(-1)", 3},
        {"2+-1", 1},         {"1-.", 1},       {"3!=4", 0xFFFF}, {"-1+2", 1},          {"-(1+2)", 0xFFFD},
        {"~1+1", 0xFFFF},    {"- -5", 5},      {"2*-3", 0xFFFA}, {"1|2+3*4", 15},      {"1+2*3<<1", 13},
        {"8-2-1=5", 0xFFFF}, {"1<-1", 0xFFFF}, {"0-1<>-1", 0},
    };
    for (const Case& c : cases) {
        Eval e;
        EXPECT_EQ(e(c.text), c.value) << c.text;
        EXPECT_TRUE(e.messages.empty()) << c.text << ": " << (e.messages.empty() ? "" : e.messages[0]);
    }
}

TEST(AsmUnit, NumberForms) {
    struct Case {
        const char* text;
        long value;
    };
    // A suffix wins over the digits it follows: "0101bh" is hex 101B because of the trailing h,
    // while "12B" is hex because 2 is not a binary digit. "%" is a binary prefix where an operand
    // is expected and modulo after one, so "7 % %11" is 7 mod 3. "12345h" keeps its low 16 bits
    // with no message.
    const Case cases[] = {
        {"0x1F", 0x1F}, {"0X1f", 0x1F}, {"$1F", 0x1F},   {"#1F", 0x1F},  {"$FF", 0xFF},
        {"%0101", 5},   {"0101b", 5},   {"0101B", 5},    {"12q", 10},    {"12o", 10},
        {"12O", 10},    {"10d", 10},    {"10D", 10},     {"1Bh", 0x1B},  {"0101bh", 0x101B},
        {"12B", 0x12B}, {"0CD", 0xCD},  {"1F", 0x1F},    {"0C6h", 0xC6}, {"7%4", 3},
        {"7 % %11", 1}, {"%1+%1", 2},   {"$+2", 0x8002}, {"$", 0x8000},  {"12345h", 0x2345},
    };
    for (const Case& c : cases) {
        Eval e;
        // Set for each case so that "$" and "$+2" have an address to read.
        e.evaluator.setLineAddress(0x8000);
        EXPECT_EQ(e(c.text), c.value) << c.text;
        EXPECT_TRUE(e.messages.empty()) << c.text << ": " << (e.messages.empty() ? "" : e.messages[0]);
    }
}

TEST(AsmUnit, NumbersWithForeignCharactersAreErrors) {
    for (const char* text : {"12x", "0x", "0x1G", "19q", "%012", "%", "1.5", "12h3", "1G", "$1G", "#0Z"}) {
        Eval e;
        e(text);
        // Each bad number gives exactly one message naming the whole token, and nothing from
        // parsing it further.
        EXPECT_EQ(e.messages, std::vector<std::string>{std::string("Incorrect number ") + text}) << text;
    }
}

// Brackets and signs nest kAsmMaxNesting deep; beyond that the evaluation stops with one message
// instead of recursing until the stack runs out.
TEST(AsmUnit, DeepNestingIsTooComplex) {
    // Far past the limit, so the check has to act long before these texts end.
    const std::size_t deep = 30000;
    const std::size_t limit = kAsmMaxNesting;
    struct Case {
        std::string text;
        long value;
    };
    // Exactly the limit is accepted and one more is refused. Runs of "(" or "-" with no operand
    // give only the too-complex message, never "Argument not found.".
    const Case cases[] = {
        {std::string(limit, '(') + "1" + std::string(limit, ')'), 1},
        {std::string(limit, '-') + "1", 1},
        {std::string(limit + 1, '(') + "1" + std::string(limit + 1, ')'), -1},
        {std::string(deep, '('), -1},
        {std::string(deep, '-'), -1},
        {"1+" + std::string(deep, '~') + "0", -1},
    };
    for (const Case& c : cases) {
        // The trace shows the length, since printing texts tens of thousands of characters long
        // would bury the report.
        SCOPED_TRACE(c.text.size());
        Eval e;
        EXPECT_EQ(e(c.text), c.value);
        if (c.value < 0)
            EXPECT_EQ(e.messages, std::vector<std::string>{std::string(kAsmTooComplex)});
        else
            EXPECT_TRUE(e.messages.empty());
    }
}

TEST(AsmUnit, MessagesAndPasses) {
    struct Case {
        const char* text;
        long value;
        std::vector<std::string> messages;
    };
    // Some failures still yield a value: a division by zero leaves the left operand (5), a missing
    // ")" keeps 3, and an undefined name counts as 0 ("NOPE+1" gives 1). A literal takes at most
    // two characters, so "'ABC'" gives 4142h and two messages. "$" followed by letters that are
    // not hex digits is read as a name.
    const Case cases[] = {
        {"5/0", 5, {"Zerodivide."}},
        {"5%0", 5, {"Zerodivide."}},
        {"", -1, {"Expression missed."}},
        {"   ", -1, {"Expression missed."}},
        {"1+", -1, {"Argument not found."}},
        {"1 + ", -1, {"Argument not found."}},
        {"1+2*", -1, {"Argument not found."}},
        {"-", -1, {"Argument not found."}},
        {"(1+2", 3, {"No bracket \")\""}},
        {"?", -1, {"Unknown char '?'"}},
        {"1+)", -1, {"Unknown char ')'"}},
        {"NOPE+1", 1, {"Name NOPE not defined."}},
        {"'A", 65, {"String literal not enclosed."}},
        {"'A'B", 65, {"Illegal characters B after cloasing (')"}},
        {"'ABC'", 0x4142, {"String literal not enclosed.", "Illegal characters C' after cloasing (')"}},
        {"$LOOP", 0, {"Name $LOOP not defined."}},
    };
    for (const Case& c : cases) {
        Eval e;
        // Pass 2 is where undefined labels are reported.
        e.evaluator.setPass(2);
        EXPECT_EQ(e(c.text), c.value) << c.text;
        EXPECT_EQ(e.messages, c.messages) << c.text;
    }
    // Pass 1 with the label table: a name not yet defined is 0, nothing reported; a defined one has
    // its value.
    Eval first;
    first.evaluator.setPass(1);
    EXPECT_EQ(first("UNKNOWN+1"), 1);
    EXPECT_EQ(first("LABEL+1"), 0x1235);
    EXPECT_TRUE(first.messages.empty());
    // Pattern variables are looked up in pass 1 too.
    EXPECT_EQ(first("NOPE", false), 0);
    EXPECT_EQ(first.messages, (std::vector<std::string>{"Name NOPE not defined."}));
    // The position moves past what was read, up to the terminator.
    Eval e;
    std::size_t pos = 0;
    std::uint16_t value = 0;
    // A ")" after a complete operand ends the expression, so pos stops on it at 3. In "1+)" the
    // same character is an unknown char, because an operand was expected there.
    ASSERT_TRUE(e.evaluator.evaluate("1+2),X", pos, e.names, true, value));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(pos, 3u);
}

} // namespace
} // namespace quillon
