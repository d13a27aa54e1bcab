// The workbook writer as the summary workbook sees it: sheets in order,
// text and numeric cells in five fixed formats, column widths, row heights,
// a frozen pane, an autofilter and one save. The real writer is
// LibxlsxwriterSink; tests record the calls instead.
//
// Every call may fail; the workbook's author stops at the first failure and
// never saves, so a half-built workbook never reaches the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kavrin::exports {

// The five cell formats: the font "Sarabun" at the writer's default size
// (11) and at most one more property. The workbook names the font and
// embeds none; a machine without it shows its own substitute.
enum class CellFormat : std::uint8_t {
  Header,  // bold
  Text,    // nothing more
  Adjrw,   // number format "0.0000"
  Delta,   // number format "+0.0000;-0.0000"
  Wrap,    // text wrap
};

inline constexpr std::string_view kWorkbookFontName = "Sarabun";
inline constexpr double kWorkbookFontSize = 11;
inline constexpr std::string_view kAdjrwNumberFormat = "0.0000";
inline constexpr std::string_view kDeltaNumberFormat = "+0.0000;-0.0000";

// Sheet limits of the file format.
inline constexpr std::uint32_t kMaxSheetRows = 1'048'576;
inline constexpr std::uint32_t kMaxSheetColumns = 16'384;
// Characters (UTF-16 units) one text cell can hold.
inline constexpr std::size_t kMaxCellChars = 32'767;

struct XlsxError {
  // "writing {path}" when the save failed; empty for a failure of the
  // writer while the workbook was built.
  std::string context;
  std::string cause;
  // "context: cause", or the cause alone without a context.
  std::string to_string() const { return context.empty() ? cause : context + ": " + cause; }
  friend bool operator==(const XlsxError&, const XlsxError&) = default;
};

class XlsxSink {
 public:
  virtual ~XlsxSink() = default;

  // Adds a worksheet after the others; the calls below act on the sheet
  // added last.
  virtual Result<void, XlsxError> add_sheet(std::string_view name) = 0;
  // Width in the writer's character units.
  virtual Result<void, XlsxError> set_column(std::uint32_t column, double width, bool hidden) = 0;
  virtual Result<void, XlsxError> set_row(std::uint32_t row, double height_points) = 0;
  // Keeps the rows above `row` and the columns left of `column` in view.
  virtual Result<void, XlsxError> freeze(std::uint32_t row, std::uint32_t column) = 0;
  virtual Result<void, XlsxError> autofilter(std::uint32_t first_row, std::uint32_t first_column,
                                             std::uint32_t last_row, std::uint32_t last_column) = 0;
  // A string cell, never read as a formula or a number whatever it holds;
  // the empty text gives a blank cell that keeps the format.
  virtual Result<void, XlsxError> write_text(std::uint32_t row, std::uint32_t column, std::string_view text,
                                             CellFormat format) = 0;
  // Requires a finite value (see put_number).
  virtual Result<void, XlsxError> write_number(std::uint32_t row, std::uint32_t column, double value,
                                               CellFormat format) = 0;
  // Writes the workbook file; the only call that touches its path.
  virtual Result<void, XlsxError> save() = 0;
};

// The longest prefix of `text` that a cell can hold: at most kMaxCellChars
// UTF-16 units, never ending inside a UTF-8 sequence (an invalid byte counts
// as one character).
std::string_view cell_text_prefix(std::string_view text);

// A text cell of at most kMaxCellChars characters (a longer text is cut:
// the writer refuses it, and its refusal would end the whole workbook).
Result<void, XlsxError> put_text(XlsxSink& sink, std::uint32_t row, std::uint32_t column, std::string_view text,
                                 CellFormat format);
// A numeric cell; a value that is not a number or infinite becomes the text
// "-" in the same format (the file format has no such numbers, and a cell
// holding one makes the workbook unreadable).
Result<void, XlsxError> put_number(XlsxSink& sink, std::uint32_t row, std::uint32_t column, double value,
                                   CellFormat format);

}  // namespace kavrin::exports
