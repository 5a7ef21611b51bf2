/*
 * Builds a scratch folder holding a ten-byte file, a FIFO, a symlink to the file and a dangling
 * symlink. It then checks that readFileBytes reads the file through the link at exactly its limit
 * and flags it as too large one byte under that limit. Every other kind of file must be refused
 * with the reason that cannotReadMessage quotes.
 */
#include "core/FileBytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {
namespace {

// Every refusal carries the system's reason or names the kind of file; a file at the limit reads whole.
TEST(FileBytes, ReadsWholeFilesAndSaysWhyNot) {
    // mkdtemp fills in the X's in place, so pattern becomes the new folder's path.
    char pattern[] = "/tmp/quillon-filebytes-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    std::ofstream(root / "ten") << "0123456789";
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(root / "ten", root / "link");
    std::filesystem::create_symlink(root / "gone", root / "dangling");

    FileReadFailure why;
    // The limit equals the file's ten bytes, so this also checks that a file exactly at the limit
    // is accepted.
    const auto whole = readFileBytes(root / "link", 10, &why);
    ASSERT_TRUE(whole) << why.reason;
    EXPECT_EQ(std::string(whole->begin(), whole->end()), "0123456789");

    // A limit of 9 is one byte short: tooLarge is set and size still records the real length.
    EXPECT_FALSE(readFileBytes(root / "ten", 9, &why));
    EXPECT_TRUE(why.tooLarge);
    EXPECT_EQ(why.size, 10u);

    const struct {
        const char* name;
        const char* reason;
    } refusals[] = {
        {"missing", "No such file or directory"},
        {"dangling", "No such file or directory"},
        {".", "it is a folder"},
        {"fifo", "it is not a regular file"},
    };
    for (const auto& refusal : refusals) {
        EXPECT_FALSE(readFileBytes(root / refusal.name, 100, &why)) << refusal.name;
        // why is reused across calls, so this also checks that each call clears the tooLarge left
        // over from the limit test above.
        EXPECT_FALSE(why.tooLarge);
        EXPECT_EQ(cannotReadMessage(root / refusal.name, why),
                  "Can not read '" + (root / refusal.name).string() + "': " + refusal.reason + ".");
    }
    // Root ignores permission bits, so the denied read is checked only when running as another
    // user.
    if (::geteuid() != 0) {
        std::filesystem::permissions(root / "ten", std::filesystem::perms::none);
        EXPECT_FALSE(readFileBytes(root / "ten", 100, &why));
        EXPECT_EQ(why.reason, "Permission denied");
    }
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace quillon
