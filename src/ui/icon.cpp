/*
 * Decodes PNG bytes from memory into RGBA pixels with libpng's simplified API and hands out the
 * bytes of the icon linked into the program.
 */
#include "ui/icon.h"

#include <png.h>

#include <cstddef>

extern const unsigned char* const kavrin_icon_png;
extern const std::size_t kavrin_icon_png_size;

namespace kavrin::ui {

std::optional<IconImage> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Set after the header is read, so libpng converts the pixels to four bytes each; 256 x 256 then
  // needs 262144 bytes.
  image.format = PNG_FORMAT_RGBA;
  IconImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

std::span<const std::uint8_t> builtin_icon_png() { return {kavrin_icon_png, kavrin_icon_png_size}; }

}  // namespace kavrin::ui
