// UnitFindInAsm: the text search of the assembler's editor and the rules around its "Find Text"
// dialog: Find Again over the editor's text, the not-found message, the history of search texts
// and its settings, and the source line a message of the compiler names.
//
// Texts are UTF-16 code units, so that a position here is the same index in the editor's QString.
// Positions count from 0.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon {

inline constexpr std::u16string_view kFindNotFoundPrefix = u"Text '";
inline constexpr std::u16string_view kFindNotFoundSuffix = u"' not found.";

// Upper case for a search that ignores case: a-z, the Latin-1 letters E0h-FEh (but F7h, the
// division sign) and the Cyrillic letters (а-я, ё, ў, і, ї, є, ґ and the rest of U+0450-U+045F)
// become capitals; every other unit stays, so lengths and positions are kept.
char16_t upperAnsi(char16_t c);
std::u16string upperAnsi(std::u16string_view text);

// What Find Again searches for, copied from the dialog each time it is confirmed.
struct FindState {
    std::u16string text;
    bool caseSensitive = false;
    bool backward = false;
};

// Find Again from the current selection. Forward: from the position just after the selection to the
// end, then from the start, each position once. Backward: from the position before the selection's
// start down to 0, then from the end down, never trying the selection's start itself. A match lies
// entirely within the text. Returns the match's start; nothing for an empty text or pattern.
std::optional<std::size_t> FindAgain(std::u16string_view text, std::size_t selectionStart,
                                     std::size_t selectionLength, const FindState& search);

// "Text 'P' not found.", P upper-cased when the search ignores case.
std::u16string findNotFoundText(const FindState& search);

// The source line a message names: its leading number after the blanks ("   12: Syntax invalid."
// names line 12); 0 when there is none (the success line) or it is below 1.
int messageSourceLine(std::string_view message);

// A confirmed search text goes to the top of the history; an entry equal to it but for letter case
// goes.
void addToFindHistory(std::vector<std::u16string>& history, std::u16string_view text);

// ---- Settings ----

// What the assembler's windows read and write of the program's settings. The owner fills it over
// its store; names are those of the settings file.
struct AsmSettingsAccess {
    std::function<bool(std::string_view name)> contains;
    std::function<int(std::string_view name)> readInt;
    std::function<std::string(std::string_view name)> readString;
    std::function<void(std::string_view name, int value)> writeInt;
    std::function<void(std::string_view name, std::string_view value)> writeString;
    std::function<void(std::string_view name)> remove;
};

inline constexpr std::string_view kFindAsmLeftSetting = "FormFindAsmLeft";
inline constexpr std::string_view kFindAsmTopSetting = "FormFindAsmTop";
inline constexpr std::string_view kFindAsmCaseSetting = "FormFindAsmCase";
inline constexpr std::string_view kFindAsmBackSetting = "FormFindAsmBack";
// The history: "FormFindAsm0" (the newest) to "FormFindAsm9".
inline constexpr int kFindHistorySettings = 10;
std::string findHistorySetting(int index);

// The find dialog's stored state. History texts are UTF-8, as the settings file keeps them.
struct FindSettings {
    std::optional<std::pair<int, int>> position;
    bool caseSensitive = false;
    bool backward = false;
    std::vector<std::string> history;
};

// Position and check boxes only when "FormFindAsmLeft" exists; the history from "FormFindAsm0" on,
// up to the first missing value, each trimmed of blanks, empty ones left out.
FindSettings readFindSettings(const AsmSettingsAccess& settings);
// Everything; the first ten history entries under 0 to 9, the names left over removed.
void writeFindSettings(const FindSettings& values, const AsmSettingsAccess& settings);

} // namespace quillon
