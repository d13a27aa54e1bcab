// kavrin-dev shape, font-info and labels: Thai shaping of a text, the facts
// of the built-in fonts, and the proposal label tables.
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "exports/builtin_fonts.h"
#include "exports/proposal_labels.h"
#include "exports/thai_shaping.h"
#include "platform/utf8.h"

namespace kavrin::dev {
namespace {

// Prints facts of the export code for checking by eye: the code points a text is shaped into, what
// the built-in fonts map and how wide their glyphs are, and the label tables. The three commands
// share no state and run independently of each other. shape and labels pass their input through
// the exports functions and print the outcome, while font_info works out its yes and no answers
// itself by walking the Thai forms of each font.
int shape(Args args) {
  if (args.empty()) return fail("usage: shape <text>");
  std::string text;
  // Joins the arguments with single spaces, so a text typed without quotes is shaped as one: the
  // words a and b give "a b".
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  const exports::ShapedText shaped = exports::shape_thai_text(text);
  const std::string_view out = shaped.view();
  std::string line;
  // The loop has no step of its own: next_utf8 moves i past the bytes it has read.
  for (std::size_t i = 0; i < out.size();) {
    const char32_t c = platform::next_utf8(out, i);
    if (!line.empty()) line += ' ';
    // Pads to at least four hex digits, so 0xE01 prints as U+0E01. Bytes that do not decode show
    // up as "invalid" in their place instead of ending the output.
    line += c == platform::kInvalidUtf8 ? std::string("invalid") : fmt::format("U+{:04X}", static_cast<unsigned>(c));
  }
  std::cout << line << '\n';
  return 0;
}

// The arrows, delta and triangles named in the "→ Δ ▲ ▼ mapped" line of font_info. That text is
// written by hand, so a change here needs the same change there.
constexpr char32_t kSymbols[] = {0x2192, 0x0394, 0x25B2, 0x25BC};

const char* yes_no(bool v) { return v ? "yes" : "no"; }

int font_info(Args args) {
  auto fonts = exports::load_builtin_fonts();
  if (!fonts) return fail(fonts.error());
  const bool dump_map = has_flag(args, "--cmap");
  for (std::size_t i = 0; i < exports::kBuiltinFontCount; ++i) {
    const exports::FontFace& face = (*fonts)[i].face;
    const std::string_view name = exports::kBuiltinFontNames[i];
    if (dump_map) {
      for (const auto& [c, glyph] : face.character_map())
        std::cout << fmt::format("{} U+{:04X} {}\n", name, static_cast<unsigned>(c), glyph);
      // With --cmap the character list replaces the summary, so the checks below are skipped for
      // each font.
      continue;
    }
    // Each answer starts as yes and a single counterexample turns it to no for the whole range.
    bool forms_mapped = true, marks_zero = true, consonants_kept = true;
    for (char32_t c = exports::kFirstThaiForm; c <= exports::kLastThaiForm; ++c) {
      const std::uint16_t glyph = face.glyph_for(c);
      // Glyph 0 means the font has no glyph for the character. The width checks below still run
      // with it, so one gap can affect their answers too.
      if (glyph == 0) forms_mapped = false;
      const std::optional<exports::ThaiGlyph> original = exports::thai_glyph_map().find(c);
      // A consonant form must be as wide as the letter it stands for: 600 against 600 keeps the
      // yes, 580 against 600 does not. Any other form counts as a mark and must have advance 0, so
      // that it does not push the following text along.
      if (exports::is_thai_consonant(original->ch)) {
        if (face.advance(glyph) != face.advance(face.glyph_for(original->ch))) consonants_kept = false;
      } else if (face.advance(glyph) != 0) {
        marks_zero = false;
      }
    }
    bool symbols_mapped = true;
    for (char32_t c : kSymbols)
      if (face.glyph_for(c) == 0) symbols_mapped = false;
    const exports::FontBox box = face.box();
    std::cout << fmt::format("{}: {} bytes, {} glyphs, {} units per em\n", name, (*fonts)[i].bytes.size(),
                             face.glyph_count(), face.units_per_em())
              << fmt::format("  box: {} {} {} {}\n", box.x_min, box.y_min, box.x_max, box.y_max)
              << fmt::format("  ascent: {}\n  descent: {}\n  cap height: {}\n", face.ascent(), face.descent(),
                             face.cap_height())
              << fmt::format("  U+E000-U+E925 mapped: {}\n", yes_no(forms_mapped))
              << fmt::format("  → Δ ▲ ▼ mapped: {}\n", yes_no(symbols_mapped))
              << fmt::format("  mark forms advance 0: {}\n", yes_no(marks_zero))
              << fmt::format("  consonant forms keep the consonant's advance: {}\n", yes_no(consonants_kept));
  }
  return 0;
}

int labels(Args) {
  std::cout << "kind\tlabel\tlong label\n";
  // The kinds are listed by hand, so a new one appears in this table only after it is added here.
  for (std::string_view kind : {"add_sdx", "refine_sdx", "refine_pdx", "change_pdx", "remove_sdx", "reorder", "other"})
    std::cout << fmt::format("{}\t{}\t{}\n", kind, exports::suggestion_kind_label(kind),
                             exports::suggestion_kind_long_label(kind));
  std::cout << "\nconfidence\tlabel\trank\n";
  for (std::string_view word : {"low", "medium", "high", "other"})
    std::cout << fmt::format("{}\t{}\t{}\n", word, exports::confidence_label(word), exports::confidence_rank(word));
  return 0;
}

const Registrar kShape{{"shape", "<text>", "shape a Thai text for drawing and print its code points", &shape}};
const Registrar kFontInfo{{"font-info", "[--cmap]",
                           "facts of the built-in fonts (with --cmap: every character and its glyph)", &font_info}};
const Registrar kLabels{{"labels", "", "the proposal kind and confidence label tables", &labels}};

}  // namespace
}  // namespace kavrin::dev
