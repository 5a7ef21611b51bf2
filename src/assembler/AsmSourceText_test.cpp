// AsmSourceText: Windows-1251 against the C library's converter, files decoded by their bytes and
// saved back unchanged, and the bytes the assembler reads.
#include "assembler/AsmSourceText.h"

#include <gtest/gtest.h>

#include <iconv.h>

namespace quillon {
namespace {

// The slow, obvious reference: the C library's CP1251 converter, one byte at a time.
std::optional<char32_t> iconvWindows1251(std::uint8_t code) {
    const iconv_t convert = iconv_open("UTF-32LE", "CP1251");
    if (convert == iconv_t(-1))
        return std::nullopt;
    char in[1] = {char(code)};
    unsigned char out[4] = {};
    char* inPos = in;
    char* outPos = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1;
    std::size_t outLeft = 4;
    const std::size_t result = iconv(convert, &inPos, &inLeft, &outPos, &outLeft);
    iconv_close(convert);
    if (result == std::size_t(-1) || outLeft != 0)
        return std::nullopt;
    return char32_t(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

TEST(AsmSourceText, Windows1251AgreesWithTheCLibrary) {
    ASSERT_TRUE(iconvWindows1251('A')) << "the C library has no CP1251 converter";
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const char16_t c = windows1251Char(std::uint8_t(code));
        if (code == 0x98)
            EXPECT_EQ(c, 0x0098); // no character: the byte survives a round trip
        else
            EXPECT_EQ(iconvWindows1251(std::uint8_t(code)), char32_t(c));
        EXPECT_EQ(windows1251Code(c), std::uint8_t(code));
    }
    for (const char32_t c : {0x0100u, 0x00E9u, 0x263Au, 0x1F600u, 0x0080u})
        EXPECT_FALSE(windows1251Code(c)) << std::uint32_t(c);
}

TEST(AsmSourceText, FilesDecodeByTheirBytes) {
    using enum SourceEncoding;
    using enum SourceLineBreak;
    struct Case {
        std::string_view bytes;
        std::u16string_view text;
        SourceFormat format;
    };
    const Case cases[] = {
        {"  ld a,1\r\n  ret\r\n", u"  ld a,1\n  ret", {Utf8, false, CrLf}},
        {"a\nb\n", u"a\nb", {Utf8, false, Lf}},
        {"a\rb\r\n", u"a\nb", {Utf8, false, CrLf}},
        {"", u"", {Utf8, false, CrLf}},
        {"\xEF\xBB\xBFx\r\n", u"x", {Utf8, true, CrLf}},
        {"\xD0\x9C\xD0\x95\xD0\xA2\xD0\x9A\xD0\x90 NOP\n", u"МЕТКА NOP", {Utf8, false, Lf}},
        {"\xCC\xE5\xF2\xEA\xE0 NOP\r\n", u"Метка NOP", {Windows1251, false, CrLf}},
        {"\xC0\x80", u"\u0410\u0402", {Windows1251, false, CrLf}},                     // overlong UTF-8
        {"\xED\xA0\x80", u"\u043D\u00A0\u0402", {Windows1251, false, CrLf}},           // a surrogate
        {"\xF4\x90\x80\x80", u"\u0444\u0452\u0402\u0402", {Windows1251, false, CrLf}}, // beyond U+10FFFF
        {"\xE2\x82", u"\u0432\u201A", {Windows1251, false, CrLf}},                     // cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const DecodedSource source = decodeSourceFile(c.bytes);
        EXPECT_TRUE(source.text == c.text);
        EXPECT_EQ(source.format, c.format);
    }
}

// Open and save keep a file's bytes: its encoding, its byte order mark, its line breaks.
TEST(AsmSourceText, SavingKeepsTheFilesBytes) {
    std::string every1251;
    for (int code = 0x20; code < 0x100; ++code)
        every1251 += char(code);
    every1251 += "\r\nnext\r\n";
    const std::string files[] = {
        "  ORG 8000h\r\n  NOP\r\n",
        "\xD0\x9C\xD0\x95\xD0\xA2\xD0\x9A\xD0\x90 NOP ; \xE2\x98\xBA\n\tRET\n",
        "\xEF\xBB\xBF  NOP\r\n",
        every1251,
    };
    for (const std::string& bytes : files) {
        SCOPED_TRACE(bytes);
        const DecodedSource source = decodeSourceFile(bytes);
        EXPECT_EQ(encodeSourceFile(source.text, source.format), bytes);
    }
    // A new text: UTF-8, every line with CR LF.
    EXPECT_EQ(encodeSourceFile(u"a\nЖ", SourceFormat{}), "a\r\n\xD0\x96\r\n");
    EXPECT_EQ(encodeSourceFile(u"a\n", SourceFormat{}), "a\r\n");
    // A character a Windows-1251 file cannot hold.
    EXPECT_EQ(encodeSourceFile(u"Ā", {SourceEncoding::Windows1251}), std::nullopt);
}

TEST(AsmSourceText, AssemblerReadsWindows1251) {
    const AsmSourceBytes source = assemblerBytes(u"LD A,'Ж' ; ☺\nМЕТКА DEFB \"ĀЯ\"\n 😀 ё");
    EXPECT_EQ(source.bytes, "LD A,'\xC6' ; ?\n\xCC\xC5\xD2\xCA\xC0 DEFB \"?\xDF\"\n ? \xB8");
    ASSERT_EQ(source.unmapped.size(), 3u);
    const AsmUnmappedChar expected[] = {{1, 11, 0x263A}, {2, 12, 0x0100}, {3, 1, 0x1F600}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(source.unmapped[i].line, expected[i].line) << i;
        EXPECT_EQ(source.unmapped[i].column, expected[i].column) << i;
        EXPECT_EQ(source.unmapped[i].code, expected[i].code) << i;
    }
    // Messages come back as text, and to the terminal as UTF-8.
    EXPECT_TRUE(fromWindows1251("Name \xCC\xC5\xD2\xCA\xC0 not defined.") == u"Name МЕТКА not defined.");
    EXPECT_EQ(utf8FromText(u"Ж😀"), "\xD0\x96\xF0\x9F\x98\x80");
}

} // namespace
} // namespace quillon
