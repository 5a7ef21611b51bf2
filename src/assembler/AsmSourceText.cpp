// AsmSourceText: source files, Windows-1251 and the assembler's bytes.
#include "assembler/AsmSourceText.h"

#include <fstream>

namespace quillon {

namespace {

// Windows-1251 from 80h to BFh; C0h-FFh are the letters А-я, U+0410-U+044F in order. 98h has no
// character and keeps U+0098.
// clang-format off
constexpr char16_t kWindows1251High[64] = {
    //         0       1       2       3       4       5       6       7
    /* 80 */ 0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    /* 88 */ 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    /* 90 */ 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    /* 98 */ 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    /* A0 */ 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    /* A8 */ 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    /* B0 */ 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    /* B8 */ 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};
// clang-format on
constexpr char16_t kCyrillicA = 0x0410;
// First code of the letter range: codes C0h-FFh map one to one onto the 64 characters from
// kCyrillicA, e.g. E0h gives U+0430, so kWindows1251High only has to cover 80h-BFh.
constexpr std::uint8_t kCodeCyrillicA = 0xC0;

constexpr char32_t kReplacement = 0xFFFD;
// decodeSourceFile strips this before the UTF-8 check, and encodeSourceFile writes it back when
// the format records it.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The code point at i (moved past it); a lone surrogate stands for itself.
char32_t nextCodePoint(std::u16string_view text, std::size_t& i) {
    // A high surrogate followed by a low one joins into one code point, e.g. D83Dh DE00h gives
    // 10000h + (3Dh << 10) + 200h = 1F600h and moves i by two; i must be below text.size() on
    // entry.
    const char32_t c = text[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        return 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
    return c;
}

// Reverses nextCodePoint: 1F600h less 10000h is F600h, giving D800h + 3Dh = D83Dh and DC00h + 200h
// = DE00h; values below 10000h, lone surrogates included, stay one unit.
void appendUtf16(std::u16string& text, char32_t c) {
    if (c < 0x10000) {
        text += char16_t(c);
        return;
    }
    c -= 0x10000;
    text += char16_t(0xD800 + (c >> 10));
    text += char16_t(0xDC00 + (c & 0x3FF));
}

// Surrogates become U+FFFD because UTF-8 has no form for them; the rest take one to four bytes by
// range, e.g. U+0410 gives D0h 90h.
void appendUtf8(std::string& bytes, char32_t c) {
    if (surrogate(c))
        c = kReplacement;
    if (c < 0x80) {
        bytes += char(c);
    } else if (c < 0x800) {
        bytes += char(0xC0 | (c >> 6));
        bytes += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes += char(0xE0 | (c >> 12));
        bytes += char(0x80 | ((c >> 6) & 0x3F));
        bytes += char(0x80 | (c & 0x3F));
    } else {
        bytes += char(0xF0 | (c >> 18));
        bytes += char(0x80 | ((c >> 12) & 0x3F));
        bytes += char(0x80 | ((c >> 6) & 0x3F));
        bytes += char(0x80 | (c & 0x3F));
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
std::optional<std::u16string> decodeUtf8(std::string_view bytes) {
    std::u16string text;
    // A code point never takes fewer bytes than UTF-16 units, so bytes.size() units always
    // suffice.
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text += char16_t(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t c = 0;
        char32_t least = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        } else {
            // A stray continuation byte (80h-BFh) or F8h-FFh as a lead means the whole input is
            // not UTF-8.
            return std::nullopt;
        }
        // A sequence cut off by the end of the input fails too.
        if (bytes.size() - i < length)
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            c = c << 6 | (next & 0x3F);
        }
        // least rejects overlong forms: C0h 80h decodes to 0, which is below 80h, and fails; any
        // nullopt sends decodeSourceFile to Windows-1251.
        if (c < least || c > 0x10FFFF || surrogate(c))
            return std::nullopt;
        appendUtf16(text, c);
        i += length;
    }
    return text;
}

} // namespace

char16_t windows1251Char(std::uint8_t code) {
    if (code < 0x80)
        return code;
    if (code >= kCodeCyrillicA)
        return char16_t(kCyrillicA + (code - kCodeCyrillicA));
    return kWindows1251High[code - 0x80];
}

std::optional<std::uint8_t> windows1251Code(char32_t c) {
    if (c < 0x80)
        return std::uint8_t(c);
    if (c >= kCyrillicA && c < kCyrillicA + 0x40u)
        return std::uint8_t(kCodeCyrillicA + (c - kCyrillicA));
    for (std::size_t i = 0; i < std::size(kWindows1251High); ++i) {
        if (kWindows1251High[i] == c)
            return std::uint8_t(0x80 + i);
    }
    return std::nullopt;
}

// Never fails, because every byte has a character, so decodeSourceFile can always fall back to it.
std::u16string fromWindows1251(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    for (const char b : bytes)
        text += windows1251Char(static_cast<std::uint8_t>(b));
    return text;
}

std::string utf8FromText(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        appendUtf8(bytes, nextCodePoint(text, i));
    return bytes;
}

DecodedSource decodeSourceFile(std::string_view bytes) {
    DecodedSource source;
    const bool mark = bytes.starts_with(kUtf8ByteOrderMark);
    // When the bytes are not UTF-8, the whole input, mark bytes included, is read as Windows-1251
    // and byteOrderMark stays false.
    if (auto utf8 = decodeUtf8(mark ? bytes.substr(kUtf8ByteOrderMark.size()) : bytes)) {
        source.text = std::move(*utf8);
        source.format.byteOrderMark = mark;
    } else {
        source.text = fromWindows1251(bytes);
        source.format.encoding = SourceEncoding::Windows1251;
    }
    // Line breaks to "\n"; LF is kept for saving only when no CR was seen.
    std::u16string& text = source.text;
    bool sawLf = false;
    bool sawCr = false;
    std::size_t out = 0;
    // Compacted in place: out never passes i, so writing text[out] only overwrites units already
    // read; CR LF collapses to one \n and a lone CR becomes \n.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\r') {
            sawCr = true;
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            c = u'\n';
        } else if (c == u'\n') {
            sawLf = true;
        }
        text[out++] = c;
    }
    text.resize(out);
    // Only one final break is dropped: "A\r\nB\r\n" becomes "A\nB", but "A\n\n" keeps "A\n".
    if (!text.empty() && text.back() == u'\n')
        text.pop_back();
    // Mixed breaks, CR-only files and files with no break at all keep the CrLf default.
    if (sawLf && !sawCr)
        source.format.lineBreak = SourceLineBreak::Lf;
    return source;
}

std::optional<DecodedSource> readSourceFile(const std::filesystem::path& path, std::string* error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    // error is written without a null check, so callers pass a string; a failed size query leaves
    // the buffer empty and reports its own message.
    std::string bytes(ec ? 0 : std::size_t(size), '\0');
    if (ec || !in || !in.read(bytes.data(), std::streamsize(bytes.size()))) {
        *error = "Cannot read '" + path.string() + "': " + (ec ? ec.message() : "the read failed") + ".";
        return std::nullopt;
    }
    return decodeSourceFile(bytes);
}

std::optional<std::string> encodeSourceFile(std::u16string_view text, const SourceFormat& format) {
    const std::string_view lineBreak = format.lineBreak == SourceLineBreak::Lf ? "\n" : "\r\n";
    const bool utf8 = format.encoding == SourceEncoding::Utf8;
    std::string bytes;
    if (utf8 && format.byteOrderMark)
        bytes += kUtf8ByteOrderMark;
    // Every line, the last one too, ends with a break; a text that ends with one adds no empty line.
    for (std::size_t i = 0; i < text.size();) {
        // Read by code point, so a surrogate pair becomes one four-byte UTF-8 character; such a
        // pair has no Windows-1251 code and fails the whole encode.
        const char32_t c = nextCodePoint(text, i);
        if (c == u'\n') {
            bytes += lineBreak;
            continue;
        }
        if (utf8) {
            appendUtf8(bytes, c);
        } else if (const auto code = windows1251Code(c)) {
            bytes += char(*code);
        } else {
            return std::nullopt;
        }
    }
    // Closes the last line, so "A\nB" with CrLf saves as "A\r\nB\r\n"; a text ending in \n has
    // already written that break inside the loop.
    if (!text.empty() && text.back() != u'\n')
        bytes += lineBreak;
    return bytes;
}

AsmSourceBytes assemblerBytes(std::u16string_view text) {
    AsmSourceBytes source;
    source.bytes.reserve(text.size());
    int line = 1;
    std::size_t column = 0;
    // One byte per code point, so columns count code points: "a" followed by U+1F600 gives "a?"
    // and unmapped {1, 1, 1F600h}; \n maps to itself and starts the next line at column 0.
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = nextCodePoint(text, i);
        if (const auto code = windows1251Code(c)) {
            source.bytes += char(*code);
        } else {
            source.bytes += '?';
            source.unmapped.push_back({line, column, c});
        }
        ++column;
        if (c == u'\n') {
            ++line;
            column = 0;
        }
    }
    return source;
}

} // namespace quillon
