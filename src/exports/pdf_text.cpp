/*
 * Lays out, measures, wraps and draws report text. Text goes through one shaping step before its
 * characters are mapped to glyphs, so a measured width belongs to the same glyphs that are later
 * encoded. Encoding records the glyphs in the document, while drawing and rules append operators
 * to a content string. Closing a page moves the document's content to its page list and starts a
 * new one.
 */
#include "exports/pdf_text.h"

#include <fmt/format.h>

#include "exports/pdf_format.h"
#include "exports/pdf_syntax.h"
#include "exports/thai_shaping.h"
#include "platform/utf8.h"
#include "records/unicode_text.h"

namespace kavrin::exports {
namespace {

// Moves `i` past the character read. Malformed input becomes U+FFFD, so it still gets measured and
// drawn as one character instead of ending the text.
char32_t next_char(std::string_view text, std::size_t& i) {
  char32_t c = platform::next_utf8(text, i);
  return c == platform::kInvalidUtf8 ? 0xFFFD : c;
}

// Calls fn(c) for each character of the shaped text.
template <class Fn>
void for_each_shaped_char(std::string_view text, Fn&& fn) {
  // Shaping works on a whole vector of code points; text that doesn't need it is decoded directly
  // and avoids that allocation.
  if (needs_thai_shaping(text)) {
    std::vector<char32_t> shaped;
    shape_thai_code_points(text, shaped);
    for (char32_t c : shaped) fn(c);
    return;
  }
  for (std::size_t i = 0; i < text.size();) fn(next_char(text, i));
}

float scaled_width(std::uint32_t advances, float size, const FontFace& face) {
  return static_cast<float>(advances) * size / static_cast<float>(face.units_per_em());
}

// Thai marks and vowels that never begin a line.
bool never_begins_line(char32_t c) {
  // U+0E30 and U+0E32 lie outside these ranges, so a line may begin with them.
  return c == 0x0E31 || (c >= 0x0E33 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4D);
}
// Thai leading vowels, which never end a line.
bool never_ends_line(char32_t c) { return c >= 0x0E40 && c <= 0x0E44; }

// `end` moves only past characters that are kept, so it finishes just after the last one.
// Malformed bytes count as content and are not trimmed.
std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = platform::next_utf8(text, i);
    if (c == platform::kInvalidUtf8 || !records::is_white_space(c)) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim_start_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = platform::next_utf8(text, i);
    if (c == platform::kInvalidUtf8 || !records::is_white_space(c)) return text.substr(start);
  }
  return {};
}

std::optional<char32_t> last_char(std::string_view text) {
  std::optional<char32_t> last;
  for (std::size_t i = 0; i < text.size();) last = next_char(text, i);
  return last;
}

constexpr std::size_t kNoBreak = std::string::npos;

// Fills a line greedily, remembering the latest place where it could be cut, and cuts once a
// character makes it too wide. The whole line is measured again after each character because
// shaping depends on neighbours, so widths can't be summed per character.
void wrap_piece(const FontFace& face, std::string_view piece, float size, float max_width,
                std::vector<std::string>& lines) {
  // No prefix of a text is wider than the whole (advances are never
  // negative, and shaping only swaps zero-advance mark forms or consonant
  // forms of the consonant's own advance), so a piece that fits is never
  // cut: it is the line as it stands, measured once instead of twice per
  // character.
  if (pdf_text_width(face, piece, size) <= max_width) {
    lines.emplace_back(piece);
    return;
  }
  std::string line;
  std::optional<char32_t> previous;
  // Byte lengths of `line` at the latest break positions; kNoBreak when none.
  std::size_t break_at = kNoBreak;
  std::size_t space_break_at = kNoBreak;
  // The width of `line` as last measured, valid while `width_known`: a
  // measurement is reused only for the very same line.
  float line_width = 0.0f;
  bool width_known = true;
  for (std::size_t i = 0; i < piece.size();) {
    const std::size_t start = i;
    const char32_t ch = next_char(piece, i);
    if (previous) {
      // The position tested lies before `ch`, while `line` still ends with `previous`. A space on
      // either side permits a break even beside a Thai mark or leading vowel.
      const bool opportunity = *previous == U' ' || ch == U' ' ||
                               (!never_begins_line(ch) && !never_ends_line(*previous));
      if (opportunity) {
        const float width = width_known ? line_width : pdf_text_width(face, line, size);
        // Only prefixes that fit are recorded, so a later cut doesn't give a line wider than the
        // limit.
        if (width <= max_width) {
          break_at = line.size();
          if (ch == U' ') space_break_at = line.size();
        }
      }
    }
    line.append(piece.substr(start, i - start));
    line_width = pdf_text_width(face, line, size);
    width_known = true;
    if (line_width > max_width && break_at != kNoBreak) {
      // With room for five equal-width characters, "aaa bbb" overflows at "aaa bb". The space
      // recorded at byte 3 wins over the later break at 5, giving "aaa" and leaving "bb" to grow
      // into "bbb".
      const std::size_t cut = space_break_at != kNoBreak ? space_break_at : break_at;
      lines.emplace_back(trim_end_white_space(std::string_view(line).substr(0, cut)));
      line = std::string(trim_start_white_space(std::string_view(line).substr(cut)));
      // Both positions refer to the line before the cut and would be wrong offsets in the
      // remainder, whose width isn't known either.
      break_at = kNoBreak;
      space_break_at = kNoBreak;
      width_known = false;
      // Taken from the remainder, so it is empty when only white space was left, and no break is
      // recorded at the start of an empty line.
      previous = last_char(line);
    } else {
      previous = ch;
    }
  }
  lines.push_back(std::move(line));
}

// The separator goes before an operation, so the content has neither a leading nor a trailing line
// feed from here.
void append_operation(std::string& content, std::string_view operation) {
  if (!content.empty()) content.push_back('\n');
  content.append(operation);
}

}  // namespace

std::vector<PlacedGlyph> pdf_layout_glyphs(const FontFace& face, std::string_view text) {
  std::vector<PlacedGlyph> glyphs;
  glyphs.reserve(text.size());
  const ThaiGlyphMap& forms = thai_glyph_map();
  for_each_shaped_char(text, [&](char32_t c) {
    PlacedGlyph g;
    g.glyph = face.glyph_for(c);
    g.advance = face.advance(g.glyph);
    // The glyph and advance come from the shaped form, but the characters recorded are those of
    // the original text.
    if (auto original = forms.find(c)) {
      g.ch = original->ch;
      g.companion = original->companion;
    } else {
      g.ch = c;
    }
    glyphs.push_back(g);
  });
  return glyphs;
}

float pdf_text_width(const FontFace& face, std::string_view text, float size) {
  std::uint32_t sum = 0;
  for_each_shaped_char(text, [&](char32_t c) { sum += face.advance(face.glyph_for(c)); });
  return scaled_width(sum, size, face);
}

std::vector<std::string> wrap_text_lines(const FontFace& face, std::string_view text, float size,
                                         float max_width) {
  std::vector<std::string> lines;
  while (true) {
    const std::size_t feed = text.find('\n');
    // When no line feed is left, `feed` is npos and the piece is the whole rest. "a\n" therefore
    // gives "a" and an empty line.
    wrap_piece(face, text.substr(0, feed), size, max_width, lines);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::optional<std::string> pdf_encode_text(ReportDocument& document, bool bold, std::string_view text) {
  const std::vector<PlacedGlyph> glyphs = pdf_layout_glyphs(document.face(bold), text);
  if (glyphs.empty()) return std::nullopt;
  UsedGlyphs& used = document.used_glyphs[bold ? 1 : 0];
  std::string bytes;
  bytes.reserve(glyphs.size() * 2);
  for (const PlacedGlyph& g : glyphs) {
    // Glyph 0 is left out of the record but still written below, so the string keeps two bytes for
    // each glyph: 0x0123 becomes 01 23.
    if (g.glyph != 0) used.insert_or_assign(g.glyph, UsedGlyph{g.advance, g.ch, g.companion});
    bytes.push_back(static_cast<char>(g.glyph >> 8));
    bytes.push_back(static_cast<char>(g.glyph & 0xFF));
  }
  return bytes;
}

void pdf_draw_text(std::string& content, float x, float y, float size, bool bold, float grey,
                   std::string_view glyph_bytes) {
  append_operation(content, fmt::format("{} g", pdf_number(grey)));
  append_operation(content, "BT");
  append_operation(content, fmt::format("/{} {} Tf", kPdfFonts[bold ? 1 : 0].resource, pdf_number(size)));
  // The matrix sets an absolute position, flipping y: layout height 40 becomes 801.89 from the
  // bottom.
  append_operation(content, fmt::format("1 0 0 1 {} {} Tm", pdf_number(x), pdf_number(kPageHeight - y)));
  append_operation(content, pdf_string(glyph_bytes) + " Tj");
  append_operation(content, "ET");
  // Content that follows and sets no fill grey of its own would otherwise inherit this run's grey.
  append_operation(content, "0 g");
}

void pdf_rule(ReportDocument& document, float y, float grey) {
  const std::string height = pdf_number(kPageHeight - y);
  append_operation(document.content, fmt::format("{} G", pdf_number(grey)));
  append_operation(document.content, "0.5 w");
  append_operation(document.content, fmt::format("{} {} m", pdf_number(kColumnLeft), height));
  append_operation(document.content, fmt::format("{} {} l", pdf_number(kColumnRight), height));
  append_operation(document.content, "S");
}

// An empty content still adds a page, which is then blank.
void pdf_new_page(ReportDocument& document) {
  std::string page = std::move(document.content);
  if (!page.empty() && page.back() == '\n') page.pop_back();
  document.pages.push_back(std::move(page));
  // A moved-from string has an unspecified value, so it is replaced before new operations are
  // appended.
  document.content = std::string();
  document.content.reserve(kContentCapacity);
}

}  // namespace kavrin::exports
