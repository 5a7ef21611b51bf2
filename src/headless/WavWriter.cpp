// WavWriter: RIFF header, little-endian samples, and the move into place.
#include "headless/WavWriter.h"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace quillon {

namespace {

// Canonical PCM header: 12 bytes of RIFF descriptor, 24 of fmt chunk and 8 of data chunk header.
constexpr int kHeaderBytes = 44;

// Low byte first, as WAV requires; put32 writes the low half and then the high half.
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
    // The RIFF size counts everything after its own field: 36 header bytes plus the data, so 12
    // data bytes give 48.
    put32(h.data() + 4, 36 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(h.data() + 16, 16);                      // fmt chunk size
    put16(h.data() + 20, 1);                       // PCM
    put16(h.data() + 22, 2);                       // channels
    put32(h.data() + 24, std::uint32_t(rate));     // sample frames per second
    // Four bytes per frame, two 16-bit channels, so 44100 Hz gives 176400 bytes a second.
    put32(h.data() + 28, std::uint32_t(rate) * 4); // bytes per second
    put16(h.data() + 32, 4);                       // block align
    put16(h.data() + 34, 16);                      // bits per sample
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, dataBytes);
    return h;
}

// "Cannot write WAV file 'x.wav': why." from the output file's "Cannot write 'x.wav': why".
std::string wavMessage(const std::string& why) {
    // Keeps the text from the first quote on and wraps it in the WAV wording; a reason with no
    // quote is used whole.
    const std::size_t quote = why.find('\'');
    return "Cannot write WAV file " + (quote == std::string::npos ? why : why.substr(quote)) + ".";
}

} // namespace

WavWriter::~WavWriter() {
    abandon();
}

// Every error path ends here, so the partial file is dropped and the writer closed before the
// message is set; error may be null.
bool WavWriter::fail(std::string* error, const std::string& message) {
    abandon();
    if (error != nullptr)
        *error = message;
    return false;
}

void WavWriter::abandon() {
    m_file.abandon();
    m_dataBytes = 0;
}

bool WavWriter::open(const std::filesystem::path& path, int rate, std::string* error) {
    abandon();
    // Rates outside 1 to 1000000 are refused before any file is made.
    if (rate <= 0 || rate > 1000000)
        return fail(error, "Cannot write WAV file '" + path.string() + "': sample rate " +
                               std::to_string(rate) + " is out of range.");
    m_path = path;
    std::string why;
    if (!m_file.open(path, &why))
        return fail(error, wavMessage(why));
    // A pipe is never rewritten: its header says "as long as it goes".
    const auto h = header(rate, m_file.replacesFile() ? 0 : std::uint32_t(kMaxDataBytes));
    if (!m_file.write(h, &why))
        return fail(error, wavMessage(why));
    m_dataBytes = 0;
    m_rate = rate;
    return true;
}

bool WavWriter::append(std::span<const std::uint8_t> pcm, std::string* error) {
    if (!m_file.isOpen())
        return fail(error, "No WAV file is open.");
    // Only whole frames of 4 bytes are accepted, so the data size stays a multiple of the block
    // align.
    if (pcm.size() % 4 != 0)
        return fail(error, "Cannot write WAV file '" + m_path.string() + "': " + std::to_string(pcm.size()) +
                               " bytes are not whole stereo sample frames.");
    // With a limit of 6, appending 4 bytes and then 8 more makes 12 and fails, dropping the
    // recording.
    if (m_dataBytes + pcm.size() > m_maxDataBytes)
        return fail(error, "Cannot write WAV file '" + m_path.string() + "': more than " +
                               std::to_string(m_maxDataBytes) + " bytes of samples.");
    std::string why;
    bool written = false;
    if constexpr (std::endian::native == std::endian::little) {
        written = m_file.write(pcm, &why);
    } else {
        // On a big-endian host each sample's two bytes are swapped in a copy, leaving the caller's
        // buffer as it was.
        std::vector<std::uint8_t> swapped(pcm.begin(), pcm.end());
        for (std::size_t i = 0; i < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        written = m_file.write(swapped, &why);
    }
    if (!written)
        return fail(error, wavMessage(why));
    m_dataBytes += pcm.size();
    return true;
}

bool WavWriter::finish(std::string* error) {
    if (!m_file.isOpen())
        return fail(error, "No WAV file is open.");
    std::string why;
    // The header gets the true size before commit moves the file into place; a pipe keeps its
    // open-ended header.
    if (m_file.replacesFile() && !m_file.rewrite(0, header(m_rate, std::uint32_t(m_dataBytes)), &why))
        return fail(error, wavMessage(why));
    if (!m_file.commit(&why))
        return fail(error, wavMessage(why));
    m_dataBytes = 0;
    return true;
}

} // namespace quillon
