// The exports of Spool.so: tape files through the plug-in interface. A load returns the tape as one
// "TAPE" chunk in a buffer that stays Spool's until ReleaseData; tapes are neither saved nor
// previewed, so Spool exports no SaveSpectrum and refuses previews.
#include "plugins/common/PluginUnit.h"
#include "plugins/tape/Spool.h"

#include <memory>

extern "C" {

void RegisterLoadSpectrum(char* loadMasks, char* saveMasks, char* descriptions, std::uint8_t*) noexcept {
    quillon::writeRegistration(quillon::kSpoolRegistration, loadMasks, saveMasks, descriptions);
}

bool LoadSpectrum(const std::uint8_t* data, std::size_t size, const char* ext,
                  quillon::PluginSnapshot* snapshot, std::uint8_t preview) noexcept {
    using namespace quillon;
    if (!snapshot || !hasValidTrailer(*snapshot))
        return false;
    try {
        if (preview) {
            setPluginError(*snapshot, "a tape file has no screen to preview");
            return false;
        }
        if (!data && size != 0) {
            setPluginError(*snapshot, "no file data");
            return false;
        }
        SpoolOptions options;
        // On entry the pilot field carries the double-pilot request.
        options.doublePilot = snapshot->record.tapePilot == 1;
        std::string error;
        const auto stream =
            convertTapeFile(std::span(data, data ? size : 0), ext ? ext : "", options, &error);
        if (!stream) {
            setPluginError(*snapshot, error);
            return false;
        }
        auto chunks = std::make_unique<std::vector<std::uint8_t>>();
        if (!appendChunk(*chunks, kChunkTape, *stream)) {
            setPluginError(*snapshot, "the tape is too long for a chunk");
            return false;
        }
        SnapshotRecord& r = snapshot->record;
        r.dataHandle = 0;
        r.chunkBuffer = 0;
        r.chunkSize = 0;
        r.tapePosition = 0;
        r.tapePulseLength = 0;
        r.tapePulseLeft = 0;
        r.tapeBitIndex = 0;
        r.tapeByte = 0;
        r.tapePilot = 0;
        r.tapeRunning = 0;
        snapshot->trailer.chunks = chunks->data();
        snapshot->trailer.chunkSize = chunks->size();
        snapshot->trailer.dataHandle = reinterpret_cast<std::uintptr_t>(chunks.release());
        setPluginError(*snapshot, {});
        return true;
    } catch (const std::exception& e) {
        setPluginError(*snapshot, std::string("load failed: ") + e.what());
    } catch (...) {
        setPluginError(*snapshot, "load failed");
    }
    return false;
}

void ReleaseData(std::uintptr_t handle) noexcept {
    delete reinterpret_cast<std::vector<std::uint8_t>*>(handle);
}

} // extern "C"
