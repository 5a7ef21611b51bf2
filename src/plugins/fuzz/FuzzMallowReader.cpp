// Fuzz driver of the Z80 reader. Aborts when a failed read gives no reason or changes the record,
// when a full read succeeds but its preview fails, or when a state read from the input does not
// save and read back to the same record.
#include "pluginapi/SnapshotSamples.h"
#include "plugins/z80/Mallow.h"

#include <cstdio>
#include <cstdlib>

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto preset = samples::presetRecord();
    static const auto record = std::make_unique<SnapshotRecord>();
    static const auto again = std::make_unique<SnapshotRecord>();
    const std::span<const std::uint8_t> file(data, size);

    bool fullRead = false;
    for (bool preview : {false, true}) {
        *record = *preset;
        std::string error;
        if (!readZ80Snapshot(file, *record, preview, &error)) {
            if (error.empty() || !samples::sameRecord(*record, *preset) || (preview && fullRead)) {
                std::fprintf(stderr, "bad failure (preview %d): '%s', changed %s\n", preview, error.c_str(),
                             samples::firstDifference(*record, *preset).c_str());
                std::abort();
            }
            continue;
        }
        if (preview)
            continue;
        fullRead = true;
        const auto written = writeZ80Snapshot(*record, nullptr);
        *again = *preset;
        if (!written || !readZ80Snapshot(*written, *again, false, &error)) {
            std::fprintf(stderr, "our own file does not read back: %s\n", error.c_str());
            std::abort();
        }
        // Version 1, written for a 48K state, has no room for the AY registers.
        if (record->is48k && record->pc != 0) {
            again->aySelected = record->aySelected;
            again->ayRegs = record->ayRegs;
        }
        if (!samples::sameRecord(*record, *again)) {
            std::fprintf(stderr, "round trip changes %s\n",
                         samples::firstDifference(*record, *again).c_str());
            std::abort();
        }
    }
    return 0;
}
