// The exports of Thimble.so: the SNA format behind the plug-in interface. Thimble has no chunk
// buffers and no progress to report, so it exports neither ReleaseData nor SetupCallback.
#include "pluginapi/PluginUnit.h"
#include "plugins/sna/Thimble.h"

extern "C" {

void RegisterLoadSpectrum(char* loadMasks, char* saveMasks, char* descriptions, std::uint8_t*) noexcept {
    quillon::writeRegistration(quillon::kThimbleRegistration, loadMasks, saveMasks, descriptions);
}

bool LoadSpectrum(const std::uint8_t* data, std::size_t size, const char*, quillon::PluginSnapshot* snapshot,
                  std::uint8_t preview) noexcept {
    return quillon::runLoadExport(quillon::readSnaSnapshot, data, size, snapshot, preview);
}

bool SaveSpectrum(const char* fileName, quillon::PluginSnapshot* snapshot) noexcept {
    return quillon::runSaveExport(quillon::writeSnaSnapshot, fileName, snapshot);
}

} // extern "C"
