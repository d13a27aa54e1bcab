/*
 * Writes small documents to PDF bytes, takes them apart again with parse_pdf and checks object
 * numbers, dictionary text and streams. Encoding text records the used glyphs in the document, and
 * the writer turns these into the width arrays and ToUnicode maps of the two faces. Further tests
 * call those two builders directly with hand-made glyph maps. Compression errors are injected by a
 * counting init function that fails after a chosen number of streams.
 */
#include "exports/pdf_file.h"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "exports/exports_testutil.h"
#include "exports/internal/pdf_file_with.h"
#include "exports/pdf_format.h"
#include "exports/pdf_text.h"

namespace kavrin::exports {
namespace {

using testing::builtin_fonts;
using testing::inflate_all;
using testing::parse_pdf;
using testing::ParsedPdf;
using testing::stream_data;

// A document of `pages` pages, each with one regular and one bold text.
ReportDocument sample_document(int pages, std::string_view text = "ผู้ป่วย น้ำ AN 123") {
  ReportDocument doc(builtin_fonts());
  for (int p = 0; p < pages; ++p) {
    // pdf_new_page closes the page being drawn, so it runs between pages and once more at the end.
    // Without that last call the final page would not be among doc.pages.
    if (p != 0) pdf_new_page(doc);
    // The encoded text is dereferenced unchecked, so the text passed in must be one that both
    // faces can encode.
    for (bool bold : {false, true})
      pdf_draw_text(doc.content, 40, bold ? 80 : 60, 12, bold, 0, *pdf_encode_text(doc, bold, text));
  }
  pdf_new_page(doc);
  return doc;
}

TEST(PdfFile, AOnePageFileHasTheFixedHeaderObjectsCrossReferenceAndTrailer) {
  auto bytes = pdf_file_bytes(sample_document(1));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  const std::string& file = *bytes;
  // The header is 16 bytes long, which is why the cross-reference table checked next puts object 1
  // at offset 0000000016. The explicit length must match that count.
  EXPECT_EQ(file.substr(0, 16), std::string("%PDF-1.7\n%\x80\x80\x80\x80\n\n", 16));
  EXPECT_NE(file.find("xref\n0 15\n0000000000 65535 f\r\n0000000016 00000 n\r\n"), std::string::npos);
  EXPECT_TRUE(file.ends_with("\n%%EOF"));
  const ParsedPdf pdf = parse_pdf(file);
  EXPECT_EQ(pdf.size, 15u);
  EXPECT_EQ(pdf.trailer, "trailer\n<<\n  /Size 15\n  /Root 1 0 R\n>>");
  EXPECT_EQ(pdf.objects.at(1), "1 0 obj\n<<\n  /Type /Catalog\n  /Pages 2 0 R\n>>\nendobj\n\n");
  EXPECT_EQ(pdf.objects.at(2), "2 0 obj\n<<\n  /Type /Pages\n  /Kids [5 0 R]\n  /Count 1\n>>\nendobj\n\n");
  EXPECT_EQ(pdf.objects.at(5),
            "5 0 obj\n<<\n  /Type /Page\n  /Parent 2 0 R\n  /MediaBox [0 0 595.28 841.89]\n  /Contents 6 0 R\n"
            "  /Resources <<\n    /Font <<\n      /F0 3 0 R\n      /F1 4 0 R\n    >>\n  >>\n>>\nendobj\n\n");
  EXPECT_EQ(pdf.objects.at(3),
            "3 0 obj\n<<\n  /Type /Font\n  /Subtype /Type0\n  /BaseFont /Laksaman\n  /Encoding /Identity-H\n"
            "  /DescendantFonts [7 0 R]\n  /ToUnicode 10 0 R\n>>\nendobj\n\n");
  EXPECT_NE(pdf.objects.at(4).find("  /BaseFont /Laksaman-Bold\n  /Encoding /Identity-H\n  /DescendantFonts [11 0 R]\n"
                                   "  /ToUnicode 14 0 R\n"),
            std::string::npos);
  EXPECT_TRUE(pdf.objects.at(6).starts_with("6 0 obj\n<<\n  /Length "));
  EXPECT_NE(pdf.objects.at(6).find("\n  /Filter /FlateDecode\n>>\nstream\n"), std::string::npos);
}

TEST(PdfFile, PagesContentsAndFontsAreNumberedByThePageCount) {
  ReportDocument doc = sample_document(3);
  // Copied now, because the document is moved into the writer on the next line.
  const std::vector<std::string> contents = doc.pages;
  auto bytes = pdf_file_bytes(std::move(doc));
  ASSERT_TRUE(bytes.ok());
  const ParsedPdf pdf = parse_pdf(*bytes);
  // Two objects for each page, plus the catalog, the page tree, two fonts and eight font parts,
  // make 2n + 12. The size also counts the free entry 0, hence 13, and three pages give 19.
  EXPECT_EQ(pdf.size, 2 * 3 + 13u);
  EXPECT_NE(pdf.objects.at(2).find("/Kids [5 0 R 6 0 R 7 0 R]\n  /Count 3\n"), std::string::npos);
  // All page objects come before all content streams: with three pages, pages are 5 to 7 and
  // contents 8 to 10, so the font parts start at 11.
  for (int k = 0; k < 3; ++k) {
    EXPECT_NE(pdf.objects.at(5 + k).find(fmt::format("/Contents {} 0 R", 8 + k)), std::string::npos);
    EXPECT_EQ(inflate_all(stream_data(pdf.objects.at(8 + k))), contents[k]);
  }
  EXPECT_NE(pdf.objects.at(3).find("/DescendantFonts [11 0 R]\n  /ToUnicode 14 0 R"), std::string::npos);
  EXPECT_NE(pdf.objects.at(4).find("/DescendantFonts [15 0 R]\n  /ToUnicode 18 0 R"), std::string::npos);
  EXPECT_NE(pdf.objects.at(11).find("/FontDescriptor 12 0 R"), std::string::npos);
  EXPECT_NE(pdf.objects.at(16).find("/FontFile2 17 0 R"), std::string::npos);
}

TEST(PdfFile, EachFontEmbedsItsWholeFileWithItsOwnMetricsAndUsedWidths) {
  ReportDocument doc = sample_document(1);
  // Taken before the move, as the expected widths and maps are rebuilt from it below.
  const std::array<UsedGlyphs, 2> used = doc.used_glyphs;
  auto bytes = pdf_file_bytes(std::move(doc));
  ASSERT_TRUE(bytes.ok());
  const ParsedPdf pdf = parse_pdf(*bytes);
  for (std::size_t i = 0; i < 2; ++i) {
    const DocumentFont& font = builtin_fonts()[i];
    const std::string name(kPdfFonts[i].base_font);
    // A one-page file uses objects 1 to 6 before the font parts, so the regular face starts at 7
    // and the bold at 11. The four parts follow in the order CIDFont, descriptor, font file,
    // ToUnicode map.
    const std::uint64_t first = 7 + 4 * i;
    EXPECT_EQ(pdf.objects.at(first),
              fmt::format("{} 0 obj\n<<\n  /Type /Font\n  /Subtype /CIDFontType2\n  /BaseFont /{}\n"
                          "  /CIDSystemInfo <<\n    /Registry (Adobe)\n    /Ordering (Identity)\n    /Supplement 0\n"
                          "  >>\n  /FontDescriptor {} 0 R\n  /DW 0\n  /CIDToGIDMap /Identity\n  /W {}\n>>\nendobj\n\n",
                          first, name, first + 1, pdf_widths_array(used[i], font.face)));
    const FontBox box = font.face.box();
    EXPECT_EQ(pdf.objects.at(first + 1),
              fmt::format("{} 0 obj\n<<\n  /Type /FontDescriptor\n  /FontName /{}\n  /Flags 4\n"
                          "  /FontBBox [{} {} {} {}]\n"
                          "  /ItalicAngle 0\n  /Ascent {}\n  /Descent {}\n  /CapHeight {}\n  /StemV {}\n"
                          "  /FontFile2 {} 0 R\n>>\nendobj\n\n",
                          first + 1, name, box.x_min, box.y_min, box.x_max, box.y_max, font.face.ascent(),
                          font.face.descent(), font.face.cap_height(), i == 0 ? 80 : 140, first + 2));
    const std::string& file = pdf.objects.at(first + 2);
    // Length1 is the size of the font file before compression, and the inflated stream must give
    // back those same bytes.
    EXPECT_NE(file.find(fmt::format("  /Filter /FlateDecode\n  /Length1 {}\n>>", font.bytes.size())),
              std::string::npos);
    EXPECT_EQ(inflate_all(stream_data(file)),
              std::string(reinterpret_cast<const char*>(font.bytes.data()), font.bytes.size()));
    const std::string& map = pdf.objects.at(first + 3);
    EXPECT_NE(map.find("  /Type /CMap\n>>\nstream\n"), std::string::npos);
    // Compared without inflating, as this stream is stored uncompressed.
    EXPECT_EQ(stream_data(map), pdf_to_unicode_cmap(used[i]));
  }
  EXPECT_EQ(builtin_fonts()[0].face.units_per_em(), 1000);  // widths are the advances as they are
}

// Only the regular face draws here. The bold one keeps its objects, with an empty width array and
// a map without entries, so object numbers depend on the page count alone and not on which faces
// were used.
TEST(PdfFile, AFontWithoutDrawnGlyphsStillGetsAllFiveObjects) {
  ReportDocument doc(builtin_fonts());
  pdf_draw_text(doc.content, 40, 60, 12, false, 0, *pdf_encode_text(doc, false, "x"));
  pdf_new_page(doc);
  auto bytes = pdf_file_bytes(std::move(doc));
  ASSERT_TRUE(bytes.ok());
  const ParsedPdf pdf = parse_pdf(*bytes);
  EXPECT_NE(pdf.objects.at(11).find("  /W []\n"), std::string::npos);
  EXPECT_EQ(stream_data(pdf.objects.at(14)).find("beginbfchar"), std::string::npos);
  EXPECT_NE(pdf.objects.at(13).find("/Length1 "), std::string::npos);
}

TEST(PdfWidths, OneGroupPerUsedGlyphInGlyphOrder) {
  UsedGlyphs used;
  // Glyph 17 goes in first but must come out after glyph 3. Each group reads first glyph, last
  // glyph, width, so a single glyph names itself twice: 3 3 500.
  used[17] = {612, U'b', std::nullopt};
  used[3] = {500, U'a', std::nullopt};
  EXPECT_EQ(pdf_widths_array(used, builtin_fonts()[0].face), "[3 3 500 17 17 612]");
  EXPECT_EQ(pdf_widths_array({}, builtin_fonts()[0].face), "[]");
}

TEST(PdfToUnicode, BlocksOfAtMostOneHundredInGlyphOrder) {
  UsedGlyphs used;
  // Glyph ids are multiples of 3, so position and id cannot be confused: entry 101 is glyph 303,
  // or 012F, and the last is glyph 450, or 01C2.
  for (std::uint16_t g = 1; g <= 150; ++g) used[static_cast<std::uint16_t>(g * 3)] = {500, U'A', std::nullopt};
  const std::string map = pdf_to_unicode_cmap(used);
  const std::size_t first = map.find("100 beginbfchar\n<0003> <0041>\n");
  ASSERT_NE(first, std::string::npos);
  const std::size_t second = map.find("endbfchar\n50 beginbfchar\n<012F> <0041>\n");
  ASSERT_NE(second, std::string::npos);
  EXPECT_TRUE(map.substr(second).starts_with("endbfchar\n50 beginbfchar\n"));
  EXPECT_NE(map.find("<01C2> <0041>\nendbfchar\nendcmap\n"), std::string::npos);
  // The offset of 30 lies past the second block's own beginbfchar, so a hit from here on would be
  // a third block.
  EXPECT_EQ(map.find("beginbfchar", second + 30), std::string::npos);
}

TEST(PdfToUnicode, TheFixedTextAroundTheEntries) {
  UsedGlyphs used;
  // One glyph that stands for two characters; the map writes both in a single string, the tone
  // mark before the NIKHAHIT.
  used[0x0123] = {0, 0x0E48, 0x0E4D};   // a combined NIKHAHIT-tone glyph
  used[0x0124] = {500, 0x0E01, std::nullopt};
  // 1F600 less 10000 leaves F600. Its upper ten bits, 3D, give D83D and its lower ten, 200, give
  // DE00.
  used[0x0125] = {500, 0x1F600, std::nullopt};  // beyond the BMP: a surrogate pair
  EXPECT_EQ(pdf_to_unicode_cmap(used),
            "%!PS-Adobe-3.0 Resource-CMap\n%%DocumentNeededResources: procset CIDInit\n"
            "%%IncludeResource: procset CIDInit\n%%BeginResource: CMap Custom\n%%Title: (Custom Adobe Identity 0)\n"
            "%%Version: 1\n%%EndComments\n/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            "/CIDSystemInfo 3 dict dup begin\n    /Registry (Adobe) def\n    /Ordering (Identity) def\n"
            "    /Supplement 0 def\nend def\n/CMapName /Custom def\n/CMapVersion 1 def\n/CMapType 0 def\n"
            "/WMode 0 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
            "3 beginbfchar\n<0123> <0E480E4D>\n<0124> <0E01>\n<0125> <D83DDE00>\nendbfchar\n"
            "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n%%EndResource\n%%EOF");
}

// SARA AM is split in shaping: its NIKHAHIT joins the tone mark in one glyph, found at the private
// code point E8B1, and SARA AA follows. Copied text must give back the real Thai characters, so
// the private code must not appear in the map.
TEST(PdfToUnicode, AShapedMarkMapsBackToTheMarkItCameFrom) {
  ReportDocument doc(builtin_fonts());
  ASSERT_TRUE(pdf_encode_text(doc, false, "น้ำ"));
  // น, the NIKHAHIT-MAI THO form, SARA AA.
  const FontFace& face = doc.face(false);
  const std::string map = pdf_to_unicode_cmap(doc.used_glyphs[0]);
  EXPECT_NE(map.find(fmt::format("<{:04X}> <0E490E4D>\n", face.glyph_for(0xE8B1))), std::string::npos);
  EXPECT_NE(map.find(fmt::format("<{:04X}> <0E19>\n", face.glyph_for(0x0E19))), std::string::npos);
  EXPECT_NE(map.find(fmt::format("<{:04X}> <0E32>\n", face.glyph_for(0x0E32))), std::string::npos);
}

// zlib calls whose deflateInit fails from the `fail_at`-th stream on.
int g_streams_left = 0;
int counted_init(z_streamp s, int level) {
  // The test runs the check before the decrement, so a start of 2 lets two streams through and
  // fails the third. The count then stays below zero and later streams fail too. The table holds
  // plain function pointers, which cannot carry state, so the count is global and must be set
  // before each run.
  if (g_streams_left-- <= 0) return Z_MEM_ERROR;
  return internal::real_zlib().init(s, level);
}
int real_deflate(z_streamp s, int flush) { return deflate(s, flush); }
int real_end(z_streamp s) { return deflateEnd(s); }

TEST(PdfFile, ACompressionFailureAnywhereGivesTheErrorAndNoBytes) {
  const internal::ZlibCalls failing{counted_init, real_deflate, real_end};
  // Two pages and two font files: streams 0 and 1 are pages, 2 and 3 fonts.
  for (int fail_at : {0, 1, 2, 3}) {
    g_streams_left = fail_at;
    auto bytes = internal::pdf_file_bytes_with(failing, sample_document(2));
    ASSERT_FALSE(bytes.ok()) << fail_at;
    // The text is the same whichever stream failed.
    EXPECT_EQ(bytes.error(), "pdf: compressing a stream failed");
  }
  // Four successful inits are enough for the whole file, which also shows that nothing beyond the
  // pages and font files is compressed.
  g_streams_left = 4;
  EXPECT_TRUE(internal::pdf_file_bytes_with(failing, sample_document(2)).ok());
}

}  // namespace
}  // namespace kavrin::exports
