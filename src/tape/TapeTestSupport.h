// TapeTestSupport: tapes made from known bytes, and a machine that types and runs frames, for the
// tape tests and the tape plug-in's tests.
#pragma once

#include "input/KeybRemapFrameUnit.h"
#include "machine/MainZXS.h"
#include "tape/TapeUnit.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::tapetest {

using Bytes = std::vector<std::uint8_t>;

inline void putLe16(Bytes& out, unsigned v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
inline void putLe32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

// ---- blocks as the ROM saves them ----

// Flag, data, XOR checksum.
inline Bytes romBlock(std::uint8_t flag, std::span<const std::uint8_t> data) {
    Bytes b{flag};
    b.insert(b.end(), data.begin(), data.end());
    std::uint8_t sum = flag;
    for (std::uint8_t v : data)
        sum ^= v;
    b.push_back(sum);
    return b;
}

// A ROM header block (flag 0): type 0 program, 3 bytes.
inline Bytes romHeader(std::uint8_t type, std::string_view name, unsigned length, unsigned param1,
                       unsigned param2) {
    Bytes h{type};
    for (std::size_t i = 0; i < 10; ++i)
        h.push_back(i < name.size() ? std::uint8_t(name[i]) : std::uint8_t(' '));
    putLe16(h, length);
    putLe16(h, param1);
    putLe16(h, param2);
    return romBlock(0x00, h);
}

// A BASIC line: number (big-endian), length, the tokens, ENTER.
inline Bytes basicLine(unsigned number, std::initializer_list<std::uint8_t> tokens) {
    Bytes line{std::uint8_t(number >> 8), std::uint8_t(number)};
    putLe16(line, unsigned(tokens.size() + 1));
    line.insert(line.end(), tokens);
    line.push_back(0x0D);
    return line;
}

// A TAP file: each block preceded by its 16-bit length.
inline Bytes tapFile(const std::vector<Bytes>& blocks) {
    Bytes out;
    for (const Bytes& b : blocks) {
        putLe16(out, unsigned(b.size()));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Deterministic bytes.
inline Bytes patternBytes(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::uint8_t(x >> 11);
    }
    return out;
}

// ---- tape streams ----

class StreamBuilder {
  public:
    // Each adder returns the offset of the block's kind byte.
    std::size_t standard(std::span<const std::uint8_t> block) {
        const std::size_t at = begin(TapeBlockKind::Standard);
        putLe16(m_bytes, unsigned(block.size()));
        m_bytes.insert(m_bytes.end(), block.begin(), block.end());
        return at;
    }
    std::size_t tone(std::uint16_t sampleLength, std::uint32_t samples,
                     std::span<const std::uint8_t> levels) {
        const std::size_t at = begin(TapeBlockKind::Tone);
        putLe16(m_bytes, sampleLength);
        putLe32(m_bytes, samples);
        m_bytes.insert(m_bytes.end(), levels.begin(), levels.end());
        return at;
    }
    std::size_t pure(std::uint16_t zero, std::uint16_t one, std::uint32_t bits,
                     std::span<const std::uint8_t> data) {
        const std::size_t at = begin(TapeBlockKind::Pure);
        putLe16(m_bytes, zero);
        putLe16(m_bytes, one);
        putLe32(m_bytes, bits);
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return at;
    }
    std::size_t simple(TapeBlockKind kind) { return begin(kind); }
    // JUMP, CALL, IF48 with D filled in later by target().
    std::size_t offsetBlock(TapeBlockKind kind, std::int32_t d = 0) {
        const std::size_t at = begin(kind);
        putLe32(m_bytes, std::uint32_t(d));
        return at;
    }
    // Points the offset block at `at` to the block at offset `target`.
    void target(std::size_t at, std::size_t target) {
        const auto d = std::uint32_t(std::int64_t(target) - std::int64_t(at + 1));
        for (int i = 0; i < 4; ++i)
            m_bytes[at + 1 + std::size_t(i)] = std::uint8_t(d >> (8 * i));
    }
    std::size_t loop(std::uint32_t count) {
        const std::size_t at = begin(TapeBlockKind::Loop);
        putLe32(m_bytes, count);
        return at;
    }
    std::size_t text(std::string_view text) { return menu({{0, text}}); }
    std::size_t menu(std::initializer_list<std::pair<std::int32_t, std::string_view>> entries) {
        const std::size_t at = begin(TapeBlockKind::Text);
        m_bytes.push_back(std::uint8_t(entries.size()));
        for (const auto& [value, text] : entries) {
            putLe32(m_bytes, std::uint32_t(value));
            m_bytes.insert(m_bytes.end(), text.begin(), text.end());
            m_bytes.push_back(0);
        }
        return at;
    }
    std::size_t message(std::uint8_t seconds, std::string_view text) {
        const std::size_t at = begin(TapeBlockKind::Message);
        m_bytes.push_back(seconds);
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        m_bytes.push_back(0);
        return at;
    }
    std::size_t size() const { return m_bytes.size(); }
    const Bytes& bytes() const { return m_bytes; }
    Bytes& bytes() { return m_bytes; }

  private:
    std::size_t begin(TapeBlockKind kind) {
        const std::size_t at = m_bytes.size();
        m_bytes.push_back(std::uint8_t(kind));
        return at;
    }
    Bytes m_bytes;
};

// The tape stream of ROM blocks: one standard block each.
inline Bytes standardStream(const std::vector<Bytes>& blocks) {
    StreamBuilder s;
    for (const Bytes& b : blocks)
        s.standard(b);
    return s.bytes();
}

// The test tape: a BASIC program that loads a CODE block, then the CODE block.
struct ProgramTape {
    Bytes program; // the BASIC lines
    Bytes code;    // the CODE block's bytes
    std::uint16_t codeStart = 0x8000;
    std::vector<Bytes> blocks; // header, program, header, code (ROM blocks)
};

// 10 LOAD "" CODE [: RANDOMIZE USR <run>], autostarting at line 10.
inline ProgramTape programTape(Bytes code, std::uint16_t codeStart, std::optional<std::uint16_t> run = {}) {
    ProgramTape t;
    t.code = std::move(code);
    t.codeStart = codeStart;
    Bytes line = basicLine(10, {0xEF, '"', '"', 0xAF}); // LOAD "" CODE
    if (run) {
        // : RANDOMIZE USR nnnnn (the digits, then the number's hidden 5-byte form)
        line.pop_back();
        line.push_back(':');
        line.push_back(0xF9);
        line.push_back(0xC0);
        const std::string digits = std::to_string(*run);
        line.insert(line.end(), digits.begin(), digits.end());
        line.push_back(0x0E);
        line.insert(line.end(), {0x00, 0x00, std::uint8_t(*run), std::uint8_t(*run >> 8), 0x00});
        line.push_back(0x0D);
        line[2] = std::uint8_t(line.size() - 4);
        line[3] = std::uint8_t((line.size() - 4) >> 8);
    }
    t.program = line;
    t.blocks = {romHeader(0, "tapetest", unsigned(t.program.size()), 10, unsigned(t.program.size())),
                romBlock(0xFF, t.program), romHeader(3, "code", unsigned(t.code.size()), codeStart, 0x8000),
                romBlock(0xFF, t.code)};
    return t;
}

// ---- a machine that types and runs ----

// The 48K editor takes keywords as keys (J is LOAD); OpenSE BASIC takes words letter by letter.
enum class Editor { Keywords, Letters };

inline std::vector<KeyStroke> loadKeys(Editor editor) {
    return loadCommandStrokes(editor == Editor::Keywords);
}

// Stops the run at every frame so that the test can look; types keys once the ROM is ready
// through the machine's own typer.
class FrameDriver final : public VideoOut::Host {
  public:
    explicit FrameDriver(Spectrum& spectrum) : m_spectrum(spectrum) {}

    void type(std::vector<KeyStroke> strokes) { m_spectrum.typer().type(std::move(strokes)); }
    // The frame after the last key went up, or -1 while typing is still due.
    int typedAt() const {
        const auto end = m_spectrum.typer().endFrame();
        return end ? int(*end) : -1;
    }
    // The frame at which the last key (Enter) went down, or -1.
    int lastKeyAt() const {
        const auto at = m_spectrum.typer().lastPressFrame();
        return at ? int(*at) : -1;
    }

    void frameBoundary(VideoOut&, Z80Machine& machine) override { machine.stop(); }
    void frameEnd(VideoOut&, Z80Machine&) override { ++framesShown; }

    int framesShown = 0;

  private:
    Spectrum& m_spectrum;
};

// A Spectrum with a deck and a windowless tape host.
struct Rig {
    explicit Rig(const RomImage& rom, bool model48 = true)
        : spectrum(rom), host(spectrum), deck(spectrum, host), driver(spectrum) {
        if (model48 && !rom.is16k)
            spectrum.setSpectrum48();
        spectrum.setTapeDeck(&deck);
        spectrum.setFrameHost(&driver);
    }
    ~Rig() { spectrum.setTapeDeck(nullptr); }

    // Runs whole frames until done() or the frame limit; the frames run.
    int runUntil(const std::function<bool()>& done, int maxFrames) {
        int frames = 0;
        while (frames < maxFrames && !done()) {
            const std::uint32_t frame = spectrum.video().frameNumber();
            while (spectrum.video().frameNumber() == frame)
                spectrum.machine().run();
            ++frames;
        }
        return frames;
    }
    int runFrames(int n) {
        return runUntil([] { return false; }, n);
    }

    Bytes memory(std::uint16_t start, std::size_t n) const {
        Bytes out(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = spectrum.memory().readByte(std::uint16_t(start + i));
        return out;
    }

    Spectrum spectrum;
    MachineTapeHost host;
    TapeDeck deck;
    FrameDriver driver;
};

} // namespace quillon::tapetest
