// Small helpers shared by the exports tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "exports/builtin_fonts.h"
#include "exports/report_document.h"

namespace kavrin::exports::testing {

std::string utf8(std::u32string_view text);
// The code points of UTF-8 text; an invalid sequence gives U+FFFF'FFFF.
std::u32string code_points(std::string_view text);

// The parsed built-in fonts, loaded once for the test program.
const std::array<DocumentFont, kBuiltinFontCount>& builtin_fonts();
inline const FontFace& regular_face() { return builtin_fonts()[0].face; }
inline const FontFace& bold_face() { return builtin_fonts()[1].face; }

// One text object of a content stream, read back: font index, size, layout
// position (y from the top), fill grey, and the text its glyphs stand for
// (through the document's used glyphs; SARA AM comes back as NIKHAHIT and
// SARA AA, glyph 0 as U+FFFD).
struct DrawnText {
  int font = 0;
  float size = 0;
  float x = 0;
  float y = 0;
  float grey = 0;
  std::string text;
};
std::vector<DrawnText> drawn_texts(const ReportDocument& document, std::string_view content);
// The texts alone, in drawing order.
std::vector<std::string> drawn_lines(const ReportDocument& document, std::string_view content);
// Every page's texts (finished pages, then the open one when not empty).
std::vector<std::vector<std::string>> page_lines(const ReportDocument& document);

// Inflates a zlib stream whole.
std::string inflate_all(std::string_view compressed);

// A PDF file cut into its objects through its cross-reference table, which
// is checked on the way (gtest failures): every entry 20 bytes, every offset
// the start of its own object, startxref the offset of the table.
struct ParsedPdf {
  std::map<std::uint64_t, std::string> objects;  // "N 0 obj\n" to "endobj\n\n" inclusive
  std::string trailer;
  std::uint64_t size = 0;  // the cross-reference table's entry count
};
ParsedPdf parse_pdf(const std::string& file);
// The data of a stream object, checked against its Length.
std::string stream_data(const std::string& object);
// The texts drawn on each page of a report file, read back through the
// fonts' ToUnicode maps.
std::vector<std::vector<std::string>> pdf_page_texts(const std::string& file);

// `text` as the report's text layer gives it back: SARA AM decomposed.
std::string as_drawn(std::string_view text);

}  // namespace kavrin::exports::testing
