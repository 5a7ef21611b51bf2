// Scripted runs: the cost of stop conditions that are never met against a run of the same frames
// without them, on the 48K ROM running a BASIC loop (a quiet screen) and a BASIC loop that prints
// (the screen scrolls every frame, so the text condition reads it every time).
#include "input/KeyTyper.h"
#include "machine/MainZXS.h"
#include "machine/ScriptedRun.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace quillon;

constexpr std::uint32_t kWarmFrames = 600;
constexpr std::uint32_t kFrames = 3000;

// Arguments: program (0 a quiet loop, 1 a printing loop), conditions (0 none, 1 PC + memory + text).
void ScriptedRunConditions(benchmark::State& state) {
    std::string error;
    const auto rom = loadRomImage(QUILLON_SHARED_DIR "/testdata/roms/48.rom", &error);
    if (!rom) {
        state.SkipWithError("../shared/testdata/roms/48.rom not found");
        return;
    }
    const bool printing = state.range(0) == 1;
    const bool conditions = state.range(1) == 1;
    const char* program = printing ? "10 L A=0{Enter}20 P A: L A=A+1: G 20{Enter}R{Enter}"
                                   : "10 L A=0{Enter}20 L A=A+1{Enter}30 G 20{Enter}R{Enter}";
    RunScript script;
    script.autoScroll = true;
    if (conditions) {
        // Never met: an address in the printer buffer, a byte of the ROM, a text not printed.
        script.untilPc.push_back({"pc", 0x5B00, 1});
        script.untilMemory.push_back({"memory", {kCurrentPaging, 0x0000}, 0x00});
        script.untilText.push_back({"text", "NEVER", *compileScreenPattern("^NEVER PRINTED$", &error)});
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto spectrum = std::make_unique<Spectrum>(*rom);
        spectrum->typer().type(*parseTypedText(program, &error));
        RunScript warm;
        warm.autoScroll = true;
        warm.frameLimit = kWarmFrames;
        runScript(*spectrum, warm);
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

} // namespace
