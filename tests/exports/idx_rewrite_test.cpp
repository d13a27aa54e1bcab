/*
 * Drives code changes on a small diagnosis table held in memory and checks what is left of it.
 * Literal rows become an IdxTable, an approved change is applied to it in place, and the rows read
 * back are compared in order together with the removal notes and the returned flag. A list of
 * proposals works on one shared table, so each proposal sees what those applied before it left
 * behind. The smaller tests pin down the cell parsing, row matching and column lookup that such
 * changes depend on.
 */
#include "exports/idx_rewrite.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavrin::exports {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A current code of std::nullopt stands for a proposal that names no code to replace. The
// admission defaults to A1, so a case passes an only to test padding around it.
records::Suggestion change(std::string kind, std::optional<std::string> current, std::string proposed,
                           std::string an = "A1") {
  records::Suggestion s;
  s.record_an = std::move(an);
  s.kind = std::move(kind);
  s.current_code = std::move(current);
  s.proposed_code = std::move(proposed);
  return s;
}

// Takes and returns the suggestion by value, so it can wrap change(...) inside a case literal. The
// remove list names secondaries to drop along with the change; keep asks for the replaced
// principal code to stay on as a secondary.
records::Suggestion with_rewrite(records::Suggestion s, std::vector<std::string> remove, bool keep) {
  s.cloud_rewrite = records::DiagnosisRewrite{std::move(remove), keep};
  return s;
}

// The column lookup is dereferenced unchecked, so a header passed here must contain AN, DIAG and
// DXTYPE. Rows may be shorter than the header: many cases leave out DRDX and expect three cells
// back.
IdxTable table_of(const Rows& rows, std::vector<std::string> header = {"AN", "DIAG", "DXTYPE", "DRDX"}) {
  ingest::TableFile file;
  file.columns = header;
  for (const auto& row : rows) file.rows.push_back(row);
  return IdxTable(file, *find_idx_columns(file.columns));
}

// Row views are copied into owned strings, so the result can be compared with literal rows and
// does not depend on the table afterwards.
Rows rows_of(const IdxTable& table) {
  Rows out;
  for (const ingest::TableRowView row : table.to_table().rows) out.push_back(row.to_strings());
  return out;
}

// One change with the table before and after it. The name becomes part of the test's name, so it
// must be unique and hold only letters and digits; applied is the expected return value.
struct ChangeCase {
  std::string name;
  Rows before;
  records::Suggestion proposal;
  Rows after;
  std::vector<RemovalNote> notes;
  bool applied;
};

class ApplyIdxChange : public ::testing::TestWithParam<ChangeCase> {};

// The rows are compared for refused changes too, so a case with applied set to false also proves
// that the table was left as it was.
TEST_P(ApplyIdxChange, RewritesTheAdmissionRows) {
  const ChangeCase& c = GetParam();
  IdxTable table = table_of(c.before);
  std::vector<RemovalNote> notes;
  EXPECT_EQ(apply_idx_change(table, c.proposal, notes), c.applied);
  EXPECT_EQ(rows_of(table), c.after);
  EXPECT_EQ(notes, c.notes);
}

// The note quotes the code in its normalised form, without the dot, even where the proposal wrote
// "e11.8 ".
const std::string kDuplicateE118 = "ซ้ำกับ E118 ที่มีอยู่แล้ว";

// Codes are compared without dots, case or padding. Refining E11.9 to E11.8 when E118 is already a
// secondary leaves one principal row E118 and a note for the lost secondary, whereas changing J189
// to the existing secondary E119 exchanges the two codes and drops nothing. An added row goes to
// the end of the table, even behind another admission's rows, and takes its other cells from a row
// of the same admission, as D1 shows. When E119 occurs twice as a secondary, the first becomes
// E1165 and the second is removed as its duplicate.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyIdxChange,
    ::testing::Values(
        ChangeCase{"RefineToASecondaryOfTheSameCategoryRemovesIt",
                   {{"A1", "E119", "1"}, {"A1", "E118", "2"}},
                   change("refine_pdx", "E11.9", "e11.8 "),
                   {{"A1", "E118", "1"}},
                   {{"E118", kDuplicateE118}},
                   true},
        ChangeCase{"ChangeToASecondaryOfAnotherCategorySwapsThem",
                   {{"A1", "J189", "1"}, {"A1", "E119", "2"}},
                   change("change_pdx", "J189", "E119"),
                   {{"A1", "E119", "1"}, {"A1", "J189", "2"}},
                   {},
                   true},
        ChangeCase{"CellsAreComparedNormalisedAndWrittenNormalised",
                   {{" A1 ", "j18.9", " 1 "}, {"A1", "A41.9", "2"}},
                   change("change_pdx", "J18.9", "A41.9", "A1 "),
                   {{" A1 ", "A419", " 1 "}, {"A1", "J189", "2"}},
                   {},
                   true},
        ChangeCase{"ChangeWithoutCurrentCodeRewritesEveryPrincipalRow",
                   {{"A1", "J189", "1"}, {"A1", "I10", "01"}, {"A1", "A419", "1"}, {"B1", "J189", "1"}},
                   change("change_pdx", std::nullopt, "A41.9"),
                   {{"A1", "A419", "1"}, {"A1", "A419", "01"}, {"A1", "A419", "1"}, {"B1", "J189", "1"}},
                   {},
                   true},
        ChangeCase{"PrincipalChangeWithoutTheCurrentCodeIsNotApplied",
                   {{"A1", "J189", "1"}},
                   change("change_pdx", "J18.0", "A41.9"),
                   {{"A1", "J189", "1"}},
                   {},
                   false},
        ChangeCase{"KeptReplacedCodeIsAddedAsSecondaryAtTheEnd",
                   {{"A1", "J189", "1", "D1"}, {"B1", "I10", "1", "D2"}},
                   with_rewrite(change("change_pdx", "J18.9", "A41.9"), {}, true),
                   {{"A1", "A419", "1", "D1"}, {"B1", "I10", "1", "D2"}, {"A1", "J189", "2", "D1"}},
                   {},
                   true},
        ChangeCase{"KeptReplacedCodeIsNotAddedTwice",
                   {{"A1", "J189", "1"}, {"A1", "J189", "2"}},
                   with_rewrite(change("change_pdx", "J18.9", "A41.9"), {}, true),
                   {{"A1", "A419", "1"}, {"A1", "J189", "2"}},
                   {},
                   true},
        ChangeCase{"RewritePlanRemovesListedSecondaries",
                   {{"A1", "E119", "1"}, {"A1", "E871", "2"}, {"A1", "E871", "3"}, {"A1", "N179", "2"}},
                   with_rewrite(change("refine_pdx", "E11.9", "E11.65"), {" e87.1", "", "Z99"}, false),
                   {{"A1", "E1165", "1"}, {"A1", "N179", "2"}},
                   {{"E871", std::string(kRemovedByRewritePlanReason)}},
                   true},
        ChangeCase{"RefineSdxChangesEverySecondaryRowHoldingTheCode",
                   {{"A1", "J189", "1"}, {"A1", "E119", "2"}, {"A1", "I10", "2"}, {"A1", "E119", "4"}},
                   change("refine_sdx", "E11.9", "E11.65"),
                   {{"A1", "J189", "1"}, {"A1", "E1165", "2"}, {"A1", "I10", "2"}},
                   {{"E1165", "ซ้ำกับ E1165 ที่มีอยู่แล้ว"}},
                   true},
        ChangeCase{"RefineSdxOfThePrincipalCodeChangesThePrincipalRow",
                   {{"A1", "E119", "1"}, {"A1", "I10", "2"}},
                   change("refine_sdx", "E11.9", "E11.65"),
                   {{"A1", "E1165", "1"}, {"A1", "I10", "2"}},
                   {},
                   true},
        ChangeCase{"AddSdxCopiesTheFirstRowAndGoesAfterTheLastRow",
                   {{"A1", "J189", "1", "D1"}, {"B1", "I10", "1", "D2"}, {"A1", "I10", "2"}},
                   change("add_sdx", std::nullopt, "n17.9", " A1"),
                   {{"A1", "J189", "1", "D1"}, {"B1", "I10", "1", "D2"}, {"A1", "I10", "2"}, {"A1", "N179", "2", "D1"}},
                   {},
                   true},
        ChangeCase{"AddSdxOfThePrincipalCodeIsNotApplied",
                   {{"A1", "J189", "1"}},
                   change("add_sdx", std::nullopt, "J18.9"),
                   {{"A1", "J189", "1"}},
                   {},
                   false},
        ChangeCase{"AddSdxForAnAdmissionWithoutRowsIsNotApplied",
                   {{"B1", "J189", "1"}},
                   change("add_sdx", std::nullopt, "N17.9"),
                   {{"B1", "J189", "1"}},
                   {},
                   false},
        ChangeCase{"RemoveSdxRemovesEverySecondaryRowButNeverThePrincipal",
                   {{"A1", "E871", "1"}, {"A1", "E871", "2"}, {"A1", "I10", "2"}, {"A1", "E87.1", "3"}},
                   change("remove_sdx", "E87.1", ""),
                   {{"A1", "E871", "1"}, {"A1", "I10", "2"}},
                   {{"E871", std::string(kRemovedByApprovalReason)}},
                   true},
        ChangeCase{"RemoveSdxOfOnlyThePrincipalCodeIsNotApplied",
                   {{"A1", "E871", "1"}},
                   change("remove_sdx", "E87.1", ""),
                   {{"A1", "E871", "1"}},
                   {},
                   false},
        ChangeCase{"AnEmptyProposedCodeIsNeverWritten",
                   {{"A1", "J189", "1"}},
                   change("change_pdx", "J18.9", " . "),
                   {{"A1", "J189", "1"}},
                   {},
                   false},
        ChangeCase{"AnotherKindChangesNothing",
                   {{"A1", "J189", "1"}, {"A1", "I10", "2"}},
                   change("reorder", "I10", "J189"),
                   {{"A1", "J189", "1"}, {"A1", "I10", "2"}},
                   {},
                   false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(ParseTrimmedI32, ReadsOnlyUnsignedDigits) {
  // 9 is the result for text that is not plain digits after trimming, signs and decimals included.
  // 2147483647 is the largest 32-bit signed value, so one more no longer fits and also gives 9.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"1", 1},         {"01", 1},  {" 1 ", 1}, {"\t2\n", 2}, {"1.0", 9},        {"+1", 9},
      {"-1", 9},        {"", 9},    {"  ", 9},  {"1 1", 9},   {"2147483647", 2147483647},
      {"2147483648", 9}, {"x", 9}};
  // The quotes make blank and padded inputs visible in a failure message.
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_trimmed_i32(text), value) << '"' << text << '"';
}

TEST(IdxRowMatches, PrincipalOnlyForTypeOne) {
  // Rows 0 and 1 hold a type that reads as 1. "1.0", "+1" and an empty cell do not, so rows 2 to 4
  // count as secondaries. Row 5 belongs to another admission and lies outside the loop, which runs
  // over the five expected flags.
  const IdxTable table = table_of({{"A1", "J189", "01"}, {"A1", "J189", " 1 "}, {"A1", "J189", "1.0"},
                                   {"A1", "J189", "+1"}, {"A1", "J189", ""}, {"A2", "J189", "1"}});
  const std::vector<bool> principal = {true, true, false, false, false};
  for (std::size_t r = 0; r < principal.size(); ++r) {
    EXPECT_EQ(idx_row_matches(table, r, "A1", "J189", true), principal[r]) << r;
    // Passing false asks for a secondary row, so a row with the right admission and code matches
    // exactly one of the two questions.
    EXPECT_EQ(idx_row_matches(table, r, "A1", "J189", false), !principal[r]) << r;
  }
  EXPECT_FALSE(idx_row_matches(table, 5, "A1", "J189", true));
  EXPECT_FALSE(idx_row_matches(table, 0, "A1", "J180", true));
}

TEST(FindIdxColumns, FirstMatchTrimmedAnyCase) {
  // "an" at index 3 comes before "AN" at index 4 and wins. The result lists the AN, DIAG and
  // DXTYPE positions in that order, hence 3, 2, 1.
  const std::vector<std::string> header = {"seq", " dxtype ", "Diag", "an", "AN"};
  EXPECT_EQ(find_idx_columns(header), (IdxColumns{3, 2, 1}));
  // Without a DXTYPE column there is no result at all, not a partial one.
  EXPECT_EQ(find_idx_columns(std::vector<std::string>{"AN", "DIAG"}), std::nullopt);
}

TEST(ApplyProposals, PrincipalChangesGoFirstWhateverTheApprovalOrder) {
  IdxTable table = table_of({{"A1", "J189", "1"}});
  const records::Suggestion add = change("add_sdx", std::nullopt, "A41.9");
  const records::Suggestion principal = change("change_pdx", "J18.9", "A41.9");
  // The entries point to the suggestions, so these must outlive the call.
  std::vector<ProposalEntry> entries = {{0, 0, &add, "add_sdx", false}, {0, 1, &principal, "change_pdx", false}};
  EXPECT_TRUE(apply_proposals(table, entries).empty());
  // Applied first, the principal change leaves the addition nothing to add.
  EXPECT_EQ(rows_of(table), (Rows{{"A1", "A419", "1"}}));
  // The entries keep their approval order and only their flags tell what happened. Run in that
  // order, the addition would have made A419 a secondary, and the principal change would then have
  // swapped it with J189, leaving J189 behind as a secondary.
  EXPECT_FALSE(entries[0].applied);
  EXPECT_TRUE(entries[1].applied);
}

TEST(ApplyProposals, LabelsAndRemovedRowsCarryTheTrimmedAn) {
  IdxTable table = table_of({{"A1", "E119", "1"}, {"A1", "E118", "2"}, {"A1", "I10", "2"}});
  const records::Suggestion refine = change("refine_sdx", "E11.9", "E11.8", " A1 ");
  const records::Suggestion remove = change("remove_sdx", "I10", "", "A1");
  std::vector<ProposalEntry> entries = {{0, 0, &refine, "refine_sdx", false}, {0, 1, &remove, "remove_sdx", false}};
  const std::vector<RemovedRow> removed = apply_proposals(table, entries);
  // E11.9 sits in the principal row, so the proposal filed as refine_sdx is relabelled refine_pdx.
  EXPECT_EQ(entries[0].label, "refine_pdx");
  EXPECT_EQ(entries[1].label, "remove_sdx");
  // The refinement turns E119 into E118 and drops the old secondary E118; the second proposal then
  // drops I10. Removed rows come in that order and carry "A1", although the first proposal spelled
  // the admission " A1 ".
  EXPECT_EQ(removed, (std::vector<RemovedRow>{{"A1", "E118", kDuplicateE118},
                                              {"A1", "I10", std::string(kRemovedByApprovalReason)}}));
  EXPECT_EQ(rows_of(table), (Rows{{"A1", "E118", "1"}}));
}

}  // namespace
}  // namespace kavrin::exports
