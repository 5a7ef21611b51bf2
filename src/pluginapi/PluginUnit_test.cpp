/*
 * Tests the plug-in unit's chunk reading and writing, registration text copying, snapshot trailer
 * checks, the load export wrapper, whole-file and in-place file writes, escaping of chunk tags in
 * messages, and the sample record comparison. Chunk streams are built by hand as a four-byte tag,
 * a four-byte little-endian length and the payload, so the reader is checked against known bytes,
 * while appendChunk output is read back to show that both sides agree. File tests run in a fresh
 * temporary folder that is removed afterwards.
 */
#include "pluginapi/PluginUnit.h"
#include "pluginapi/SnapshotSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// The length is written apart from the payload, so a test can claim more or fewer bytes than
// follow; a length of 3 becomes the bytes 03 00 00 00.
Bytes chunkBytes(std::string_view tag, std::uint32_t length, std::string_view payload) {
    Bytes out = bytesOf(tag);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    const Bytes p = bytesOf(payload);
    out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ReadChunk {
    std::string tag;
    std::string payload;
    bool operator==(const ReadChunk&) const = default;
};

// Reads until next() returns nothing, then reports whether the reader stopped on an error;
// failed() and a non-empty error() must always go together. The tag is copied as exactly four
// characters because it holds no terminator.
std::vector<ReadChunk> readAll(const Bytes& stream, ChunkLength zero, bool* failed) {
    ChunkReader reader(stream, zero);
    std::vector<ReadChunk> chunks;
    while (auto c = reader.next())
        chunks.push_back({std::string(c->tag.data(), 4), std::string(c->payload.begin(), c->payload.end())});
    *failed = reader.failed();
    EXPECT_EQ(reader.failed(), !reader.error().empty());
    return chunks;
}

TEST(PluginUnit, ChunkReaderWalksTheStream) {
    struct Case {
        const char* name;
        Bytes stream;
        ChunkLength zero;
        std::vector<ReadChunk> chunks;
        bool failed;
    };
    // With ZeroRunsToEnd a length of 0 takes the remaining "tape!" as payload; with ZeroIsEmpty
    // the chunk is empty and "tape!" is then read as the next header, five bytes where eight are
    // needed, so reading fails. In the last case COLR claims 32 bytes but only five follow, so
    // LDIR is kept and the reader fails.
    const std::vector<Case> cases{
        {"empty", {}, ChunkLength::ZeroIsEmpty, {}, false},
        {"two chunks",
         concat({chunkBytes("TAPE", 3, "abc"), chunkBytes("POKS", 2, "xy")}),
         ChunkLength::ZeroIsEmpty,
         {{"TAPE", "abc"}, {"POKS", "xy"}},
         false},
        {"plug-in buffer: length 0 runs to the end",
         chunkBytes("TAPE", 0, "tape!"),
         ChunkLength::ZeroRunsToEnd,
         {{"TAPE", "tape!"}},
         false},
        {"qsn: length 0 is empty, the rest is a cut-off header",
         chunkBytes("TAPE", 0, "tape!"),
         ChunkLength::ZeroIsEmpty,
         {{"TAPE", ""}},
         true},
        {"cut-off header", bytesOf("COLR\x20"), ChunkLength::ZeroIsEmpty, {}, true},
        {"payload longer than the stream",
         concat({chunkBytes("LDIR", 1, "\x01"), chunkBytes("COLR", 32, "short")}),
         ChunkLength::ZeroIsEmpty,
         {{"LDIR", "\x01"}},
         true},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message, since all cases share the same assertions.
        SCOPED_TRACE(c.name);
        bool failed = false;
        EXPECT_EQ(readAll(c.stream, c.zero, &failed), c.chunks);
        EXPECT_EQ(failed, c.failed);
    }
}

TEST(PluginUnit, AppendedChunksReadBackInOrder) {
    const std::array<ChunkTag, 8> tags{kChunkTape, kChunkTapeCalls, kChunkTapeLoops, kChunkPokes,
                                       kChunkKeys, kChunkColours,   kChunkFastLdir,  kChunkJoystick};
    Bytes stream;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // Payload sizes 1, 4, 7 … 22 differ chunk by chunk, so a reader that slipped by a few
        // bytes would report the wrong size or tag.
        const Bytes payload(i * 3 + 1, static_cast<std::uint8_t>(i));
        ASSERT_TRUE(appendChunk(stream, tags[i], payload));
    }
    ChunkReader reader(stream, ChunkLength::ZeroIsEmpty);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const auto chunk = reader.next();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->tag, tags[i]);
        EXPECT_EQ(chunk->payload.size(), i * 3 + 1);
    }
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.failed());
    // Pins the tag text, including its trailing space.
    EXPECT_EQ(std::string(kChunkJoystick.data(), 4), "JOY ");
}

TEST(PluginUnit, RegistrationTextsAreCutToTheBuffer) {
    // The buffers are prefilled with 'x' so that a missing terminator shows up as extra characters
    // in the string compare.
    std::vector<char> load(kRegistrationBufferSize, 'x'), save(kRegistrationBufferSize, 'x');
    const std::string longText(3000, 'd');
    writeRegistration({"*.Z80", "*.Z80;*.Z81", longText}, load.data(), save.data(), nullptr);
    EXPECT_STREQ(load.data(), "*.Z80");
    EXPECT_STREQ(save.data(), "*.Z80;*.Z81");
    std::vector<char> desc(kRegistrationBufferSize, 'x');
    // Null outputs are skipped. The 3000-character description is cut to the buffer size minus
    // one, which leaves room for the terminator.
    writeRegistration({"", "", longText}, nullptr, nullptr, desc.data());
    EXPECT_EQ(std::string(desc.data()), std::string(kRegistrationBufferSize - 1, 'd'));
}

TEST(PluginUnit, NewSnapshotCarriesAValidTrailer) {
    // A freshly made snapshot must pass the trailer check with no chunks or handle set. Changing
    // either the magic or the size field makes it fail.
    auto snap = std::make_unique<PluginSnapshot>();
    EXPECT_TRUE(hasValidTrailer(*snap));
    EXPECT_EQ(snap->trailer.chunks, nullptr);
    EXPECT_EQ(snap->trailer.dataHandle, 0u);
    EXPECT_EQ(snap->record.pc, 0);
    snap->trailer.magic = 0;
    EXPECT_FALSE(hasValidTrailer(*snap));
    snap->trailer.magic = kPluginTrailerMagic;
    snap->trailer.size = 32;
    EXPECT_FALSE(hasValidTrailer(*snap));
}

// These callbacks feed runLoadExport. One reports an error, one succeeds, storing the file size in
// pc and the preview flag in r, and one throws.
bool readerThatFails(std::span<const std::uint8_t>, SnapshotRecord&, bool, std::string* error) {
    *error = "bad file";
    return false;
}
bool readerThatSucceeds(std::span<const std::uint8_t> file, SnapshotRecord& record, bool preview,
                        std::string*) {
    record.pc = static_cast<std::uint16_t>(file.size());
    record.r = preview ? 1 : 2;
    return true;
}
bool readerThatThrows(std::span<const std::uint8_t>, SnapshotRecord&, bool, std::string*) {
    throw std::runtime_error("boom");
}

TEST(PluginUnit, LoadExportReportsThroughTheTrailer) {
    auto snap = std::make_unique<PluginSnapshot>();
    const Bytes file(5, 0);

    // The reader's error text is copied into the trailer. A thrown exception is turned into "load
    // failed: " followed by its message.
    EXPECT_FALSE(runLoadExport(readerThatFails, file.data(), file.size(), snap.get(), 0));
    EXPECT_STREQ(snap->trailer.error.data(), "bad file");

    EXPECT_FALSE(runLoadExport(readerThatThrows, file.data(), file.size(), snap.get(), 0));
    EXPECT_STREQ(snap->trailer.error.data(), "load failed: boom");

    // A null file or a null snapshot is refused before any reader runs.
    EXPECT_FALSE(runLoadExport(readerThatSucceeds, nullptr, 4, snap.get(), 0));
    EXPECT_FALSE(runLoadExport(readerThatSucceeds, file.data(), file.size(), nullptr, 0));

    // A stale chunk pointer from an earlier call never survives a load that returns no chunks.
    snap->trailer.chunks = file.data();
    snap->trailer.chunkSize = 5;
    snap->trailer.dataHandle = 77;
    snap->record.chunkBuffer = 0x28063;
    // A last argument of 1 reaches the reader as preview true, so r is 1, and pc holds the file
    // size 5. A successful load also clears the chunk pointer, chunk size, data handle, the
    // record's chunk buffer and the error text.
    ASSERT_TRUE(runLoadExport(readerThatSucceeds, file.data(), file.size(), snap.get(), 1));
    EXPECT_EQ(snap->record.pc, 5);
    EXPECT_EQ(snap->record.r, 1);
    EXPECT_EQ(snap->trailer.chunks, nullptr);
    EXPECT_EQ(snap->trailer.chunkSize, 0u);
    EXPECT_EQ(snap->trailer.dataHandle, 0u);
    EXPECT_EQ(snap->record.chunkBuffer, 0u);
    EXPECT_STREQ(snap->trailer.error.data(), "");

    snap->trailer.magic = 0;
    // A snapshot whose trailer magic is wrong is refused even with a reader that would succeed.
    EXPECT_FALSE(runLoadExport(readerThatSucceeds, file.data(), file.size(), snap.get(), 0));
}

class TempDir {
  public:
    // mkdtemp replaces the XXXXXX in the pattern in place, which is why it is given the string's
    // own writable buffer.
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillon-plugins-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code form keeps remove_all from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

Bytes fileBytes(const std::filesystem::path& path) {
    // On a FIFO this read blocks until the writer closes its end.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PluginUnit, WholeFileWriteReplacesAndKeepsPermissions) {
    TempDir dir;
    const auto path = dir.path() / "state.z80";
    std::string error;
    ASSERT_TRUE(writeWholeFile(path, bytesOf("first"), &error)) << error;
    EXPECT_EQ(fileBytes(path), bytesOf("first"));

    // The mode is changed between writes, so the check after the second write shows that a
    // replacing write keeps the permission bits.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(writeWholeFile(path, bytesOf("second, longer"), &error)) << error;
    EXPECT_EQ(fileBytes(path), bytesOf("second, longer"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(PluginUnit, WholeFileErrorsNameTheFile) {
    TempDir dir;
    std::string error;
    const auto missingDir = dir.path() / "no such folder" / "x.sna";
    EXPECT_FALSE(writeWholeFile(missingDir, bytesOf("x"), &error));
    EXPECT_NE(error.find("x.sna"), std::string::npos) << error;

    error.clear();
    // Writing to a folder path must fail and leave the folder as it was.
    EXPECT_FALSE(writeWholeFile(dir.path(), bytesOf("x"), &error)); // a folder is not replaced
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

// A link keeps pointing to the file, which is replaced; a pipe is written as it stands; a link to
// nothing is refused; writers of one path at the same time each replace it whole.
TEST(PluginUnit, WholeFileWriteFollowsLinksAndWritesPipes) {
    TempDir dir;
    std::string error;
    const auto file = dir.path() / "real.qsn";
    const auto link = dir.path() / "link.qsn";
    ASSERT_TRUE(writeWholeFile(file, bytesOf("old"), &error)) << error;
    std::filesystem::create_symlink(file, link);
    ASSERT_TRUE(writeWholeFile(link, bytesOf("new"), &error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(fileBytes(file), bytesOf("new"));

    const auto dangling = dir.path() / "dangling.qsn";
    std::filesystem::create_symlink(dir.path() / "absent", dangling);
    // A link whose target is missing is refused, and the target is not created through it.
    EXPECT_FALSE(writeWholeFile(dangling, bytesOf("x"), &error));
    EXPECT_NE(error.find("dangling.qsn"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));

    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    // The reader thread opens the pipe while writeWholeFile runs; opening a FIFO for writing
    // blocks until a reader opens it, so the write could not finish without this thread.
    std::thread reader([&] { received = fileBytes(fifo); });
    EXPECT_TRUE(writeWholeFile(fifo, bytesOf("through the pipe"), &error)) << error;
    reader.join();
    EXPECT_EQ(received, bytesOf("through the pipe"));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    const auto shared = dir.path() / "shared.json";
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    // Four threads each write 50 times. The final file must hold 1000 equal bytes, meaning one
    // writer's payload whole. The five folder entries are the file, the link, the dangling link,
    // the pipe and the shared file, so no temporary file remains.
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            const Bytes payload(1000, std::uint8_t('a' + w));
            std::string threadError;
            for (int i = 0; i < 50; ++i)
                if (!writeWholeFile(shared, payload, &threadError))
                    ++failures;
        });
    }
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    const Bytes last = fileBytes(shared);
    ASSERT_EQ(last.size(), 1000u);
    EXPECT_EQ(std::count(last.begin(), last.end(), last[0]), 1000) << "one writer's bytes, whole";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 5) << "no temporary left";
}

// Overwriting in place (a folder that takes no new file) puts the old contents back when the new
// ones cannot be written whole.
TEST(PluginUnit, InPlaceWritePutsTheOldFileBack) {
    TempDir dir;
    std::string error;
    const auto path = dir.path() / "game.qsn";
    ASSERT_TRUE(writeWholeFile(path, bytesOf("the old snapshot"), &error)) << error;
    ASSERT_TRUE(overwriteInPlace(path, bytesOf("a new one"), &error, path)) << error;
    EXPECT_EQ(fileBytes(path), bytesOf("a new one"));

    // A file size limit stands in for a full disk.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto* const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // The 64-byte limit is below the 1000-byte payload but above the 9 bytes of "a new one", so
    // the old contents can still be written back.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = overwriteInPlace(path, Bytes(1000, 0x55), &error, path);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("the old file was put back"), std::string::npos) << error;
    EXPECT_EQ(fileBytes(path), bytesOf("a new one"));
}

// A damaged chunk's tag reaches messages escaped: no control codes on a terminal or a status line.
TEST(PluginUnit, ChunkTagsInMessagesAreEscaped) {
    EXPECT_EQ(chunkTagText({'T', 'A', 'P', 'E'}), "TAPE");
    // NUL, control codes and the backslash itself become \xHH in upper-case hex, so an escaped tag
    // cannot be mistaken for plain text.
    EXPECT_EQ(chunkTagText({'A', '\0', '\x1B', '\\'}), "A\\x00\\x1B\\x5C");
    // The header's length bytes FF 00 00 00 claim 255 payload bytes with none present. Reading
    // therefore fails, and the error quotes the tag in escaped form.
    const std::vector<std::uint8_t> stream{'\x1B', '[', '2', 'J', 0xFF, 0, 0, 0};
    ChunkReader reader(stream, ChunkLength::ZeroIsEmpty);
    EXPECT_FALSE(reader.next());
    EXPECT_NE(reader.error().find("chunk '\\x1B[2J'"), std::string::npos) << reader.error();
}

TEST(PluginUnit, FirstDifferenceNamesTheField) {
    auto a = samples::presetRecord();
    auto b = samples::presetRecord();
    EXPECT_EQ(samples::firstDifference(*a, *b), "");
    b->sp = 1;
    EXPECT_EQ(samples::firstDifference(*a, *b), "sp");
    // RAM lies before the register fields in the record, so this byte is now the first difference
    // ahead of sp. Its offset is printed as four hex digits.
    ramBank(*a, 3)[0x123] = 9;
    EXPECT_EQ(samples::firstDifference(*a, *b), "RAM 3 +0x0123");
}

} // namespace
} // namespace quillon
