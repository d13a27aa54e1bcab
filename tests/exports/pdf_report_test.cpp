/*
 * Checks which admissions get a chart sheet, which approved changes a sheet lists, and what the
 * written PDF shows. Inputs come from small builders or JSON fixtures, and ticks are pairs of a
 * result's row and a suggestion's index in it. The sheet tests call choose_chart_sheets directly,
 * while the report tests write a whole PDF and read its texts back page by page. The catalog pin
 * and the grouper pack are loaded on first use and shared by the tests. The last test swaps in a
 * zlib whose stream setup fails at a chosen point.
 */
#include "exports/pdf_report.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "checks/approved_decisions.h"
#include "checks/regrouping.h"
#include "equipment/embedded_catalog.h"
#include "exports/chart_sheet.h"
#include "exports/exports_testutil.h"
#include "exports/internal/pdf_report_with.h"
#include "grouper/group.h"
#include "records/claim_codes.h"

namespace kavrin::exports {
namespace {

using testing::as_drawn;
using testing::pdf_page_texts;

const equipment::CatalogPin& pin() {
  static const equipment::CatalogPin p = equipment::embedded_catalog_pin();
  return p;
}

// Loaded once per process. If loading fails, the failure is recorded in the test that asked first,
// and later callers get the same empty tables without a new message.
const grouper::GrouperTables& pack() {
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

const grouper::CodeTable& pack_codes() {
  static const grouper::CodeTable c = grouper::collect_pack_codes(pack());
  return c;
}

// A name for every code the results propose, without loading the pack.
grouper::CodeTable names_of(std::span<const records::AnalysisResult> results) {
  // Keys are normalized codes, while the text keeps the spelling of the suggestion. When two
  // suggestions normalize to the same key, the later name stays.
  grouper::CodeTable codes;
  for (const records::AnalysisResult& r : results)
    for (const records::Suggestion& s : r.suggestions)
      codes.icd10_desc[records::normalize_code(s.proposed_code)] = "name of " + s.proposed_code;
  return codes;
}

// Reads from the source tree, so the working directory does not matter. Results that cannot be
// parsed add a failure and give an empty vector, so callers must check the size before they index
// into it.
std::vector<records::AnalysisResult> fixture(std::string_view name) {
  std::ifstream in(fmt::format("{}/tests/exports/fixtures/{}", KAVRIN_SOURCE_DIR, name));
  std::stringstream text;
  text << in.rdbuf();
  auto results = records::read_analysis_results(text.str());
  if (!results.ok()) {
    ADD_FAILURE() << name << ": " << results.error().to_string();
    return {};
  }
  return std::move(results).value();
}

// The plain admission has one diagnosis and neither findings nor suggestions, so it gets no sheet
// until a test adds a reason. Its J189 is also what makes a later proposal of J18.9 a repeat.
records::AnalysisResult admission(std::string an) {
  records::AnalysisResult result;
  result.record.an = std::move(an);
  result.record.diagnoses = {{"J189", 1, std::nullopt}};
  result.baseline_valid = true;
  return result;
}

records::OriginalFinding finding(std::string rule) {
  return records::OriginalFinding{std::move(rule), "title", "", "detail", {}, std::nullopt, "", ""};
}

records::Suggestion add(std::string code) {
  records::Suggestion s;
  s.kind = "add_sdx";
  s.proposed_code = std::move(code);
  s.confidence = "high";
  s.valid = true;
  return s;
}

// The stay runs from 1 to 3 January, which the stub test counts as three days. Only `applied`
// tells a fix that changed the claim from one that did not.
checks::StayFixOutcome fix(std::string an, bool applied, std::string hn = "HN") {
  checks::StayFixOutcome o;
  o.finding.an = std::move(an);
  o.finding.hn = std::move(hn);
  o.finding.date_adm = "20240101";
  o.finding.date_dsc = "20240103";
  o.finding.fix = "fix";
  o.applied = applied;
  return o;
}

// A sheet's admission: the result's AN, or "stub:" and the stub's AN.
std::vector<std::string> sheet_ans(const std::vector<ChartSheet>& sheets) {
  std::vector<std::string> out;
  for (const ChartSheet& s : sheets) out.push_back((s.result ? "" : "stub:") + s.record().an);
  return out;
}

TEST(ChartSheets, WhichAdmissionsGetASheet) {
  struct Case {
    const char* name;
    std::vector<records::AnalysisResult> results;
    checks::PairSet ticks;
    std::vector<checks::StayFixOutcome> fixes;
    std::vector<std::string> sheets;
  };
  records::AnalysisResult report_only = admission("R1");
  report_only.original_findings = {finding("REPORT-ROOM")};
  records::AnalysisResult other_findings = admission("O1");
  // None of these rules counts as a report finding: the match needs the prefix with its hyphen and
  // in upper case, as in REPORT-ROOM.
  other_findings.original_findings = {finding("PDX-1"), finding("REPORT"), finding("report-x")};
  records::AnalysisResult ticked = admission("T1");
  ticked.suggestions = {add("N17.9")};
  // Ticks that point past the suggestions or past the results are ignored. Sheets with a result
  // keep the order of the results, and stubs follow sorted by bytes: A10 comes before A9 because 1
  // is below 9, and Z9 before a1 because upper case sorts first. B has a result, so its fix makes
  // no stub.
  const Case cases[] = {
      {"OnlyAReportFinding", {report_only}, {}, {}, {"R1"}},
      {"OnlyOtherFindings", {other_findings}, {}, {}, {}},
      {"ATick", {ticked}, {{0, 0}}, {}, {"T1"}},
      {"ATickPastTheSuggestions", {ticked}, {{0, 1}, {1, 0}}, {}, {}},
      {"AFixThatChangedNothing", {admission("F1")}, {}, {fix("F1", false)}, {}},
      {"AFixThatChangedTheClaim", {admission("F1")}, {}, {fix("F1", true)}, {"F1"}},
      {"TwoChangedFixesOfAStayWithoutResult", {}, {}, {fix("S1", true, "first"), fix("S1", true, "second")},
       {"stub:S1"}},
      {"StubsAfterResultsInAnByteOrder",
       {admission("B"), report_only},
       {},
       {fix("Z9", true), fix("B", true), fix("A10", true), fix("A9", true), fix("a1", true)},
       {"B", "R1", "stub:A10", "stub:A9", "stub:Z9", "stub:a1"}},
      // The fixes of an AN go to its first result; a second result of the
      // same AN has none left.
      {"ASecondResultOfTheSameAn", {admission("D"), admission("D")}, {}, {fix("D", true)}, {"D"}},
  };
  for (const Case& c : cases) {
    const std::vector<ChartSheet> sheets = choose_chart_sheets(c.results, c.ticks, c.fixes, pin());
    EXPECT_EQ(sheet_ans(sheets), c.sheets) << c.name;
  }
}

TEST(ChartSheets, AStubTakesItsAdmissionFromTheFirstFixOfItsAn) {
  const std::vector<checks::StayFixOutcome> fixes = {fix("S1", true, "first"), fix("S1", true, "second")};
  const std::vector<ChartSheet> sheets = choose_chart_sheets({}, {}, fixes, pin());
  ASSERT_EQ(sheets.size(), 1u);
  const records::Record& stub = sheets[0].stub;
  EXPECT_EQ(stub.an, "S1");
  EXPECT_EQ(stub.hn, "first");
  EXPECT_EQ(stub.admit, "20240101");
  EXPECT_EQ(stub.discharge, "20240103");
  EXPECT_EQ(stub.los, 3);
  // The sheet holds pointers into the caller's vector, compared here by address, so the fixes must
  // outlive the sheets. Both fixes are kept, although only the first fills the stub.
  EXPECT_EQ(sheets[0].stay_fixes, (std::vector<const checks::StayFixOutcome*>{&fixes[0], &fixes[1]}));
  EXPECT_EQ(stub.diagnoses.size(), 0u);
  EXPECT_FALSE(stub.sex.has_value());
}

TEST(ChartSheets, StubLengthOfStay) {
  // Both end days count. From 31 January to 1 March 2024 there are 30 days, as February has 29,
  // and one more gives 31. A discharge before admission, an empty date or an impossible one gives
  // 1.
  const std::tuple<const char*, const char*, std::int32_t> cases[] = {
      {"20240101", "20240101", 1}, {"20240101", "20240102", 2}, {"20240131", "2024-03-01", 31},
      {"20240102", "20240101", 1}, {"", "20240101", 1},         {"20240230", "20240301", 1},
  };
  for (const auto& [admit, discharge, los] : cases) EXPECT_EQ(stub_length_of_stay(admit, discharge), los) << admit;
}

TEST(ChartSheets, ApprovedChangesAreThoseThatTakeEffectInSelectionOrder) {
  records::AnalysisResult result = admission("A");
  result.suggestions = {add("E11.9"), add("N17.9"), add("E119"), add("J18.9")};
  // This gain puts suggestion 1 ahead of suggestion 0, which has none set, so the expected order
  // is 1, 0 and not the order of the ticks.
  result.suggestions[1].delta_adjrw = 0.5;
  // 2 repeats 0; 3 is already coded.
  const std::vector<ChartSheet> sheets = choose_chart_sheets({&result, 1}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {}, pin());
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].approved, (std::vector<std::uint64_t>{1, 0}));
}

// The report shows exactly the applied set: running the selection again
// over the pairs it selected gives back the same pairs.
TEST(PdfReport, TheSelectionOfTheAppliedSetIsTheAppliedSet) {
  for (const char* name : {"report_export.json", "long_admission.json"}) {
    const std::vector<records::AnalysisResult> results = fixture(name);
    ASSERT_FALSE(results.empty()) << name;
    checks::PairSet ticks;
    // Every suggestion is ticked, so the first pass has to drop those that cannot take effect. The
    // second pass gets only the survivors and must keep them all.
    for (std::uint64_t row = 0; row < results.size(); ++row)
      for (std::uint64_t i = 0; i < results[row].suggestions.size(); ++i) ticks.emplace(row, i);
    checks::PairSet applied;
    for (const checks::SelectedChange& c : checks::final_code_lists(results, ticks)) applied.insert(c.pair);
    ASSERT_FALSE(applied.empty()) << name;
    // In this fixture at least one tick must fall away; otherwise the comparison below would hold
    // even for a selection that filters nothing.
    if (std::string_view(name) == "report_export.json") {
      EXPECT_LT(applied.size(), ticks.size());
    }
    checks::PairSet again;
    for (const checks::SelectedChange& c : checks::final_code_lists(results, applied)) again.insert(c.pair);
    EXPECT_EQ(again, applied) << name;
  }
}

TEST(PdfReport, NothingToReportGivesNoFile) {
  // Each near miss is present: a suggestion without a tick, a finding of another rule, and a fix
  // that was not applied. The writer then succeeds with an empty optional, which is different from
  // an error.
  std::vector<records::AnalysisResult> results = {admission("A"), admission("B")};
  results[1].original_findings = {finding("PDX-1")};
  results[0].suggestions = {add("N17.9")};
  auto pdf = write_pdf_report(results, {}, std::vector{fix("A", false)}, {}, false, false, nullptr,
                              "20240131_093000", pin(), nullptr);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  EXPECT_FALSE(pdf->has_value());
}

TEST(PdfReport, EverySheetStartsAPageAndNumbersItsOwnPages) {
  std::vector<records::AnalysisResult> results = fixture("report_export.json");
  std::vector<records::AnalysisResult> long_one = fixture("long_admission.json");
  ASSERT_EQ(results.size(), 4u);
  ASSERT_EQ(long_one.size(), 1u);
  results.push_back(long_one[0]);
  checks::PairSet ticks = {{0, 0}};
  // The long admission was appended after the four results of the first fixture, so its row is 4.
  for (std::uint64_t i = 0; i < results[4].suggestions.size(); ++i) ticks.emplace(4, i);
  auto pdf = write_pdf_report(results, ticks, std::vector{fix("ZSTUB", true)}, names_of(results), true, false, nullptr,
                              "20240131_093000", pin(), nullptr);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  ASSERT_TRUE(pdf->has_value());
  const std::vector<std::vector<std::string>> pages = pdf_page_texts(**pdf);
  ASSERT_GE(pages.size(), 6u);
  std::vector<std::string> footers;
  for (const auto& page : pages) {
    ASSERT_GE(page.size(), 4u);
    EXPECT_EQ(page[0], as_drawn("Kavrin ใบสรุปการตรวจสอบ"));
    // The mock warning is the third text of every page, which also shows that continuation pages
    // repeat it.
    EXPECT_EQ(page[2], as_drawn("ข้อเสนอทั้งหมดมาจากโหมดทดสอบ ไม่ใช่ AI จริง"));
    footers.push_back(page.back());
  }
  // Three sheets take one page each: two from the first fixture and the stub. All other pages
  // belong to the long admission, at least three of the six or more.
  const std::size_t long_pages = pages.size() - 3;
  std::vector<std::string> expected = {
      "AN 6700123 · HN - · Kavrin · ส่งออก 31/01/2024 · หน้า 1/1",
      "AN 6700200 · HN HN200 · Kavrin · ส่งออก 31/01/2024 · หน้า 1/1",
  };
  for (std::size_t k = 1; k <= long_pages; ++k)
    expected.push_back(fmt::format("AN 6800999 · HN HN999 · Kavrin · ส่งออก 31/01/2024 · หน้า {}/{}", k, long_pages));
  expected.push_back("AN ZSTUB · HN HN · Kavrin · ส่งออก 31/01/2024 · หน้า 1/1");
  EXPECT_EQ(footers, expected);
  // Pages 0 and 1 are the short sheets and page 2 starts the long admission, so page 3 is its
  // first continuation. The heading follows the title, version and warning.
  EXPECT_EQ(pages[3][3], "AN 6800999 (ต่อ)");
}

// The DRG line of the report is the built-in pack's grouping of the
// admission with its applied change, not what the proposal says.
TEST(PdfReport, TheSheetShowsTheRegroupedAdmission) {
  std::vector<records::AnalysisResult> results = fixture("report_export.json");
  ASSERT_FALSE(results.empty());
  records::AnalysisResult& first = results[0];
  auto before = grouper::group_record(pack(), first.record);
  ASSERT_TRUE(before.ok() && before->valid);
  // The stored baseline is replaced with the pack's own grouping, so that the before and after
  // figures come from the same tables.
  first.baseline_drg = before->drg;
  first.baseline_adjrw = before->adjrw;
  // A marker that no grouping gives. If the sheet printed the proposal's own value, the line
  // compared below would not match.
  first.suggestions[0].drg_after = "XXXXX";
  std::vector<const records::Suggestion*> applied = {&first.suggestions[0]};
  auto after = grouper::group_record(pack(), checks::build_adjusted_case(first.record, applied));
  ASSERT_TRUE(after.ok() && after->valid);
  auto pdf = write_pdf_report(results, {{0, 0}}, {}, pack_codes(), false, false, &pack(), "20240131_093000", pin(),
                              nullptr);
  ASSERT_TRUE(pdf.ok() && pdf->has_value());
  const std::vector<std::vector<std::string>> pages = pdf_page_texts(**pdf);
  // AdjRW values are compared as printed, with four decimals. If neither they nor the DRG differ,
  // the line shows single values without arrows or a difference.
  const std::string line =
      before->drg == after->drg && fmt::format("{:.4f}", before->adjrw) == fmt::format("{:.4f}", after->adjrw)
          ? fmt::format("DRG {}      AdjRW {:.4f}", before->drg, before->adjrw)
          : fmt::format("DRG {} → {}      AdjRW {:.4f} → {:.4f}      Δ AdjRW {:+.4f}", before->drg, after->drg,
                        before->adjrw, after->adjrw, after->adjrw - before->adjrw);
  ASSERT_GE(pages[0].size(), 5u);
  EXPECT_EQ(pages[0][4], as_drawn(line));
}

// How many more stream setups may succeed. It is global because zlib's plain function pointers
// carry no state, so it has to be set again before each run.
int g_streams_left = 0;
// The counter is tested before it is lowered. Starting from 1, the first call passes and the
// second fails, and later calls keep failing as it goes below zero.
int counted_init(z_streamp s, int level) {
  if (g_streams_left-- <= 0) return Z_MEM_ERROR;
  return internal::real_zlib().init(s, level);
}
int real_deflate(z_streamp s, int flush) { return deflate(s, flush); }
int real_end(z_streamp s) { return deflateEnd(s); }

TEST(PdfReport, ACompressionFailureEndsTheReportWithItsErrorAndNoBytes) {
  std::vector<records::AnalysisResult> results = {admission("A")};
  // This finding earns the admission its sheet; without one there would be no page to compress and
  // the report would come back empty.
  results[0].original_findings = {finding("REPORT-1")};
  // Only the setup is counted. Deflating and ending go straight to zlib, so streams before the
  // chosen one are compressed for real.
  const internal::ZlibCalls failing{counted_init, real_deflate, real_end};
  // Stream 0 is the page, 1 and 2 the fonts.
  for (int fail_at : {0, 1, 2}) {
    // Allowing n setups makes stream n, counted from zero, the one that fails. Each position must
    // give the same error in place of a file.
    g_streams_left = fail_at;
    auto pdf = internal::write_pdf_report_with(failing, results, {}, {}, {}, false, false, nullptr,
                                               "20240131_093000", pin(), nullptr);
    ASSERT_FALSE(pdf.ok()) << fail_at;
    EXPECT_EQ(pdf.error(), "pdf: compressing a stream failed");
  }
}

}  // namespace
}  // namespace kavrin::exports
