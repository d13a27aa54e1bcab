// The fixed values of the report's PDF files, shared by the drawing
// primitives (resource names, page size) and the file writer.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "exports/builtin_fonts.h"

namespace kavrin::exports {

// One embedded font as the file names and describes it. The names are those
// of the faces embedded (the Laksaman family); every metric other than the
// stem width comes from the font file itself.
struct PdfFontEntry {
  std::string_view resource;   // the pages' resource name
  std::string_view base_font;  // BaseFont and FontName
  std::int32_t stem_v;         // StemV, fixed and not scaled
};

// By font index: 0 regular, 1 bold.
inline constexpr std::array<PdfFontEntry, kBuiltinFontCount> kPdfFonts = {{
    {"F0", "Laksaman", 80},
    {"F1", "Laksaman-Bold", 140},
}};
inline constexpr std::int32_t kPdfFontFlags = 4;  // symbolic
inline constexpr std::int32_t kPdfItalicAngle = 0;

// PDF 1.7, then a comment of four bytes above 0x7F that marks the file as
// binary, then an empty line: 16 bytes, so the catalog starts at byte 16.
inline constexpr std::string_view kPdfHeader = "%PDF-1.7\n%\x80\x80\x80\x80\n\n";

// The A4 media box.
inline constexpr std::string_view kPdfMediaBox = "[0 0 595.28 841.89]";

// Entries per bfchar block of a ToUnicode map.
inline constexpr std::size_t kBfcharBlock = 100;

}  // namespace kavrin::exports
