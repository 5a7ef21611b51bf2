// Tape loading speed: a standard-speed program of about 40 KB (a BASIC loader and a 40000-byte CODE
// block) loaded through the ROM loader from LOAD "" to the end of the tape, in real time (signal
// only), with Fast Load and with Flash Load. Reports host time per load and, as counters, the
// emulated seconds from ENTER to the end of the load.
#include "tape/TapeTestSupport.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using namespace quillon;

enum class Mode { RealTime = 0, FastLoad = 1, FlashLoad = 2 };

std::optional<RomImage> benchRom(int which) {
    const std::filesystem::path path = which == 0
                                           ? std::filesystem::path(QUILLON_SHARED_DIR "/testdata/roms/48.rom")
                                           : std::filesystem::path(QUILLON_BIN_DIR) / kDefaultRomName;
    std::string error;
    return loadRomImage(path, &error);
}

void TapeLoad(benchmark::State& state) {
    const auto mode = Mode(state.range(0));
    const int which = int(state.range(1));
    const auto rom = benchRom(which);
    if (!rom) {
        state.SkipWithError(which == 0 ? "../shared/testdata/roms/48.rom not found"
                                       : "no default SPECTRUM.ROM");
        return;
    }
    const tapetest::ProgramTape tape = tapetest::programTape(tapetest::patternBytes(40000, 40), 0x6000);
    const tapetest::Bytes stream = tapetest::standardStream(tape.blocks);
    double emulatedSeconds = 0;
    bool loaded = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<tapetest::Rig>(*rom);
        rig->host.setFastLoad(mode != Mode::RealTime);
        rig->host.setFlashLoad(mode == Mode::FlashLoad);
        rig->deck.loadStream(stream, nullptr);
        rig->driver.type(
            tapetest::loadKeys(which == 0 ? tapetest::Editor::Keywords : tapetest::Editor::Letters));
        // Up to the ENTER of LOAD "": not part of the figure.
        rig->runUntil(
            [&] {
                return rig->driver.lastKeyAt() >= 0 &&
                       int(rig->spectrum.video().frameNumber()) >= rig->driver.lastKeyAt();
            },
            1000);
        const std::uint32_t enter = rig->spectrum.video().frameNumber();
        state.ResumeTiming();
        rig->runUntil(
            [&] {
                return !rig->deck.running() && rig->deck.blockNumber() == 0 &&
                       rig->memory(tape.codeStart, tape.code.size()) == tape.code;
            },
            100000);
        state.PauseTiming();
        emulatedSeconds = double(rig->spectrum.video().frameNumber() - enter) * kFrameTStates / 3.5e6;
        loaded = loaded && rig->memory(tape.codeStart, tape.code.size()) == tape.code;
        rig.reset();
        state.ResumeTiming();
    }
    if (!loaded)
        state.SkipWithError("the program did not load");
    state.counters["emulated_s"] = emulatedSeconds;
}

// Arguments: mode (0 real time, 1 Fast Load, 2 Flash Load), ROM (0 original 48K, 1 default).
BENCHMARK(TapeLoad)
    ->ArgNames({"mode", "rom"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
