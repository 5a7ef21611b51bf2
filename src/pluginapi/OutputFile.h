// OutputFile: files written so that a failure loses nothing.
//
// A regular file (a new one, or one that is replaced, through any symbolic links to it) is written
// under a temporary name beside it, unique to the writer, and renamed over it only once it is
// complete: an existing file stays whole until then, keeps its permissions, and a link keeps
// pointing to it. A device or a pipe cannot be replaced and is written as it stands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace quillon {

class OutputFile {
  public:
    OutputFile() = default;
    // Abandons a file that was not committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // false with a message that names path; folderRefused() then says whether the folder alone
    // stood in the way (it takes no new file, while the file itself may be written).
    bool open(const std::filesystem::path& path, std::string* error);
    bool write(std::span<const std::uint8_t> bytes, std::string* error);
    // Overwrites bytes already written, at offset from the start (a header completed at the end);
    // false on a device or a pipe.
    bool rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string* error);
    bool replacesFile() const { return !m_direct; }
    // Puts the file in place. After a failure nothing is left but the old file.
    bool commit(std::string* error);
    void abandon();
    bool isOpen() const { return m_fd >= 0; }
    bool folderRefused() const { return m_folderRefused; }

  private:
    bool fail(std::string* error, const std::string& why);

    std::filesystem::path m_named;
    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    bool m_direct = false;
    bool m_folderRefused = false;
};

// The whole file at once through an OutputFile. Where only the folder takes no new file, the file
// is overwritten in place, and put back as it was if that fails.
bool writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::string* error);
// The overwrite in place: the old contents are read first and written back when the new ones
// cannot be written whole. Messages name `named` (the path the user gave).
bool overwriteInPlace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                      std::string* error, const std::filesystem::path& named);

} // namespace quillon
