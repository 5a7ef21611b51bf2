// SnapshotSamples: machine states for the plug-in tests, fuzz drivers and benchmarks.
#pragma once

#include "pluginapi/PluginUnit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>

namespace quillon::samples {

// xorshift64*: small, fast and the same on every platform.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull | 1) {}
    std::uint64_t next() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 0x2545F4914F6CDD1Dull;
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 56); }
    std::uint16_t word() { return static_cast<std::uint16_t>(next() >> 48); }
    unsigned below(unsigned n) { return static_cast<unsigned>((next() >> 32) % n); }

  private:
    std::uint64_t m_state;
};

// The record as the host presets it before a load (ROMs in place, ROM 1, RAM 7 at 0xC000, screen
// 0, the double-pilot request), with marker values in the fields that no snapshot format holds,
// so that a stray write shows.
inline std::unique_ptr<SnapshotRecord> presetRecord() {
    auto record = std::make_unique<SnapshotRecord>();
    for (std::size_t a = 0; a < kPageSize; ++a) {
        record->memory[kRecordRom0][a] = static_cast<std::uint8_t>(a * 7 + (a >> 8));
        record->memory[kRecordRom1][a] = static_cast<std::uint8_t>(a * 13 + (a >> 8) + 0x40);
    }
    record->rom = 1;
    record->ramPage = 7;
    record->screenPage = 0;
    record->tapePilot = 1;
    record->memptrHigh = 0x5A;
    record->frameTState = 12345;
    record->speaker = 1;
    record->flashPhase = 1;
    record->flashCounter = 9;
    record->tapePosition = 0xA5A5A5A5;
    return record;
}

// Memory the way programs leave it: runs (zeros, 0xED, patterns), code-like bytes and noise.
inline void fillMemory(std::span<std::uint8_t> memory, Rng& rng) {
    std::size_t i = 0;
    while (i < memory.size()) {
        const std::size_t length = std::min<std::size_t>(1 + rng.below(600), memory.size() - i);
        const unsigned kind = rng.below(6);
        const std::uint8_t value = kind == 1 ? 0xED : rng.byte();
        for (std::size_t k = 0; k < length; ++k) {
            std::uint8_t b = 0;
            switch (kind) {
            case 0: // zeros
                break;
            case 1: // 0xED runs with a few gaps
                b = rng.below(8) ? value : rng.byte();
                break;
            case 2: // a repeated byte
                b = value;
                break;
            case 3: // a short repeating pattern
                b = static_cast<std::uint8_t>(value + k % 3);
                break;
            default: // noise, with a fair share of 0xED
                b = rng.below(10) ? rng.byte() : 0xED;
                break;
            }
            memory[i + k] = b;
        }
        i += length;
    }
}

// A random machine state: every register, the paging of a 128K machine, the AY and all RAM.
inline void randomState(SnapshotRecord& record, Rng& rng, bool is128) {
    record.is48k = is128 ? 0 : 1;
    record.af = rng.word();
    record.bc = rng.word();
    record.de = rng.word();
    record.hl = rng.word();
    record.ix = rng.word();
    record.iy = rng.word();
    record.af2 = rng.word();
    record.bc2 = rng.word();
    record.de2 = rng.word();
    record.hl2 = rng.word();
    record.pc = static_cast<std::uint16_t>(1 + rng.below(0xFFFF));
    record.sp = static_cast<std::uint16_t>(0x4002 + rng.below(0x10000 - 0x4002));
    record.i = rng.byte();
    record.r = rng.byte();
    record.iff1 = rng.below(2);
    record.iff2 = rng.below(2);
    record.im = static_cast<std::uint8_t>(rng.below(3));
    record.border = static_cast<std::uint8_t>(rng.below(8));
    if (is128) {
        record.rom = static_cast<std::uint8_t>(rng.below(2));
        record.ramPage = static_cast<std::uint8_t>(rng.below(8));
        record.screenPage = static_cast<std::uint8_t>(rng.below(2));
    } else {
        record.rom = 1;
        record.ramPage = 7;
        record.screenPage = 0;
    }
    record.aySelected = static_cast<std::uint8_t>(rng.below(16));
    for (auto& reg : record.ayRegs)
        reg = rng.byte();
    for (int bank = 0; bank < 8; ++bank)
        fillMemory(ramBank(record, bank), rng);
}

inline bool sameRecord(const SnapshotRecord& a, const SnapshotRecord& b) {
    return std::memcmp(&a, &b, sizeof(SnapshotRecord)) == 0;
}

// Where two records first differ, by field name ("RAM 3 +0x1A2B", "pc"); empty when they are equal.
inline std::string firstDifference(const SnapshotRecord& a, const SnapshotRecord& b) {
    struct Field {
        std::size_t offset;
        const char* name;
    };
    // clang-format off
    static constexpr Field fields[] = {
        {0x28004, "is48k"}, {0x28005, "af"}, {0x28007, "bc"}, {0x28009, "de"}, {0x2800B, "hl"},
        {0x2800D, "ix"}, {0x2800F, "iy"}, {0x28011, "af2"}, {0x28013, "bc2"}, {0x28015, "de2"},
        {0x28017, "hl2"}, {0x28019, "pc"}, {0x2801B, "sp"}, {0x2801D, "i"}, {0x2801E, "r"},
        {0x2801F, "memptrHigh"}, {0x28020, "iff1"}, {0x28021, "iff2"}, {0x28022, "intLine"},
        {0x28023, "im"}, {0x28024, "frameTState"}, {0x28028, "rom"}, {0x28029, "ramPage"},
        {0x2802A, "screenPage"}, {0x2802B, "border"}, {0x2802C, "speaker"}, {0x2802D, "intBlocked"},
        {0x2802E, "flashPhase"}, {0x2802F, "flashCounter"}, {0x28030, "aySelected"}, {0x28031, "ayRegs"},
        {0x28041, "dataHandle"}, {0x28045, "chunkBuffer"}, {0x28049, "chunkSize"},
        {0x2804D, "tapePosition"}, {0x28051, "tapePulseLength"}, {0x28055, "tapePulseLeft"},
        {0x28059, "tapeBitIndex"}, {0x2805D, "tapeByte"}, {0x2805E, "tapePilot"}, {0x28062, "tapeRunning"},
    };
    // clang-format on
    const auto* pa = reinterpret_cast<const std::uint8_t*>(&a);
    const auto* pb = reinterpret_cast<const std::uint8_t*>(&b);
    const auto mismatch = std::mismatch(pa, pa + sizeof(SnapshotRecord), pb);
    if (mismatch.first == pa + sizeof(SnapshotRecord))
        return {};
    const auto offset = static_cast<std::size_t>(mismatch.first - pa);
    char text[64];
    if (offset < 4)
        return "magic";
    if (offset < 0x28004) {
        const std::size_t page = (offset - 4) / kPageSize;
        std::snprintf(text, sizeof text, "%s %zu +0x%04zX", page < 2 ? "ROM" : "RAM",
                      page < 2 ? page : page - 2, (offset - 4) % kPageSize);
        return text;
    }
    const Field* field =
        std::prev(std::upper_bound(std::begin(fields), std::end(fields), offset,
                                   [](std::size_t o, const Field& f) { return o < f.offset; }));
    return field->name;
}

} // namespace quillon::samples
