// AsmSourceText: assembler source between its file, the editor and the assembler.
//
// A source file is UTF-8 when its bytes are valid UTF-8 (an ASCII file is), otherwise Windows-1251,
// the code page of the Cyrillic character sets of Spectrum programs. The editor holds the text as
// Unicode (UTF-16, like the editor's own strings) and saves it in the encoding and with the line
// breaks the file came with, so that opening and saving keeps a file's bytes.
//
// The assembler reads one Windows-1251 byte per character: names may hold Cyrillic letters, and
// strings and character constants give the bytes those fonts show. A character that has no
// Windows-1251 code reaches it as "?", listed with its place, and is an error outside comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

enum class SourceEncoding { Utf8, Windows1251 };
enum class SourceLineBreak { CrLf, Lf };

// How a file was written. A new text is saved as UTF-8 with CR LF.
struct SourceFormat {
    SourceEncoding encoding = SourceEncoding::Utf8;
    bool byteOrderMark = false;
    SourceLineBreak lineBreak = SourceLineBreak::CrLf;
    bool operator==(const SourceFormat&) const = default;
};

struct DecodedSource {
    // Lines joined by "\n"; a line break at the very end adds no empty line.
    std::u16string text;
    SourceFormat format;
};

// The file's bytes as text. Any line break (CR LF, LF, CR) ends a line; the format keeps LF when
// every line ends so, CR LF otherwise.
DecodedSource decodeSourceFile(std::string_view bytes);

// A source file read and decoded; nothing, with a message that names it, when it cannot be read.
std::optional<DecodedSource> readSourceFile(const std::filesystem::path& path, std::string* error);

// The text as file bytes, each line followed by the format's line break; nothing when a character
// has no code in a Windows-1251 file.
std::optional<std::string> encodeSourceFile(std::u16string_view text, const SourceFormat& format);

// ---- Windows-1251 ----

// The character of a code; 98h, which has none, stands for U+0098 so that a file's byte survives.
char16_t windows1251Char(std::uint8_t code);
// The code of a character, or nothing.
std::optional<std::uint8_t> windows1251Code(char32_t c);
// Bytes of the assembler's messages, which quote the source, back as text.
std::u16string fromWindows1251(std::string_view bytes);
// Text as UTF-8 (a lone surrogate becomes U+FFFD).
std::string utf8FromText(std::u16string_view text);

// A character of the source that has no Windows-1251 code: its line (from 1), its column in the
// line's bytes (from 0) and the character.
struct AsmUnmappedChar {
    int line = 0;
    std::size_t column = 0;
    char32_t code = 0;
};

// The source as the assembler reads it.
struct AsmSourceBytes {
    std::string bytes;
    std::vector<AsmUnmappedChar> unmapped;
};
AsmSourceBytes assemblerBytes(std::u16string_view text);

} // namespace quillon
