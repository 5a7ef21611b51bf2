// WavWriter: RIFF header, little-endian samples, and the move into place.
#include "video_sound/WavWriter.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace quillon {

namespace {

// Writes 16-bit stereo PCM into a ".part" file next to the target path, then renames it into
// place. open() writes a 44-byte header with zero sizes, append() adds whole 4-byte sample frames,
// and finish() seeks back to rewrite the header with the real sizes before closing and renaming.
// Any failure goes through fail(), which closes and deletes the partial file, clears the byte
// count and reports the message. The destructor abandons an unfinished file the same way, and
// append or finish without an open file fails.
constexpr int kHeaderBytes = 44;

// Stores the low 16 bits least significant byte first, as RIFF fields require; higher bits are
// dropped.
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// RIFF size and data size are filled in by finish().
std::array<std::uint8_t, kHeaderBytes> header(int rate, std::uint32_t dataBytes) {
    std::array<std::uint8_t, kHeaderBytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the remaining 36 header bytes plus
    // the samples, so 1000 data bytes give 1036.
    put32(h.data() + 4, 36 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(h.data() + 16, 16);                      // fmt chunk size
    put16(h.data() + 20, 1);                       // PCM
    put16(h.data() + 22, 2);                       // channels
    put32(h.data() + 24, std::uint32_t(rate));     // sample frames per second
    // Each frame holds 2 channels of 2 bytes, so 44100 frames per second give 176400 bytes per
    // second.
    put32(h.data() + 28, std::uint32_t(rate) * 4); // bytes per second
    put16(h.data() + 32, 4);                       // block align
    put16(h.data() + 34, 16);                      // bits per sample
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, dataBytes);
    return h;
}

std::string reason(int errnum) {
    return std::generic_category().message(errnum);
}

} // namespace

WavWriter::~WavWriter() {
    abandon();
}

bool WavWriter::fail(std::string* error, const std::string& message) {
    abandon();
    if (error != nullptr)
        *error = message;
    return false;
}

// The partial file is deleted only while one is open, so calling this after finish() has renamed
// it leaves the finished file alone.
void WavWriter::abandon() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
        std::error_code ec;
        std::filesystem::remove(m_partPath, ec);
    }
    m_dataBytes = 0;
}

bool WavWriter::open(const std::filesystem::path& path, int rate, std::string* error) {
    abandon();
    if (rate <= 0 || rate > 1000000)
        return fail(error, "Cannot write WAV file '" + path.string() + "': sample rate " +
                               std::to_string(rate) + " is out of range.");
    m_path = path;
    m_partPath = path;
    m_partPath += ".part";
    m_file = std::fopen(m_partPath.c_str(), "wb");
    if (m_file == nullptr)
        return fail(error, "Cannot write WAV file '" + path.string() + "': " + reason(errno) + ".");
    // The zero-size placeholder reserves the 44 header bytes so samples start at offset 44.
    const auto h = header(rate, 0);
    if (std::fwrite(h.data(), 1, h.size(), m_file) != h.size())
        return fail(error, "Cannot write WAV file '" + path.string() + "': " + reason(errno) + ".");
    m_dataBytes = 0;
    m_rate = rate;
    return true;
}

bool WavWriter::append(std::span<const std::uint8_t> pcm, std::string* error) {
    if (m_file == nullptr)
        return fail(error, "No WAV file is open.");
    // A block that is not whole frames, or that would exceed the limit, discards the whole file,
    // not just this block.
    if (pcm.size() % 4 != 0)
        return fail(error, "Cannot write WAV file '" + m_path.string() + "': " + std::to_string(pcm.size()) +
                               " bytes are not whole stereo sample frames.");
    if (m_dataBytes + pcm.size() > m_maxDataBytes)
        return fail(error, "Cannot write WAV file '" + m_path.string() + "': more than " +
                               std::to_string(m_maxDataBytes) + " bytes of samples.");
    std::size_t written = 0;
    if constexpr (std::endian::native == std::endian::little) {
        written = std::fwrite(pcm.data(), 1, pcm.size(), m_file);
    } else {
        // Samples arrive in host byte order, so each byte pair is swapped to store them
        // little-endian.
        std::vector<std::uint8_t> swapped(pcm.begin(), pcm.end());
        for (std::size_t i = 0; i < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        written = std::fwrite(swapped.data(), 1, swapped.size(), m_file);
    }
    if (written != pcm.size())
        return fail(error, "Cannot write WAV file '" + m_path.string() + "': " + reason(errno) + ".");
    m_dataBytes += pcm.size();
    return true;
}

bool WavWriter::finish(std::string* error) {
    if (m_file == nullptr)
        return fail(error, "No WAV file is open.");
    const auto h = header(m_rate, std::uint32_t(m_dataBytes));
    // The flush before closing makes buffered write errors show up here with errno set.
    if (std::fseek(m_file, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), m_file) != h.size() ||
        std::fflush(m_file) != 0)
        return fail(error, "Cannot write WAV file '" + m_path.string() + "': " + reason(errno) + ".");
    const int closed = std::fclose(m_file);
    m_file = nullptr;
    std::error_code ec;
    if (closed != 0) {
        // errno is saved first because the remove below may overwrite it.
        const int errnum = errno;
        // m_file is already null here, so fail() would not delete the partial file; it is removed
        // explicitly.
        std::filesystem::remove(m_partPath, ec);
        return fail(error, "Cannot write WAV file '" + m_path.string() + "': " + reason(errnum) + ".");
    }
    std::filesystem::rename(m_partPath, m_path, ec);
    if (ec) {
        std::error_code ignored;
        // The partial file is removed for the same reason, since fail() no longer sees an open
        // file.
        std::filesystem::remove(m_partPath, ignored);
        return fail(error, "Cannot write WAV file '" + m_path.string() + "': " + ec.message() + ".");
    }
    m_dataBytes = 0;
    return true;
}

} // namespace quillon
