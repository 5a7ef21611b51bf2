// TapeFileSamples: TZX, PZX and CSW files written from known blocks, for the tape plug-in's tests
// and fuzz seeds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::tapefiles {

using Bytes = std::vector<std::uint8_t>;

// Writes low byte first. Values wider than 16 bits lose their high bits; for example, 0x12345 is
// written as 45 23.
inline void le16(Bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
// Three bytes, low first: 24-bit fields hold values up to 0xFFFFFF.
inline void le24(Bytes& b, unsigned v) {
    le16(b, v);
    b.push_back(std::uint8_t(v >> 16));
}
// Two 16-bit halves, low half first, giving four bytes low first.
inline void le32(Bytes& b, std::uint32_t v) {
    le16(b, v);
    le16(b, v >> 16);
}

// Aggregate order matters to callers' brace initialisers: pilot, sync1, sync2, zero, one,
// pilotPulses, lastBits. lastBits counts the used bits of the last byte; 8 uses all of them.
struct TurboTiming {
    unsigned pilot = 2168, sync1 = 667, sync2 = 735, zero = 855, one = 1710, pilotPulses = 3223, lastBits = 8;
};

// A TZX 1.20 file, block by block.
class Tzx {
  public:
    // The signature is followed by the version bytes 1 and 20.
    Tzx() : m_bytes{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20} {}

    // The block's length is a 16-bit field, so a block must stay under 65536 bytes.
    Tzx& rom(const Bytes& block, unsigned pauseMs = 1000) {
        m_bytes.push_back(0x10);
        le16(m_bytes, pauseMs);
        le16(m_bytes, unsigned(block.size()));
        return append(block);
    }
    // The six timings are 16-bit fields in the order listed, then lastBits, the pause and a 24-bit
    // data length.
    Tzx& turbo(const Bytes& block, const TurboTiming& t, unsigned pauseMs = 1000) {
        m_bytes.push_back(0x11);
        for (unsigned v : {t.pilot, t.sync1, t.sync2, t.zero, t.one, t.pilotPulses})
            le16(m_bytes, v);
        m_bytes.push_back(std::uint8_t(t.lastBits));
        le16(m_bytes, pauseMs);
        le24(m_bytes, unsigned(block.size()));
        return append(block);
    }
    Tzx& tone(unsigned length, unsigned count) {
        m_bytes.push_back(0x12);
        le16(m_bytes, length);
        le16(m_bytes, count);
        return *this;
    }
    // The count is a single byte, so at most 255 lengths fit.
    Tzx& pulses(std::initializer_list<unsigned> lengths) {
        m_bytes.push_back(0x13);
        m_bytes.push_back(std::uint8_t(lengths.size()));
        for (unsigned v : lengths)
            le16(m_bytes, v);
        return *this;
    }
    Tzx& pulses(const std::vector<unsigned>& lengths) {
        m_bytes.push_back(0x13);
        m_bytes.push_back(std::uint8_t(lengths.size()));
        for (unsigned v : lengths)
            le16(m_bytes, v);
        return *this;
    }
    Tzx& pureData(const Bytes& data, unsigned zero, unsigned one, unsigned lastBits, unsigned pauseMs) {
        m_bytes.push_back(0x14);
        le16(m_bytes, zero);
        le16(m_bytes, one);
        m_bytes.push_back(std::uint8_t(lastBits));
        le16(m_bytes, pauseMs);
        le24(m_bytes, unsigned(data.size()));
        return append(data);
    }
    // The order of fields differs from pureData: the pause comes before lastBits here.
    Tzx& raw(unsigned sample, const Bytes& data, unsigned lastBits, unsigned pauseMs) {
        m_bytes.push_back(0x15);
        le16(m_bytes, sample);
        le16(m_bytes, pauseMs);
        m_bytes.push_back(std::uint8_t(lastBits));
        le24(m_bytes, unsigned(data.size()));
        return append(data);
    }
    // Generalised data with a pilot of `pilotCount` pulses of `pilot` T-states, then symbols of one
    // bit each: 0 = two pulses of `zero`, 1 = two pulses of `one`.
    Tzx& generalised(unsigned pilot, unsigned pilotCount, unsigned zero, unsigned one, const Bytes& data,
                     unsigned pauseMs) {
        // Every field goes into body first, because the block's 32-bit length must precede it.
        Bytes body;
        le16(body, pauseMs);
        le32(body, 1);     // pilot/sync symbols in the block
        body.push_back(1); // max pulses per pilot symbol
        body.push_back(1); // pilot symbols in the table
        // One data symbol per bit of data.
        le32(body, unsigned(data.size() * 8));
        // Two pulses per data symbol and two symbols in the data table, so each symbol is one bit.
        body.push_back(2);
        body.push_back(2);
        body.push_back(0); // pilot symbol 0: an edge, then one pulse
        le16(body, pilot);
        body.push_back(0); // the pilot stream: symbol 0 repeated
        le16(body, pilotCount);
        // Symbol 0 is two pulses of zero and symbol 1 two pulses of one, each with flag 0.
        for (unsigned length : {zero, one}) {
            body.push_back(0);
            le16(body, length);
            le16(body, length);
        }
        body.insert(body.end(), data.begin(), data.end());
        m_bytes.push_back(0x19);
        le32(m_bytes, unsigned(body.size()));
        return append(body);
    }
    // A CSW recording block (0x18) of samples at `rate` Hz; `data` is the block's data as
    // stored (plain RLE, or Z-RLE when `compression` is 2 and the caller deflated it).
    Tzx& cswRecording(unsigned rate, unsigned pauseMs, unsigned compression, unsigned pulses,
                      const Bytes& data) {
        // The body is the pause, a 24-bit rate, the compression byte, a 32-bit pulse count and
        // then the data as given.
        Bytes body;
        le16(body, pauseMs);
        le24(body, rate);
        body.push_back(std::uint8_t(compression));
        le32(body, pulses);
        body.insert(body.end(), data.begin(), data.end());
        m_bytes.push_back(0x18);
        le32(m_bytes, unsigned(body.size()));
        return append(body);
    }
    // A block of the given ID with a 32-bit length and a body (TZX 1.10 and later): 0x4B, or an
    // ID no version defines.
    Tzx& lengthBlock(std::uint8_t id, const Bytes& body) {
        // Lets a test write any block ID with a 32-bit length, whether or not the reader knows it.
        m_bytes.push_back(id);
        le32(m_bytes, unsigned(body.size()));
        return append(body);
    }
    Tzx& returnFromCall() { return byte(0x27); }
    Tzx& pause(unsigned ms) {
        m_bytes.push_back(0x20);
        le16(m_bytes, ms);
        return *this;
    }
    Tzx& group(std::string_view name) { return text(0x21, name); }
    Tzx& groupEnd() { return byte(0x22); }
    // A negative offset is stored as its low 16 bits; for example, -4 is written as FC FF.
    Tzx& jump(int blocks) {
        m_bytes.push_back(0x23);
        le16(m_bytes, unsigned(blocks));
        return *this;
    }
    Tzx& loop(unsigned count) {
        m_bytes.push_back(0x24);
        le16(m_bytes, count);
        return *this;
    }
    Tzx& loopEnd() { return byte(0x25); }
    // A call list of one entry, followed by its 16-bit block offset.
    Tzx& call(int blocks) {
        m_bytes.push_back(0x26);
        le16(m_bytes, 1);
        le16(m_bytes, unsigned(blocks));
        return *this;
    }
    // The body is an entry count byte, then for each entry a 16-bit offset, a length byte and the
    // text. The whole body's length is 16-bit.
    Tzx& select(std::initializer_list<std::pair<int, std::string_view>> entries) {
        Bytes body{std::uint8_t(entries.size())};
        for (const auto& [offset, text] : entries) {
            le16(body, unsigned(offset));
            body.push_back(std::uint8_t(text.size()));
            body.insert(body.end(), text.begin(), text.end());
        }
        m_bytes.push_back(0x28);
        le16(m_bytes, unsigned(body.size()));
        return append(body);
    }
    // A 32-bit length of zero, with no body.
    Tzx& stop48() {
        m_bytes.push_back(0x2A);
        le32(m_bytes, 0);
        return *this;
    }
    // A 32-bit length of 1, then the level byte.
    Tzx& signalLevel(unsigned level) {
        m_bytes.push_back(0x2B);
        le32(m_bytes, 1);
        m_bytes.push_back(std::uint8_t(level));
        return *this;
    }
    Tzx& comment(std::string_view text) { return this->text(0x30, text); }
    // The seconds and the text length are single bytes each.
    Tzx& message(unsigned seconds, std::string_view text) {
        m_bytes.push_back(0x31);
        m_bytes.push_back(std::uint8_t(seconds));
        m_bytes.push_back(std::uint8_t(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    // The body is an entry count byte, then an ID byte, a length byte and text for each entry.
    Tzx& archive(std::initializer_list<std::pair<unsigned, std::string_view>> entries) {
        Bytes body{std::uint8_t(entries.size())};
        for (const auto& [id, text] : entries) {
            body.push_back(std::uint8_t(id));
            body.push_back(std::uint8_t(text.size()));
            body.insert(body.end(), text.begin(), text.end());
        }
        m_bytes.push_back(0x32);
        le16(m_bytes, unsigned(body.size()));
        return append(body);
    }
    const Bytes& bytes() const { return m_bytes; }

  private:
    Tzx& append(const Bytes& b) {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    Tzx& byte(std::uint8_t id) {
        m_bytes.push_back(id);
        return *this;
    }
    // The text length is one byte, so at most 255 characters are written.
    Tzx& text(std::uint8_t id, std::string_view text) {
        m_bytes.push_back(id);
        m_bytes.push_back(std::uint8_t(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    Bytes m_bytes;
};

// A PZX file, block by block.
class Pzx {
  public:
    // The header block carries the version bytes 1 and 0.
    Pzx() { block("PZXT", Bytes{1, 0}); }
    // Pulses from low, each (count, length).
    Pzx& pulses(std::initializer_list<std::pair<unsigned, unsigned>> runs) {
        // A count above 1 is written first with the top bit set, then the length. For example,
        // (500, 2168) gives F4 81 then 78 08, while a count of 1 writes the length alone.
        Bytes body;
        for (const auto& [count, length] : runs) {
            if (count > 1)
                le16(body, 0x8000 | count);
            le16(body, length);
        }
        return block("PULS", body);
    }
    Pzx& data(const Bytes& bytes, unsigned bits, bool high, unsigned tail,
              std::initializer_list<unsigned> zero, std::initializer_list<unsigned> one) {
        Bytes body;
        // The top bit of the 32-bit bit count gives the starting level.
        le32(body, bits | (high ? 0x80000000u : 0));
        le16(body, tail);
        // Each pulse list's length is one byte, written before both lists of lengths.
        body.push_back(std::uint8_t(zero.size()));
        body.push_back(std::uint8_t(one.size()));
        for (unsigned v : zero)
            le16(body, v);
        for (unsigned v : one)
            le16(body, v);
        body.insert(body.end(), bytes.begin(), bytes.end());
        return block("DATA", body);
    }
    Pzx& pause(unsigned tstates, bool high) {
        Bytes body;
        // The top bit gives the level, with the T-state count in the low 31 bits.
        le32(body, tstates | (high ? 0x80000000u : 0));
        return block("PAUS", body);
    }
    Pzx& browse(std::string_view text) {
        // The text is stored with a terminating zero byte.
        Bytes body(text.begin(), text.end());
        body.push_back(0);
        return block("BRWS", body);
    }
    Pzx& stop(bool only48) {
        Bytes body;
        // 1 means stop only on a 48K machine.
        le16(body, only48 ? 1 : 0);
        return block("STOP", body);
    }
    const Bytes& bytes() const { return m_bytes; }

  private:
    // Every PZX block is a 4-character tag, a 32-bit body length, then the body.
    Pzx& block(const char* tag, const Bytes& body) {
        m_bytes.insert(m_bytes.end(), tag, tag + 4);
        le32(m_bytes, unsigned(body.size()));
        m_bytes.insert(m_bytes.end(), body.begin(), body.end());
        return *this;
    }
    Bytes m_bytes;
};

// A CSW 1.01 file: RLE sample counts at `rate` Hz.
inline Bytes csw1(unsigned rate, std::initializer_list<unsigned> samples) {
    // The string literal's terminating zero is not part of the view, so only the magic bytes up to
    // 0x1A are written.
    const std::string_view magic = "Compressed Square Wave\x1A";
    Bytes b(magic.begin(), magic.end());
    // Version 1.01, then the 16-bit sample rate.
    b.push_back(1);
    b.push_back(1);
    le16(b, rate);
    b.push_back(1); // RLE
    b.push_back(0);
    // Three reserved zero bytes end the header.
    b.insert(b.end(), 3, 0);
    for (unsigned n : samples) {
        // Counts below 256 take one byte. Larger ones are a 0 followed by a 32-bit count, so 300
        // becomes 00 2C 01 00 00.
        if (n < 256) {
            b.push_back(std::uint8_t(n));
        } else {
            b.push_back(0);
            le32(b, n);
        }
    }
    return b;
}

} // namespace quillon::tapefiles
