// A snapshot plug-in for tests: its extension chooses what it does.
//   .fok  loads, with a "TAPE" chunk of 3 bytes     .ffl  refuses the file
//   .fbg  returns a chunk stream cut off in a header   .fov  claims a chunk buffer of 2^40 bytes
//   .fim  returns a record with interrupt mode 5
#include "pluginapi/PluginUnit.h"

#include <cstring>
#include <string_view>

namespace {
const std::uint8_t kGoodChunks[] = {'T', 'A', 'P', 'E', 3, 0, 0, 0, 0x00, 0x13, 0x00};
const std::uint8_t kBrokenChunks[] = {'T', 'A', 'P', 'E', 3};
int releases = 0;
} // namespace

extern "C" {

void RegisterLoadSpectrum(char* loadMasks, char* saveMasks, char* descriptions, std::uint8_t*) noexcept {
    std::strcpy(loadMasks, "*.FOK;*.FFL;*.FBG;*.FOV;*.FIM");
    std::strcpy(saveMasks, "");
    std::strcpy(descriptions, "Fake test format");
}

bool LoadSpectrum(const std::uint8_t*, std::size_t, const char* ext, quillon::PluginSnapshot* snapshot,
                  std::uint8_t) noexcept {
    const std::string_view e(ext);
    if (e == ".ffl" || e == ".FFL") {
        quillon::setPluginError(*snapshot, "fake refusal");
        return false;
    }
    snapshot->record.pc = 0x1234;
    if (e == ".fim")
        snapshot->record.im = 5;
    if (e == ".fbg") {
        snapshot->trailer.chunks = kBrokenChunks;
        snapshot->trailer.chunkSize = sizeof kBrokenChunks;
    } else if (e == ".fov") {
        snapshot->trailer.chunks = kGoodChunks;
        snapshot->trailer.chunkSize = std::uint64_t{1} << 40;
    } else {
        snapshot->trailer.chunks = kGoodChunks;
        snapshot->trailer.chunkSize = sizeof kGoodChunks;
    }
    snapshot->trailer.dataHandle = 42;
    return true;
}

void ReleaseData(std::uintptr_t handle) noexcept {
    if (handle == 42)
        ++releases;
}

// Lets the tests see that every buffer was handed back.
[[gnu::visibility("default")]] int FakePluginReleases() noexcept {
    return releases;
}

} // extern "C"
