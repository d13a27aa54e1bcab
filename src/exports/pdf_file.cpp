/*
 * Turns a finished report document into the bytes of one PDF file. All page contents and font
 * files are compressed first, so a compression failure ends the work before any output exists.
 * Object numbers follow from the page count alone, which lets an object refer to others that are
 * written later. FileWriter appends the objects to one buffer and notes where each begins, and
 * finish builds the cross-reference table from those notes. The widths array and the Unicode map
 * are both made from the document's record of used glyphs.
 */
#include "exports/pdf_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "exports/internal/pdf_file_with.h"
#include "exports/pdf_deflate.h"
#include "exports/pdf_format.h"
#include "exports/pdf_syntax.h"

namespace kavrin::exports {
namespace {

// Cross-reference offsets have ten digits.
constexpr std::uint64_t kMaxFileBytes = 9'999'999'999ull;
// Stream lengths and object numbers must stay within positive 32-bit values.
constexpr std::uint64_t kMaxStreamBytes = 2'147'483'647ull;
constexpr std::size_t kFileCapacity = 8192;

// One dictionary entry: a value written on the key's line, or a nested
// dictionary opened there.
struct Entry {
  // Borrowed, so the text must live until the dictionary is written. Of the next two fields only
  // one is used, and is_dict decides which; an empty nested dictionary is therefore still written
  // as "<<" and ">>".
  std::string_view key;
  std::string value;
  std::vector<Entry> dict;
  bool is_dict = false;
};

Entry entry(std::string_view key, std::string value) { return Entry{key, std::move(value), {}, false}; }
Entry dict_entry(std::string_view key, std::vector<Entry> dict) { return Entry{key, {}, std::move(dict), true}; }
std::string name(std::string_view n) { return fmt::format("/{}", n); }
std::string ref(std::uint64_t object) { return fmt::format("{} 0 R", object); }

class FileWriter {
 public:
  // Offsets are indexed by object number, with slot 0 left for the head of the free list. Each
  // number from 1 to `objects` has to be written exactly once: begin does not check the range, and
  // a skipped number would keep offset 0 in the table.
  explicit FileWriter(std::uint64_t objects) : offsets_(objects + 1, 0) {
    out_.reserve(kFileCapacity);
    out_ += kPdfHeader;
  }

  void object(std::uint64_t number, const std::vector<Entry>& dict) {
    begin(number, dict);
    out_ += "\nendobj\n\n";
  }

  void stream(std::uint64_t number, const std::vector<Entry>& dict, std::string_view data) {
    begin(number, dict);
    // The caller's Length entry must equal the size of `data`. The line feed written before
    // "endstream" lies outside that length.
    out_ += "\nstream\n";
    out_ += data;
    out_ += "\nendstream\nendobj\n\n";
  }

  Result<std::string, std::string> finish() && {
    // The table starts after the last object, so this is the largest offset in the file. Comparing
    // it alone with the limit below covers every object's offset as well.
    const std::uint64_t xref = out_.size();
    out_ += fmt::format("xref\n0 {}\n", offsets_.size());
    out_ += "0000000000 65535 f\r\n";
    // Readers find an entry by its position, so each must be exactly 20 bytes: ten digits, a
    // space, five digits, a space, a letter and the two-byte line end.
    for (std::size_t i = 1; i < offsets_.size(); ++i) out_ += fmt::format("{:010} 00000 n\r\n", offsets_[i]);
    out_ += "trailer\n";
    write_dict(out_, {entry("Size", std::to_string(offsets_.size())), entry("Root", ref(1))}, 0);
    out_ += fmt::format("\nstartxref\n{}\n%%EOF", xref);
    if (xref > kMaxFileBytes) return Err{std::string("pdf: the document is too large")};
    return std::move(out_);
  }

 private:
  void begin(std::uint64_t number, const std::vector<Entry>& dict) {
    // Must be taken before the object's header is appended, as the table has to point at the "N 0
    // obj" line.
    offsets_[number] = out_.size();
    out_ += fmt::format("{} 0 obj\n", number);
    write_dict(out_, dict, 0);
  }

  // "<<", one entry per line indented two spaces per level, ">>" two
  // spaces less than its entries.
  static void write_dict(std::string& out, const std::vector<Entry>& dict, std::size_t depth) {
    out += "<<\n";
    for (const Entry& e : dict) {
      out.append(2 * (depth + 1), ' ');
      out += '/';
      out += e.key;
      out += ' ';
      if (e.is_dict) {
        write_dict(out, e.dict, depth + 1);
      } else {
        out += e.value;
      }
      out += '\n';
    }
    out.append(2 * depth, ' ');
    out += ">>";
  }

  std::string out_;
  std::vector<std::uint64_t> offsets_;
};

void append_utf16(std::string& out, char32_t c) {
  // Characters beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600 after the
  // subtraction; its upper bits give D83D and its lower ten bits DE00.
  if (c >= 0x10000) {
    const char32_t v = c - 0x10000;
    out += fmt::format("{:04X}{:04X}", static_cast<unsigned>(0xD800 + (v >> 10)),
                       static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
  } else {
    out += fmt::format("{:04X}", static_cast<unsigned>(c));
  }
}

}  // namespace

std::string pdf_widths_array(const UsedGlyphs& used, const FontFace& face) {
  // Font units become thousandths of an em: at 2000 units per em the scale is 0.5, and an advance
  // of 1200 gives a width of 600.
  const float scale = 1000.0f / static_cast<float>(face.units_per_em());
  std::string out = "[";
  for (const auto& [glyph, g] : used) {
    if (out.size() > 1) out += ' ';
    out += fmt::format("{} {} {}", glyph, glyph, pdf_number(static_cast<float>(g.advance) * scale));
  }
  out += ']';
  return out;
}

std::string pdf_to_unicode_cmap(const UsedGlyphs& used) {
  std::string out =
      "%!PS-Adobe-3.0 Resource-CMap\n"
      "%%DocumentNeededResources: procset CIDInit\n"
      "%%IncludeResource: procset CIDInit\n"
      "%%BeginResource: CMap Custom\n"
      "%%Title: (Custom Adobe Identity 0)\n"
      "%%Version: 1\n"
      "%%EndComments\n"
      "/CIDInit /ProcSet findresource begin\n"
      "12 dict begin\n"
      "begincmap\n"
      "/CIDSystemInfo 3 dict dup begin\n"
      "    /Registry (Adobe) def\n"
      "    /Ordering (Identity) def\n"
      "    /Supplement 0 def\n"
      "end def\n"
      "/CMapName /Custom def\n"
      "/CMapVersion 1 def\n"
      "/CMapType 0 def\n"
      "/WMode 0 def\n"
      "1 begincodespacerange\n"
      "<0000> <FFFF>\n"
      "endcodespacerange\n";
  std::size_t left = used.size();
  auto it = used.begin();
  while (left > 0) {
    // The iterator runs on from block to block: 250 glyphs give blocks of 100, 100 and 50. With no
    // used glyphs the loop writes no block at all.
    const std::size_t block = std::min(left, kBfcharBlock);
    out += fmt::format("{} beginbfchar\n", block);
    for (std::size_t i = 0; i < block; ++i, ++it) {
      out += fmt::format("<{:04X}> <", it->first);
      append_utf16(out, it->second.ch);
      if (it->second.companion) append_utf16(out, *it->second.companion);
      out += ">\n";
    }
    out += "endbfchar\n";
    left -= block;
  }
  out +=
      "endcmap\n"
      "CMapName currentdict /CMap defineresource pop\n"
      "end\n"
      "end\n"
      "%%EndResource\n"
      "%%EOF";
  return out;
}

namespace internal {

Result<std::string, std::string> pdf_file_bytes_with(const ZlibCalls& zlib, ReportDocument&& document) {
  // Every failure, including a result too long for a stream length, becomes the same fixed error;
  // zlib's own message is dropped here.
  auto compress = [&](std::string_view bytes) -> Result<std::string, std::string> {
    auto packed = deflate_stream_with(zlib, bytes);
    if (!packed.ok() || packed->size() > kMaxStreamBytes) return Err{std::string(kCompressionFailed)};
    return std::move(packed).value();
  };

  const std::uint64_t n = document.pages.size();
  // Every page is compressed before anything is written; the raw content is
  // released as soon as its compressed form exists.
  std::vector<std::string> contents;
  contents.reserve(n);
  for (std::string& page : document.pages) {
    contents.push_back(KAVRIN_TRY(compress(page)));
    // Swapping with a temporary gives the memory back, whereas clear() could keep the capacity.
    std::string().swap(page);
  }
  std::array<std::string, kBuiltinFontCount> font_files;
  for (std::size_t i = 0; i < kBuiltinFontCount; ++i) {
    const std::span<const std::uint8_t> bytes = document.fonts[i].bytes;
    font_files[i] = KAVRIN_TRY(compress(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }

  // Numbering: 1 catalog, 2 page tree, 3 and 4 the fonts, then n pages, n contents, and four
  // objects for each font. With n = 3 the pages are 5 to 7, the contents 8 to 10, and the font
  // parts 11 to 14 and 15 to 18, so the total is 2 * 3 + 12 = 18. Changing the layout means
  // changing this sum and every ref below together.
  const std::uint64_t objects = 2 * n + 12;
  FileWriter w(objects);
  w.object(1, {entry("Type", "/Catalog"), entry("Pages", ref(2))});
  std::string kids = "[";
  for (std::uint64_t k = 0; k < n; ++k) {
    if (k != 0) kids += ' ';
    kids += ref(5 + k);
  }
  kids += ']';
  w.object(2, {entry("Type", "/Pages"), entry("Kids", std::move(kids)), entry("Count", std::to_string(n))});
  for (std::uint64_t k = 0; k < n; ++k) {
    std::vector<Entry> fonts;
    for (std::size_t i = 0; i < kBuiltinFontCount; ++i) fonts.push_back(entry(kPdfFonts[i].resource, ref(3 + i)));
    // Page k finds its content n objects further on: with n = 3, page object 6 reads content
    // object 9.
    w.object(5 + k, {entry("Type", "/Page"), entry("Parent", ref(2)), entry("MediaBox", std::string(kPdfMediaBox)),
                     entry("Contents", ref(5 + n + k)),
                     dict_entry("Resources", {dict_entry("Font", std::move(fonts))})});
  }
  for (std::uint64_t k = 0; k < n; ++k) {
    w.stream(5 + n + k, {entry("Length", std::to_string(contents[k].size())), entry("Filter", "/FlateDecode")},
             contents[k]);
    std::string().swap(contents[k]);
  }

  for (std::size_t i = 0; i < kBuiltinFontCount; ++i) {
    const PdfFontEntry& font = kPdfFonts[i];
    const FontFace& face = document.fonts[i].face;
    // The four parts of a font are numbered in a row, so the second font starts four objects after
    // the first.
    const std::uint64_t descendant = 5 + 2 * n + 4 * i;
    const std::uint64_t descriptor = descendant + 1;
    const std::uint64_t file = descendant + 2;
    const std::uint64_t cmap = descendant + 3;
    const float scale = 1000.0f / static_cast<float>(face.units_per_em());
    auto scaled = [&](std::int32_t units) { return pdf_number(static_cast<float>(units) * scale); };

    w.object(3 + i, {entry("Type", "/Font"), entry("Subtype", "/Type0"), entry("BaseFont", name(font.base_font)),
                     entry("Encoding", "/Identity-H"), entry("DescendantFonts", "[" + ref(descendant) + "]"),
                     entry("ToUnicode", ref(cmap))});
    // The codes in the page contents are glyph ids of the embedded file, which the identity
    // encoding and identity glyph map pass through unchanged. The default width is 0, so a glyph
    // drawn without being recorded in used_glyphs would not advance the text in a reader.
    w.object(descendant, {entry("Type", "/Font"), entry("Subtype", "/CIDFontType2"),
                          entry("BaseFont", name(font.base_font)),
                          dict_entry("CIDSystemInfo", {entry("Registry", "(Adobe)"), entry("Ordering", "(Identity)"),
                                                       entry("Supplement", "0")}),
                          entry("FontDescriptor", ref(descriptor)), entry("DW", "0"), entry("CIDToGIDMap", "/Identity"),
                          entry("W", pdf_widths_array(document.used_glyphs[i], face))});
    const FontBox box = face.box();
    w.object(descriptor,
             {entry("Type", "/FontDescriptor"), entry("FontName", name(font.base_font)),
              entry("Flags", std::to_string(kPdfFontFlags)),
              entry("FontBBox", fmt::format("[{} {} {} {}]", scaled(box.x_min), scaled(box.y_min), scaled(box.x_max),
                                            scaled(box.y_max))),
              entry("ItalicAngle", std::to_string(kPdfItalicAngle)), entry("Ascent", scaled(face.ascent())),
              entry("Descent", scaled(face.descent())), entry("CapHeight", scaled(face.cap_height())),
              entry("StemV", std::to_string(font.stem_v)), entry("FontFile2", ref(file))});
    // Length counts the compressed bytes and Length1 the font file before compression.
    w.stream(file,
             {entry("Length", std::to_string(font_files[i].size())), entry("Filter", "/FlateDecode"),
              entry("Length1", std::to_string(document.fonts[i].bytes.size()))},
             font_files[i]);
    const std::string map = pdf_to_unicode_cmap(document.used_glyphs[i]);
    // Written uncompressed, hence without a Filter entry and with the plain text's size as its
    // length.
    w.stream(cmap, {entry("Length", std::to_string(map.size())), entry("Type", "/CMap")}, map);
  }
  return std::move(w).finish();
}

}  // namespace internal

Result<std::string, std::string> pdf_file_bytes(ReportDocument&& document) {
  return internal::pdf_file_bytes_with(internal::real_zlib(), std::move(document));
}

}  // namespace kavrin::exports
