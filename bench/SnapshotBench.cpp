// Snapshot formats: reading and writing a 128K state (Z80 version 3 and SNA) in memory, and a 48K
// Z80 version 1 state, with memory that mixes runs, code-like bytes and noise.
#include "pluginapi/SnapshotSamples.h"
#include "plugins/sna/Thimble.h"
#include "plugins/z80/Mallow.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quillon;

// Both the 128K and the 48K states start from the preset record and are filled by
// samples::randomState from an Rng seeded with the same constant on each call.
std::unique_ptr<SnapshotRecord> sampleState(bool is128) {
    auto record = samples::presetRecord();
    samples::Rng rng(2024);
    samples::randomState(*record, rng, is128);
    return record;
}

// Our writer's version 2 file made version 3: a 54-byte extra header and hardware mode 4 (128K).
std::vector<std::uint8_t> z80Version3(const SnapshotRecord& state) {
    // The writer's output gets 54 as the extra header's length (byte 30) and 4 as the hardware
    // mode (byte 34); then 54 - 23 = 31 zero bytes go right after the 23 extra header bytes
    // already there, which begin past the 2-byte length following kZ80HeaderSize.
    auto file = *writeZ80Snapshot(state, nullptr);
    file[30] = 54;
    file[34] = 4;
    file.insert(file.begin() + kZ80HeaderSize + 2 + 23, 54 - 23, 0);
    return file;
}

// One record is loaded again in each iteration, and the file is built by the caller before the
// loop, so only the reader call is timed; DoNotOptimize on pc keeps the load's result in use.
void loadLoop(benchmark::State& state, SnapshotReader reader, const std::vector<std::uint8_t>& file) {
    auto record = samples::presetRecord();
    for (auto _ : state) {
        if (!reader(file, *record, false, nullptr))
            state.SkipWithError("the sample file does not load");
        benchmark::DoNotOptimize(record->pc);
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

// Each iteration writes a new file from the same record; file_bytes reports the size of the last
// file written, and stays 0 if the loop never runs.
void saveLoop(benchmark::State& state, SnapshotWriter writer, const SnapshotRecord& record) {
    std::size_t size = 0;
    for (auto _ : state) {
        const auto file = writer(record, nullptr);
        size = file->size();
        benchmark::DoNotOptimize(file->data());
    }
    state.counters["file_bytes"] = static_cast<double>(size);
}

void Z80LoadVersion3_128K(benchmark::State& state) {
    // The version 3 file is built once, outside the timed loop, from a random 128K state.
    loadLoop(state, readZ80Snapshot, z80Version3(*sampleState(true)));
}
void Z80Save_128K(benchmark::State& state) {
    saveLoop(state, writeZ80Snapshot, *sampleState(true));
}
void Z80LoadVersion1_48K(benchmark::State& state) {
    loadLoop(state, readZ80Snapshot, *writeZ80Snapshot(*sampleState(false), nullptr));
}
void Z80Save_48K(benchmark::State& state) {
    saveLoop(state, writeZ80Snapshot, *sampleState(false));
}
void SnaLoad_128K(benchmark::State& state) {
    loadLoop(state, readSnaSnapshot, *writeSnaSnapshot(*sampleState(true), nullptr));
}
void SnaSave_128K(benchmark::State& state) {
    saveLoop(state, writeSnaSnapshot, *sampleState(true));
}

BENCHMARK(Z80LoadVersion3_128K)->Unit(benchmark::kMicrosecond);
BENCHMARK(Z80Save_128K)->Unit(benchmark::kMicrosecond);
BENCHMARK(Z80LoadVersion1_48K)->Unit(benchmark::kMicrosecond);
BENCHMARK(Z80Save_48K)->Unit(benchmark::kMicrosecond);
BENCHMARK(SnaLoad_128K)->Unit(benchmark::kMicrosecond);
BENCHMARK(SnaSave_128K)->Unit(benchmark::kMicrosecond);

} // namespace
