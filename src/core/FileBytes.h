// FileBytes: a whole file read into memory, with a size limit and the system's reason on failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

struct FileReadFailure {
    bool tooLarge = false;   // the file is larger than the limit; size says by how much
    std::uintmax_t size = 0; // the file's size, when it is known
    std::string reason;      // why it could not be read ("Permission denied", "it is a folder")
};

// The whole of a regular file of at most maxSize bytes. A folder, a device or a pipe is refused
// (a pipe would block the caller); so is a file that changes size while it is read.
std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path,
                                                       std::uintmax_t maxSize, FileReadFailure* failure);

// "Can not read 'x': <reason>." for a failure that is not tooLarge.
std::string cannotReadMessage(const std::filesystem::path& path, const FileReadFailure& failure);

} // namespace quillon
