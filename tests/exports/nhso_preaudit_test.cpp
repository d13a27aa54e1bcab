/*
 * Checks the pre-audit sheet by writing it to a sink that records calls and cells, then reading
 * those back. A test fills the export's results, findings, ticks and applied keys, adds a status
 * map where needed, and calls write(), which builds the writer's inputs from them. The outcome
 * column is the main concern: it depends on whether a finding has a usable fix, whether that fix
 * was ticked and whether it took effect. Encounter findings are listed before equipment rows, and
 * equipment before drugs.
 */
#include "exports/nhso_preaudit.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "equipment/embedded_catalog.h"
#include "exports/xlsx_testutil.h"

namespace kavrin::exports {
namespace {

using ::testing::ElementsAre;
using namespace testing;

// The index is the position of the linked proposal among the admission's suggestions. The reason
// ends in a source tag, which the sheet is expected to drop.
records::OriginalFinding original(std::string rule, std::optional<json::usize> index, std::string outcome,
                                  std::string note = "") {
  return records::OriginalFinding{std::move(rule), "title", "high", "ขัดเงื่อนไข [src]", {"E119", "I10"},
                                  index, std::move(outcome), std::move(note)};
}

// A non-empty visit marks the related number as an outpatient visit rather than an admission; it
// changes both the related column and the reason text.
checks::EncounterFinding encounter(checks::EncounterKind kind, std::string an, std::string related, bool fixable,
                                   std::string period = "", std::string visit = "") {
  checks::EncounterFinding f;
  f.kind = kind;
  f.an = std::move(an);
  f.related = std::move(related);
  f.fixable = fixable;
  f.fix = "รวมรายการ";
  f.detail = "เหตุผล";
  f.period = std::move(period);
  f.visit = std::move(visit);
  return f;
}

// The status map stands beside the export because the sheet's writer takes it in addition to what
// Export::inputs() supplies.
struct Preaudit {
  Export e;
  SelectionStatusMap status;

  // The inputs are built anew at each call, so a test must finish changing e and status before it
  // calls this.
  RecordingSink write() const {
    const SummaryInputs in = e.inputs();
    const PreauditInputs p{.results = in.results,
                           .ticks = in.ticks,
                           .status = status,
                           .applied = in.applied,
                           .stay_fixes = in.stay_fixes,
                           .catalog = in.catalog,
                           .reader_text = in.reader_text};
    RecordingSink sink;
    auto written = write_nhso_preaudit_sheet(sink, p);
    // The error is read only when the check fails, since the streamed message is not evaluated
    // otherwise. EXPECT is needed here because a fatal ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(written.ok()) << written.error().to_string();
    return sink;
  }
};

TEST(NhsoPreaudit, NothingToListWritesTheHeaderRowAlone) {
  Preaudit p;
  p.e.results = {admission("A1", {{"J189", 1}})};
  // A proposal without any finding behind it gives no row.
  p.e.results[0].suggestions = {proposal("add_sdx", {}, "E119")};
  const RecordingSink sink = p.write();
  // The list fixes the order of calls as well: header cells first, then widths, freeze and filter.
  // With no data rows the filter covers the header alone.
  EXPECT_THAT(sink.calls, ElementsAre(std::string("add_sheet ") + kPreaudit, "text A1", "text B1", "text C1",
                                      "text D1", "text E1", "column 0 16", "column 1 24", "column 2 64",
                                      "column 3 42", "column 4 52", "freeze 1 0", "autofilter A1:E1"));
  EXPECT_EQ(sink.sheet(kPreaudit).row_count(), 1u);
}

TEST(NhsoPreaudit, OriginalFindingsWhatWasDoneAboutThem) {
  Preaudit p;
  p.e.results = {admission("A1", {{"J189", 1}, {"E119", 2}})};
  records::AnalysisResult& r = p.e.results[0];
  // Indexes 0 to 5 become repairs of the original coding. Index 6, added next, lacks that origin,
  // so a finding pointing to it must be treated as having no fix.
  for (int i = 0; i < 6; ++i) {
    r.suggestions.push_back(proposal("remove_sdx", "E119", ""));
    r.suggestions.back().origin = records::kOriginOriginalRepair;
  }
  r.suggestions.push_back(proposal("add_sdx", {}, "N185"));  // not a repair
  r.original_findings = {
      original("REPORT-7", std::nullopt, "", "บันทึก [src]"),
      original("REPORT-8", 0, "original_rule_removal"),
      original("NHSO-1", 0, "original_rule_removal"),  // applied
      original("NHSO-2", 1, "original_rule_removal"),  // ticked, dropped
      original("NHSO-3", 2, "original_rule_removal"),  // ticked, no effect
      original("NHSO-4", 3, "original_rule_removal"),  // neither
      original("NHSO-5", 4, "original_repair"),        // neither, not a removal
      original("NHSO-6", 6, "original_rule_removal"),  // proposal is no repair
      original("NHSO-7", 40, "provider_failed"),       // index past the proposals
      original("NHSO-8", std::nullopt, ""),
  };
  // Keys are pairs of admission index and proposal index. Proposals 0, 1 and 2 are ticked but only
  // 0 was applied; the status map explains the other two.
  p.e.ticks = {{0, 0}, {0, 1}, {0, 2}};
  p.e.applied = {{0, 0}};
  // A dropped proposal carries its own reason, which the sheet puts on a second line under the
  // finding's reason. A proposal without effect adds no such line.
  p.status = {{{0, 1}, {StatusKind::Dropped, {0, 1}, "ซ้ำกับรหัสอื่น [src]"}},
              {{0, 2}, {StatusKind::NoEffect, {0, 0}, {}}}};
  const RecordingSink sink = p.write();
  EXPECT_THAT(sink.sheet_names(), ElementsAre(kPreaudit));
  const RecordedSheet& s = sink.sheet(kPreaudit);
  const std::string change = "E119 → (ตัดออก)";
  const std::string reason = "ขัดเงื่อนไข";
  struct Row {
    std::string reason, fix, outcome;
  };
  // Rows follow the order of the findings. REPORT-8 links to the applied proposal 0 just as NHSO-1
  // does, yet it is check-only, so the rule's name decides there. NHSO-5 points to an existing
  // repair, but its outcome is not a rule removal, so no fix is shown. NHSO-6, NHSO-7 and NHSO-8
  // reach no usable repair; only the failed provider call gets a text of its own.
  const std::vector<Row> expected = {
      {reason + "\nบันทึก", "", "ตรวจสอบเท่านั้น"},
      {reason, "", "ตรวจสอบเท่านั้น"},
      {reason, change, "อนุมัติ"},
      {reason + "\nซ้ำกับรหัสอื่น", change, "ไม่ได้ส่งออก ขัดเงื่อนไขเมื่อพิจารณาร่วมกับโรคอื่น"},
      {reason, change, "ไม่ได้ส่งออก"},
      {reason, change, "ข้าม"},
      {reason, "ไม่พบวิธีแก้ไข", "ไม่มีวิธีแก้ไข"},
      {reason, "ไม่พบวิธีแก้ไขที่ผ่านเงื่อนไข", "ไม่มีวิธีแก้ไข"},
      {reason, "เรียก AI ไม่สำเร็จ จึงยังไม่ได้ขอวิธีแก้ไข", "ไม่มีวิธีแก้ไข"},
      {reason, "ไม่พบวิธีแก้ไขที่ผ่านเงื่อนไข", "ไม่มีวิธีแก้ไข"},
  };
  // Stops the test on a wrong count, because the loop below reads each expected row. The extra one
  // is the header.
  ASSERT_EQ(s.row_count(), expected.size() + 1);
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    const std::uint32_t row = i + 1;
    EXPECT_EQ(s.text(row, 0), "A1") << row;
    EXPECT_EQ(s.text(row, 1), "E119, I10") << row;
    EXPECT_EQ(s.text(row, 2), expected[i].reason) << row;
    EXPECT_EQ(s.text(row, 3), expected[i].fix) << row;
    EXPECT_EQ(s.text(row, 4), expected[i].outcome) << row;
    EXPECT_EQ(s.at(row, 0).format, CellFormat::Text);
    EXPECT_EQ(s.at(row, 4).format, CellFormat::Wrap);
    EXPECT_EQ(s.row_heights.at(row), 90) << row;
  }
  EXPECT_EQ(s.autofilter, "A1:E11");
}

TEST(NhsoPreaudit, EncounterFindingsByTheirStayFixOutcome) {
  using checks::EncounterKind;
  Preaudit p;
  // Each finding leads to one outcome. A1 has an applied fix, and A2 a fix that changed nothing.
  // A3 and A4 cannot be fixed, A5 is ticked but has no recorded outcome, and A6 is fixable but was
  // not ticked.
  p.e.findings = {
      encounter(EncounterKind::MergeOutpatient, "A1", "12", true, "01/02/2026 - 03/02/2026", "visit"),
      encounter(EncounterKind::OverlapStay, "A2", "A1", true, "01/02/2026 - 05/02/2026"),
      encounter(EncounterKind::RepeatedAn, "A3", "", false),
      encounter(EncounterKind::SameDayAdmit, "A4", "A3", false),
      encounter(EncounterKind::MergeOutpatient, "A5", "9", true),
      encounter(EncounterKind::MergeOutpatient, "A6", "9", true),
  };
  checks::StayFixOutcome applied, unchanged;
  applied.finding = p.e.findings[0];
  applied.applied = true;
  unchanged.finding = p.e.findings[1];
  unchanged.applied = false;
  p.e.outcomes = {applied, unchanged};
  // A ticked key of a finding without a fix changes nothing.
  p.e.accepted = {"SameDayAdmit|A4|A3", "MergeOutpatient|A5|9"};
  const RecordingSink s_sink = p.write();
  const RecordedSheet& s = s_sink.sheet(kPreaudit);
  EXPECT_THAT(column_texts(s, 4),
              ElementsAre("อนุมัติ", "ไม่ได้ส่งออก", "ไม่มีวิธีแก้ไข", "ไม่มีวิธีแก้ไข", "ไม่ได้ส่งออก", "ข้าม"));
  EXPECT_THAT(column_texts(s, 0), ElementsAre("A1", "A2", "A3", "A4", "A5", "A6"));
  // A1 and A5 are of the same kind, but only A1 has a visit, so it reads SEQ 12 while A5 reads AN
  // 9.
  EXPECT_THAT(column_texts(s, 1), ElementsAre("SEQ 12", "AN A1", "", "AN A3", "AN 9", "AN 9"));
  EXPECT_EQ(s.text(1, 2), "เหตุผล");  // a visit: no stay period line
  EXPECT_EQ(s.text(2, 2), "นอนโรงพยาบาล 01/02/2026 - 05/02/2026\nเหตุผล");
  EXPECT_EQ(s.text(1, 3), "รวมรายการ");
  for (std::uint32_t row = 1; row <= 6; ++row) EXPECT_EQ(s.row_heights.at(row), 90);
}

TEST(NhsoPreaudit, EquipmentAndDrugRowsAreCheckOnlyAndKeepTheDefaultHeight) {
  Preaudit p;
  p.e.results = {admission("A1", {{"J189", 1}}), admission("A2", {{"C349", 1}})};
  records::Record& a1 = p.e.results[0].record;
  a1.inscl = "UCS";
  a1.admit = "20260201";
  a1.discharge = "20260205";
  a1.services = {{"2", "4001", 2, 1800, "20260210"}};
  p.e.results[1].record.drugs = {{"D1", "ERLOTINIB 150 MG TAB", 60}};
  p.e.findings = {encounter(checks::EncounterKind::RepeatedAn, "A9", "", false)};
  const RecordingSink s_sink = p.write();
  const RecordedSheet& s = s_sink.sheet(kPreaudit);
  // Encounter rows first, then equipment, then drugs.
  EXPECT_THAT(column_texts(s, 0), ElementsAre("A9", "A1", "A2"));
  // Only the start of the text is compared, since what follows is not fixed by this test.
  EXPECT_TRUE(s.text(2, 1).starts_with("อุปกรณ์ราคาเกินอัตรา: ADP 4001 ×2")) << s.text(2, 1);
  EXPECT_TRUE(s.text(2, 3).starts_with("อุปกรณ์ราคาเกินอัตรา: ราคา 1,800 บาท")) << s.text(2, 3);
  EXPECT_EQ(s.text(3, 1), "DRU: ERLOTINIB 150 MG TAB ×60");
  EXPECT_EQ(s.text(3, 2), "ตรวจสอบการอนุมัติ OCPA และราคาเบิก");
  EXPECT_EQ(s.text(3, 3), "");
  EXPECT_THAT(column_texts(s, 4), ElementsAre("ไม่มีวิธีแก้ไข", "ตรวจสอบเท่านั้น", "ตรวจสอบเท่านั้น"));
  // Comparing the whole map proves that rows 2 and 3 had no height set; only the encounter row
  // gets 90.
  EXPECT_EQ(s.row_heights, (std::map<std::uint32_t, double>{{1, 90}}));
  EXPECT_EQ(s.autofilter, "A1:E4");
}

TEST(NhsoPreaudit, HeaderWidthsAndFrozenRow) {
  Preaudit p;
  p.e.findings = {encounter(checks::EncounterKind::RepeatedAn, "A9", "", false)};
  const RecordingSink sink = p.write();
  const RecordedSheet& s = sink.sheet(kPreaudit);
  EXPECT_THAT((std::vector<std::string>{s.text(0, 0), s.text(0, 1), s.text(0, 2), s.text(0, 3), s.text(0, 4)}),
              ElementsAre("AN", "รหัสเดิมที่เกี่ยวข้อง", "เหตุผลที่ไม่ผ่าน / เงื่อนไข", "การแก้ไขที่เสนอ", "ผลการส่งออก"));
  const std::map<std::uint32_t, std::pair<double, bool>> widths = {
      {0, {16, false}}, {1, {24, false}}, {2, {64, false}}, {3, {42, false}}, {4, {52, false}}};
  EXPECT_EQ(s.columns, widths);
  EXPECT_EQ(s.at(0, 0).format, CellFormat::Header);
  // One row and no column stay in view while scrolling.
  EXPECT_EQ(s.freeze, (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
}

}  // namespace
}  // namespace kavrin::exports
