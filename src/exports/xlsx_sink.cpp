/*
 * Fits values to what a worksheet cell accepts before passing them to the sink, whose result is
 * returned unchanged: long text is cut and non-finite numbers become text.
 */
#include "exports/xlsx_sink.h"

#include <cmath>

#include "platform/utf8.h"

namespace kavrin::exports {

std::string_view cell_text_prefix(std::string_view text) {
  // A character takes at least one byte: short texts always fit.
  if (text.size() <= kMaxCellChars) return text;
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t c = platform::next_utf8(text, next);
    const std::size_t width = c != platform::kInvalidUtf8 && c > 0xFFFF ? 2 : 1;
    // Tested before the character is taken, so a pair is not split: at 32,766 units a character
    // above U+FFFF would make 32,768, and the text ends before it.
    if (units + width > kMaxCellChars) break;
    units += width;
    i = next;
  }
  return text.substr(0, i);
}

Result<void, XlsxError> put_text(XlsxSink& sink, std::uint32_t row, std::uint32_t column, std::string_view text,
                                 CellFormat format) {
  return sink.write_text(row, column, cell_text_prefix(text), format);
}

Result<void, XlsxError> put_number(XlsxSink& sink, std::uint32_t row, std::uint32_t column, double value,
                                   CellFormat format) {
  if (!std::isfinite(value)) return sink.write_text(row, column, "-", format);
  return sink.write_number(row, column, value, format);
}

}  // namespace kavrin::exports
