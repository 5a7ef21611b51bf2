// Fuzz driver of the host's readers: the input as a .qsn file and as a ZIP archive. Whatever loads
// is applied to a machine, saved again and must read back; a failure must give a reason.
#include "machine/MainZXS.h"
#include "snapshot/OpenUnit.h"

#include <cstdio>
#include <cstdlib>

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const PluginHost host; // no plug-ins: archives can only hold .qsn files here
    static const RomImage rom;
    const std::span<const std::uint8_t> bytes(data, size);
    for (const char* name : {"input.qsn", "input.zip"}) {
        std::string error;
        const auto loaded = loadSnapshotBytes(host, bytes, name, rom.bytes, {}, &error);
        if (!loaded) {
            if (error.empty()) {
                std::fprintf(stderr, "%s failed without a reason\n", name);
                std::abort();
            }
            continue;
        }
        Spectrum spectrum(rom);
        SnapshotExtras extras;
        applySnapshot(spectrum, *loaded, extras, nullptr);
        auto record = std::make_unique<PluginSnapshot>();
        fillRecord(spectrum, record->record);
        const auto again =
            writeQsn(record->record, extras, spectrum.video().palette(), spectrum.fastBlockSetting());
        if (!readQsn(again, false, &error)) {
            std::fprintf(stderr, "a saved state does not read back: %s\n", error.c_str());
            std::abort();
        }
        // A few frames on the loaded state must not go wrong either.
        struct Stop : VideoOut::Host {
            void frameBoundary(VideoOut& v, Z80Machine& m) override {
                if (v.frameNumber() >= 2)
                    m.stop();
            }
            void frameEnd(VideoOut&, Z80Machine&) override {}
        } stop;
        spectrum.setFrameHost(&stop);
        spectrum.machine().run();
    }
    return 0;
}
