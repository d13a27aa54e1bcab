// The two proposal sheets and the two sheets of admissions that could not
// be worked on, read from the recording sink.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exports/summary_workbook.h"
#include "exports/xlsx_testutil.h"

namespace kavrin::exports {
namespace {

using ::testing::ElementsAre;
using namespace testing;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TotalOrderKey, OrdersEveryDoubleAsIeeeTotalOrder) {
  const double ascending[] = {-kNaN, -kInf, -1e300, -1.0, -1e-300, -0.0, 0.0, 1e-300, 1.0, 1e300, kInf, kNaN};
  // Strict order between neighbours is enough, since it carries over to the whole list.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_LT(total_order_key(ascending[i]), total_order_key(ascending[i + 1])) << i;
  EXPECT_EQ(total_order_key(0.5), total_order_key(0.5));
}

// AN2 has two applied proposals that regroup together; AN1 a refine of its
// principal code written in another form; AN10 has no valid baseline.
Export approved_export() {
  Export e;
  e.results = {admission("AN2", {{"J189", 1}, {"I10", 2}}, 1.0), admission("AN1", {{"J189", 1}}, 1.0),
               admission("AN10", {{"A099", 1}}, 0.0)};
  // The smaller delta comes first on purpose, so that sorting by delta has to swap the two rows.
  e.results[0].suggestions = {proposal("add_sdx", {}, "E119", 0.1), proposal("add_sdx", {}, "N185", 0.3)};
  e.results[0].suggestions[0].rationale = "เหตุผล [src]";
  e.results[0].suggestions[0].evidence_refs = {"row_1", "row_2"};
  e.results[0].suggestions[1].evidence = "ข้อความหลักฐาน";
  e.results[0].suggestions[1].analysis_review_note = "ตรวจแล้ว";
  // Lower case, a dot and a trailing space must still match the principal code J189.
  e.results[1].suggestions = {proposal("refine_sdx", "j18.9 ", "J18.0", 0.05)};
  e.results[2].suggestions = {proposal("add_sdx", {}, "E119", 0.2)};
  e.results[2].baseline_valid = false;
  e.results[2].baseline_drg.reset();
  // The key is the principal code, a bar, then the secondary codes in sorted order. It holds both
  // added codes at once, so a regrouping with only one of them would not find this answer.
  e.grouper.set("J189|E119,I10,N185", "04530", 1.8);
  // Ticks and applied pairs are the same here. {2, 7} is past the proposals of AN10 and {5, 0}
  // past the results.
  e.ticks = e.applied = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {2, 7}, {5, 0}};
  // Only E119 has a description, so N185 has to appear as a bare code.
  e.codes.icd10_desc.emplace("E119", "เบาหวาน");
  return e;
}

// Admissions sort as bytes, not as numbers: AN10 comes before AN2 because '1' is below '2'.
TEST(ApprovedSheet, RowsByAnBytesThenLargerDeltaWithTheWholeAdmissionRegrouped) {
  const Export e = approved_export();
  const RecordingSink s_sink = e.record();
  const RecordedSheet& s = s_sink.sheet(kApproved);
  // Cells naming no proposal ((2, 7), (5, 0)) are left out.
  EXPECT_THAT(column_texts(s, 0), ElementsAre("AN1", "AN10", "AN2", "AN2"));
  EXPECT_EQ(s.freeze, (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
  // Thirteen columns, and the header plus four proposal rows.
  EXPECT_EQ(s.autofilter, "A1:M5");

  // AN2: the same admission-wide values on both rows, the larger delta first.
  for (std::uint32_t r : {3u, 4u}) {
    EXPECT_EQ(s.text(r, 4), "04520");
    EXPECT_EQ(s.text(r, 5), "04530");
    EXPECT_DOUBLE_EQ(s.at(r, 6).number(), 1.0);
    EXPECT_DOUBLE_EQ(s.at(r, 7).number(), 1.8);
    // 1.8 - 1.0 = 0.8 is the change of the whole admission, not the 0.3 or 0.1 of the single
    // proposals nor their sum of 0.4.
    EXPECT_DOUBLE_EQ(s.at(r, 8).number(), 0.8);
    EXPECT_EQ(s.at(r, 8).format, CellFormat::Delta);
  }
  EXPECT_EQ(s.text(3, 3), "N185");
  EXPECT_EQ(s.text(4, 3), "E119 เบาหวาน");
  // Several evidence references are joined into one cell; the N185 row has none and shows its
  // evidence text instead.
  EXPECT_EQ(s.text(4, 10), "row_1 · row_2");
  EXPECT_EQ(s.text(3, 10), "ข้อความหลักฐาน");
  // The bracketed tag at the end of the rationale is not shown.
  EXPECT_EQ(s.text(4, 11), "เหตุผล");
  EXPECT_EQ(s.text(3, 12), "ตรวจแล้ว");
  EXPECT_EQ(s.text(4, 12), "");  // no review note: empty, not "-"
  EXPECT_EQ(s.text(4, 2), "-");   // no current code
  EXPECT_EQ(s.text(4, 9), "สูง");

  // AN1 cannot be regrouped (unknown to the grouper) and AN10 has no valid
  // baseline: each shows the proposal's own values.
  EXPECT_EQ(s.text(1, 1), "ปรับรหัสหลัก");  // its current code is only the principal one
  EXPECT_EQ(s.text(1, 5), "04530");
  // The baseline plus the proposal's own delta: 1.0 + 0.05.
  EXPECT_DOUBLE_EQ(s.at(1, 7).number(), 1.05);
  EXPECT_DOUBLE_EQ(s.at(1, 8).number(), 0.05);
  // The baseline DRG was reset, so a dash stands in its place, while the proposal's own delta is
  // still shown.
  EXPECT_EQ(s.text(2, 4), "-");
  EXPECT_DOUBLE_EQ(s.at(2, 8).number(), 0.2);
}

// The same rows as above, now with 0.3 and 0.1 where regrouping gave 0.8 on both. The new weight
// is 1.0 + 0.1 = 1.1 for the E119 row.
TEST(ApprovedSheet, WithoutAGrouperEveryRowShowsItsOwnValues) {
  Export e = approved_export();
  e.use_grouper = false;
  const RecordingSink s_sink = e.record();
  const RecordedSheet& s = s_sink.sheet(kApproved);
  EXPECT_DOUBLE_EQ(s.at(3, 8).number(), 0.3);
  EXPECT_DOUBLE_EQ(s.at(4, 8).number(), 0.1);
  EXPECT_DOUBLE_EQ(s.at(4, 7).number(), 1.1);
}

TEST(ApprovedSheet, TheAdmissionIsRegroupedOncePerAdmission) {
  Export e = approved_export();
  // A third proposal on the same admission makes a regrouping per row stand out: three rows and
  // the total would need four calls.
  e.results[0].suggestions.push_back(proposal("add_sdx", {}, "E780", 0.0));
  e.ticks = e.applied = {{0, 0}, {0, 1}, {0, 2}};
  e.grouper.set("J189|E119,E780,I10,N185", "04530", 2.0);
  struct Counting : FakeRegrouper {
    // Mutable because group is const in the interface and still has to count.
    mutable int calls = 0;
    Result<checks::Regrouping, std::string> group(const records::Record& r) const override {
      ++calls;
      return FakeRegrouper::group(r);
    }
  } counting;
  // The counting grouper starts without answers, so it takes those set on the export before
  // replacing its grouper.
  counting.answers = e.grouper.answers;
  SummaryInputs in = e.inputs();
  in.grouper = &counting;
  RecordingSink sink;
  ASSERT_TRUE(write_summary_workbook(sink, in).ok());
  // One regrouping for the sheet, one for the approved total.
  EXPECT_EQ(counting.calls, 2);
  EXPECT_THAT(column_texts(sink.sheet(kApproved), 5), ElementsAre("04530", "04530", "04530"));
}

TEST(ApprovedSheet, NoRowsMeansNoFilter) {
  Export e = approved_export();
  // The ticks stay in place, which shows that this sheet lists applied proposals and not ticked
  // ones.
  e.applied.clear();
  const RecordingSink s_sink = e.record();
  const RecordedSheet& s = s_sink.sheet(kApproved);
  EXPECT_EQ(s.row_count(), 1u);
  EXPECT_FALSE(s.autofilter);
  EXPECT_EQ(s.freeze, (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
}

TEST(EffectiveKinds, ARefineOfThePrincipalCodeCountsAsAPrincipalRefine) {
  std::vector<records::AnalysisResult> results = {
      admission("A1", {{"J189", 1}}),                // only principal
      admission("A2", {{"J189", 1}, {"J18.9", 2}}),  // also secondary
      admission("A3", {{"J189", 1}}),                // a principal change comes first
      admission("A4", {{"J189", 1}}),                // no current code
  };
  // Once case, space and dot are ignored this is J189, which A1 has only as principal, so the kind
  // becomes refine_pdx.
  results[0].suggestions = {proposal("refine_sdx", " j18.9", "J180")};
  // J189 is also a secondary code in A2, so the refine can apply there and keeps its kind.
  results[1].suggestions = {proposal("refine_sdx", "J189", "J180")};
  // The applied change_pdx already replaces the principal code, so the refine beside it is not
  // turned into a principal one.
  results[2].suggestions = {proposal("refine_sdx", "J189", "J180"), proposal("change_pdx", "J189", "I500")};
  results[3].suggestions = {proposal("refine_sdx", {}, "J180")};
  // {3, 4} names no proposal and must not appear in the result map.
  const checks::PairSet applied = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 4}};
  const auto kinds = effective_kinds(results, applied);
  const std::map<checks::ApprovedPair, std::string_view> expected = {
      {{0, 0}, "refine_pdx"}, {{1, 0}, "refine_sdx"}, {{2, 0}, "refine_sdx"},
      {{2, 1}, "change_pdx"}, {{3, 0}, "refine_sdx"}};
  EXPECT_EQ(kinds, expected);
}

TEST(AllProposalsSheet, DecisionsEffectiveKindsAndTheHiddenNoteColumn) {
  Export e;
  e.results = {admission("A1", {{"J189", 1}}), admission("A2", {{"J189", 1}})};
  // Two approvals of one change: the second has no effect and gets a note.
  e.results[0].suggestions = {proposal("add_sdx", {}, "E119", 0.2), proposal("add_sdx", {}, "E119", 0.1),
                              proposal("refine_sdx", "J189", "J180", 0.05)};
  e.results[1].suggestions = {proposal("refine_sdx", "J189", "J180", 0.3)};
  e.ticks = {{0, 0}, {0, 1}, {1, 0}};
  // {0, 1} is ticked but not applied, which gives the status "approved, cannot be written". {0, 2}
  // is in neither set and shows as skipped.
  e.applied = {{0, 0}, {1, 0}};
  const RecordingSink s_sink = e.record();
  const RecordedSheet& s = s_sink.sheet(kAll);
  // Largest delta of all results first.
  EXPECT_THAT(column_texts(s, 0), ElementsAre("A2", "A1", "A1", "A1"));
  EXPECT_THAT(column_texts(s, 1), ElementsAre("อนุมัติ", "อนุมัติ", "อนุมัติ (เขียนลงแฟ้มไม่ได้)", "ข้าม"));
  // The applied refine of a principal code shows as one; the same proposal
  // not applied keeps its own kind.
  EXPECT_THAT(column_texts(s, 2), ElementsAre("ปรับรหัสหลัก", "เพิ่มรหัสรอง", "เพิ่มรหัสรอง", "ปรับรหัสรอง"));
  EXPECT_EQ(s.text(0, 13), "เพิ่มเติม");
  EXPECT_EQ(s.text(0, 14), "เพิ่มเติม");
  // Width 70, and true marks the column as hidden.
  EXPECT_EQ(s.columns.at(14), (std::pair<double, bool>{70, true}));
  EXPECT_EQ(s.text(3, 14), "ไม่มีผล (รหัสที่เลือกไว้ทำการเปลี่ยนแปลงนั้นแล้ว) โดย เพิ่มรหัสรอง - -> E119");
  EXPECT_EQ(s.at(3, 14).format, CellFormat::Wrap);
  // Only the row that carries a note is made taller; the other rows have no entry.
  EXPECT_EQ(s.row_heights, (std::map<std::uint32_t, double>{{3, 60}}));
  EXPECT_FALSE(s.freeze);
  EXPECT_FALSE(s.autofilter);
}

TEST(AllProposalsSheet, StableDescendingTotalOrderOfDeltas) {
  Export e;
  e.results = {admission("A1", {{"J189", 1}}), admission("A2", {{"J189", 1}})};
  // The values cover both zeros and both NaN signs, and 0.1 occurs in each result so that a tie
  // tests stability.
  const double deltas_a1[] = {0.1, kNaN, -0.0, 0.0};
  const double deltas_a2[] = {0.1, -kNaN, kInf};
  // The delta's own text serves as the proposed code, so the sorted order can be read back even
  // where the delta cell shows only a dash.
  for (double d : deltas_a1) e.results[0].suggestions.push_back(proposal("add_sdx", {}, std::to_string(d), d));
  for (double d : deltas_a2) e.results[1].suggestions.push_back(proposal("add_sdx", {}, std::to_string(d), d));
  const RecordingSink s_sink = e.record();
  const RecordedSheet& s = s_sink.sheet(kAll);
  std::vector<std::string> order;
  for (std::uint32_t r = 1; r < s.row_count(); ++r) order.push_back(s.text(r, 0) + " " + s.text(r, 4));
  // NaN first, then +inf; the two 0.1 keep result order; +0 above -0; -NaN
  // last. The proposed codes name the deltas.
  EXPECT_THAT(order, ElementsAre("A1 nan", "A2 inf", "A1 0.100000", "A2 0.100000", "A1 0.000000", "A1 -0.000000",
                                 "A2 -nan"));
  // A delta that is no finite number is written as "-".
  EXPECT_THAT(column_texts(s, 9), ElementsAre("-", "-", "<number>", "<number>", "<number>", "<number>", "-"));
}

TEST(FailureSheets, CausesPrincipalCodeAndJoinedRejections) {
  Export e;
  // One admission for each cause: G1 has no diagnoses, G2 only a secondary one, G3 a principal
  // code but no grouper message, and G4 gets a message below. G3 has two principal codes, and the
  // first is the one shown.
  e.results = {admission("G1", {}), admission("G2", {{"A1", 2}}), admission("G3", {{"J189", 1}, {"K35", 1}}),
               admission("G4", {{"J189", 1}}), admission("OK", {{"J189", 1}})};
  // OK keeps its valid baseline and so must stay off the grouping sheet.
  for (std::size_t i = 0; i < 4; ++i) e.results[i].baseline_valid = false;
  e.results[3].grouper_error = "Err 1: แฟ้มเสีย";
  e.results[0].record.hn = "H1";
  e.results[0].record.sex = "F";
  e.results[0].record.age = 54;
  e.results[0].record.los = 0;
  // Reasons and details are joined differently. An empty reason keeps its place, giving "reason
  // one | ", while an empty detail is dropped, leaving "detail two" with no separator.
  e.results[0].data_rejected = {{"reason one", ""}, {"", "detail two"}};
  e.results[4].data_rejected = {{"a", "x"}, {"b", ""}, {"c", "z"}};
  const RecordingSink sink = e.record();
  EXPECT_THAT(sink.sheet_names(),
              ElementsAre(kApproved, kAll, kSummary, kGroupingFailed, kDataRejected, kPreaudit));

  const RecordedSheet& g = sink.sheet(kGroupingFailed);
  EXPECT_THAT(column_texts(g, 0), ElementsAre("G1", "G2", "G3", "G4"));
  EXPECT_THAT(column_texts(g, 6), ElementsAre("ไม่พบรหัสวินิจฉัยในแฟ้ม IDX", "ไม่พบการวินิจฉัยหลัก (DXTYPE=1)",
                                              "ไม่มี DRG ฐาน จึงไม่มีข้อเสนอสำหรับรายนี้",
                                              "ตัวจัดกลุ่มแจ้ง Err 1: แฟ้มเสีย"));
  EXPECT_THAT(column_texts(g, 5), ElementsAre("-", "-", "J189", "J189"));
  EXPECT_EQ(g.text(1, 1), "H1");
  EXPECT_EQ(g.text(2, 1), "-");
  EXPECT_EQ(g.text(1, 2), "F");
  EXPECT_EQ(g.at(1, 3).number(), 54);
  EXPECT_EQ(g.text(2, 3), "-");  // no age
  // A stay of 0 days is a real value and is written as a number, not as a dash.
  EXPECT_EQ(g.at(1, 4).number(), 0);
  EXPECT_EQ(g.columns.at(6).first, 60);
  EXPECT_FALSE(g.freeze);

  const RecordedSheet& d = sink.sheet(kDataRejected);
  // Rejected data is listed whether or not the baseline is valid, so OK appears here.
  EXPECT_THAT(column_texts(d, 0), ElementsAre("G1", "OK"));
  EXPECT_THAT(column_texts(d, 2), ElementsAre("reason one | ", "a | b | c"));
  EXPECT_THAT(column_texts(d, 3), ElementsAre("detail two", "x | z"));
}

TEST(FailureSheets, AbsentWithoutFailuresSoThePreAuditFollowsTheSummary) {
  Export e;
  e.results = {admission("A1", {{"J189", 1}})};
  e.results[0].original_findings = {{"NHSO-1", "", "", "d", {}, std::nullopt, "", ""}};
  EXPECT_THAT(e.record().sheet_names(), ElementsAre(kApproved, kAll, kSummary, kPreaudit));
}

}  // namespace
}  // namespace kavrin::exports
