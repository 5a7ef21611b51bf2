// KeyTyper: keys typed into the machine frame by frame.
#include "input/KeyTyper.h"

#include "input/KeybRemapFrameUnit.h"

#include <algorithm>
#include <cctype>

namespace quillon {

namespace {

// The ROM is scanning the keyboard once it has kept interrupts enabled this long.
constexpr int kReadyFrames = 10;

// Symbol Shift + key for the symbols printed on the keys.
std::uint16_t symbolKey(char c) {
    static const struct {
        char symbol;
        char key;
    } kSymbols[] = {{'!', '1'},  {'@', '2'}, {'#', '3'}, {'$', '4'}, {'%', '5'}, {'&', '6'},
                    {'\'', '7'}, {'(', '8'}, {')', '9'}, {'_', '0'}, {'<', 'R'}, {'>', 'T'},
                    {';', 'O'},  {'"', 'P'}, {'^', 'H'}, {'-', 'J'}, {'+', 'K'}, {'=', 'L'},
                    {':', 'Z'},  {'?', 'C'}, {'/', 'V'}, {'*', 'B'}, {',', 'N'}, {'.', 'M'}};
    for (const auto& s : kSymbols)
        if (s.symbol == c)
            return parseSpectrumKey(std::string_view(&s.key, 1));
    return kNoSpectrumKey;
}

} // namespace

std::optional<std::vector<KeyStroke>> parseTypedText(std::string_view text, std::string* error) {
    std::vector<KeyStroke> strokes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            const std::size_t close = text.find('}', i);
            if (close == std::string_view::npos) {
                *error = "'{' at position " + std::to_string(i + 1) + " is not closed";
                return std::nullopt;
            }
            KeyStroke stroke;
            std::string_view names = text.substr(i + 1, close - i - 1);
            while (true) {
                const std::size_t plus = names.find('+', 1);
                const std::string_view name = names.substr(0, plus);
                const std::uint16_t code = parseSpectrumKey(name);
                if (code == kNoSpectrumKey) {
                    *error = "unknown key name '" + std::string(name) + "'";
                    return std::nullopt;
                }
                stroke.push_back(code);
                if (plus == std::string_view::npos)
                    break;
                names.remove_prefix(plus + 1);
            }
            strokes.push_back(std::move(stroke));
            i = close;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ') {
            const char key = char(std::toupper(static_cast<unsigned char>(c)));
            KeyStroke stroke{parseSpectrumKey(std::string_view(&key, 1))};
            if (std::isupper(static_cast<unsigned char>(c)))
                stroke.insert(stroke.begin(), kKeyCapsShift);
            strokes.push_back(std::move(stroke));
        } else if (const std::uint16_t key = symbolKey(c); key != kNoSpectrumKey) {
            strokes.push_back({kKeySymbolShift, key});
        } else {
            *error = "no Spectrum key types '" + std::string(1, c) + "'";
            return std::nullopt;
        }
    }
    return strokes;
}

std::vector<KeyStroke> loadCommandStrokes(bool keywordKeys) {
    std::vector<KeyStroke> strokes;
    if (keywordKeys) {
        strokes.push_back({parseSpectrumKey("J")});
    } else {
        for (const char* k : {"L", "O", "A", "D", "Space"})
            strokes.push_back({parseSpectrumKey(k)});
    }
    const KeyStroke quote = {kKeySymbolShift, parseSpectrumKey("P")};
    strokes.push_back(quote);
    strokes.push_back(quote);
    strokes.push_back({kKeyEnter});
    return strokes;
}

std::vector<KeyStroke> tapeLoaderStrokes(std::span<const std::uint8_t> rom0,
                                         std::span<const std::uint8_t> rom1, bool is48k) {
    constexpr std::string_view kMenuEntry = "Tape Loader";
    if (!is48k && std::search(rom0.begin(), rom0.end(), kMenuEntry.begin(), kMenuEntry.end()) != rom0.end())
        return {{kKeyEnter}};
    // The keyword table of the Sinclair 48K ROM starts at 0x0095 with "?", "RND".
    static constexpr std::uint8_t kKeywords[] = {0xBF, 'R', 'N', 0xC4};
    const bool keywordKeys =
        rom1.size() >= 0x99 && std::equal(std::begin(kKeywords), std::end(kKeywords), rom1.begin() + 0x95);
    return loadCommandStrokes(keywordKeys);
}

void KeyTyper::type(std::vector<KeyStroke> strokes, std::optional<std::uint32_t> atFrame,
                    TypingTiming timing) {
    Text text;
    text.strokes = std::move(strokes);
    text.hold = timing.holdFrames;
    text.start = atFrame;
    int at = 0;
    for (std::size_t k = 0; k < text.strokes.size(); ++k) {
        text.pressAt.push_back(at);
        bool repeats = false;
        if (k + 1 < text.strokes.size())
            for (std::uint16_t key : text.strokes[k + 1])
                repeats |=
                    std::find(text.strokes[k].begin(), text.strokes[k].end(), key) != text.strokes[k].end();
        at += timing.holdFrames + std::max(timing.gapFrames, repeats ? timing.repeatGapFrames : 0);
    }
    text.length = text.pressAt.empty() ? 0 : text.pressAt.back() + timing.holdFrames;
    if (text.strokes.empty())
        return;
    if (text.start)
        scheduled(text);
    m_texts.push_back(std::move(text));
}

void KeyTyper::scheduled(const Text& text) {
    const std::uint32_t end = *text.start + std::uint32_t(text.length);
    const std::uint32_t lastPress = *text.start + std::uint32_t(text.pressAt.back());
    m_end = m_end ? std::max(*m_end, end) : end;
    m_lastPress = m_lastPress ? std::max(*m_lastPress, lastPress) : lastPress;
}

void KeyTyper::clear(Peripherals& ports) {
    for (const Text& text : m_texts)
        for (std::size_t k = text.next; text.start && k < text.strokes.size(); ++k)
            for (std::uint16_t key : text.strokes[k])
                releaseSpectrumKey(ports, key);
    m_texts.clear();
    m_end.reset();
    m_lastPress.reset();
}

void KeyTyper::frameBoundary(Peripherals& ports, const Z80Machine& machine, std::uint32_t frame) {
    for (Text& text : m_texts) {
        if (!text.start) {
            text.readyFrames = machine.iff1() ? text.readyFrames + 1 : 0;
            if (text.readyFrames >= kReadyFrames) {
                text.start = frame + 1;
                scheduled(text);
            }
            continue;
        }
        if (frame < *text.start)
            continue;
        const std::int64_t t = std::int64_t(frame) - *text.start;
        for (std::size_t k = text.next; k < text.strokes.size(); ++k) {
            if (t == text.pressAt[k]) {
                for (std::uint16_t key : text.strokes[k])
                    pressSpectrumKey(ports, key);
            } else if (t == text.pressAt[k] + text.hold) {
                for (std::uint16_t key : text.strokes[k])
                    releaseSpectrumKey(ports, key);
                text.next = k + 1;
            }
        }
    }
    std::erase_if(m_texts, [](const Text& text) { return text.start && text.next == text.strokes.size(); });
}

bool KeyTyper::busy() const {
    return !m_texts.empty();
}

std::optional<std::uint32_t> KeyTyper::endFrame() const {
    const bool waiting = std::any_of(m_texts.begin(), m_texts.end(), [](const Text& t) { return !t.start; });
    return waiting ? std::nullopt : m_end;
}

std::optional<std::uint32_t> KeyTyper::lastPressFrame() const {
    const bool waiting = std::any_of(m_texts.begin(), m_texts.end(), [](const Text& t) { return !t.start; });
    return waiting ? std::nullopt : m_lastPress;
}

} // namespace quillon
