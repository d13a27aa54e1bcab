/*
 * Draws admission sheets with pdf_case_page and compares the text read back from the pages with
 * exact Thai lines. A test builds an AnalysisResult or a bare Record and hands it to draw, which
 * returns what body keeps of the pages once the header and footer lines are gone. Thai
 * expectations mostly pass through as_drawn, so both sides have the form the page holds. The code
 * table and the grouper pack are built once and shared. A context without a pack makes regrouping
 * fail, which is how the fallback DRG lines are reached.
 */
#include "exports/pdf_case_page.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "checks/regrouping.h"
#include "equipment/equipment_findings_text.h"
#include "exports/exports_testutil.h"
#include "exports/pdf_text.h"
#include "grouper/group.h"

namespace kavrin::exports {
namespace {

using testing::as_drawn;
using testing::builtin_fonts;
using testing::page_lines;

// Keys have no dot, so a proposed N17.9 must find its text under N179. The A419 text already
// begins with its code and is expected on the sheet unchanged. The table is static, so the
// returned reference stays valid for the whole run.
const grouper::CodeTable& code_table() {
  static const grouper::CodeTable codes = [] {
    grouper::CodeTable c;
    c.icd10_desc["N179"] = "Acute renal failure, unspecified";
    c.icd10_desc["A419"] = "A419 Sepsis";
    return c;
  }();
  return codes;
}

// The shared built-in pack (real tables or the demo pack, as built).
const grouper::GrouperTables& pack() {
  // The lambda runs once, on the first call. If loading fails, the test making that call is marked
  // as failed and the empty tables are kept; later callers get the same empty tables without a new
  // failure.
  static const grouper::GrouperTables tables = [] {
    auto loaded = grouper::load_grouper_pack();
    if (!loaded.ok()) {
      ADD_FAILURE() << loaded.error().message;
      return grouper::GrouperTables{};
    }
    return std::move(loaded).value();
  }();
  return tables;
}

// The text cleaner handed to the sheet through its context. It cuts from the first " [src]" to the
// end, so "same note [src]" becomes "same note". Words after a tag would be lost too, so a fixture
// must keep its tag last.
std::string strip_tags(std::string_view text) {
  std::string out(text);
  if (auto at = out.find(" [src]"); at != std::string::npos) out.erase(at);
  // A text that is nothing but the tag has no space before it, so the search above misses it and
  // it is emptied here.
  if (out == "[src]") out.clear();
  return out;
}

// Without an argument there is no pack, which suits sheets that have nothing to regroup. The date
// part of the stamp, 20240131, is what the footers print as 31/01/2024.
SheetContext context(const grouper::GrouperTables* tables = nullptr) {
  return SheetContext{code_table(), false, false, tables, "20240131_093000", strip_tags};
}

// An added code has no current code, so nullopt is passed for it. A blank current code is a
// different case: the sheet prints it as a dash before the arrow.
records::Suggestion page_proposal(std::string kind, std::optional<std::string> current, std::string proposed) {
  records::Suggestion s;
  s.kind = std::move(kind);
  s.current_code = std::move(current);
  s.proposed_code = std::move(proposed);
  s.confidence = "high";
  s.valid = true;
  // Never shown: the sheet regroups instead.
  s.drg_after = "XXXXX";
  s.adjrw_after = 99;
  return s;
}

// The admission most tests start from, returned by value so that a test can change its copy. The
// AN, ward, DRG and fourth version field have spaces around them while the expected lines hold
// them trimmed. The two dates use different forms, 20240101 and 2024-01-06, and both must come out
// as day/month/year.
records::AnalysisResult pneumonia() {
  records::AnalysisResult result;
  result.analysis_versions = records::Versions{"v1", "stage2-evidence-v1", "c", " cloud-review-v1 ", "s", "p"};
  records::Record& r = result.record;
  r.an = " 6700123 ";
  r.hn = "55";
  r.age = 70;
  r.sex = "M";
  r.los = 5;
  r.admit = "20240101";
  r.discharge = "2024-01-06";
  r.disch_status = "1";
  r.disch_type = "1";
  r.inscl = "UCS";
  r.ward = " MED1 ";
  r.diagnoses = {{"J189", 1, std::nullopt}, {"I10", 2, std::nullopt}};
  result.baseline_drg = " 04103 ";
  result.baseline_adjrw = 1.5;
  result.baseline_valid = true;
  return result;
}

// Everything drawn on the sheet, page by page, without the headers' first
// two lines (title, version) and the footer.
std::vector<std::string> body(const ReportDocument& doc) {
  std::vector<std::string> out;
  // The bound is i + 1 < size() because size() - 1 would wrap to a huge number on an empty page.
  // On a continued page the repeated AN heading is at index 2, so it stays in the result.
  for (const std::vector<std::string>& page : page_lines(doc))
    for (std::size_t i = 2; i + 1 < page.size(); ++i) out.push_back(page[i]);
  return out;
}

// The approved numbers are indexes from 0 into result->suggestions. The record is passed apart
// from the result because a sheet can also be drawn when the result is null. Fixes and findings
// are plain pointers, so what they point to must outlive the call.
std::vector<std::string> draw(const records::AnalysisResult* result, const records::Record& record,
                              std::vector<std::uint64_t> approved, std::vector<const checks::StayFixOutcome*> fixes,
                              std::vector<equipment::EquipmentFinding> equipment,
                              std::vector<const records::OriginalFinding*> findings, const SheetContext& ctx) {
  ReportDocument doc(builtin_fonts());
  pdf_case_page(doc, record, result, approved, fixes, equipment, findings, ctx);
  return body(doc);
}

std::vector<std::string> drawn(std::initializer_list<std::string> lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(as_drawn(l));
  return out;
}

// A detail-style text as the sheet breaks it.
std::vector<std::string> detail_lines(std::string_view text) {
  // Wraps with the regular face, so the expected breaks follow the font's real advances. The size
  // of 10.5 and the width must stay equal to what the sheet uses for its detail text, otherwise
  // long reasons would break at other words.
  std::vector<std::string> out;
  for (const std::string& line : wrap_text_lines(builtin_fonts()[0].face, text, 10.5f, kColumnRight - 58))
    out.push_back(as_drawn(line));
  return out;
}

// The patient block for pneumonia(): sex M reads ชาย, and three spaces separate the fields.
const std::string kPatientLine1 = "AN 6700123   HN 55   สิทธิ UCS   ชาย 70 ปี   หอผู้ป่วย MED1";
const std::string kPatientLine2 = "รับไว้ 01/01/2024   จำหน่าย 06/01/2024   วันนอน 5 วัน";

// No code change is approved here, so there is nothing to regroup and the DRG line has no arrow:
// only the analysed 04103 and 1.5 printed with four decimals.
TEST(PdfCasePage, AnEquipmentOnlyAdmissionShowsPatientAndBeforeDrgOnly) {
  const records::AnalysisResult result = pneumonia();
  equipment::EquipmentFinding finding;
  finding.an = "6700123";
  finding.code = "ST001";
  finding.scheme = "UCS";
  finding.quantity = 2;
  finding.over_rate = equipment::OverRate{5000, 3500};
  finding.basis = "ประกาศ 2567";
  std::vector<std::string> expected =
      drawn({kPatientLine1, kPatientLine2, "DRG 04103      AdjRW 1.5000", "ตรวจสอบสิทธิรายการอุปกรณ์ (1)",
             "1. " + equipment::format_equipment_finding(finding)});
  // The reason text comes from the equipment module itself, so this test checks where and how it
  // is drawn, not its wording.
  for (const std::string& line : detail_lines("เหตุผล: " + equipment::equipment_findings_text(finding)))
    expected.push_back(line);
  EXPECT_EQ(draw(&result, result.record, {}, {}, {finding}, {}, context()), expected);

  // Without a grouping the sheet says why in its place.
  records::AnalysisResult invalid = pneumonia();
  invalid.baseline_valid = false;
  invalid.grouper_error = "Err 2: invalid principal diagnosis";
  const std::vector<std::string> lines = draw(&invalid, invalid.record, {}, {}, {finding}, {}, context());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 4),
            drawn({"จัดกลุ่ม DRG ไม่สำเร็จ: ตัวจัดกลุ่มแจ้ง Err 2: invalid principal diagnosis",
                   "ตรวจสอบสิทธิรายการอุปกรณ์ (1)"}));
}

TEST(PdfCasePage, TheHeaderVersionAndTheFooterOfTheSheet) {
  struct Case {
    std::optional<records::Versions> versions;
    const char* text;
  };
  // The other version fields are empty, so the fourth one alone decides the text. "
  // analysis-cloud-v1" reads as docs-1, "rule-7" passes through unchanged, and a blank field
  // counts as no version, just like an absent Versions.
  const Case cases[] = {
      {records::Versions{"", "", "", " analysis-cloud-v1", "", ""}, "docs-1"},
      {records::Versions{"", "", "", "rule-7", "", ""}, "rule-7"},
      {records::Versions{"", "", "", "  ", "", ""}, "ไม่มีการบันทึกเวอร์ชัน"},
      {std::nullopt, "ไม่มีการบันทึกเวอร์ชัน"},
  };
  for (const Case& c : cases) {
    records::AnalysisResult result = pneumonia();
    result.analysis_versions = c.versions;
    EXPECT_EQ(sheet_version_text(&result), c.text);
  }
  // A null result has no versions to read and must give the same text as a result without them.
  EXPECT_EQ(sheet_version_text(nullptr), "ไม่มีการบันทึกเวอร์ชัน");

  records::AnalysisResult result = pneumonia();
  records::OriginalFinding report{"REPORT-1", "t", "", "", {}, std::nullopt, "", ""};
  ReportDocument doc(builtin_fonts());
  pdf_case_page(doc, result.record, &result, {}, {}, {}, std::vector<const records::OriginalFinding*>{&report},
                context());
  const auto lines = page_lines(doc);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][0], as_drawn("Kavrin ใบสรุปการตรวจสอบ"));
  EXPECT_EQ(lines[0][1], "เวอร์ชัน · docs-1");
  // The date comes from the stamp in context(), not from the clock, so the expected footer does
  // not depend on the day of the run.
  EXPECT_EQ(lines[0].back(), "AN 6700123 · HN 55 · Kavrin · ส่งออก 31/01/2024 · หน้า 1/1");
}

// Draws from the record alone, with no result. Absent HN, scheme, age and ward become dashes,
// while an absent sex becomes a word. The discharge 2024-02-30 looks like a date but does not
// exist, so it is printed as it came.
TEST(PdfCasePage, MissingPatientFieldsShowAsUnknownAndDash) {
  records::Record record;
  record.an = "A1";
  record.admit = " 31/01/2024 ";
  record.discharge = "2024-02-30";
  record.los = 2;
  const std::vector<std::string> lines = draw(nullptr, record, {}, {}, {}, {}, context());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], as_drawn("AN A1   HN -   สิทธิ -   ไม่ระบุ -   หอผู้ป่วย -"));
  EXPECT_EQ(lines[1], as_drawn("รับไว้ 31/01/2024   จำหน่าย 2024-02-30   วันนอน 2 วัน"));
  // Sex is matched exactly: lower-case f, a doubled FF and the digit 1 must all read as unknown
  // rather than be taken for a near match.
  for (const char* sex : {"", "f", "FF", "1"}) {
    record.sex = sex;
    EXPECT_TRUE(draw(nullptr, record, {}, {}, {}, {}, context())[0].find(as_drawn("ไม่ระบุ")) != std::string::npos);
  }
}

TEST(PdfDateText, ReadsDatesAndShowsAnythingElseTrimmed) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "-"},         {"  ", "-"},           {"20240131", "31/01/2024"},
      {" 2024-01-31 ", "31/01/2024"}, {"2024-02-30", "2024-02-30"}, {" 31/01/2024 ", "31/01/2024"},
  };
  // An optional cannot be streamed into the failure message, so an absent value is labelled
  // "none".
  for (const auto& [value, text] : cases) EXPECT_EQ(pdf_date_text(value), text) << value.value_or("none");
}

// The context has no pack, so the approved change cannot be regrouped. With a valid baseline the
// old values stay and a note follows them. Without one there is nothing left to show, so a dash, a
// note and the likely cause take their place.
TEST(PdfCasePage, DrgLinesWhenTheRegroupingFails) {
  records::AnalysisResult valid = pneumonia();
  valid.suggestions = {page_proposal("add_sdx", std::nullopt, "N17.9")};
  EXPECT_EQ(draw(&valid, valid.record, {0}, {}, {}, {}, context(nullptr)),
            drawn({kPatientLine1, kPatientLine2, "DRG 04103      AdjRW 1.5000",
                   "จัดกลุ่มใหม่ไม่สำเร็จ จึงแสดงเฉพาะค่าเดิม",
                   "รหัสที่แก้ไขในแฟ้ม (1)", "1. เพิ่มโรคร่วม   N17.9", "Acute renal failure, unspecified"}));
  records::AnalysisResult invalid = valid;
  invalid.baseline_valid = false;
  // 2567 is a Buddhist Era year, 543 ahead of 2024, and the sheet is expected to name this
  // discharge date as the cause.
  invalid.record.discharge = "25670106";
  const std::vector<std::string> lines = draw(&invalid, invalid.record, {0}, {}, {}, {}, context(nullptr));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 5),
            drawn({"หลังแก้ไข -", "ข้อมูลเดิมจัดกลุ่ม DRG ไม่สำเร็จ จึงเทียบส่วนต่างไม่ได้",
                   "สาเหตุ: วันที่จำหน่าย (DATEDSC) 25670106 เป็นปีพุทธศักราช ต้องเป็นปีคริสต์ศักราช"}));
}

// The DRG line of a sheet is the grouping of the admission with the
// approved changes, by the built-in pack, whatever the proposals say.
TEST(PdfCasePage, TheDrgLinesComeFromRegroupingTheAdmissionWithTheApprovedChanges) {
  records::AnalysisResult base = pneumonia();
  base.suggestions = {page_proposal("add_sdx", std::nullopt, "N17.9"), page_proposal("add_sdx", std::nullopt, "A41.9")};
  // These point into base.suggestions, so that vector must not grow or be replaced while they are
  // in use.
  std::vector<const records::Suggestion*> applied = {&base.suggestions[0], &base.suggestions[1]};
  // The expected values are worked out here with the pack itself instead of being written down, so
  // the test holds for whichever pack is built in.
  auto after = grouper::group_record(pack(), checks::build_adjusted_case(base.record, applied));
  ASSERT_TRUE(after.ok() && after->valid) << "the pack must group the adjusted admission";
  auto before = grouper::group_record(pack(), base.record);
  ASSERT_TRUE(before.ok() && before->valid);

  struct Case {
    const char* name;
    std::string baseline_drg;
    double baseline_adjrw;
    bool baseline_valid;
    std::vector<std::string> lines;
  };
  // The + in the last format prints the sign of a gain as well, and the difference is always after
  // minus before.
  const std::string arrow = fmt::format("DRG {} → {}      AdjRW {:.4f} → {:.4f}      Δ AdjRW {:+.4f}", before->drg,
                                        after->drg, before->adjrw, after->adjrw, after->adjrw - before->adjrw);
  // AsAnalysed picks its lines at run time, because the pack decides whether the two added codes
  // move the DRG or the AdjRW. The loss and gain rows use the DRG ZZZ to force an arrow and place
  // the baseline around the new value: after + 0.5 gives -0.5000, after - 0.25 gives +0.2500.
  const Case cases[] = {
      {"AsAnalysed", before->drg, before->adjrw, true,
       before->drg == after->drg && fmt::format("{:.4f}", before->adjrw) == fmt::format("{:.4f}", after->adjrw)
           ? std::vector<std::string>{fmt::format("DRG {}      AdjRW {:.4f}", after->drg, after->adjrw),
                                      "DRG และ AdjRW ไม่เปลี่ยนแปลง"}
           : std::vector<std::string>{arrow}},
      // Equal to four decimals reads as unchanged, whatever lies further down.
      {"EqualToFourDecimals", after->drg, after->adjrw + 0.00001, true,
       {fmt::format("DRG {}      AdjRW {:.4f}", after->drg, after->adjrw + 0.00001), "DRG และ AdjRW ไม่เปลี่ยนแปลง"}},
      {"ALossHasItsMinusSign", "ZZZ", after->adjrw + 0.5, true,
       {fmt::format("DRG ZZZ → {}      AdjRW {:.4f} → {:.4f}      Δ AdjRW -0.5000", after->drg, after->adjrw + 0.5,
                    after->adjrw)}},
      {"AGainHasItsPlusSign", "ZZZ", after->adjrw - 0.25, true,
       {fmt::format("DRG ZZZ → {}      AdjRW {:.4f} → {:.4f}      Δ AdjRW +0.2500", after->drg, after->adjrw - 0.25,
                    after->adjrw)}},
      {"NoValidBaseline", "", 0, false,
       {fmt::format("หลังแก้ไข DRG {}      AdjRW {:.4f}", after->drg, after->adjrw),
        "ข้อมูลเดิมจัดกลุ่ม DRG ไม่สำเร็จ จึงเทียบส่วนต่างไม่ได้"}},
  };
  for (const Case& c : cases) {
    // For example, 1.234545 prints as 1.2345 but 1.234555 prints as 1.2346. The two values would
    // then no longer read as equal, and the row would expect the wrong lines.
    if (std::string(c.name) == "EqualToFourDecimals" &&
        fmt::format("{:.4f}", after->adjrw + 0.00001) != fmt::format("{:.4f}", after->adjrw))
      continue;  // the small change would cross a rounding boundary
    records::AnalysisResult result = base;
    result.baseline_drg = c.baseline_drg;
    result.baseline_adjrw = c.baseline_adjrw;
    result.baseline_valid = c.baseline_valid;
    // Indexes 0 and 1 must name the same suggestions as applied above, or the values in after
    // would describe another admission.
    const std::vector<std::string> lines = draw(&result, result.record, {0, 1}, {}, {}, {}, context(&pack()));
    std::vector<std::string> expected;
    for (const std::string& l : c.lines) expected.push_back(as_drawn(l));
    ASSERT_GE(lines.size(), 2 + expected.size()) << c.name;
    // Only the DRG lines that follow the two patient lines are compared; the list of changed codes
    // below them is left out.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 2 + static_cast<long>(expected.size())),
              expected)
        << c.name;
  }
}

TEST(PdfCasePage, ApprovedItemsWithTheirTextsAndSharedNotes) {
  records::AnalysisResult result = pneumonia();
  records::Suggestion add = page_proposal("add_sdx", std::nullopt, "N17.9");
  // References are trimmed, blank ones are dropped and the rest are joined on one line. While
  // references exist the evidence text is not printed, which is what "not shown" would reveal.
  add.evidence_refs = {" row:LAB:3 ", "  ", "row:DRU:1"};
  add.evidence = "not shown";
  add.rationale = "creatinine rose [src]";
  add.analysis_review_note = "seen in the chart";
  // Once its tag is cut, this note equals the one on the refined code. A note shared by several
  // items is drawn once after the list with the item numbers, 1 and 3; a note of a single item
  // stays under that item.
  add.audit_note = "same note [src]";
  records::Suggestion refine = page_proposal("refine_pdx", "J18", "A41.9");
  // With no references on this suggestion, the evidence text itself is printed, trimmed.
  refine.evidence = "  blood culture  ";
  refine.audit_note = "same note";
  // The blank current code gives a dash, and the right side of the arrow says that the code was
  // removed instead of repeating I10.
  records::Suggestion remove = page_proposal("remove_sdx", " ", "I10");
  remove.audit_note = "only mine";
  result.suggestions = {add, refine, remove};
  // Item 2 names a suggestion that does not exist: counted, not drawn.
  const std::vector<std::string> lines = draw(&result, result.record, {0, 7, 1, 2}, {}, {}, {}, context(nullptr));
  const std::vector<std::string> expected =
      drawn({"รหัสที่แก้ไขในแฟ้ม (4)",
             "1. เพิ่มโรคร่วม   N17.9",
             "Acute renal failure, unspecified",
             "หลักฐานประกอบ: row:LAB:3 · row:DRU:1",
             "เหตุผล: creatinine rose",
             "ตรวจในเวชระเบียน: seen in the chart",
             "3. ปรับรหัสหลักให้เฉพาะเจาะจง   J18 → A41.9",
             "A419 Sepsis",
             "หลักฐานประกอบ: blood culture",
             "4. ตัดรหัสรองออก   - → (ตัดออก)",
             "หมายเหตุการตรวจสอบ: only mine",
             "หมายเหตุการตรวจสอบ (รายการที่ 1, 3): same note"});
  ASSERT_GE(lines.size(), 4 + expected.size());
  // Index 4 skips two patient lines and the two DRG lines of a failed regrouping. Comparing up to
  // the end also proves that nothing follows the shared note.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), expected);
}

TEST(PdfCasePage, ReportFindingsKeepTheirReasonLineEvenWhenEmpty) {
  records::AnalysisResult result = pneumonia();
  // The reason is only a tag and so becomes empty after cleaning, yet its label must still be
  // drawn. The empty last field gives no line, unlike the note of the second finding.
  records::OriginalFinding empty{"REPORT-A", "ไม่มีใบสั่งยา", "", "[src]", {}, std::nullopt, "", ""};
  records::OriginalFinding noted{"REPORT-B", "ค่าห้องเกิน", "", "เกิน 2 วัน [src]", {}, std::nullopt, "", "ดูใบเสร็จ"};
  const std::vector<std::string> lines =
      draw(&result, result.record, {}, {}, {}, {&empty, &noted}, context());
  // Index 3, not 4: without approved codes the DRG part is a single line.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            drawn({"ตรวจสอบข้อมูลส่งเบิก (2)", "1. ไม่มีใบสั่งยา", "เหตุผล: ", "2. ค่าห้องเกิน", "เหตุผล: เกิน 2 วัน",
                   "ดูใบเสร็จ"}));
}

// A fix with all its optional details filled in, so each kind of detail line appears once. The
// changed and removed rows are printed in the order given here.
checks::StayFixOutcome merged_visit() {
  checks::StayFixOutcome o;
  o.finding.an = "6700123";
  o.finding.hn = "55";
  o.finding.kind = checks::EncounterKind::MergeOutpatient;
  o.finding.fix = "รวมค่ารักษา OPD เข้ากับ IPD";
  o.finding.visit = "31/12/2023 08:00";
  o.finding.period = "01/01/2024 09:30 - 06/01/2024 14:05";
  o.total_change = std::pair{1000.0, 1300.5};
  o.changed = {{"CHA", 2}, {"IOP", 1}};
  o.removed = {{"OPD", 1}, {"CHT", 2}};
  o.moved_procedures = {"9671", "8872"};
  o.applied = true;
  return o;
}

TEST(PdfCasePage, AStayFixedAdmissionWithoutAResultGetsTheNoteAndItsFixes) {
  const checks::StayFixOutcome merged = merged_visit();
  // Visit, period, totals and moved procedures stay unset. The sheet must leave out their lines
  // instead of drawing blanks or zeros.
  checks::StayFixOutcome repeated;
  repeated.finding.an = "6700123";
  repeated.finding.kind = checks::EncounterKind::RepeatedAn;
  repeated.finding.fix = "ลบแถว IPD ที่ซ้ำ";
  repeated.removed = {{"IPD", 1}};
  repeated.applied = true;
  records::Record stub;
  stub.an = "6700123";
  stub.hn = "55";
  stub.admit = "20240101";
  stub.discharge = "20240106";
  // The same dates go with 5 days in pneumonia(), so the printed 6 shows that the stay is the
  // record's own number and not worked out from the dates.
  stub.los = 6;
  ReportDocument doc(builtin_fonts());
  pdf_case_page(doc, stub, nullptr, {}, std::vector<const checks::StayFixOutcome*>{&merged, &repeated}, {}, {},
                context());
  const auto pages = page_lines(doc);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0][1], as_drawn("เวอร์ชัน · ไม่มีการบันทึกเวอร์ชัน"));
  std::vector<std::string> expected =
      drawn({"AN 6700123   HN 55   สิทธิ -   ไม่ระบุ -   หอผู้ป่วย -",
             "รับไว้ 01/01/2024   จำหน่าย 06/01/2024   วันนอน 6 วัน",
             "ไม่มีผลวิเคราะห์รหัสโรคของ AN นี้ รหัสโรคไม่ได้แก้ไข", "แก้ไขข้อมูลการรับบริการ (2)",
             "1. รวมค่ารักษา OPD เข้ากับ IPD"});
  // This reason goes through detail_lines because the sheet may break it, while the shorter texts
  // after it are expected on one line each.
  for (const std::string& line :
       detail_lines("เหตุผล: ผู้ป่วยนอกสิทธิบัตรทองที่อยู่ในช่วงนอนโรงพยาบาลหรือห่างไม่ถึง 4 ชั่วโมง "
                    "ต้องรวมเบิกกับผู้ป่วยใน"))
    expected.push_back(line);
  for (const std::string& line :
       drawn({"ผู้ป่วยนอก 31/12/2023 08:00   นอนโรงพยาบาล 01/01/2024 09:30 - 06/01/2024 14:05",
              "ค่ารักษารวม 1,000.00 → 1,300.50 บาท", "ย้ายรายการเข้าผู้ป่วยใน: CHA 2, IOP 1", "แถวที่ลบ: OPD 1, CHT 2",
              "หัตถการที่ย้ายเข้า IOP: 9671, 8872", "2. ลบแถว IPD ที่ซ้ำ",
              "เหตุผล: สปสช. ถือว่า AN ที่อยู่ในแฟ้มมากกว่า 1 แถวเป็นการส่งซ้ำ", "แถวที่ลบ: IPD 1"}))
    expected.push_back(line);
  EXPECT_EQ(body(doc), expected);
  EXPECT_EQ(pages[0].back(), "AN 6700123 · HN 55 · Kavrin · ส่งออก 31/01/2024 · หน้า 1/1");
}

TEST(PdfCasePage, ALongSheetContinuesWithHeadingsAndNumbersItsPages) {
  records::AnalysisResult result = pneumonia();
  std::vector<std::uint64_t> approved;
  // Thirty items from Z00 to Z29, each with a reason and evidence, are enough to overflow. Only a
  // minimum of three pages is asserted, so small layout changes do not break the test.
  for (int i = 0; i < 30; ++i) {
    records::Suggestion s = page_proposal("add_sdx", std::nullopt, fmt::format("Z{:02}", i));
    s.rationale = "ผลตรวจทางห้องปฏิบัติการยืนยันภาวะนี้ และแพทย์บันทึกการรักษาไว้ในเวชระเบียนอย่างชัดเจน";
    s.evidence = "row:LAB:" + std::to_string(i);
    result.suggestions.push_back(s);
    approved.push_back(static_cast<std::uint64_t>(i));
  }
  ReportDocument doc(builtin_fonts());
  // An earlier sheet's page: this sheet's numbering starts again at 1.
  pdf_new_page(doc);
  pdf_case_page(doc, result.record, &result, approved, {}, {}, {}, context());
  const auto pages = page_lines(doc);
  // Index 0 is the earlier page, so it is left out of the count, and k doubles as the page number
  // within this sheet.
  const std::size_t count = pages.size() - 1;
  ASSERT_GE(count, 3u);
  for (std::size_t k = 1; k < pages.size(); ++k) {
    EXPECT_EQ(pages[k].back(), fmt::format("AN 6700123 · HN 55 · Kavrin · ส่งออก 31/01/2024 · หน้า {}/{}", k, count));
    // The sheet's first page opens with the patient block instead; from the second page on, the
    // continued heading follows the two header lines.
    if (k > 1) {
      EXPECT_EQ(pages[k][2], "AN 6700123 (ต่อ)");
    }
  }
  // Footers are added only to this sheet's own pages, so the earlier page must still have no text
  // at all.
  EXPECT_TRUE(pages[0].empty());
}

}  // namespace
}  // namespace kavrin::exports
