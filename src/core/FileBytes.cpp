// FileBytes: a whole file read into memory.
#include "core/FileBytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

namespace {

// Closes the descriptor when it leaves scope, so every early return in readFileBytes releases it.
// A failed open's negative value is never closed, and copying is deleted so no descriptor is
// closed twice.
class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

  private:
    int m_fd;
};

} // namespace

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path,
                                                       std::uintmax_t maxSize, FileReadFailure* failure) {
    FileReadFailure local;
    // Results go to the caller's record or to a local one, so the failure paths below write
    // without checking which. The reset clears anything an earlier call left, such as tooLarge.
    FileReadFailure& why = failure ? *failure : local;
    why = {};
    auto fail = [&](std::string reason) -> std::optional<std::vector<std::uint8_t>> {
        why.reason = std::move(reason);
        return std::nullopt;
    };
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check below refuses it.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return fail(std::strerror(errno));
    struct stat st {};
    // fstat on the open descriptor checks the file that was actually opened, after open followed
    // any symlink, rather than looking the path up again.
    if (::fstat(fd.get(), &st) != 0)
        return fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return fail("it is a folder");
    if (!S_ISREG(st.st_mode))
        return fail("it is not a regular file");
    // A file of exactly maxSize bytes passes; only a larger one sets tooLarge, and its size is
    // recorded either way.
    why.size = std::uintmax_t(st.st_size);
    if (why.size > maxSize) {
        why.tooLarge = true;
        return fail("it is larger than " + std::to_string(maxSize) + " bytes");
    }
    std::vector<std::uint8_t> bytes(std::size_t(why.size));
    std::size_t done = 0;
    // read may return fewer bytes than asked for. The loop resumes at done, retries on EINTR, and
    // leaves early at end of file if the file shrank.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(std::strerror(errno));
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    // One more read probes past the expected end: a byte there means the file grew, and done short
    // of the size means it shrank. An empty file skips the loop and comes back as an empty vector
    // when the probe finds nothing.
    std::uint8_t extra = 0;
    ssize_t more = 0;
    do
        more = ::read(fd.get(), &extra, 1);
    while (more < 0 && errno == EINTR);
    if (done != bytes.size() || more > 0)
        return fail("it changed while it was read");
    return bytes;
}

std::string cannotReadMessage(const std::filesystem::path& path, const FileReadFailure& failure) {
    return "Can not read '" + path.string() + "': " + failure.reason + ".";
}

} // namespace quillon
