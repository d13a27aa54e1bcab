/*
 * Checks how one suggestion rewrites the diagnosis list of a record, and the two helpers used for
 * comparing categories and ordering kinds. Each table case builds a record, applies a suggestion
 * and compares the complete resulting list, so order and repeats matter as well as the codes.
 * Codes are compared in normalised form, without the dot and in upper case. Type 1 marks the
 * principal diagnosis and the other types are secondary.
 */
#include "checks/apply_suggestion.h"

#include <gtest/gtest.h>

#include "checks/checks_testutil.h"

namespace kavrin::checks {
namespace {

using testing::diagnoses_of;
using testing::Dx;
using testing::make_record;
using testing::make_suggestion;

// Both lists hold code and type pairs in claim order. The name becomes part of the test name, so
// it must be unique and have only letters, digits or underscores.
struct ApplyCase {
  const char* name;
  Dx before;
  records::Suggestion suggestion;
  Dx after;
};

// Adds the extra step that follows the main change: remove lists secondary codes to drop, and keep
// asks for the replaced principal to stay as a secondary. The cases show that the step is skipped
// when a refinement finds nothing to refine, but still runs for an unknown kind or for a removal
// that matches only the principal. Blank entries in remove match nothing, and a principal is not
// removed.
records::Suggestion with_rewrite(records::Suggestion s, std::vector<std::string> remove, bool keep) {
  s.cloud_rewrite = records::DiagnosisRewrite{std::move(remove), keep};
  return s;
}

class ApplySuggestionTest : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplySuggestionTest, MakesTheChangeOnACopy) {
  const ApplyCase& c = GetParam();
  records::Record before = make_record(c.before);
  // The copy is taken before the call, so the last check can show that the input record was not
  // altered.
  records::Record original = before.clone();
  records::Record after = apply_suggestion(before, c.suggestion);
  EXPECT_EQ(diagnoses_of(after), c.after);
  EXPECT_EQ(before, original);
}

// A new principal that is already a secondary is handled by category. I10 to N185 crosses
// categories, so the two swap places and I10 becomes type 2; E119 to E118 stays within E11, so the
// old E118 secondary just goes. Without a current code, every principal is replaced, which can
// give the same principal twice. A secondary refinement falls back to the principal only if no
// secondary matches. Adding a code also drops later repeats elsewhere in the list, though blank
// codes stay; removing one leaves other repeats alone.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ApplySuggestionTest,
    ::testing::Values(
        ApplyCase{"AddSdxAlreadySecondaryAfterNormalising", {{"I10", 1}, {"E119", 2}},
                  make_suggestion("add_sdx", std::nullopt, "E11.9"), {{"I10", 1}, {"E119", 2}}},
        ApplyCase{"AddSdxEqualToPrincipal", {{"I10", 1}}, make_suggestion("add_sdx", std::nullopt, "i10"),
                  {{"I10", 1}}},
        ApplyCase{"AddSdxAppendsNormalisedTypeTwo", {{"I10", 1}, {"E119", 4}},
                  make_suggestion("add_sdx", std::nullopt, "n18.5"), {{"I10", 1}, {"E119", 4}, {"N185", 2}}},
        ApplyCase{"AddSdxAlsoDropsRepeatsAlreadyInTheClaim",
                  {{"I10", 1}, {"E119", 2}, {"E11.9", 3}, {"I10", 2}, {"", 2}, {"", 2}},
                  make_suggestion("add_sdx", std::nullopt, "N185"),
                  {{"I10", 1}, {"E119", 2}, {"", 2}, {"", 2}, {"N185", 2}}},
        ApplyCase{"ChangePdxAcrossCategoriesExchangesTheSecondary", {{"I10", 1}, {"N185", 2}},
                  make_suggestion("change_pdx", "I10", "N18.5"), {{"N185", 1}, {"I10", 2}}},
        ApplyCase{"RefinePdxWithinCategoryDropsTheSecondary", {{"E119", 1}, {"E118", 2}, {"I10", 2}},
                  make_suggestion("refine_pdx", "E119", "E118"), {{"E118", 1}, {"I10", 2}}},
        ApplyCase{"ChangePdxKeepsReplacedCodeAsSecondary", {{"I10", 1}, {"E119", 2}},
                  with_rewrite(make_suggestion("change_pdx", "I10", "N185"), {}, true),
                  {{"N185", 1}, {"E119", 2}, {"I10", 2}}},
        ApplyCase{"KeptCodeNotAddedTwiceAfterExchange", {{"I10", 1}, {"N185", 2}},
                  with_rewrite(make_suggestion("change_pdx", "I10", "N185"), {}, true),
                  {{"N185", 1}, {"I10", 2}}},
        ApplyCase{"RefinePdxWithoutCurrentReplacesEveryPrincipal", {{"I10", 1}, {"J18", 1}, {"I10", 2}},
                  with_rewrite(make_suggestion("refine_pdx", std::nullopt, "I119"), {}, true),
                  {{"I119", 1}, {"I119", 1}, {"I10", 2}}},
        ApplyCase{"RefinePdxNotMatchingChangesNothingNotEvenRewrite", {{"I10", 1}, {"E119", 2}},
                  with_rewrite(make_suggestion("refine_pdx", "J18", "J189"), {"E119"}, false),
                  {{"I10", 1}, {"E119", 2}}},
        ApplyCase{"RefineSdxOnlyAsPrincipalRefinesPrincipal", {{"E119", 1}, {"I10", 2}},
                  make_suggestion("refine_sdx", "E11.9", "E118"), {{"E118", 1}, {"I10", 2}}},
        ApplyCase{"RefineSdxPrefersSecondaries", {{"E119", 1}, {"E119", 2}},
                  make_suggestion("refine_sdx", "E119", "E118"), {{"E119", 1}, {"E118", 2}}},
        ApplyCase{"RefineSdxWithoutCurrentChangesNothing", {{"I10", 1}, {"E119", 2}},
                  with_rewrite(make_suggestion("refine_sdx", std::nullopt, "E118"), {"E119"}, false),
                  {{"I10", 1}, {"E119", 2}}},
        ApplyCase{"RemoveSdxOfPrincipalOnlyStillRewrites", {{"I10", 1}, {"E119", 2}, {"N185", 2}},
                  with_rewrite(make_suggestion("remove_sdx", "I10", ""), {"e11.9"}, false),
                  {{"I10", 1}, {"N185", 2}}},
        ApplyCase{"RemoveSdxRemovesEverySecondaryNoDuplicateStep",
                  {{"I10", 1}, {"E119", 2}, {"N185", 2}, {"E11.9", 3}, {"N185", 2}},
                  make_suggestion("remove_sdx", "E119", ""), {{"I10", 1}, {"N185", 2}, {"N185", 2}}},
        ApplyCase{"UnknownKindOnlyRewritesIgnoringBlanks", {{"I10", 1}, {"E119", 2}, {"I10", 2}},
                  with_rewrite(make_suggestion("reorder", "I10", "E119"), {" ", "", ".", "I10"}, false),
                  {{"I10", 1}, {"E119", 2}}}),
    [](const ::testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.name); });

TEST(ApplySuggestion, AddedDiagnosisHasNoDrdxAndDuplicateLosesItsDrdx) {
  records::Record r = make_record({{"I10", 1}, {"E119", 2}, {"E119", 3}});
  // The value sits on the second E119, which is dropped as a repeat. The first E119 stays and must
  // not inherit it.
  r.diagnoses[2].drdx = "D2";
  records::Record after = apply_suggestion(r, make_suggestion("add_sdx", std::nullopt, "N185"));
  ASSERT_EQ(after.diagnoses.size(), 3u);
  EXPECT_EQ(after.diagnoses[1].drdx, std::nullopt);
  // The added code goes to the end as type 2 with no drdx.
  EXPECT_EQ(after.diagnoses[2], (records::Diagnosis{"N185", 2, std::nullopt}));
}

// A Thai letter takes three bytes in UTF-8, so a cut after three bytes would keep one letter
// instead of three. Codes shorter than three characters come back whole.
TEST(CodeCategory, CountsCharactersNotBytes) {
  EXPECT_EQ(code_category("E119"), "E11");
  EXPECT_EQ(code_category("E1"), "E1");
  EXPECT_EQ(code_category(""), "");
  EXPECT_EQ(code_category("กขคง"), "กขค");
}

TEST(DiffKindOrder, StableSortOrdersByRankKeepingGivenOrder) {
  std::vector<records::Suggestion> s = {
      make_suggestion("add_sdx", std::nullopt, "A"), make_suggestion("remove_sdx", "B", ""),
      make_suggestion("change_pdx", "C", "D"),      make_suggestion("reorder", "", ""),
      make_suggestion("refine_pdx", "E", "F"),      make_suggestion("refine_sdx", "G", "H")};
  std::vector<const records::Suggestion*> refs;
  // The pointers refer to elements of s, so s must not grow or be reordered after this.
  for (auto& x : s) refs.push_back(&x);
  std::vector<std::size_t> pos = {0, 1, 2, 3, 4, 5};
  // Only positions are sorted; the comparison looks up the suggestions through refs. Principal
  // changes come first (2, 4), then secondary removals and refinements (1, 5), then the addition
  // (0), and the unknown kind is last (3).
  std::stable_sort(pos.begin(), pos.end(), [&](std::size_t a, std::size_t b) { return diff_kind_order(refs, a, b); });
  EXPECT_EQ(pos, (std::vector<std::size_t>{2, 4, 1, 5, 0, 3}));
}

}  // namespace
}  // namespace kavrin::checks
