/*
 * Checks how the summary workbook is built from an export, without producing a file: a recording
 * sink notes each call and cell, and the tests compare those records. The first tests fix the
 * order of calls and the stop at the first failing one; the later ones fix the totals on the
 * summary sheet. Each test fills an Export with admissions, proposals, ticks and applied changes,
 * then records it. Ticks are what the user approved and applied is what reached the claim, and
 * many totals come from the difference. Rows and columns in the recorded sheets count from 0.
 */
#include "exports/summary_workbook.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "equipment/embedded_catalog.h"
#include "exports/xlsx_testutil.h"

namespace kavrin::exports {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace testing;

// Builds the calls expected for one header row, each cell's text followed at once by its column's
// width. The position in the list is the column index, so {70, true} in fifteenth place becomes
// "column 14 70 hidden".
std::vector<std::string> header_and_width_calls(const std::vector<std::pair<double, bool>>& widths) {
  std::vector<std::string> calls;
  for (std::uint32_t c = 0; c < widths.size(); ++c) {
    calls.push_back("text " + cell_ref(0, c));
    calls.push_back(fmt::format("column {} {}{}", c, widths[c].first, widths[c].second ? " hidden" : ""));
  }
  return calls;
}

TEST(SummaryWorkbook, EmptyResultsWriteTheFourAlwaysSheetsInOrderThenSave) {
  const Export empty;
  const RecordingSink sink = empty.record();
  EXPECT_THAT(sink.sheet_names(), ElementsAre(kApproved, kAll, kSummary, kPreaudit));

  std::vector<std::string> expected = {fmt::format("add_sheet {}", kApproved)};
  // Thirteen widths, so this sheet ends at column M.
  for (std::string& c : header_and_width_calls({{14, false}, {16, false}, {12, false}, {34, false}, {10, false},
                                                 {18, false}, {12, false}, {20, false}, {18, false}, {12, false},
                                                 {46, false}, {60, false}, {50, false}}))
    expected.push_back(std::move(c));
  expected.push_back("freeze 1 0");  // and no filter without rows
  // With no rows this sheet gets neither a freeze nor a filter call; the next expected call
  // already opens the summary sheet.
  expected.push_back(fmt::format("add_sheet {}", kAll));
  for (std::string& c : header_and_width_calls({{14, false}, {12, false}, {16, false}, {12, false}, {34, false},
                                                 {10, false}, {10, false}, {12, false}, {12, false}, {22, false},
                                                 {12, false}, {46, false}, {60, false}, {50, false}, {70, true}}))
    expected.push_back(std::move(c));
  expected.push_back(fmt::format("add_sheet {}", kSummary));
  // Here both widths come before the cells, unlike the header rows above, and the comparison is
  // sensitive to that order.
  expected.push_back("column 0 34");
  expected.push_back("column 1 16");
  for (std::uint32_t r = 0; r < 15; ++r) {
    expected.push_back("text " + cell_ref(r, 0));
    expected.push_back("number " + cell_ref(r, 1));
  }
  // The pre-audit sheet with its header row alone (no width call per
  // header cell here: the widths follow the headers).
  expected.push_back(fmt::format("add_sheet {}", kPreaudit));
  for (std::uint32_t c = 0; c < 5; ++c) expected.push_back("text " + cell_ref(0, c));
  for (const char* width : {"column 0 16", "column 1 24", "column 2 64", "column 3 42", "column 4 52"})
    expected.push_back(width);
  expected.push_back("freeze 1 0");
  expected.push_back("autofilter A1:E1");
  expected.push_back("save");
  // Compares length, order and content, so one additional, missing or moved call fails the test.
  // "save" has to be the very last.
  EXPECT_THAT(sink.calls, ElementsAreArray(expected));
  EXPECT_TRUE(sink.saved);
}

// An export that reaches every sheet and row kind.
Export busy_export() {
  Export e;
  // The admissions are not in AN order, and the first one has a secondary diagnosis while the
  // second has none.
  e.results = {admission("AN2", {{"J189", 1}, {"I10", 2}}), admission("AN1", {{"J189", 1}})};
  e.results[0].suggestions = {proposal("add_sdx", {}, "E119", 0.1), proposal("add_sdx", {}, "N185", 0.3),
                              proposal("add_sdx", {}, "E119", 0.05)};
  e.results[1].suggestions = {proposal("refine_sdx", "J189", "J180", 0.2)};
  // An invalid baseline and a rejected record on the second admission bring in the two sheets that
  // the empty export does not have.
  e.results[1].baseline_valid = false;
  e.results[1].data_rejected = {{"reason", "detail"}};
  e.results[1].original_findings = {{"REPORT-1", "t", "s", "detail", {"J189"}, std::nullopt, "", "note"}};
  e.results[0].rules_executed = {{"pass 1", "rule-b"}};
  // Everything is ticked, but {0, 2}, the second E119, is not applied, which leaves one approved
  // change unwritten.
  e.ticks = {{0, 0}, {0, 1}, {0, 2}, {1, 0}};
  e.applied = {{0, 0}, {0, 1}, {1, 0}};
  e.findings.push_back({});
  e.findings.back().an = "AN2";
  // Both flags add their own row below the summary's fifteen totals.
  e.mock = e.cancelled = true;
  return e;
}

TEST(SummaryWorkbook, TheFirstFailureStopsEverythingAndNothingIsSaved) {
  const Export e = busy_export();
  // A run without failure gives the full list of calls. Its length sets the number of rounds
  // below, and its entries name the call that broke.
  const RecordingSink complete = e.record();
  EXPECT_THAT(complete.sheet_names(), ElementsAre(kApproved, kAll, kSummary, kGroupingFailed, kDataRejected, kPreaudit));
  for (std::size_t k = 0; k < complete.calls.size(); ++k) {
    RecordingSink sink;
    // Round k lets k calls succeed and fails the next one, so each call of the workbook, the final
    // save included, has its result checked once.
    sink.fail_at = k;
    auto written = write_summary_workbook(sink, e.inputs());
    ASSERT_FALSE(written.ok()) << "call " << k << " (" << complete.calls[k] << ") failed unnoticed";
    EXPECT_EQ(written.error().cause, "injected failure");
    // The failing call is itself recorded, hence k + 1: a failure at k = 0 leaves one entry. A
    // larger number means that an error was ignored or noticed late.
    EXPECT_EQ(sink.calls.size(), k + 1) << "calls went on after " << complete.calls[k];
    EXPECT_FALSE(sink.saved);
  }
}

TEST(SummarySheet, FifteenTotalsThenRulesMockAndCancelledRows) {
  Export e;
  e.results = {admission("A1", {{"J189", 1}, {"I10", 2}}, 1.25), admission("A2", {{"I500", 1}}, 0.5),
               admission("A3", {}, 0.0), admission("A4", {{"K359", 1}}, 2.0)};
  records::AnalysisResult& a1 = e.results[0];
  a1.suggestions = {proposal("add_sdx", {}, "E119", 0.25), proposal("add_sdx", {}, "N185", 0.125),
                    proposal("add_sdx", {}, "E780", 0.5)};
  e.results[1].suggestions = {proposal("change_pdx", "I500", "I110", 0.75)};
  // A3 is the one grouping failure. Together with A4, which has a failed pass, it makes the two
  // incomplete admissions, and the same two hold the rejected data.
  e.results[2].baseline_valid = false;
  e.results[2].grouper_failed = true;
  e.results[2].data_rejected = {{"r", ""}};
  e.results[3].llm_failed_passes = 1;
  e.results[3].data_rejected = {{"r", ""}};
  // A1: two applied changes regroup together (1.25 -> 2.0); A2 one applied
  // change counts its own delta.
  e.grouper.set("J189|E119,I10,N185", "04530", 2.0);
  e.ticks = {{0, 0}, {0, 1}, {0, 2}, {1, 0}};
  e.applied = {{0, 0}, {0, 1}, {1, 0}};
  // Removal findings: applied, ticked only, neither; one without an index
  // and one of another outcome do not count.
  auto removal = [](std::optional<json::usize> index, std::string outcome = "original_rule_removal") {
    return records::OriginalFinding{"NHSO-1", "", "", "", {}, index, std::move(outcome), ""};
  };
  // Index 0 is applied and index 2 is ticked without being applied, so they count as written and
  // as not written. The last two entries are left out of the totals.
  a1.original_findings = {removal(0), removal(2), removal(std::nullopt), removal(1, "provider_failed")};
  // A2 has one suggestion, so index 9 matches no tick and the finding counts as skipped by the
  // user.
  e.results[1].original_findings = {removal(9)};
  // "b-rule" occurs in two admissions and must appear once. By bytes "B" sorts before "b", and
  // both before the Thai letter.
  a1.rules_executed = {{"pass 1", "ก-rule"}, {"pass 2", "b-rule"}};
  e.results[3].rules_executed = {{"original", "B-rule"}, {"pass 1", "b-rule"}};

  // Runs all four combinations on the same export, to show that the two flags change the added
  // rows and leave the totals alone.
  for (const bool mock : {false, true}) {
    for (const bool cancelled : {false, true}) {
      e.mock = mock;
      e.cancelled = cancelled;
      const RecordingSink sink = e.record();
      const RecordedSheet& s = sink.sheet(kSummary);
      // The bases add up to 1.25 + 0.5 + 0 + 2.0 = 3.75. A1 gains 2.0 - 1.25 = 0.75 by regrouping,
      // not the 0.375 its two deltas add up to, and A2 gains its own 0.75, so the last sum is
      // 5.25. Four ticks less three applied leave 1 unwritten, and four proposals less four ticks
      // leave 0 skipped.
      const double values[] = {4, 4, 4, 1, 0, 2, 1, 2, 3.75, 0.75 + 0.75, 3.75 + 1.5, 3, 1, 1, 1};
      const char* labels[] = {"จำนวนเวชระเบียน",
                              "ข้อเสนอทั้งหมด",
                              "อนุมัติ",
                              "อนุมัติ (เขียนลงแฟ้มไม่ได้)",
                              "ข้าม",
                              "รายที่ประมวลผลไม่สมบูรณ์",
                              "จัดกลุ่ม DRG ไม่สำเร็จ",
                              "ข้อมูลไม่ผ่านการตรวจ",
                              "รวม AdjRW ฐาน",
                              "รวม Δ AdjRW ที่อนุมัติ",
                              "รวม AdjRW หลังอนุมัติ",
                              "NHSO: รายการแก้ไขที่ผ่านเงื่อนไข (ก่อนเลือกส่งออก)",
                              "  - เขียนลงแฟ้ม",
                              "  - อนุมัติแต่เขียนลงแฟ้มไม่ได้/ตัดออกเมื่อรวม",
                              "  - ผู้ใช้ข้าม"};
      for (std::uint32_t r = 0; r < 15; ++r) {
        EXPECT_EQ(s.text(r, 0), labels[r]);
        EXPECT_EQ(s.at(r, 0).format, CellFormat::Header);
        EXPECT_DOUBLE_EQ(s.at(r, 1).number(), values[r]) << labels[r];
      }
      EXPECT_EQ(s.at(8, 1).format, CellFormat::Adjrw);
      EXPECT_EQ(s.at(9, 1).format, CellFormat::Delta);
      EXPECT_EQ(s.at(10, 1).format, CellFormat::Adjrw);
      std::vector<std::pair<std::string, std::string>> extra;
      // Collects everything after the fifteen totals, so an unexpected additional row fails the
      // comparison too.
      for (std::uint32_t r = 15; r < s.row_count(); ++r) extra.emplace_back(s.text(r, 0), s.text(r, 1));
      // Each rule once, in byte order: Latin before Thai.
      std::vector<std::pair<std::string, std::string>> expected = {
          {"ชุดกฎที่ใช้ (ฝั่งเซิร์ฟเวอร์)", "B-rule, b-rule, ก-rule"}};
      if (mock) expected.emplace_back("โหมดวิเคราะห์", "ทดสอบ (mock) ไม่ใช่ AI จริง");
      if (cancelled) expected.emplace_back("ยกเลิกกลางคัน ผลนี้ไม่ครบทั้งชุด", "ยกเลิกกลางคัน ผลนี้ไม่ครบทั้งชุด");
      EXPECT_EQ(extra, expected) << "mock " << mock << " cancelled " << cancelled;
    }
  }
}

TEST(SummarySheet, FewerTicksThanWrittenChangesShowsZeroNotWritten) {
  Export e;
  e.results = {admission("A1", {{"J189", 1}})};
  e.results[0].suggestions = {proposal("add_sdx", {}, "E119", 0.25), proposal("add_sdx", {}, "N185", 0.5)};
  e.ticks = {{0, 0}};
  e.applied = {{0, 0}, {0, 1}};
  // The sink is kept in a local because the sheet reference points into it.
  const RecordingSink s_sink = e.record();
  const RecordedSheet& s = s_sink.sheet(kSummary);
  // One tick less two applied changes would be -1; the total stops at 0. The skipped count below
  // is separate: two proposals less one tick is 1.
  EXPECT_EQ(s.at(3, 1).number(), 0);
  EXPECT_EQ(s.at(4, 1).number(), 1);
}

TEST(SummarySheet, EditsOfTheClaimTablesAddTheirRegroupedGain) {
  Export e;
  e.results = {admission("A1", {{"J189", 1}}, 1.0)};
  e.results[0].suggestions = {proposal("add_sdx", {}, "E119", 0.25)};
  e.ticks = e.applied = {{0, 0}};
  checks::StayFixOutcome fix;
  fix.finding.an = "A1";
  fix.applied = true;
  // The fix replaces the procedures of the stay, and the code given here reappears after the plus
  // sign in the second grouper key.
  fix.procedures = std::vector<records::Procedure>{{"9672", std::nullopt}};
  e.outcomes = {fix};
  // With E119 the case groups at 1.25; the fixed procedures lift it to 2.0.
  e.grouper.set("J189|E119", "04530", 1.25);
  e.grouper.set("J189|E119+9672", "04510", 2.0);
  // The diagnosis change counts its delta of 0.25, and the procedures add 2.0 - 1.25 = 0.75 on
  // top. Measuring them from the base of 1.0 would count the first gain twice.
  EXPECT_DOUBLE_EQ(e.record().sheet(kSummary).at(9, 1).number(), 0.25 + 0.75);
  // Without a grouper the edits add nothing.
  e.use_grouper = false;
  EXPECT_DOUBLE_EQ(e.record().sheet(kSummary).at(9, 1).number(), 0.25);
}

}  // namespace
}  // namespace kavrin::exports
