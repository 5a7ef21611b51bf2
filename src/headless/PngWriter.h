// PngWriter: 32-bit pictures (0x00RRGGBB) to PNG files through libpng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillon {

// Writes an 8-bit RGB PNG. The file appears only when it is complete; on failure *error names it.
bool writePng(const std::filesystem::path& path, const std::uint32_t* pixels, int width, int height,
              std::string* error);

} // namespace quillon
