// The frame of every report page and the flow of lines between header and
// footer: the header block (title, analysis version, rule, mock and
// cancelled warnings), the page cursor that starts a new page, with the
// header and a continuation heading, when the next line would not fit, and
// the per-admission footers ("หน้า k/n").
//
// Layout coordinates as in pdf_text.h (y downward from the top, points).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "exports/report_document.h"
#include "records/record.h"

namespace kavrin::exports {

// A line goes on the current page only when the cursor's y plus the line's
// height does not exceed this.
inline constexpr float kPageBreakLimit = 777.89f;
inline constexpr float kFooterBaseline = 801.89f;

// The line flow of one admission's pages. Created by the case page, used
// for all its lines, consumed by the footer.
struct PageCursor {
  // Borrowed: must outlive the cursor.
  ReportDocument& document;
  // The export stamp YYYYMMDD_HHMMSS; the footers show its date.
  std::string stamp;
  // The version text of every header of this admission.
  std::string version;
  // Trimmed, "-" when blank: shown in the continuation heading.
  std::string an;
  // Baseline height of the next line.
  float y = 0.0f;
  bool mock = false;
  bool cancelled = false;
};

// Draws the header on the current (fresh) page; gives the y at which the
// page's content starts.
float pdf_page_header(ReportDocument& document, bool mock, bool cancelled, std::string_view version);

// Starts a new page (header and "AN … (ต่อ)") when y + `needed` exceeds the
// page-break limit.
void pdf_break_page_if_full(PageCursor& cursor, float needed);

// One line at the cursor (after a page break when it does not fit); the
// cursor advances by `line_height` also for an empty text.
void pdf_write_line(PageCursor& cursor, float x, float size, bool bold, float grey, std::string_view text,
                    float line_height);

// The text broken to the width between x and the column's right edge, each
// line written with pdf_write_line; a page break may fall between lines.
void pdf_write_wrapped(PageCursor& cursor, float x, float size, bool bold, float grey, std::string_view text,
                       float line_height);

// The export date of the footers: the stamp's part before its first "_"
// as DD/MM/YYYY when it is a YYYYMMDD date, else that part trimmed, "-"
// when blank.
std::string pdf_stamp_date_text(std::string_view stamp);

// Draws "AN … · HN … · Kavrin · ส่งออก <date> · หน้า k/n" on every page of
// the admission, from `first_page` (the index its first page has in
// `pages`) to the page being drawn, which stays open. Finished pages get
// their footer appended to their content.
void pdf_page_footer(PageCursor&& cursor, std::size_t first_page, const records::Record& record);

}  // namespace kavrin::exports
