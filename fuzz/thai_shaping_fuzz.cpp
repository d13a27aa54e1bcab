// fuzz-libraries: exports_shaping
// Thai shaping over arbitrary bytes: it never fails, a text without a
// trigger comes back as itself, and every private-use character it puts into
// the output is a form the glyph map (and so the built-in fonts) knows;
// private-use characters of the input itself pass through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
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
  std::set<char32_t> input_private;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = kavrin::platform::next_utf8(text, i);
    if (c >= 0xE000 && c <= 0xF8FF) input_private.insert(c);
  }
  for (std::size_t i = 0; i < out.size();) {
    const char32_t c = kavrin::platform::next_utf8(out, i);
    if (c >= 0xE000 && c <= 0xF8FF && !thai_glyph_map().find(c) && !input_private.count(c)) std::abort();
  }
  return 0;
}
