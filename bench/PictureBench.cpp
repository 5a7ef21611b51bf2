// Drawing speed of one displayed frame: the full-screen picture at 1920 x 1080 (scale 3, border 32)
// and the window's 2:1 copy, each with a frame in which a fifth of the screen changed ("scroll")
// and with a steady frame (nothing changed: the change copies skip every byte).
#include "core/MapMemBanXunit.h"
#include "core/PeriferiaUnit.h"
#include "video_sound/VideoOutUnit.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace {

using namespace quillon;

struct Frame {
    std::array<std::uint8_t, 0x4000> rom{};
    BankedMemory memory{rom, rom};
    Peripherals ports{memory};
    VideoOut video{memory, ports};
    int step = 0;

    Frame() {
        for (auto& line : video.attributes)
            line.fill(0x38);
    }
    // A fifth of the screen lines get new bytes, as a scroll or a sprite game does.
    void change() {
        ++step;
        for (int y = step % 5; y < kScreenLines; y += 5)
            for (int c = 0; c < 32; ++c)
                video.bitmap[std::size_t(y)][std::size_t(c)] = std::uint8_t(step * 7 + y + c);
    }
};

void FullScreenFrame(benchmark::State& state) {
    const bool changing = state.range(0) != 0;
    Frame frame;
    FullScreenPicture picture;
    picture.start(1920, 1080, 32, 0, false);
    for (int i = 0; i < 4; ++i)
        picture.draw(frame.video);
    for (auto _ : state) {
        if (changing)
            frame.change();
        picture.draw(frame.video);
        benchmark::DoNotOptimize(picture.shown());
    }
    state.SetLabel(changing ? "full screen 1920x1080, scroll" : "full screen 1920x1080, steady");
}

void WindowFrame(benchmark::State& state) {
    const bool changing = state.range(0) != 0;
    Frame frame;
    ScreenPicture picture;
    picture.setGeometry(640, 512, 32);
    std::vector<std::uint32_t> pixels(640 * 512);
    for (auto _ : state) {
        if (changing)
            frame.change();
        for (const ScreenPicture::Rect& r : picture.takeChanges(frame.video))
            picture.paint(frame.video, pixels.data(), 640, r);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetLabel(changing ? "window 2:1, scroll" : "window 2:1, steady");
}

} // namespace

BENCHMARK(FullScreenFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(WindowFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
