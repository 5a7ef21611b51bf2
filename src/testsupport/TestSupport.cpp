/*
 * Finds the shared test-data folder and the program's directory, each from its environment
 * variable when set and not empty, else from a default built in at compile time; sharedFile builds
 * on sharedDir, and readFile loads a whole file as bytes.
 */
#include "testsupport/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace quillon::test {

std::optional<std::filesystem::path> sharedDir() {
    const char* env = std::getenv("QUILLON_SHARED_DIR");
    const std::filesystem::path p = env && *env ? env : QUILLON_DEFAULT_SHARED_DIR;
    if (std::filesystem::is_directory(p))
        return p;
    return std::nullopt;
}

std::optional<std::filesystem::path> sharedFile(const std::string& relative) {
    auto dir = sharedDir();
    if (!dir)
        return std::nullopt;
    auto p = *dir / relative;
    if (!std::filesystem::is_regular_file(p))
        return std::nullopt;
    return p;
}

std::filesystem::path binDir() {
    if (const char* env = std::getenv("QUILLON_BIN_DIR"); env && *env)
        return env;
    return QUILLON_DEFAULT_BIN_DIR;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace quillon::test
