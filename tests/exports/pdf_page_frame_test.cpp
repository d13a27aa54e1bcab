/*
 * Checks page headers, line writing with page breaks, the date taken from an export stamp, and
 * page footers. Each drawing test writes into a fresh ReportDocument and then reads the drawn
 * texts back with their font, size, grey and position. A finished page lies in doc.pages and the
 * page being written in doc.content, so a test has to look in the right one after a break.
 * Positions in the tests count down from the top edge, while the raw operators hold 841.89 minus
 * that value.
 */
#include "exports/pdf_page_frame.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exports/exports_testutil.h"
#include "exports/pdf_text.h"

namespace kavrin::exports {
namespace {

using testing::as_drawn;
using testing::builtin_fonts;
using testing::drawn_lines;
using testing::drawn_texts;
using testing::page_lines;

constexpr std::string_view kTitle = "Kavrin ใบสรุปการตรวจสอบ";

ReportDocument new_document() { return ReportDocument(builtin_fonts()); }

// The cursor writes through to the given document, which must outlive it. With both flags false, a
// page opened by a break carries only the title and version above its continuation heading.
PageCursor cursor_at(ReportDocument& document, float y) {
  return PageCursor{document, "20240131_093000", "docs-1", "6700123", y, false, false};
}

TEST(PdfPageHeader, DrawsTitleVersionRuleAndWarnings) {
  struct Case {
    bool mock;
    bool cancelled;
    // Where the content may start: 74 with no warning, and 14 more for each warning line, so 88
    // with one and 102 with both.
    float returned;
    std::vector<std::string> lines;
  };
  const std::string mock_line = "ข้อเสนอทั้งหมดมาจากโหมดทดสอบ ไม่ใช่ AI จริง";
  const std::string cancelled_line = "ยกเลิกกลางคัน ผลนี้ไม่ครบทั้งชุด";
  const Case cases[] = {
      {false, false, 40 + 13 + 21, {}},
      {true, false, 40 + 13 + 35, {mock_line}},
      {false, true, 40 + 13 + 35, {cancelled_line}},
      {true, true, 40 + 13 + 49, {mock_line, cancelled_line}},
  };
  for (const Case& c : cases) {
    ReportDocument doc = new_document();
    EXPECT_EQ(pdf_page_header(doc, c.mock, c.cancelled, "docs-1"), c.returned);
    const auto texts = drawn_texts(doc, doc.content);
    ASSERT_EQ(texts.size(), 2 + c.lines.size());
    EXPECT_EQ(texts[0].text, as_drawn(kTitle));
    EXPECT_EQ(texts[0].font, 1);
    EXPECT_EQ(texts[0].size, 13);
    EXPECT_EQ(texts[0].x, 40);
    EXPECT_FLOAT_EQ(texts[0].y, 40);
    EXPECT_EQ(texts[1].text, "เวอร์ชัน · docs-1");
    EXPECT_EQ(texts[1].grey, 0.35f);
    // Right-aligned on the column's edge.
    EXPECT_FLOAT_EQ(texts[1].x + pdf_text_width(doc.face(false), texts[1].text, 9), kColumnRight);
    // The rule sits at 46 from the top, since 841.89 - 46 = 795.89, which is 6 below the title's
    // baseline at 40.
    EXPECT_NE(doc.content.find("0.4 G\n0.5 w\n40 795.89 m\n555.28 795.89 l\nS"), std::string::npos);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(texts[2 + i].text, c.lines[i]);
      EXPECT_EQ(texts[2 + i].font, 1);
      EXPECT_EQ(texts[2 + i].size, 9.5f);
      EXPECT_FLOAT_EQ(texts[2 + i].y, 60 + 14 * static_cast<float>(i));
    }
  }
}

TEST(PdfPageHeader, ALongVersionWrapsRightAlignedAndPushesTheContentDown) {
  ReportDocument doc = new_document();
  // 120 letters without a space are wider than the room beside the title, so the wrapping also has
  // to cut inside a word.
  const std::string version(120, 'v');
  const float top = pdf_page_header(doc, false, false, version + " " + version);
  const auto texts = drawn_texts(doc, doc.content);
  ASSERT_GE(texts.size(), 3u);
  const std::size_t lines = texts.size() - 1;
  // Each version line takes 13. One line would give 74, as in the test above, and two give 87.
  EXPECT_EQ(top, 40 + 13 * static_cast<float>(lines) + 21);
  // The column is 555.28 - 40 = 515.28 wide. The version gets what the bold title leaves of it,
  // less a gap of 12.
  const float limit = 515.28f - pdf_text_width(doc.face(true), kTitle, 13) - 12;
  for (std::size_t i = 1; i < texts.size(); ++i) {
    EXPECT_FLOAT_EQ(texts[i].y, 40 + 13 * static_cast<float>(i - 1));
    const float width = pdf_text_width(doc.face(false), texts[i].text, 9);
    EXPECT_LE(width, limit);
    EXPECT_FLOAT_EQ(texts[i].x + width, kColumnRight);
  }
}

TEST(PdfBreakPage, ALineThatEndsExactlyAtTheLimitStays) {
  ReportDocument doc = new_document();
  // The first line ends at 762.89 + 15 = 777.89, exactly the limit, and stays. The next would end
  // at 792.89, so the page is broken before it is drawn.
  PageCursor cursor = cursor_at(doc, 777.89f - 15);
  pdf_write_line(cursor, 40, 10.5f, false, 0, "last", 15);
  EXPECT_TRUE(doc.pages.empty());
  EXPECT_EQ(cursor.y, 777.89f);
  pdf_write_line(cursor, 40, 10.5f, false, 0, "next", 15);
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(drawn_lines(doc, doc.pages[0]), (std::vector<std::string>{"last"}));
  // The new page: header, continuation heading, then the line 18 below it.
  const auto texts = drawn_texts(doc, doc.content);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].text, as_drawn(kTitle));
  EXPECT_EQ(texts[2].text, "AN 6700123 (ต่อ)");
  EXPECT_EQ(texts[2].font, 1);
  EXPECT_EQ(texts[2].size, 11);
  EXPECT_FLOAT_EQ(texts[2].y, 74);
  EXPECT_EQ(texts[3].text, "next");
  EXPECT_FLOAT_EQ(texts[3].y, 92);
  // The header ends at 74, where the continuation heading is drawn; 18 more gives 92 for the line,
  // and its height of 15 gives 107.
  EXPECT_FLOAT_EQ(cursor.y, 107);
}

TEST(PdfWriteLine, AnEmptyTextDrawsNothingButAdvances) {
  ReportDocument doc = new_document();
  PageCursor cursor = cursor_at(doc, 100);
  pdf_write_line(cursor, 58, 10.5f, false, 0.15f, "", 15);
  EXPECT_EQ(doc.content, "");
  EXPECT_EQ(cursor.y, 115);
}

TEST(PdfWriteWrapped, BreaksToTheWidthLeftOfTheColumnEdgeAndMayCrossAPage) {
  ReportDocument doc = new_document();
  // From 760 one line fits, ending at 775. A second would end at 790, past 777.89, so the rest
  // must move to the next page.
  PageCursor cursor = cursor_at(doc, 760);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "คำวินิจฉัย ";
  pdf_write_wrapped(cursor, 58, 10.5f, false, 0.15f, text, 15);
  const std::vector<std::string> expected = wrap_text_lines(doc.face(false), text, 10.5f, kColumnRight - 58);
  ASSERT_GE(expected.size(), 3u);
  ASSERT_EQ(doc.pages.size(), 1u);
  std::vector<std::string> drawn = drawn_lines(doc, doc.pages[0]);
  const auto second = drawn_texts(doc, doc.content);
  // The first three texts of the new page are the title, the version and the continuation heading;
  // the wrapped text goes on from index 3.
  for (std::size_t i = 3; i < second.size(); ++i) drawn.push_back(second[i].text);
  std::vector<std::string> wanted;
  for (const std::string& line : expected) wanted.push_back(as_drawn(line));
  EXPECT_EQ(drawn, wanted);
  EXPECT_EQ(second[2].text, "AN 6700123 (ต่อ)");
  EXPECT_EQ(second[3].x, 58);
}

TEST(PdfStampDate, DatePartOfTheStamp) {
  // The part before the underscore counts, with or without dashes. If it is no calendar date, such
  // as 30 February, it is shown trimmed as it stands, and if nothing is left a dash is shown.
  const std::pair<const char*, const char*> cases[] = {
      {"20240131_093000", "31/01/2024"}, {"20240131", "31/01/2024"}, {" 2024-01-31_0930", "31/01/2024"},
      {" export 7 _x", "export 7"},      {"", "-"},                  {"_093000", "-"},
      {"20240230_000000", "20240230"},
  };
  for (const auto& [stamp, text] : cases) EXPECT_EQ(pdf_stamp_date_text(stamp), text) << stamp;
}

TEST(PdfPageFooter, NumbersTheAdmissionsPagesAndAppendsToFinishedOnes) {
  ReportDocument doc = new_document();
  // An earlier admission's page, which the footer must leave alone.
  pdf_rule(doc, 100, 0);
  pdf_new_page(doc);
  const std::string earlier = doc.pages[0];
  PageCursor cursor = cursor_at(doc, pdf_page_header(doc, false, false, "docs-1"));
  // The first page holds 46 lines from 74, a continuation page 45 from 92, and the last 29 stay in
  // doc.content. With the earlier page that makes three finished pages.
  for (int i = 0; i < 120; ++i) pdf_write_line(cursor, 40, 10.5f, false, 0, "line " + std::to_string(i), 15);
  ASSERT_EQ(doc.pages.size(), 3u);
  records::Record record;
  record.an = " 6700123 ";
  // The 1 is the index in doc.pages of the admission's first page. Pages before it are not
  // touched, and the count includes the unfinished page: two finished plus one gives 3.
  pdf_page_footer(std::move(cursor), 1, record);
  EXPECT_EQ(doc.pages[0], earlier);
  const std::vector<std::string> pages = {doc.pages[1], doc.pages[2], doc.content};
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const auto texts = drawn_texts(doc, pages[k]);
    ASSERT_FALSE(texts.empty());
    const testing::DrawnText& footer = texts.back();
    EXPECT_EQ(footer.text, fmt::format("AN 6700123 · HN - · Kavrin · ส่งออก 31/01/2024 · หน้า {}/3", k + 1));
    EXPECT_EQ(footer.size, 8.5f);
    EXPECT_EQ(footer.grey, 0.45f);
    EXPECT_FLOAT_EQ(footer.y, 801.89f);
    EXPECT_FLOAT_EQ(footer.x + pdf_text_width(doc.face(false), footer.text, 8.5f), kColumnRight);
    // The footer is appended to pages that were already closed, so it must keep their form of
    // ending without a line feed.
    EXPECT_FALSE(pages[k].ends_with('\n'));
  }
}

TEST(PdfPageFooter, AOnePageAdmissionIsPageOneOfOneWithItsHn) {
  ReportDocument doc = new_document();
  PageCursor cursor = cursor_at(doc, 80);
  pdf_write_line(cursor, 40, 10.5f, false, 0, "only", 15);
  records::Record record;
  // An AN of spaces is empty after trimming and prints as a dash, just like the HN that was left
  // unset in the test above.
  record.an = "   ";
  record.hn = " HN9 ";
  pdf_page_footer(std::move(cursor), 0, record);
  EXPECT_TRUE(doc.pages.empty());
  EXPECT_EQ(drawn_lines(doc, doc.content).back(), "AN - · HN HN9 · Kavrin · ส่งออก 31/01/2024 · หน้า 1/1");
}

}  // namespace
}  // namespace kavrin::exports
