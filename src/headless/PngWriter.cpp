// PngWriter: 32-bit pictures to PNG through libpng, in memory.
#include "headless/PngWriter.h"

#include <csetjmp>
#include <png.h>

namespace quillon {

namespace {

// Write callback for libpng: appends each chunk of encoded bytes to the vector given to
// png_set_write_fn in encode().
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// libpng reports errors by longjmp; this keeps the jump away from objects with destructors.
// libpng takes the row pointers as writable, though it only reads the rows.
bool encode(std::vector<std::uint8_t>* out, std::vector<png_bytep>& rows, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when libpng jumps back after an error; both structs are then
    // destroyed. A null info struct takes the same branch.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, out, appendBytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // rows holds height pointers, each to one row of width × 3 bytes.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::optional<std::vector<std::uint8_t>> encodePng(const std::uint32_t* pixels, int width, int height) {
    // Each 0x00RRGGBB pixel becomes three bytes, red first: 0x00123456 gives 12 34 56, and the top
    // byte is dropped. rgb must outlive encode(), because rows point into it.
    std::vector<std::uint8_t> rgb(std::size_t(width) * std::size_t(height) * 3);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = rgb.data() + std::size_t(y) * std::size_t(width) * 3;
        rows[std::size_t(y)] = row;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            row[3 * x] = std::uint8_t(p >> 16);
            row[3 * x + 1] = std::uint8_t(p >> 8);
            row[3 * x + 2] = std::uint8_t(p);
        }
    }
    std::vector<std::uint8_t> file;
    if (!encode(&file, rows, width, height))
        return std::nullopt;
    return file;
}

} // namespace quillon
