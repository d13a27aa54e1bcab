// icongen <out.png>: draws the window icon (256 x 256 RGBA: a green rounded
// square holding a white tick over a ruled sheet) and writes it as PNG.
// Run at build time; the window embeds its output.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 256;

struct Pixel {
  std::uint8_t r, g, b, a;
};

// Coverage of a rounded square (radius 40, 8 px margin), antialiased by
// the distance to its edge.
double square_coverage(double x, double y) {
  const double lo = 8 + 40, hi = kSize - 8 - 40;
  const double dx = std::max({lo - x, 0.0, x - hi});
  const double dy = std::max({lo - y, 0.0, y - hi});
  const double d = std::sqrt(dx * dx + dy * dy) - 40;
  return std::clamp(0.5 - d, 0.0, 1.0);
}

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
  const double ex = px - (ax + t * vx), ey = py - (ay + t * vy);
  return std::sqrt(ex * ex + ey * ey);
}

Pixel blend(Pixel under, Pixel over, double alpha) {
  auto mix = [alpha](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * alpha));
  };
  return {mix(under.r, over.r), mix(under.g, over.g), mix(under.b, over.b), under.a};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: icongen <out.png>\n", stderr);
    return 2;
  }
  std::vector<Pixel> pixels(kSize * kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      const double cover = square_coverage(cx, cy);
      Pixel p{46, 125, 50, static_cast<std::uint8_t>(std::lround(cover * 255))};
      // Three ruled lines of a claim sheet.
      for (int line = 0; line < 3; ++line) {
        const double ly = 70 + line * 34;
        const double d = segment_distance(cx, cy, 60, ly, 196, ly);
        p = blend(p, Pixel{200, 230, 201, 255}, std::clamp(5.5 - d, 0.0, 1.0));
      }
      // The tick.
      const double tick = std::min(segment_distance(cx, cy, 78, 160, 116, 198), segment_distance(cx, cy, 116, 198, 190, 112));
      p = blend(p, Pixel{255, 255, 255, 255}, std::clamp(12.5 - tick, 0.0, 1.0));
      pixels[y * kSize + x] = p;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSize;
  image.height = kSize;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, argv[1], 0, pixels.data(), kSize * 4, nullptr)) {
    std::fprintf(stderr, "icongen: %s\n", image.message);
    return 1;
  }
  return 0;
}
