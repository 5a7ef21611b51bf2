// WavWriter: 16-bit stereo PCM WAV files, written frame by frame (the headless runner's --wav).
//
// The samples go to a file beside the path that moves into place when finish() succeeds
// (OutputFile), so an existing file stays as it was until then, and a failed or abandoned recording
// leaves nothing. A pipe or a device is written as it stands, with a header that gives no length.
#pragma once

#include "pluginapi/OutputFile.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace quillon {

class WavWriter {
  public:
    // The largest data chunk a WAV file can describe.
    static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

    explicit WavWriter(std::uint64_t maxDataBytes = kMaxDataBytes) : m_maxDataBytes(maxDataBytes) {}
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Starts a recording at rate samples per second.
    bool open(const std::filesystem::path& path, int rate, std::string* error);
    // Appends whole stereo sample frames: pairs of 16-bit signed samples in host byte order.
    bool append(std::span<const std::uint8_t> pcm, std::string* error);
    // Completes the header and moves the file into place. After a failure nothing is left behind.
    bool finish(std::string* error);
    // Drops the recording.
    void abandon();

    bool isOpen() const { return m_file.isOpen(); }
    std::uint64_t dataBytes() const { return m_dataBytes; }

  private:
    bool fail(std::string* error, const std::string& message);

    std::uint64_t m_maxDataBytes;
    OutputFile m_file;
    std::filesystem::path m_path;
    std::uint64_t m_dataBytes = 0;
    int m_rate = 0;
};

} // namespace quillon
