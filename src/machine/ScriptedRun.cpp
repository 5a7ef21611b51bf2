// ScriptedRun: a run of the machine driven by a script.
#include "machine/ScriptedRun.h"

#include "machine/MainZXS.h"
#include "video_sound/ScreenText.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>

namespace quillon {

namespace {

// SCR_CT: scrolls left before "scroll?" plus one; the ROM asks when a scroll counts it down to 0.
constexpr std::uint16_t kScrollCount = 0x5C8C;
// CHARS: the character set less 256.
constexpr std::uint16_t kChars = 0x5C36;

std::string placeText(const MemoryPlace& place) {
    char text[24];
    if (place.bank == kCurrentPaging)
        std::snprintf(text, sizeof text, "%04X", unsigned(place.address));
    else
        std::snprintf(text, sizeof text, "%d:%04X", place.bank, unsigned(place.address));
    return text;
}

// The text conditions against the screen, row by row. A row is its 8 pixel lines of 32 bytes as
// the frame just shown captured them (read from memory when the frame was skipped). A row the frame
// before showed, at its place or one row lower (a scroll moved it up), matched nothing then, or the
// run would have ended: only the other rows are decoded and searched. A scroll in progress leaves
// about half the rows half moved at every frame, so decoding is kept cheap rather than rare. A
// change of the character set starts afresh.
class ScreenWatch {
  public:
    explicit ScreenWatch(const std::vector<TextCondition>& conditions) : m_conditions(conditions) {
        for (const TextCondition& condition : conditions)
            m_plain.push_back(plainPattern(condition.pattern));
        if (std::find(m_plain.begin(), m_plain.end(), std::nullopt) != m_plain.end())
            m_texts.resize(std::size_t(1) << kTextSlotBits);
    }

    // The first condition that the topmost matching row matches, or nullopt.
    std::optional<std::size_t> check(const BankedMemory& memory, const VideoOut& video) {
        const std::uint16_t chars = memory.readWord(kChars);
        // A set in ROM cannot change while CHARS stays; one in RAM is read every time.
        if (!m_reader || chars != m_chars || chars + 256 + kCharacterSetBytes > 0x4000) {
            const auto characters = printCharacters(memory);
            if (!m_reader || characters != m_characters) {
                m_characters = characters;
                m_reader.emplace(m_characters);
                m_seen = false;
            }
            m_chars = chars;
        }
        const std::uint8_t* frame = shownRows(memory, video);
        std::uint32_t changed = 0;
        std::optional<std::size_t> result;
        for (std::size_t r = 0; r < kTextRows && !result; ++r) {
            const std::uint8_t* bytes = frame + r * kRowBytes;
            if (m_seen && sameRow(bytes, r))
                continue;
            changed |= 1u << r;
            if (m_seen && r + 1 < kTextRows && sameRow(bytes, r + 1))
                continue;
            result = firstMatch(bytes);
        }
        // The rows of the frame before are needed until here: only now are they replaced.
        for (std::uint32_t left = changed; left != 0; left &= left - 1) {
            const auto r = std::size_t(std::countr_zero(left));
            std::memcpy(&m_rows[r * kRowBytes], frame + r * kRowBytes, kRowBytes);
        }
        m_seen = true;
        return result;
    }

  private:
    static constexpr std::size_t kTextRows = std::size_t(quillon::kTextRows);
    static constexpr std::size_t kRowBytes = 256;

    bool sameRow(const std::uint8_t* bytes, std::size_t before) const {
        return std::memcmp(bytes, &m_rows[before * kRowBytes], kRowBytes) == 0;
    }

    // The 24 rows of the screen shown, each 8 lines of 32 bytes in a row.
    const std::uint8_t* shownRows(const BankedMemory& memory, const VideoOut& video) {
        // The frame's lines are in display order: a row's eight lines are 256 bytes in a row.
        static_assert(sizeof video.bitmap == kTextRows * kRowBytes);
        if (!video.skippingFrame())
            return reinterpret_cast<const std::uint8_t*>(video.bitmap.data());
        const MemoryCell* cells = memory.screenCells();
        for (std::size_t r = 0; r < kTextRows; ++r)
            for (std::size_t k = 0; k < 8; ++k) {
                const MemoryCell* line = cells + (r / 8) * 2048 + k * 256 + (r % 8) * 32;
                for (std::size_t c = 0; c < 32; ++c)
                    m_gathered[r * kRowBytes + k * 32 + c] = line[c].value;
            }
        return m_gathered.data();
    }

    std::optional<std::size_t> firstMatch(const std::uint8_t* bytes) {
        std::array<char, kTextColumns> cells;
        const std::size_t length =
            m_reader->row(std::span<const std::uint8_t, kRowBytes>(bytes, kRowBytes), cells);
        const std::string_view text(cells.data(), length);
        if (m_texts.empty())
            return search(text);
        // A regular expression costs far more than the lookup, and a scroll in progress shows the
        // same few half-moved rows over and over. A text kept here matched nothing (or the run
        // would have ended). The 32 characters (the text and the spaces cut from it) are the key;
        // a newer text takes an older one's place.
        KnownText& known = m_texts[textSlot(cells)];
        if (known.used && known.cells == cells)
            return std::nullopt;
        const auto found = search(text);
        known = {true, cells};
        return found;
    }

    static std::size_t textSlot(const std::array<char, kTextColumns>& cells) {
        std::uint64_t mix = 0;
        for (std::size_t i = 0; i < cells.size(); i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, &cells[i], 8);
            mix = (mix ^ word) * 0x9E3779B97F4A7C15ull;
        }
        return std::size_t(mix >> (64 - kTextSlotBits));
    }

    std::optional<std::size_t> search(std::string_view text) const {
        for (std::size_t c = 0; c < m_conditions.size(); ++c)
            if (m_plain[c] ? plainMatch(*m_plain[c], text)
                           : std::regex_search(text.begin(), text.end(), m_conditions[c].regex))
                return c;
        return std::nullopt;
    }

    struct KnownText {
        bool used = false;
        std::array<char, kTextColumns> cells{};
    };
    static constexpr unsigned kTextSlotBits = 10;

    const std::vector<TextCondition>& m_conditions;
    std::vector<std::optional<PlainPattern>> m_plain;
    // Rows' texts read before, with a regular expression among the conditions.
    std::vector<KnownText> m_texts;
    std::array<std::uint8_t, kCharacterSetBytes> m_characters{};
    std::optional<ScreenTextReader> m_reader;
    std::uint16_t m_chars = 0;
    // The rows of the frame before; the screen's rows when the frame was skipped.
    bool m_seen = false;
    std::vector<std::uint8_t> m_rows = std::vector<std::uint8_t>(kTextRows * kRowBytes);
    std::vector<std::uint8_t> m_gathered = std::vector<std::uint8_t>(kTextRows * kRowBytes);
};

// The frame host of a scripted run: at every frame start the scroll counter, then the conditions
// in the order memory, text, limit.
class ScriptHost final : public VideoOut::Host {
  public:
    ScriptHost(Spectrum& spectrum, const RunScript& script)
        : m_spectrum(spectrum), m_script(script), m_screen(script.untilText) {}

    void frameBoundary(VideoOut& video, Z80Machine& machine) override {
        BankedMemory& memory = m_spectrum.memory();
        // Only while interrupts are on, as the ROM keeps them once its system variables are set:
        // its RAM test at power-on runs with them off, through this byte too.
        if (m_script.autoScroll && machine.iff1())
            keepScrolling(memory);
        for (std::size_t i = 0; i < m_script.untilMemory.size(); ++i) {
            const MemoryCondition& c = m_script.untilMemory[i];
            if (memory.readByte(c.place.address, c.place.bank) == c.value)
                return end(machine, StopReason::Memory, i);
        }
        if (!m_script.untilText.empty())
            if (const auto hit = m_screen.check(memory, video))
                return end(machine, StopReason::Text, *hit);
        if (video.frameNumber() >= m_script.frameLimit)
            end(machine, StopReason::Limit, 0);
    }
    void frameEnd(VideoOut&, Z80Machine&) override {}

    static void keepScrolling(BankedMemory& memory) {
        if (memory.readByte(kScrollCount) != 0xFF)
            memory.writeByte(kScrollCount, 0xFF);
    }

    std::optional<RunOutcome> outcome;

  private:
    void end(Z80Machine& machine, StopReason reason, std::size_t condition) {
        outcome = RunOutcome{reason, condition, 0};
        machine.stop();
    }

    Spectrum& m_spectrum;
    const RunScript& m_script;
    ScreenWatch m_screen;
};

// The run's frame host while the run lasts, and none however the run is left: a regular
// expression of a text condition may throw from inside a frame start.
class FrameHostScope {
  public:
    FrameHostScope(Spectrum& spectrum, VideoOut::Host& host) : m_spectrum(spectrum) {
        spectrum.setFrameHost(&host);
    }
    ~FrameHostScope() { m_spectrum.setFrameHost(nullptr); }
    FrameHostScope(const FrameHostScope&) = delete;
    FrameHostScope& operator=(const FrameHostScope&) = delete;

  private:
    Spectrum& m_spectrum;
};

// The script's breakpoints while the run lasts.
class PcStops {
  public:
    PcStops(Z80Machine& machine, BankedMemory& memory, const std::vector<PcCondition>& conditions)
        : m_machine(machine), m_conditions(conditions) {
        assert(machine.breakpoints().empty());
        for (const PcCondition& c : conditions) {
            machine.addBreakpoint(c.address);
            // Even words count down by 2 per pass and stop at 0.
            memory.setCounterWord(c.address, std::uint16_t(2 * c.count));
        }
    }
    ~PcStops() {
        for (const PcCondition& c : m_conditions)
            m_machine.removeBreakpoint(c.address);
    }
    PcStops(const PcStops&) = delete;
    PcStops& operator=(const PcStops&) = delete;

  private:
    Z80Machine& m_machine;
    const std::vector<PcCondition>& m_conditions;
};

} // namespace

std::optional<PlainPattern> plainPattern(std::string_view pattern) {
    PlainPattern plain;
    std::size_t begin = 0, end = pattern.size();
    if (begin < end && pattern[begin] == '^') {
        plain.atStart = true;
        ++begin;
    }
    // A final "$" anchors unless it is escaped (an odd run of backslashes before it).
    if (end > begin && pattern[end - 1] == '$') {
        std::size_t slashes = 0;
        while (end - 1 - slashes > begin && pattern[end - 2 - slashes] == '\\')
            ++slashes;
        if (slashes % 2 == 0) {
            plain.atEnd = true;
            --end;
        }
    }
    for (std::size_t i = begin; i < end; ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            // Only escaped punctuation stands for itself; \d, \b, \1 and the like are operators.
            if (i + 1 >= end || std::isalnum(static_cast<unsigned char>(pattern[i + 1])))
                return std::nullopt;
            plain.text += pattern[++i];
            continue;
        }
        if (std::string_view(".[]{}()*+?|^$").find(c) != std::string_view::npos)
            return std::nullopt;
        plain.text += c;
    }
    return plain;
}

bool plainMatch(const PlainPattern& pattern, std::string_view text) {
    if (pattern.atStart && pattern.atEnd)
        return text == pattern.text;
    if (pattern.atStart)
        return text.starts_with(pattern.text);
    if (pattern.atEnd)
        return text.ends_with(pattern.text);
    return text.find(pattern.text) != std::string_view::npos;
}

std::optional<std::regex> compileScreenPattern(const std::string& pattern, std::string* error) {
    // std::regex reports a bad pattern only by throwing; it goes no further than here.
    try {
        return std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        *error = "'" + pattern + "' is not a regular expression: " + e.what();
        return std::nullopt;
    }
}

bool validateScript(const RunScript& script, const Spectrum& spectrum, std::string* error) {
    const bool paged = !spectrum.is48k();
    auto checkPlace = [&](const MemoryPlace& place, std::size_t length, const std::string& what) {
        if (place.bank != kCurrentPaging && !paged) {
            *error = what + ": RAM banks need the 128K model";
            return false;
        }
        const std::size_t end = place.bank == kCurrentPaging ? 0x10000 : 0x4000;
        if (place.address + length > end) {
            *error = what + ": " + std::to_string(length) + " bytes from " + placeText(place) + " run past " +
                     (place.bank == kCurrentPaging ? "FFFF" : "the end of the bank");
            return false;
        }
        return true;
    };
    for (const ScriptPoke& p : script.pokes) {
        const std::string what = "poke at " + placeText(p.place);
        if (p.bytes.empty()) {
            *error = what + ": no bytes";
            return false;
        }
        if (!checkPlace(p.place, p.bytes.size(), what))
            return false;
        if (p.place.bank == kCurrentPaging && p.place.address < 0x4000) {
            *error = what + ": the address is in ROM";
            return false;
        }
    }
    for (const MemoryCondition& c : script.untilMemory)
        if (!checkPlace(c.place, 1, "condition " + c.label))
            return false;
    for (std::size_t i = 0; i < script.untilPc.size(); ++i) {
        const PcCondition& c = script.untilPc[i];
        if (c.count < 1 || c.count > 0x7FFF) {
            *error = "condition " + c.label + ": the pass count must be 1-32767";
            return false;
        }
        for (std::size_t k = 0; k < i; ++k)
            if (script.untilPc[k].address == c.address) {
                *error = "condition " + c.label + ": the address is already a condition";
                return false;
            }
    }
    // Keys in the order given: each text starts after the one before has let go of its last key.
    std::uint32_t free = 1;
    for (const TimedKeys& k : script.keys) {
        const std::string what = "keys at frame " + std::to_string(k.frame);
        if (k.frame < free) {
            *error = what + ": that frame is in the past (" +
                     (free == 1 ? std::string("the first frame start of a run is frame 1")
                                : "the keys before it end at frame " + std::to_string(free)) +
                     ")";
            return false;
        }
        if (k.frame >= script.frameLimit) {
            *error = what + ": the run ends at frame " + std::to_string(script.frameLimit) + " before them";
            return false;
        }
        KeyTyper probe;
        probe.type(k.strokes, k.frame, script.timing);
        free = probe.endFrame().value_or(k.frame);
    }
    return true;
}

RunOutcome runScript(Spectrum& spectrum, const RunScript& script) {
    BankedMemory& memory = spectrum.memory();
    Z80Machine& machine = spectrum.machine();
    VideoOut& video = spectrum.video();
    for (const ScriptPoke& p : script.pokes)
        for (std::size_t i = 0; i < p.bytes.size(); ++i)
            memory.writeByte(std::uint16_t(p.place.address + i), p.bytes[i], p.place.bank);
    for (const TimedKeys& k : script.keys)
        spectrum.typer().type(k.strokes, k.frame, script.timing);

    ScriptHost host(spectrum, script);
    const FrameHostScope hostScope(spectrum, host);
    const PcStops stops(machine, memory, script.untilPc);
    const std::uint32_t firstFrame = video.frameNumber() + 1;
    RunOutcome outcome;
    while (true) {
        machine.run();
        if (machine.breakpointHit()) {
            machine.clearBreakpointHit();
            const auto hit = std::find_if(script.untilPc.begin(), script.untilPc.end(),
                                          [&](const PcCondition& c) { return c.address == machine.pc(); });
            assert(hit != script.untilPc.end());
            outcome = {StopReason::Pc, std::size_t(hit - script.untilPc.begin()), 0};
            break;
        }
        if (host.outcome) {
            outcome = *host.outcome;
            break;
        }
    }
    if (video.frameNumber() >= firstFrame)
        outcome.tstates = std::uint64_t(video.frameNumber() - firstFrame) * kFrameTStates +
                          std::uint64_t(std::max(0, video.framePosition(machine)));
    return outcome;
}

std::string stopLabel(const RunScript& script, const RunOutcome& outcome) {
    switch (outcome.reason) {
    case StopReason::Pc:
        return script.untilPc[outcome.condition].label;
    case StopReason::Memory:
        return script.untilMemory[outcome.condition].label;
    case StopReason::Text:
        return script.untilText[outcome.condition].label;
    case StopReason::Limit:
        break;
    }
    return {};
}

std::vector<std::string> screenLines(const BankedMemory& memory) {
    std::vector<std::string> rows = screenText(memory);
    for (std::string& row : rows)
        row.erase(row.find_last_not_of(' ') + 1);
    return rows;
}

} // namespace quillon
