// The window icon: a 256 x 256 RGBA PNG built into the program (drawn by
// tools/icongen at build time), decoded with libpng.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kavrin::ui {

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows top down
};

// Decodes a PNG into RGBA; none when it is not a PNG libpng can read.
std::optional<IconImage> decode_png(std::span<const std::uint8_t> bytes);

// The built-in icon's PNG bytes.
std::span<const std::uint8_t> builtin_icon_png();

}  // namespace kavrin::ui
