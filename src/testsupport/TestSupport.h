// TestSupport: locating shared test data and reading small files in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillon::test {

// ../shared next to the checkout (or $QUILLON_SHARED_DIR); nullopt when it is absent.
std::optional<std::filesystem::path> sharedDir();

// A file under ../shared/<relative>; nullopt when the folder or the file is missing.
std::optional<std::filesystem::path> sharedFile(const std::string& relative);

// The program's directory (build/bin), where SPECTRUM.ROM and the plug-ins live.
std::filesystem::path binDir();

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);

} // namespace quillon::test

// Skips the current test with a visible message when a shared test file is missing.
#define QUILLON_REQUIRE_SHARED(var, relative)                                                                \
    const auto var##_opt = ::quillon::test::sharedFile(relative);                                            \
    if (!var##_opt)                                                                                          \
        GTEST_SKIP() << "test data " << (relative) << " not found (../shared/testdata is absent)";           \
    const std::filesystem::path var = *var##_opt
