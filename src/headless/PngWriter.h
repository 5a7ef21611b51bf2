// PngWriter: 32-bit pictures (0x00RRGGBB) to PNG through libpng.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quillon {

// An 8-bit RGB PNG file's bytes, or nullopt when libpng fails.
std::optional<std::vector<std::uint8_t>> encodePng(const std::uint32_t* pixels, int width, int height);

} // namespace quillon
