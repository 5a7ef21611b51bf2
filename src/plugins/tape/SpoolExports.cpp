// The exports of Spool.so: tape files through the plug-in interface. A load returns the tape as one
// "TAPE" chunk in a buffer that stays Spool's until ReleaseData; tapes are neither saved nor
// previewed, so Spool exports no SaveSpectrum and refuses previews.
#include "pluginapi/PluginUnit.h"
#include "plugins/tape/Spool.h"

#include <memory>

extern "C" {

void RegisterLoadSpectrum(char* loadMasks, char* saveMasks, char* descriptions, std::uint8_t*) noexcept {
    quillon::writeRegistration(quillon::kSpoolRegistration, loadMasks, saveMasks, descriptions);
}

bool LoadSpectrum(const std::uint8_t* data, std::size_t size, const char* ext,
                  quillon::PluginSnapshot* snapshot, std::uint8_t preview) noexcept {
    using namespace quillon;
    const std::string extension = ext ? ext : "";
    // On entry the pilot field carries the double-pilot request.
    const bool doublePilot = snapshot && hasValidTrailer(*snapshot) && snapshot->record.tapePilot == 1;
    return runLoadExport(
        [&](std::span<const std::uint8_t> file, SnapshotRecord& r, bool previewOnly, std::vector<std::uint8_t>* chunks,
            std::string* error) {
            if (previewOnly) {
                *error = "a tape file has no screen to preview";
                return false;
            }
            SpoolOptions options;
            options.doublePilot = doublePilot;
            const auto stream = convertTapeFile(file, extension, options, error);
            if (!stream)
                return false;
            if (!appendChunk(*chunks, kChunkTape, *stream)) {
                *error = "the tape is too long for a chunk";
                return false;
            }
            // A tape and no machine: the tape fields start at the tape's beginning.
            r.tapePosition = 0;
            r.tapePulseLength = 0;
            r.tapePulseLeft = 0;
            r.tapeBitIndex = 0;
            r.tapeByte = 0;
            r.tapePilot = 0;
            r.tapeRunning = 0;
            return true;
        },
        data, size, snapshot, preview);
}

void ReleaseData(std::uintptr_t handle) noexcept {
    quillon::releaseChunkBuffer(handle);
}

} // extern "C"
