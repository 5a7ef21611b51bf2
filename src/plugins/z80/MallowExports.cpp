// The exports of Mallow.so: the Z80 format behind the plug-in interface. Mallow has no chunk
// buffers and no progress to report, so it exports neither ReleaseData nor SetupCallback.
#include "pluginapi/PluginUnit.h"
#include "plugins/z80/Mallow.h"

extern "C" {

void RegisterLoadSpectrum(char* loadMasks, char* saveMasks, char* descriptions, std::uint8_t*) noexcept {
    quillon::writeRegistration(quillon::kMallowRegistration, loadMasks, saveMasks, descriptions);
}

bool LoadSpectrum(const std::uint8_t* data, std::size_t size, const char*, quillon::PluginSnapshot* snapshot,
                  std::uint8_t preview) noexcept {
    return quillon::runLoadExport(quillon::readZ80Snapshot, data, size, snapshot, preview);
}

bool SaveSpectrum(const char* fileName, quillon::PluginSnapshot* snapshot) noexcept {
    return quillon::runSaveExport(quillon::writeZ80Snapshot, fileName, snapshot);
}

} // extern "C"
