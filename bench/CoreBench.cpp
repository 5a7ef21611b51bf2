// Core speed: the standard workload (../shared/bench/core-mix/mix.bin at 8000h) through the run
// entry with the machine's own line hook, reported in emulated MHz.
#include "core/MapMemBanXunit.h"
#include "core/PeriferiaUnit.h"
#include "core/Quilunit.h"
#include "video_sound/VideoOutUnit.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using namespace quillon;

std::vector<std::uint8_t> loadMix() {
    std::ifstream in(QUILLON_SHARED_DIR "/bench/core-mix/mix.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The machine's own line hook: the frame structure with INT, capture and frame ends.
struct StopAfterFrames : VideoOut::Host {
    long long framesLeft = 0;
    void frameBoundary(VideoOut&, Z80Machine& m) override {
        if (--framesLeft < 0)
            m.stop();
    }
    void frameEnd(VideoOut&, Z80Machine&) override {}
};

void CoreMix(benchmark::State& state) {
    const auto mix = loadMix();
    if (mix.empty()) {
        state.SkipWithError("../shared/bench/core-mix/mix.bin not found");
        return;
    }
    std::array<std::uint8_t, 0x4000> rom{};
    BankedMemory memory(rom, rom);
    BankedMemory::copyToCells(mix.data(), memory.flatCells(), 0x8000, mix.size());
    Z80Machine machine(&memory);
    Peripherals ports(memory);
    VideoOut video(memory, ports);
    video.setRefreshMode(RefreshMode::Maximum);
    StopAfterFrames host;
    video.setHost(&host);
    machine.setLineHook(&video);
    machine.setPortHandler(&ports);
    machine.setPc(0x8000);
    const long long frames = 5000;
    long long tstates = 0;
    for (auto _ : state) {
        host.framesLeft = frames;
        machine.run();
        tstates += frames * 70112;
    }
    state.counters["emulated_MHz"] = benchmark::Counter(double(tstates) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(CoreMix)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
