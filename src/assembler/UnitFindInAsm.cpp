// UnitFindInAsm: Find Again, its message, the search history and the find dialog's settings.
#include "assembler/UnitFindInAsm.h"

#include "core/NumberText.h"

#include <algorithm>
#include <type_traits>

namespace quillon {

namespace {

// Blanks are the space and every control character; bytes of UTF-8 sequences are not blanks.
template <typename Char> bool isBlank(Char c) {
    // The cast keeps high bytes out of the blank test: the UTF-8 byte D0h as a signed char is -48,
    // which would otherwise count as a blank.
    return static_cast<std::make_unsigned_t<Char>>(c) <= 0x20;
}

// The result views the caller's storage, so the trimmed text is valid only while that source
// lives.
template <typename Char> std::basic_string_view<Char> trimmed(std::basic_string_view<Char> text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool matchesAt(std::u16string_view text, std::u16string_view pattern, std::size_t at) {
    // The length check comes first, so substr is never called past the end and a match never wraps
    // from the end round to the start.
    return at + pattern.size() <= text.size() && text.substr(at, pattern.size()) == pattern;
}

} // namespace

// The case is chosen by range: é (E9h) minus 20h gives É (C9h), and я (U+044F) minus 20h gives Я
// (U+042F). ÿ (FFh) stays, since FEh is the top of the range.
char16_t upperAnsi(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return char16_t(c - 0x20);
    if (c >= u'а' && c <= u'я')
        return char16_t(c - 0x20);
    if (c >= u'ѐ' && c <= u'џ') // ё ђ ѓ є ѕ і ї ј љ њ ћ ќ ў џ and their neighbours
        return char16_t(c - 0x50);
    if (c == u'ґ')
        return u'Ґ';
    return c;
}

std::u16string upperAnsi(std::u16string_view text) {
    std::u16string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char16_t c) { return upperAnsi(c); });
    return upper;
}

std::optional<std::size_t> FindAgain(std::u16string_view text, std::size_t selectionStart,
                                     std::size_t selectionLength, const FindState& search) {
    const std::size_t n = text.size();
    if (n == 0 || search.text.empty())
        return std::nullopt;
    // The folded copies live outside the if block, so the views t and p point at them until the
    // search ends. Folding keeps the length, so a position in the copy is the same position in the
    // original text.
    std::u16string upperText, upperPattern;
    std::u16string_view t = text, p = search.text;
    if (!search.caseSensitive) {
        upperText = upperAnsi(text);
        upperPattern = upperAnsi(search.text);
        t = upperText;
        p = upperPattern;
    }
    if (!search.backward) {
        // From just after the selection; beyond the end the one pass starts at 0.
        std::size_t start = selectionStart + selectionLength;
        if (start >= n)
            start = 0;
        // Exactly n trials, each position once. For example, start 2 in a 5-unit text tries 2, 3,
        // 4, 0 and 1, so the selection's own start can be found again last.
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t at = (start + k) % n;
            if (matchesAt(t, p, at))
                return at;
        }
        return std::nullopt;
    }
    // Down from before the selection's start, round past 0 to the end; the start itself is never
    // tried, unless it lies beyond the text (then every position is).
    const std::size_t start = std::min(selectionStart, n);
    // Start 3 in a 5-unit text makes 4 trials: 2, 1, 0, 4. Position 3 is left out. Start 9 is
    // clipped to 5 and gets 5 trials, from 4 down to 0.
    const std::size_t tries = start < n ? n - 1 : n;
    for (std::size_t k = 1; k <= tries; ++k) {
        const std::size_t at = (start + n - k) % n;
        if (matchesAt(t, p, at))
            return at;
    }
    return std::nullopt;
}

std::u16string findNotFoundText(const FindState& search) {
    std::u16string message(kFindNotFoundPrefix);
    // The message shows the pattern in the same folded form the search used.
    message += search.caseSensitive ? search.text : upperAnsi(search.text);
    message += kFindNotFoundSuffix;
    return message;
}

int messageSourceLine(std::string_view message) {
    const int line = leadingNumber(trimmed(message));
    // Values below 1, such as "-3" or "0", come out as 0, so 0 is the only value meaning "no
    // line".
    return line >= 1 ? line : 0;
}

void addToFindHistory(std::vector<std::u16string>& history, std::u16string_view text) {
    const std::u16string key = upperAnsi(text);
    // The comparison folds both sides, so any entry differing only in case is removed, and the new
    // text keeps its own case at the front. Nothing limits the length here; only the first ten are
    // saved.
    std::erase_if(history, [&](const std::u16string& entry) { return upperAnsi(entry) == key; });
    history.insert(history.begin(), std::u16string(text));
}

std::string findHistorySetting(int index) {
    return "FormFindAsm" + std::to_string(index);
}

FindSettings readFindSettings(const AsmSettingsAccess& settings) {
    FindSettings values;
    // The left value alone decides whether top, case and backward are read; without it all three
    // keep their defaults.
    if (settings.contains(kFindAsmLeftSetting)) {
        values.position = {settings.readInt(kFindAsmLeftSetting), settings.readInt(kFindAsmTopSetting)};
        values.caseSensitive = settings.readInt(kFindAsmCaseSetting) != 0;
        values.backward = settings.readInt(kFindAsmBackSetting) != 0;
    }
    for (int i = 0; i < kFindHistorySettings; ++i) {
        const std::string name = findHistorySetting(i);
        // Reading stops at the first missing name, so entries stored after a gap are never read.
        if (!settings.contains(name))
            break;
        // The string is held in a named variable because the trimmed view points into it.
        const std::string value = settings.readString(name);
        const std::string_view text = trimmed(std::string_view(value));
        // A blank value is dropped but does not stop the reading, unlike a missing name.
        if (!text.empty())
            values.history.emplace_back(text);
    }
    return values;
}

void writeFindSettings(const FindSettings& values, const AsmSettingsAccess& settings) {
    // With no position, the stored left and top stay as they were.
    if (values.position) {
        settings.writeInt(kFindAsmLeftSetting, values.position->first);
        settings.writeInt(kFindAsmTopSetting, values.position->second);
    }
    settings.writeInt(kFindAsmCaseSetting, values.caseSensitive ? 1 : 0);
    settings.writeInt(kFindAsmBackSetting, values.backward ? 1 : 0);
    // Every one of the ten names is either written or removed, so a shorter history leaves no
    // stale entries for readFindSettings to pick up.
    for (int i = 0; i < kFindHistorySettings; ++i) {
        const std::string name = findHistorySetting(i);
        if (std::size_t(i) < values.history.size())
            settings.writeString(name, values.history[std::size_t(i)]);
        else
            settings.remove(name);
    }
}

} // namespace quillon
