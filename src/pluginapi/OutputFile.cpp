// OutputFile: a file written aside and renamed into place, or a device written as it stands.
#include "pluginapi/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillon {

namespace {

// Turns an errno value into the text of the generic error category, for the messages built by
// fail() and overwriteInPlace().
std::string errnoText(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Writes all bytes to fd, retrying after signals and short writes.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    // Counts the bytes already written, so a short write resumes where it stopped. Any error other
    // than EINTR returns false with errno still set, and callers read errno right after.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

OutputFile::~OutputFile() {
    abandon();
}

// Abandons first, so a failed step closes the descriptor and removes the temporary file. The
// message names m_named, the path as given, not the resolved target; for example "Cannot write
// 'state.z80': it is a folder".
bool OutputFile::fail(std::string* error, const std::string& why) {
    abandon();
    if (error)
        *error = "Cannot write '" + m_named.string() + "': " + why;
    return false;
}

bool OutputFile::open(const std::filesystem::path& path, std::string* error) {
    // Reopening discards whatever an earlier open left uncommitted.
    abandon();
    m_named = path;
    m_folderRefused = false;
    // What the path names, through any symbolic links.
    struct stat existing {};
    // stat follows links, so exists is false both for a missing path and for a link whose target
    // is missing.
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return fail(error, "it is a folder");
    // A device or a pipe is opened as it is, with no O_CREAT and no O_TRUNC. m_direct makes commit
    // skip the fsync and the rename, and makes rewrite refuse.
    if (exists && !S_ISREG(existing.st_mode)) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0)
            return fail(error, errnoText(errno));
        m_direct = true;
        return true;
    }
    // Replace what a symbolic link points to, not the link.
    std::error_code ec;
    m_target = path;
    // is_symlink looks at the link itself. canonical resolves every link in the chain, so the
    // rename replaces the final file and the link keeps pointing to it.
    if (std::filesystem::is_symlink(path, ec)) {
        if (!exists)
            return fail(error, "it is a link to nothing");
        m_target = std::filesystem::canonical(path, ec);
        if (ec)
            return fail(error, ec.message());
    }
    // The temporary file sits in the target's own folder, or "." for a bare name, so the rename
    // never crosses folders.
    const std::filesystem::path dir = m_target.has_parent_path() ? m_target.parent_path() : ".";
    // For the target /tmp/state.z80 in process 4321 with serial 7, the name becomes
    // /tmp/.state.z80.4321.7.tmp.
    const std::string base = "." + m_target.filename().string() + "." + std::to_string(::getpid()) + ".";
    // The process id keeps other writers apart, the serial this process's own threads.
    static std::atomic<unsigned> serial{0};
    // O_EXCL makes a name that is already taken fail with EEXIST, and the loop then tries the next
    // serial, at most 100 times. Success also leaves through the loop condition, because m_fd is
    // no longer negative.
    for (int attempt = 0; m_fd < 0 && attempt < 100; ++attempt) {
        m_temporary = dir / (base + std::to_string(serial.fetch_add(1, std::memory_order_relaxed)) + ".tmp");
        m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0 || errno == EEXIST)
            continue;
        // errno is saved before access() and fail() can change it.
        const int cause = errno;
        // Cleared so that fail() does not remove a file this call never created.
        m_temporary.clear();
        // Set only when the folder refused the new file by permission while the existing file
        // itself is writable. writeWholeFile then falls back to overwriting in place.
        m_folderRefused =
            (cause == EACCES || cause == EPERM) && exists && ::access(m_target.c_str(), W_OK) == 0;
        const bool refused = m_folderRefused;
        fail(error, errnoText(cause));
        m_folderRefused = refused;
        return false;
    }
    if (m_fd < 0) {
        m_temporary.clear();
        return fail(error, "no free temporary name in " + dir.string());
    }
    // The replacement takes the old file's permission bits, including the setuid, setgid and
    // sticky bits. A new file keeps 0666 as reduced by the umask.
    if (exists)
        ::fchmod(m_fd, existing.st_mode & 07777);
    return true;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes, std::string* error) {
    if (m_fd < 0)
        return fail(error, "it is not open");
    // On failure, fail() closes and removes the partial temporary file, so a later commit()
    // reports that it is not open.
    if (!writeAll(m_fd, bytes))
        return fail(error, errnoText(errno));
    return true;
}

bool OutputFile::rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string* error) {
    // pwrite needs a seekable file; the direct path may be a pipe.
    if (m_fd < 0 || m_direct)
        return fail(error, "it cannot be written twice");
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite writes at an absolute offset and leaves the file position alone, so later write()
        // calls still append after the end.
        const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as a failure along with any error other than EINTR.
        if (n <= 0)
            return fail(error, errnoText(errno));
        done += std::size_t(n);
    }
    return true;
}

bool OutputFile::commit(std::string* error) {
    if (m_fd < 0)
        return fail(error, "it is not open");
    // The data is flushed to disk before the rename makes it visible under the target's name.
    if (!m_direct && ::fsync(m_fd) != 0)
        return fail(error, errnoText(errno));
    // m_fd becomes -1 before close, so the abandon() inside fail() does not close the descriptor a
    // second time.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        return fail(error, errnoText(errno));
    if (m_direct)
        return true;
    std::error_code ec;
    // rename replaces the target in one step; if it fails, fail() removes the temporary file and
    // the old file stays whole.
    std::filesystem::rename(m_temporary, m_target, ec);
    if (ec)
        return fail(error, ec.message());
    // Cleared so that the destructor's abandon() does not delete the file that now carries the
    // target's name.
    m_temporary.clear();
    return true;
}

// With no descriptor and no temporary name, this only resets m_direct, so it can run any number of
// times. Removal errors are ignored.
void OutputFile::abandon() {
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_temporary.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_temporary, ignored);
        m_temporary.clear();
    }
    m_direct = false;
}

bool writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::string* error) {
    OutputFile file;
    if (!file.open(path, error)) {
        if (!file.folderRefused())
            return false;
        // A folder that takes no new file, over a file that may be written.
        std::error_code ec;
        // Resolves a link the same way open() does, so the in-place write reaches the linked file;
        // messages still name path.
        const std::filesystem::path target =
            std::filesystem::is_symlink(path, ec) ? std::filesystem::canonical(path, ec) : path;
        return overwriteInPlace(target, bytes, error, path);
    }
    return file.write(bytes, error) && file.commit(error);
}

bool overwriteInPlace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                      std::string* error, const std::filesystem::path& named) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "Cannot write '" + named.string() + "': " + why;
        return false;
    };
    std::vector<std::uint8_t> old;
    {
        // std::ios::ate opens the stream at the end, so tellg() gives the size; the size is -1
        // when the file cannot be opened.
        std::ifstream in(target, std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
        if (size >= 0) {
            old.resize(std::size_t(size));
            in.seekg(0);
            in.read(reinterpret_cast<char*>(old.data()), size);
        }
        // !in also catches a read that came up short.
        if (size < 0 || !in)
            return fail("its folder takes no new file and the file cannot be read to keep a copy");
    }
    // Truncation empties the file only after its old contents are safely in memory. Without
    // O_CREAT, a vanished file fails here.
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return fail(errnoText(errno));
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Captured before ftruncate, lseek and the restoring writes can change errno.
    const int cause = errno;
    if (!written) {
        // Truncates, rewinds and writes the old bytes back. The message tells whether that
        // succeeded.
        const bool restored =
            ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, old) && ::fsync(fd) == 0;
        ::close(fd);
        return fail(errnoText(cause) +
                    (restored ? "; the old file was put back" : "; the old file could not be put back"));
    }
    if (::close(fd) != 0)
        return fail(errnoText(errno));
    return true;
}

} // namespace quillon
