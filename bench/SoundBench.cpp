// Sound synthesis speed: one emulated frame of sound at 44100 Hz, 16-bit stereo, in frames per
// second. "beeper" is a 48K frame: 100 beeper edges, the AY silent. "three tones" a 128K tune's
// frame without the beeper (all 14 AY registers written by the player near the frame start, fixed
// volumes); "tones+noise+envelope" the same with the envelope on B and noise on C, the slowest
// case. Divide the headless runner's frames per second by these for the share of a run that
// sound costs.
#include "video_sound/SoundOutUnit.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using namespace quillon;

void SoundFrame(benchmark::State& state) {
    const int kind = int(state.range(0));
    const bool music = kind != 0;
    const bool rich = kind == 2;
    const std::uint8_t mixer = rich ? 0x18 : 0x38;
    SoundGenerator gen;
    gen.configure({16, 44100});
    gen.startFrame(true);
    int frame = 0;
    bool speaker = false;
    for (auto _ : state) {
        if (music) {
            const int note = frame % 24;
            // clang-format off
            const std::array<std::uint8_t, 14> regs{
                std::uint8_t(0x40 + note * 3), 0x01,          // A: tone
                std::uint8_t(0x90 - note), 0x00,              // B: tone
                std::uint8_t(0x20 + note), 0x02,              // C: tone
                std::uint8_t(3 + frame % 8), mixer,           // noise period, mixer
                std::uint8_t(15 - frame % 16), std::uint8_t(rich ? 0x10 : 12), 0x0C, // volumes
                0x00, 0x04, std::uint8_t(frame % 4 == 0 ? 8 : 14)}; // envelope period, shape
            // clang-format on
            for (int r = 0; r < 14; ++r)
                gen.ayWrite(300 + 40 * r, r, regs[std::size_t(r)]);
        }
        for (int p = 1000; !music && p < 70000; p += 690) {
            speaker = !speaker;
            gen.speakerEdge(p, speaker);
        }
        benchmark::DoNotOptimize(gen.endFrame().data());
        gen.startFrame(true);
        ++frame;
    }
    state.SetLabel(kind == 0 ? "beeper" : kind == 1 ? "three tones" : "tones+noise+envelope");
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(SoundFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
