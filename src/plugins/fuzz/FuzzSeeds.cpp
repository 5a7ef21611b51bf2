// Writes a seed corpus for the fuzz drivers: <dir>/z80 (versions 1, 2 and 3, 48K and 128K) and
// <dir>/sna (48K, 128K with five and with six more banks). Memory is sparse so that the Z80 seeds
// stay small.
#include "pluginapi/SnapshotSamples.h"
#include "plugins/sna/Thimble.h"
#include "plugins/z80/Mallow.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace quillon;

namespace {

void save(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::unique_ptr<SnapshotRecord> state(bool is128, std::uint64_t seed) {
    auto record = samples::presetRecord();
    samples::Rng rng(seed);
    samples::randomState(*record, rng, is128);
    for (int bank = 0; bank < 8; ++bank) {
        auto page = ramBank(*record, bank);
        std::fill(page.begin(), page.end(), 0);
        for (int k = 0; k < 40; ++k)
            page[rng.below(kPageSize)] = rng.below(4) ? rng.byte() : 0xED;
    }
    return record;
}

// A version 2 file made version 3: a 54-byte extra header and a version 3 hardware mode.
std::vector<std::uint8_t> asVersion3(std::vector<std::uint8_t> v2, std::uint8_t mode) {
    v2[30] = 54;
    v2[34] = mode;
    v2.insert(v2.begin() + kZ80HeaderSize + 2 + 23, 54 - 23, 0);
    return v2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus dir>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir / "z80");
    std::filesystem::create_directories(dir / "sna");

    const auto s48 = state(false, 1);
    const auto s128 = state(true, 2);
    save(dir / "z80" / "v1.z80", *writeZ80Snapshot(*s48, nullptr));
    auto pc0 = std::make_unique<SnapshotRecord>(*s48);
    pc0->pc = 0;
    const auto v2of48 = *writeZ80Snapshot(*pc0, nullptr);
    save(dir / "z80" / "v2-48.z80", v2of48);
    const auto v2of128 = *writeZ80Snapshot(*s128, nullptr);
    save(dir / "z80" / "v2-128.z80", v2of128);
    save(dir / "z80" / "v3-48.z80", asVersion3(v2of48, 0));
    save(dir / "z80" / "v3-128.z80", asVersion3(v2of128, 4));

    save(dir / "sna" / "48.sna", *writeSnaSnapshot(*s48, nullptr));
    s128->ramPage = 3;
    save(dir / "sna" / "128.sna", *writeSnaSnapshot(*s128, nullptr));
    s128->ramPage = 5;
    save(dir / "sna" / "128-bank5.sna", *writeSnaSnapshot(*s128, nullptr));
    return 0;
}
