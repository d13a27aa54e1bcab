// Writing a finished report document as one PDF 1.7 file: catalog, page
// tree, pages and their compressed content streams, and for each built-in
// font a composite (Type 0) font over a CIDFontType2 font with the widths of
// the glyphs drawn, its descriptor, the whole font file compressed, and a
// map from glyph codes back to Unicode text; then the cross-reference table
// and the trailer.
#pragma once

#include <string>

#include "exports/font_face.h"
#include "exports/report_document.h"
#include "platform/result.h"

namespace kavrin::exports {

// The error when a stream cannot be compressed: no file is written rather
// than one with an empty stream (an empty font file makes the whole report
// unreadable).
inline constexpr std::string_view kCompressionFailed = "pdf: compressing a stream failed";

// The file's bytes. Consumes the document: each page's content is released
// once compressed.
// Requires: every page closed (`pages` not empty, `content` empty).
Result<std::string, std::string> pdf_file_bytes(ReportDocument&& document);

// The `W` array of a font: "glyph glyph width" per used glyph in ascending
// glyph id, widths scaled to 1000 units per em; "[]" when none was used.
std::string pdf_widths_array(const UsedGlyphs& used, const FontFace& face);

// The ToUnicode CMap text: the used glyphs in ascending glyph id as bfchar
// blocks of at most 100 entries, each glyph mapped to the UTF-16 of its
// character and companion. Ends "%%EOF" without a line feed.
std::string pdf_to_unicode_cmap(const UsedGlyphs& used);

}  // namespace kavrin::exports
