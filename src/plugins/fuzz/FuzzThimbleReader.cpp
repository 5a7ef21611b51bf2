// Fuzz driver of the SNA reader. Aborts when a failed read gives no reason or changes the record,
// when a full read succeeds but its preview fails, or when a state read from the input does not
// save and read back to the same record.
#include "pluginapi/SnapshotSamples.h"
#include "plugins/sna/Thimble.h"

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
        if (!readSnaSnapshot(file, *record, preview, &error)) {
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
        const auto written = writeSnaSnapshot(*record, nullptr);
        *again = *preset;
        if (!written || !readSnaSnapshot(*written, *again, false, &error)) {
            std::fprintf(stderr, "our own file does not read back: %s\n", error.c_str());
            std::abort();
        }
        // A 48K state whose stack is too low to take PC is saved as a 128K file.
        if (record->is48k && record->sp < 0x4002 && again->is48k == 0)
            again->is48k = 1;
        if (!samples::sameRecord(*record, *again)) {
            std::fprintf(stderr, "round trip changes %s\n",
                         samples::firstDifference(*record, *again).c_str());
            std::abort();
        }
    }
    return 0;
}
