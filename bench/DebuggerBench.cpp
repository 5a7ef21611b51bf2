// The debugger's listing: 120 lines rebuilt from the ROM (names, calculator literals), as the
// window does after every step; and the same with the previous listing kept, as a step inside the
// shown lines does.
#include "debugger/DisasmUnit.h"
#include "machine/MainZXS.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quillon;

std::vector<std::uint8_t> benchMemory() {
    std::vector<std::uint8_t> memory(0x10000, 0);
    for (const std::filesystem::path& path : {std::filesystem::path(QUILLON_SHARED_DIR "/testdata/roms/48.rom"),
                                              std::filesystem::path(QUILLON_BIN_DIR) / kDefaultRomName}) {
        std::string error;
        if (const auto rom = loadRomImage(path, &error)) {
            const auto bytes = rom->rom1();
            std::copy(bytes.begin(), bytes.end(), memory.begin());
            break;
        }
    }
    return memory;
}

void ListingRebuild(benchmark::State& state) {
    const std::vector<std::uint8_t> memory = benchMemory();
    DisasmSource source;
    source.read = [&memory](std::uint16_t a) { return memory[a]; };
    // 0x0000: restarts and names; 0x3000: the calculator's literals.
    const auto start = std::uint16_t(state.range(0));
    const bool keep = state.range(1) != 0;
    std::vector<ListingLine> lines;
    DisassembleListing(lines, {}, start, kNoListingBound, 0, source);
    const std::vector<ListingLine> previous = lines;
    for (auto _ : state) {
        DisassembleListing(lines, keep ? previous : std::vector<ListingLine>{}, start, kNoListingBound, 0,
                           source);
        benchmark::DoNotOptimize(lines.data());
    }
    state.counters["lines"] = double(lines.size());
}
BENCHMARK(ListingRebuild)->Args({0x0000, 0})->Args({0x3000, 0})->Args({0x0000, 1})->Unit(benchmark::kMicrosecond);

} // namespace
