// fuzz-libraries: exports_shaping
// Thai shaping over arbitrary bytes: it never fails, a text without a
// trigger comes back as itself, and every private-use form in the output is
// one the glyph map (and so the built-in fonts) knows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exports/thai_shaping.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin::exports;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ShapedText shaped = shape_thai_text(text);
  if (shaped.is_input() != !needs_thai_shaping(text)) std::abort();
  if (shaped.is_input() && shaped.view().data() != text.data()) std::abort();
  const std::string_view out = shaped.view();
  if (!shaped.is_input() && !kavrin::platform::is_valid_utf8(out)) std::abort();
  for (std::size_t i = 0; i < out.size();) {
    const char32_t c = kavrin::platform::next_utf8(out, i);
    if (c >= 0xE000 && c <= 0xF8FF && !thai_glyph_map().find(c)) std::abort();
  }
  return 0;
}
