/*
 * Draws what surrounds the content of an admission's pages and moves the lines down between header
 * and footer. Wrapped text goes line by line through pdf_write_line, which first lets
 * pdf_break_page_if_full open a new page and repeat the header; the cursor carries the height and
 * the header texts from call to call. Footers come last, since they show the total page count, and
 * are added to pages already closed as well as to the open one.
 */
#include "exports/pdf_page_frame.h"

#include <vector>

#include <fmt/format.h>

#include "exports/internal/card_text.h"
#include "exports/internal/date_text.h"
#include "exports/pdf_text.h"
#include "records/claim_codes.h"
#include "records/unicode_text.h"

namespace kavrin::exports {
namespace {

constexpr std::string_view kTitle = "Kavrin ใบสรุปการตรวจสอบ";
constexpr float kTitleSize = 13.0f;
constexpr float kHeaderTop = 40.0f;
constexpr float kVersionSize = 9.0f;
constexpr float kVersionLineHeight = 13.0f;
constexpr float kWarningSize = 9.5f;
constexpr float kContinuationSize = 11.0f;
constexpr float kFooterSize = 8.5f;

// Draws one text run into `content`; a text without glyphs draws nothing.
void draw_run(ReportDocument& document, std::string& content, float x, float y, float size, bool bold, float grey,
              std::string_view text) {
  if (std::optional<std::string> glyphs = pdf_encode_text(document, bold, text))
    pdf_draw_text(content, x, y, size, bold, grey, *glyphs);
}

using internal::trimmed_or_dash;

}  // namespace

float pdf_page_header(ReportDocument& document, bool mock, bool cancelled, std::string_view version) {
  draw_run(document, document.content, kColumnLeft, kHeaderTop, kTitleSize, true, 0.0f, kTitle);
  const std::string version_text = fmt::format("{} · {}", "เวอร์ชัน", version);
  // The version stands beside the title, so its lines get the width the title leaves, less a gap
  // of 12 points.
  const float limit = 515.28f - pdf_text_width(document.face(true), kTitle, kTitleSize) - 12.0f;
  const std::vector<std::string> lines = wrap_text_lines(document.face(false), version_text, kVersionSize, limit);
  float y = kHeaderTop;
  for (const std::string& line : lines) {
    // Each line is measured by itself so that all of them end at the right edge of the column.
    const float x = kColumnRight - pdf_text_width(document.face(false), line, kVersionSize);
    draw_run(document, document.content, x, y, kVersionSize, false, 0.35f, line);
    y += kVersionLineHeight;
  }
  const float end = kHeaderTop + kVersionLineHeight * static_cast<float>(lines.size());
  pdf_rule(document, end - 7.0f, 0.4f);
  float warning_y = end + 7.0f;
  int warnings = 0;
  for (const auto& [shown, text] : {std::pair{mock, std::string_view("ข้อเสนอทั้งหมดมาจากโหมดทดสอบ ไม่ใช่ AI จริง")},
                                    std::pair{cancelled, std::string_view("ยกเลิกกลางคัน ผลนี้ไม่ครบทั้งชุด")}}) {
    if (!shown) continue;
    draw_run(document, document.content, kColumnLeft, warning_y, kWarningSize, true, 0.0f, text);
    warning_y += 14.0f;
    ++warnings;
  }
  // Two version lines give end = 40 + 26 = 66: the rule lies at 59, the first warning at 73, and
  // content starts at 87 without warnings, 101 with one and 115 with both.
  return end + 7.0f + 14.0f * static_cast<float>(warnings + 1);
}

void pdf_break_page_if_full(PageCursor& cursor, float needed) {
  if (cursor.y + needed <= kPageBreakLimit) return;
  ReportDocument& document = cursor.document;
  pdf_new_page(document);
  // The header sets the new height, so it must be drawn before the continuation heading. The
  // height is not tested again afterwards, so one call opens at most one page.
  cursor.y = pdf_page_header(document, cursor.mock, cursor.cancelled, cursor.version);
  draw_run(document, document.content, kColumnLeft, cursor.y, kContinuationSize, true, 0.0f,
           fmt::format("AN {} ({})", cursor.an, "ต่อ"));
  cursor.y += 18.0f;
}

void pdf_write_line(PageCursor& cursor, float x, float size, bool bold, float grey, std::string_view text,
                    float line_height) {
  pdf_break_page_if_full(cursor, line_height);
  // The height is read only after the possible page break, which may have reset it to the top of a
  // new page.
  draw_run(cursor.document, cursor.document.content, x, cursor.y, size, bold, grey, text);
  cursor.y += line_height;
}

void pdf_write_wrapped(PageCursor& cursor, float x, float size, bool bold, float grey, std::string_view text,
                       float line_height) {
  // Measured with the same face that draws the line; the other weight has its own widths and could
  // overrun the column.
  for (const std::string& line : wrap_text_lines(cursor.document.face(bold), text, size, kColumnRight - x))
    pdf_write_line(cursor, x, size, bold, grey, line, line_height);
}

std::string pdf_stamp_date_text(std::string_view stamp) {
  // Without a "_" find gives npos, and the whole stamp is taken.
  const std::string_view part = stamp.substr(0, stamp.find('_'));
  if (auto date = records::parse_yyyymmdd(part)) return internal::day_month_year(*date);
  return trimmed_or_dash(part);
}

void pdf_page_footer(PageCursor&& cursor, std::size_t first_page, const records::Record& record) {
  ReportDocument& document = cursor.document;
  // The closed pages from first_page on, plus the open one. With first_page = 2 and four closed
  // pages the count is 3: indexes 2 and 3 are closed, and index 4 is the open page. first_page
  // must not exceed the number of closed pages, or the unsigned subtraction wraps.
  const std::size_t count = document.pages.size() - first_page + 1;
  const std::string date = pdf_stamp_date_text(cursor.stamp);
  const std::string an = trimmed_or_dash(record.an);
  const std::string hn = trimmed_or_dash(record.hn.value_or(""));
  for (std::size_t k = 1; k <= count; ++k) {
    const std::string text =
        fmt::format("AN {} · HN {} · Kavrin · {} {} · {} {}/{}", an, hn, "ส่งออก", date, "หน้า", k, count);
    const float x = kColumnRight - pdf_text_width(document.face(false), text, kFooterSize);
    const std::size_t page = first_page + k - 1;
    if (page < document.pages.size()) {
      std::string footer;
      draw_run(document, footer, x, kFooterBaseline, kFooterSize, false, 0.45f, text);
      if (!footer.empty() && footer.back() == '\n') footer.pop_back();
      // The line feed keeps the footer's operators apart from the last one of the page.
      document.pages[page] += '\n';
      document.pages[page] += footer;
    } else {
      draw_run(document, document.content, x, kFooterBaseline, kFooterSize, false, 0.45f, text);
    }
  }
}

}  // namespace kavrin::exports
