/*
 * Turns report output back into text that tests can compare. There are two ways in: drawn_texts
 * reads a content stream still held by a document and maps glyphs through its used glyphs, while
 * pdf_page_texts reads a finished file, going through parse_pdf, stream_data and inflate_all and
 * mapping glyphs through the fonts' ToUnicode streams. Both rely on the writer putting one
 * operator on a line and two bytes in each glyph code. Broken structure is reported with EXPECT,
 * which records a failure but lets the reading go on.
 */
#include "exports/exports_testutil.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <zlib.h>
#include <fmt/format.h>

#include "platform/utf8.h"

namespace kavrin::exports::testing {

// Picks the sequence length by range and then fills six bits per continuation byte. U+0E33 takes
// the three-byte branch: 0xE0, then 0x80 | 0x38 and 0x80 | 0x33, giving E0 B8 B3.
std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  // The loop has no step of its own; next_utf8 moves i past the sequence it reads.
  for (std::size_t i = 0; i < text.size();) out.push_back(platform::next_utf8(text, i));
  return out;
}

const std::array<DocumentFont, kBuiltinFontCount>& builtin_fonts() {
  // A function-local static is initialised once, on the first call, and the returned reference
  // stays valid for the rest of the run. A load failure aborts, since there would be no array to
  // return.
  static const std::array<DocumentFont, kBuiltinFontCount> fonts = [] {
    auto loaded = load_builtin_fonts();
    if (!loaded) {
      std::cerr << loaded.error() << '\n';
      std::abort();
    }
    return std::move(loaded).value();
  }();
  return fonts;
}

namespace {

// The bytes of a literal "(...)" or hexadecimal "<...>" string operand.
std::string string_operand(std::string_view operand) {
  std::string bytes;
  if (operand.front() == '<') {
    // Starts after '<' and stops before '>', taking two hex digits for each byte.
    for (std::size_t i = 1; i + 1 < operand.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(std::string(operand.substr(i, 2)), nullptr, 16)));
    return bytes;
  }
  for (std::size_t i = 1; i + 1 < operand.size(); ++i) {
    if (operand[i] != '\\') {
      bytes.push_back(operand[i]);
    } else if (operand[i + 1] >= '0' && operand[i + 1] <= '7') {
      // An octal escape is read as exactly three digits: \101 gives 0x41. The step of 3 plus the
      // loop's own increment passes the backslash and the digits.
      bytes.push_back(static_cast<char>(std::stoi(std::string(operand.substr(i + 1, 3)), nullptr, 8)));
      i += 3;
    } else {
      // Other escapes yield the character after the backslash, which is how parentheses and the
      // backslash itself are written inside a literal.
      bytes.push_back(operand[++i]);
    }
  }
  return bytes;
}

}  // namespace

std::string inflate_all(std::string_view compressed) {
  std::string out;
  z_stream s{};
  EXPECT_EQ(inflateInit(&s), Z_OK);
  // next_in may be declared without const, hence the cast; inflate does not write to its input.
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  s.avail_in = static_cast<uInt>(compressed.size());
  char buf[65536];
  int rc;
  // Each pass appends what was produced and the buffer is reused. Input that ends early makes
  // inflate return Z_BUF_ERROR, which ends the loop and fails the Z_STREAM_END check below.
  do {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(buf, sizeof buf - s.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&s);
  return out;
}

ParsedPdf parse_pdf(const std::string& file) {
  ParsedPdf pdf;
  // The search runs from the end so that the last startxref counts. The marker is 11 characters
  // long, so the offset's digits begin 11 further on.
  const std::size_t start_xref = file.rfind("\nstartxref\n");
  EXPECT_NE(start_xref, std::string::npos);
  const std::size_t xref = std::stoull(file.substr(start_xref + 11));
  EXPECT_EQ(file.compare(xref, 7, "xref\n0 "), 0);
  const std::size_t line_end = file.find('\n', xref + 5);
  // The seven characters "xref\n0 " come before the count, and the count includes entry 0, the
  // head of the free list. Objects therefore run from 1 to size - 1.
  pdf.size = std::stoull(file.substr(xref + 7, line_end - xref - 7));
  std::size_t entry = line_end + 1;
  EXPECT_EQ(file.substr(entry, 20), "0000000000 65535 f\r\n");
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t n = 1; n < pdf.size; ++n) {
    entry += 20;
    const std::string e = file.substr(entry, 20);
    EXPECT_EQ(e.substr(10), " 00000 n\r\n") << n;
    offsets.push_back(std::stoull(e.substr(0, 10)));
    EXPECT_EQ(file.compare(offsets.back(), fmt::format("{} 0 obj\n", n).size(), fmt::format("{} 0 obj\n", n)), 0)
        << n;
  }
  EXPECT_EQ(file.compare(entry + 20, 8, "trailer\n"), 0);
  // After the loop entry still points at the last table entry, so the trailer starts 20 bytes
  // later and ends just before the startxref marker.
  pdf.trailer = file.substr(entry + 20, start_xref - entry - 20);
  for (std::uint64_t n = 1; n < pdf.size; ++n) {
    // Object n has its offset at index n - 1 because entry 0 is not stored. The added 9 is the
    // length of the end marker, which stays part of the object.
    const std::size_t end = file.find("\nendobj\n\n", offsets[n - 1]);
    pdf.objects[n] = file.substr(offsets[n - 1], end + 9 - offsets[n - 1]);
  }
  return pdf;
}

// The data of a stream object, checked against its Length.
std::string stream_data(const std::string& object) {
  const std::size_t begin = object.find(">>\nstream\n") + 10;
  // The end is searched from the back, so stream data that happens to contain the word endstream
  // does not cut the data short.
  const std::size_t end = object.rfind("\nendstream\nendobj\n\n");
  const std::size_t length_at = object.find("  /Length ");
  EXPECT_NE(length_at, std::string::npos);
  EXPECT_EQ(std::stoull(object.substr(length_at + 10)), end - begin);
  return object.substr(begin, end - begin);
}


std::vector<std::vector<std::string>> pdf_page_texts(const std::string& file) {
  const ParsedPdf pdf = parse_pdf(file);
  // Inverts the writer's object layout: two objects per page and 13 other entries, entry 0
  // included. A size of 17 gives 2 pages, with page contents in objects 7 and 8 and the ToUnicode
  // maps in 12 and 16. A change to the object order must be followed here and in both lookups
  // below.
  const std::uint64_t n = (pdf.size - 13) / 2;
  // Glyph code to text, per font, from the ToUnicode maps.
  std::array<std::map<std::uint16_t, std::u32string>, 2> maps;
  for (std::uint64_t i = 0; i < 2; ++i) {
    std::istringstream lines(stream_data(pdf.objects.at(8 + 2 * n + 4 * i)));
    std::string line;
    while (std::getline(lines, line)) {
      // A mapping line looks like "<0005> <0E01>", with the glyph at 1 to 4 and the text from 8.
      // The codespace range has the same shape and must be excluded by its value.
      if (line.size() < 10 || line[0] != '<' || line[5] != '>' || line == "<0000> <FFFF>") continue;
      const auto glyph = static_cast<std::uint16_t>(std::stoul(line.substr(1, 4), nullptr, 16));
      std::u32string text;
      for (std::size_t at = 8; at + 4 <= line.size() - 1; at += 4) {
        char32_t unit = static_cast<char32_t>(std::stoul(line.substr(at, 4), nullptr, 16));
        if (unit >= 0xDC00 && unit < 0xE000 && !text.empty()) {
          // Joins a low surrogate to the unit before it: D83D DE00 becomes 0x10000 + (0x3D << 10)
          // + 0x200 = 0x1F600.
          text.back() = 0x10000 + ((text.back() - 0xD800) << 10) + (unit - 0xDC00);
          continue;
        }
        text.push_back(unit);
      }
      maps[i][glyph] = text;
    }
  }
  std::vector<std::vector<std::string>> pages;
  for (std::uint64_t k = 0; k < n; ++k) {
    std::istringstream lines(inflate_all(stream_data(pdf.objects.at(5 + n + k))));
    std::vector<std::string> page;
    std::string line;
    int font = 0;
    while (std::getline(lines, line)) {
      if (line.ends_with(" Tf")) font = line[2] - '0';
      if (!line.ends_with(" Tj")) continue;
      const std::string bytes = string_operand(std::string_view(line).substr(0, line.size() - 3));
      std::u32string text;
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The high byte comes first, so 01 2C is glyph 300. Going through unsigned char keeps
        // bytes from 0x80 up from turning negative.
        const auto glyph = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                                      static_cast<unsigned char>(bytes[i + 1]));
        auto it = maps[font].find(glyph);
        text += it == maps[font].end() ? std::u32string(1, 0xFFFD) : it->second;
      }
      page.push_back(utf8(text));
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

// Walks the operators with one running state and copies it out at each Tj. Font, size and position
// carry over until set again, while grey falls back to 0 at ET.
std::vector<DrawnText> drawn_texts(const ReportDocument& document, std::string_view content) {
  std::vector<DrawnText> out;
  DrawnText current;
  std::istringstream lines{std::string(content)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.ends_with(" Tf")) {
      current.font = line[2] - '0';
      current.size = std::stof(line.substr(4));
    } else if (line.ends_with(" Tm")) {
      std::istringstream in(line);
      float a, b, c, d, e, f;
      in >> a >> b >> c >> d >> e >> f;
      current.x = e;
      // PDF measures y upwards from the page bottom, so it is flipped against the A4 height in
      // points: 800 becomes about 41.89.
      current.y = 841.89f - f;
    } else if (line.ends_with(" g") && line != "0 g") {
      current.grey = std::stof(line);
    } else if (line == "BT") {
      // A text object after "0 g" keeps black.
    } else if (line.ends_with(" Tj")) {
      const std::string bytes = string_operand(std::string_view(line).substr(0, line.size() - 3));
      std::u32string text;
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto glyph = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                                      static_cast<unsigned char>(bytes[i + 1]));
        const UsedGlyphs& used = document.used_glyphs[current.font];
        auto it = used.find(glyph);
        if (it == used.end()) {
          text.push_back(0xFFFD);
          continue;
        }
        text.push_back(it->second.ch);
        // One glyph can stand for two characters, and the companion follows the first.
        if (it->second.companion) text.push_back(*it->second.companion);
      }
      current.text = utf8(text);
      out.push_back(current);
    } else if (line == "ET") {
      current.grey = 0;
    }
  }
  return out;
}

std::vector<std::string> drawn_lines(const ReportDocument& document, std::string_view content) {
  std::vector<std::string> out;
  for (DrawnText& t : drawn_texts(document, content)) out.push_back(std::move(t.text));
  return out;
}

std::vector<std::vector<std::string>> page_lines(const ReportDocument& document) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& page : document.pages) out.push_back(drawn_lines(document, page));
  if (!document.content.empty()) out.push_back(drawn_lines(document, document.content));
  return out;
}

// Copying byte by byte is sound because a UTF-8 continuation byte cannot start a match. Each
// replacement turns three bytes into six.
std::string as_drawn(std::string_view text) {
  std::string out;
  const std::string_view sara_am = "\u0E33";
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with(sara_am)) {
      out += "\u0E4D\u0E32";
      i += sara_am.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

}  // namespace kavrin::exports::testing
