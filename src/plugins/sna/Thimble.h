// Thimble: the SNA snapshot format, 48K and 128K.
//
// A 27-byte header, then 0x4000-0xFFFF (49152 bytes). A 48K file keeps PC on the stack; a 128K file
// continues with PC, the last write to port 0x7FFD and a byte that is not used, then the RAM banks
// that are not 2, 5 or the one at 0xC000, in ascending order, 16384 bytes each.
#pragma once

#include "pluginapi/PluginUnit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon {

inline constexpr PluginRegistration kThimbleRegistration{"*.SNA", "*.SNA",
                                                         "SNA raw snap format;SNA raw snap format"};

inline constexpr std::size_t kSnaHeaderSize = 27;
inline constexpr std::size_t kSnaImageSize = 3 * kPageSize;
inline constexpr std::size_t kSna48Size = kSnaHeaderSize + kSnaImageSize; // 49179
inline constexpr std::size_t kSnaExtensionSize = 4;
// A file of at least this size (four banks after the extension) is a 128K file.
inline constexpr std::size_t kSna128MinSize = kSna48Size + kSnaExtensionSize + 4 * kPageSize; // 114719
// Full 128K files: five more banks, or six when bank 2 or 5 is the one at 0xC000.
inline constexpr std::size_t kSna128Size = kSna48Size + kSnaExtensionSize + 5 * kPageSize;         // 131103
inline constexpr std::size_t kSna128SizeRepeated = kSna48Size + kSnaExtensionSize + 6 * kPageSize; // 147487

// Fills record from an SNA file. preview fills only the visible screen's memory (and, for a 128K
// file, PC and the paging). On failure record is unchanged and error says why.
bool readSnaSnapshot(std::span<const std::uint8_t> file, SnapshotRecord& record, bool preview,
                     std::string* error);

// The SNA file of a state. A 48K state keeps PC on its stack when SP is above 0x4001; otherwise, and
// for every 128K state, the file is a 128K file that holds PC in its extension.
std::optional<std::vector<std::uint8_t>> writeSnaSnapshot(const SnapshotRecord& record, std::string* error);

} // namespace quillon
