// The debug window while it steps: one Step Into with everything the window does after it
// (registers, the 64K memory panel, the listing, pending events), so 10,000 steps cost 10,000
// times this. Runs on Qt's offscreen platform.
#include "debugger/DebugerUnitQt.h"
#include "machine/MainZXS.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace quillon;

void DebuggerStep(benchmark::State& state) {
    std::string error;
    const auto rom = loadRomImage(std::filesystem::path(QUILLON_BIN_DIR) / kDefaultRomName, &error);
    if (!rom) {
        state.SkipWithError("no default SPECTRUM.ROM");
        return;
    }
    Spectrum spectrum(*rom);
    spectrum.reset();
    struct Host final : DebuggerHost {
        explicit Host(Spectrum& s) : spectrum(s) {}
        bool withMachine(const std::function<void(Spectrum&)>& call) override {
            call(spectrum);
            return true;
        }
        void pause() override {}
        void resume() override {}
        std::filesystem::path traceLog() const override { return "/dev/null"; }
        Spectrum& spectrum;
    } host(spectrum);
    DebuggerWindow window(host, nullptr);
    window.show();
    window.refresh();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        window.stepInto();
        QCoreApplication::processEvents();
    }
    state.counters["steps/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(DebuggerStep)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
