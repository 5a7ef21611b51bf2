// A library that exports RegisterLoadSpectrum but neither LoadSpectrum nor SaveSpectrum: no plug-in.
#include "pluginapi/PluginUnit.h"

#include <cstring>

extern "C" void RegisterLoadSpectrum(char* loadMasks, char*, char* descriptions, std::uint8_t*) noexcept {
    std::strcpy(loadMasks, "*.ONL");
    std::strcpy(descriptions, "Not a plug-in");
}
