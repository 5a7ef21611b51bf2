// Core speed: the standard workload (../shared/bench/core-mix/mix.bin at 8000h) through the run
// entry with a frame-structured line hook, reported in emulated MHz.
#include "core/MapMemBanXunit.h"
#include "core/Quilunit.h"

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

// 313 lines of 224 T-states, INT for the first 22: the event pattern of a real frame.
struct FrameHook : LineHook {
    int line = 312;
    bool intPhase = false;
    void lineEvent(Z80Machine& m) override {
        if (line == 312) {
            if (!intPhase) {
                m.setIntLine(true);
                intPhase = true;
                m.advanceEvent(22);
                return;
            }
            m.setIntLine(false);
            intPhase = false;
            m.advanceEvent(202);
            line = 1;
            return;
        }
        m.advanceEvent(line == 311 ? 448 : 224);
        line = line == 311 ? 312 : line + 1;
    }
};

struct StopHook : FrameHook {
    long long framesLeft = 0;
    void lineEvent(Z80Machine& m) override {
        if (line == 312 && !intPhase && --framesLeft < 0) {
            m.stop();
            return;
        }
        FrameHook::lineEvent(m);
    }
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
    StopHook hook;
    machine.setLineHook(&hook);
    machine.setPc(0x8000);
    const long long frames = 5000;
    long long tstates = 0;
    for (auto _ : state) {
        hook.framesLeft = frames;
        machine.run();
        tstates += frames * 70112;
    }
    state.counters["emulated_MHz"] = benchmark::Counter(double(tstates) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(CoreMix)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
