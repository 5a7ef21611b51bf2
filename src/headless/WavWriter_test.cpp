/*
 * Checks WavWriter against real files in a fresh temporary directory for each test. One test reads
 * a finished file back and compares every header field and sample byte. Another runs open, append
 * and finish through a table of failing cases on a writer limited to 6 data bytes. For each case
 * it checks that the message names the file, the writer is closed, an existing file keeps its
 * bytes and no extra entry is left behind. The last test lets a writer go out of scope
 * mid-recording and expects an empty directory.
 */
#include "headless/WavWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace quillon {
namespace {

// mkdtemp fills in the XXXXXX and creates a directory for this test alone. It is removed with an
// error_code, so the destructor never throws.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string name = (std::filesystem::temp_directory_path() / "quillon-wav-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Reads four bytes as a little-endian value; the top byte is widened to uint32_t before the
    // shift into bit 24.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// Copies the samples' bytes in host order, the order append() expects; on a little-endian host -2
// becomes FE FF.
std::vector<std::uint8_t> pcm(std::initializer_list<std::int16_t> samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), std::data(samples), bytes.size());
    return bytes;
}

// Counts directory entries, so a leftover side file shows up.
std::size_t entries(const std::filesystem::path& dir) {
    return std::size_t(
        std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

TEST(WavWriter, WritesAHeaderAndLittleEndianSamples) {
    TempDir tmp;
    const std::filesystem::path file = tmp.path / "out.wav";
    WavWriter wav;
    std::string error;
    ASSERT_TRUE(wav.open(file, 44100, &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(file)); // only in place once finished
    ASSERT_TRUE(wav.append(pcm({1, -2, 0x1234, -32768}), &error)) << error;
    ASSERT_TRUE(wav.append(pcm({32767, 0}), &error)) << error;
    ASSERT_TRUE(wav.finish(&error)) << error;
    EXPECT_FALSE(wav.isOpen());

    const std::vector<std::uint8_t> b = readBytes(file);
    // Three stereo frames of 4 bytes: 12 data bytes after the 44-byte header.
    ASSERT_EQ(b.size(), 44u + 12u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(le32(b, 4), 36u + 12u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le32(b, 20), 0x00020001u); // PCM, 2 channels
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(le32(b, 28), 176400u);
    EXPECT_EQ(le32(b, 32), 0x00100004u); // block align 4, 16 bits
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), 12u);
    const std::vector<std::uint8_t> data(b.begin() + 44, b.end());
    // The bytes are little-endian whatever the host: 0x1234 is written as 34 12 and -32768 as 00
    // 80.
    EXPECT_EQ(data,
              (std::vector<std::uint8_t>{0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 0, 0}));
    // Only out.wav remains: the side file has moved into place.
    EXPECT_EQ(entries(tmp.path), 1u);
}

TEST(WavWriter, FailuresLeaveNothingAndKeepAnExistingFile) {
    TempDir tmp;
    const std::filesystem::path existing = tmp.path / "keep.wav";
    std::ofstream(existing, std::ios::binary) << "old";
    std::filesystem::create_directory(tmp.path / "dir.wav");

    struct Case {
        const char* name;
        std::filesystem::path path;
        bool (*run)(WavWriter&, const std::filesystem::path&, std::string*);
    };
    const Case cases[] = {
        {"missing directory", tmp.path / "no" / "x.wav",
         [](WavWriter& w, const std::filesystem::path& p, std::string* e) { return w.open(p, 44100, e); }},
        {"bad rate", existing,
         [](WavWriter& w, const std::filesystem::path& p, std::string* e) { return w.open(p, 0, e); }},
        {"half a sample frame", existing,
         [](WavWriter& w, const std::filesystem::path& p, std::string* e) {
             return w.open(p, 44100, e) && w.append(pcm({1}), e) && w.finish(e);
         }},
        {"too long", existing,
         [](WavWriter& w, const std::filesystem::path& p, std::string* e) {
             return w.open(p, 44100, e) && w.append(pcm({1, 2}), e) && w.append(pcm({1, 2, 3, 4}), e) &&
                    w.finish(e);
         }},
        {"a directory in the way", tmp.path / "dir.wav",
         [](WavWriter& w, const std::filesystem::path& p, std::string* e) {
             return w.open(p, 44100, e) && w.append(pcm({1, 2}), e) && w.finish(e);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 6-byte limit is what makes "too long" fail: 4 bytes, then 8 more, is 12.
        WavWriter wav(6); // at most 6 bytes of samples
        std::string error;
        EXPECT_FALSE(c.run(wav, c.path, &error));
        EXPECT_FALSE(error.empty());
        // Each message must name the file it is about.
        EXPECT_NE(error.find(c.path.filename().string()), std::string::npos) << error;
        EXPECT_FALSE(wav.isOpen());
        EXPECT_EQ(readBytes(existing), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        EXPECT_TRUE(std::filesystem::is_directory(tmp.path / "dir.wav"));
        // Only keep.wav and dir.wav.
        EXPECT_EQ(entries(tmp.path), 2u); // no leftovers
    }
}

TEST(WavWriter, AnAbandonedRecordingLeavesNothing) {
    TempDir tmp;
    {
        WavWriter wav;
        std::string error;
        ASSERT_TRUE(wav.open(tmp.path / "a.wav", 22050, &error));
        ASSERT_TRUE(wav.append(pcm({1, 2}), &error));
    }
    // The destructor drops the recording, so neither a.wav nor its side file remains.
    EXPECT_EQ(entries(tmp.path), 0u);
}

} // namespace
} // namespace quillon
