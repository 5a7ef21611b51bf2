// Mallow: the Z80 snapshot format. Reads versions 1 (48K, 30-byte header) and 2 and 3 (an extra
// header, memory in numbered pages); writes version 1 for a 48K state and version 2 for a 128K state.
#pragma once

#include "pluginapi/PluginUnit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon {

inline constexpr PluginRegistration kMallowRegistration{"*.Z80", "*.Z80",
                                                        "Z80 raw snap format;Z80 raw snap format"};

inline constexpr std::size_t kZ80HeaderSize = 30;
inline constexpr std::size_t kZ80ImageSize = 3 * kPageSize;
inline constexpr std::array<std::uint8_t, 4> kZ80EndMarker{0x00, 0xED, 0xED, 0x00};

// Fills record from a Z80 file. preview fills only the visible screen's memory (the registers and
// paging are read too). On failure record is unchanged and error says why.
bool readZ80Snapshot(std::span<const std::uint8_t> file, SnapshotRecord& record, bool preview,
                     std::string* error);

// The Z80 file of a state: version 1 when record.is48k, else version 2.
std::optional<std::vector<std::uint8_t>> writeZ80Snapshot(const SnapshotRecord& record, std::string* error);

// What a hardware mode byte of a version 2 or 3 file stands for.
enum class Z80Model { Spectrum48, Spectrum128, Refused };
Z80Model z80Model(int version, std::uint8_t hardwareMode);

// Appends the compressed form of data to out (no end marker): ED ED n b stands for n copies of b.
void compressZ80(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

struct Z80Expansion {
    enum class Status {
        Done,        // input used up (block), end marker met (endMarker) or output full (stopWhenFull)
        InputCutOff, // a sequence, or the data before the end marker, is cut off by the input's end
        Overrun,     // the data expands past the output
    };
    Status status;
    std::size_t produced; // bytes written to the output
};

// Expands compressed data into out, never writing past it nor reading past in. endMarker: the data
// ends with 00 ED ED 00 (version 1); otherwise it ends with the input, where a single 0xED at the very
// end is taken as a literal. stopWhenFull: stop with Done once out is full (previews), else more
// output than out holds is an Overrun.
Z80Expansion expandZ80(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool endMarker,
                       bool stopWhenFull);

} // namespace quillon
