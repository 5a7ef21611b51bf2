// Scripted runs: the cost of stop conditions that are never met against a run of the same frames
// without them, on the 48K ROM running a BASIC loop (a quiet screen) and a BASIC loop that prints
// flat out (the screen scrolls all the time, so the text condition reads new rows at every frame).
// ScriptedRunConditions gives the speeds; ScriptedRunCost times the two runs in pairs, one right
// after the other from the same state, so that a shared machine's swings cancel out, and reports
// the median of the pairs' cost in per cent.
#include "input/KeyTyper.h"
#include "machine/MainZXS.h"
#include "machine/ScriptedRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quillon;

constexpr std::uint32_t kWarmFrames = 600;
constexpr std::uint32_t kFrames = 3000;

const char* programText(bool printing) {
    return printing ? "10 L A=0{Enter}20 P A: L A=A+1: G 20{Enter}R{Enter}"
                    : "10 L A=0{Enter}20 L A=A+1{Enter}30 G 20{Enter}R{Enter}";
}

// Never met: an address in the printer buffer, a byte of the ROM, a text not printed (a plain text
// or a regular expression).
RunScript conditionsScript(bool regex) {
    std::string error;
    RunScript script;
    script.autoScroll = true;
    script.untilPc.push_back({"pc", 0x5B00, 1});
    script.untilMemory.push_back({"memory", {kCurrentPaging, 0x0000}, 0x00});
    const std::string pattern = regex ? "^NEVER [P]RINTED$" : "^NEVER PRINTED$";
    script.untilText.push_back({"text", pattern, *compileScreenPattern(pattern, &error)});
    return script;
}

// The 48K ROM, or nullopt with the benchmark skipped.
std::optional<RomImage> benchRom(benchmark::State& state) {
    std::string error;
    auto rom = loadRomImage(QUILLON_SHARED_DIR "/testdata/roms/48.rom", &error);
    if (!rom)
        state.SkipWithError("../shared/testdata/roms/48.rom not found");
    return rom;
}

// The machine with the program typed and running for a while.
std::unique_ptr<Spectrum> warmSpectrum(const RomImage& rom, bool printing) {
    std::string error;
    auto spectrum = std::make_unique<Spectrum>(rom);
    spectrum->typer().type(*parseTypedText(programText(printing), &error));
    RunScript warm;
    warm.autoScroll = true;
    warm.frameLimit = kWarmFrames;
    runScript(*spectrum, warm);
    return spectrum;
}

// Arguments: program (0 a quiet loop, 1 a printing loop), conditions (0 none, 1 PC + memory + text).
void ScriptedRunConditions(benchmark::State& state) {
    const auto rom = benchRom(state);
    if (!rom)
        return;
    const bool printing = state.range(0) == 1;
    RunScript script = state.range(1) == 1 ? conditionsScript(false) : RunScript{};
    script.autoScroll = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto spectrum = warmSpectrum(*rom, printing);
        script.frameLimit = kWarmFrames + kFrames;
        state.ResumeTiming();
        const RunOutcome outcome = runScript(*spectrum, script);
        if (outcome.reason != StopReason::Limit)
            state.SkipWithError("a condition was met");
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ScriptedRunConditions)
    ->ArgNames({"printing", "conditions"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Arguments: program (0 a quiet loop, 1 a printing loop), text pattern (0 plain, 1 regular expression).
void ScriptedRunCost(benchmark::State& state) {
    const auto rom = benchRom(state);
    if (!rom)
        return;
    const bool printing = state.range(0) == 1;
    RunScript bare;
    bare.autoScroll = true;
    bare.frameLimit = kWarmFrames + kFrames;
    RunScript script = conditionsScript(state.range(1) == 1);
    script.frameLimit = kWarmFrames + kFrames;
    auto timed = [&state](Spectrum& spectrum, const RunScript& run) {
        const auto start = std::chrono::steady_clock::now();
        if (runScript(spectrum, run).reason != StopReason::Limit)
            state.SkipWithError("a condition was met");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> costs;
    for (auto _ : state) {
        state.PauseTiming();
        auto plain = warmSpectrum(*rom, printing);
        auto watched = warmSpectrum(*rom, printing);
        state.ResumeTiming();
        // Either order in turn, so that neither run always goes first.
        double plainSeconds = 0, watchedSeconds = 0;
        if (costs.size() % 2 == 0) {
            plainSeconds = timed(*plain, bare);
            watchedSeconds = timed(*watched, script);
        } else {
            watchedSeconds = timed(*watched, script);
            plainSeconds = timed(*plain, bare);
        }
        costs.push_back(100.0 * (watchedSeconds / plainSeconds - 1.0));
    }
    std::nth_element(costs.begin(), costs.begin() + std::ptrdiff_t(costs.size() / 2), costs.end());
    state.counters["cost_percent"] = costs[costs.size() / 2];
}
BENCHMARK(ScriptedRunCost)
    ->ArgNames({"printing", "regex"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

} // namespace
