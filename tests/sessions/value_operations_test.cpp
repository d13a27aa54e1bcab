// The value operations of the shared records: equalities compare every field
// exactly (floats as numbers: NaN equals nothing, 0 equals -0; texts byte for
// byte), and copies are deep, the chain of hand-edited proposals included.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "equipment/catalog_bundle.h"
#include "equipment/catalog_fixture.h"
#include "records/analysis_result.h"
#include "records/audit_record.h"

namespace kavrin::sessions {
namespace {

using namespace records;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Suggestion proposal(std::string code) {
  Suggestion s;
  s.record_an = "A1";
  s.kind = "add_sdx";
  s.proposed_code = std::move(code);
  s.rw_after = 1.5;
  return s;
}

// A proposal edited by hand three times: `depth` records in one chain.
Suggestion edited_chain(int depth) {
  Suggestion s = proposal("J18");
  // Each pass wraps the chain so far inside a newer proposal, so the oldest record ends up
  // innermost. For depth 3 the outermost code is J182, its manual_original holds J181, and the one
  // below holds J18. A depth of 1 or less gives J18 alone.
  for (int i = 1; i < depth; ++i) {
    Suggestion next = proposal("J18" + std::to_string(i));
    // The old chain has to move into next before s is overwritten with next, or the inner records
    // would be lost.
    next.manual_original.emplace(std::move(s));
    s = std::move(next);
  }
  return s;
}

// The equality cases reach into drugs[0], diagnoses[0] and two levels below suggestions[0] without
// checking, so those must stay filled. optimal_rows is left unset because the tests below set an
// absent list against an empty one.
AnalysisResult result() {
  AnalysisResult r;
  r.record.an = "A1";
  r.record.adm_w = 2.5;
  r.record.diagnoses = {{"J180", 1, std::nullopt}};
  r.record.drugs = {{"D1", "ยา", 12.0}};
  r.suggestions = {edited_chain(3)};
  r.baseline_rw = 1.0;
  r.dropped = {{"cloud_finalize", 1}};
  return r;
}

// Both sides have their own change because some cases need a special value on each: NaN on both
// must compare unequal, 0 against -0 equal.
struct EqualityCase {
  const char* name;
  std::function<void(AnalysisResult&)> change_one;
  std::function<void(AnalysisResult&)> change_other;
  bool equal;
};

TEST(ValueOperations, RecordEqualityComparesEveryFieldExactly) {
  auto nothing = [](AnalysisResult&) {};
  const EqualityCase cases[] = {
      {"unchanged copies", nothing, nothing, true},
      {"NaN weight on both", [](AnalysisResult& r) { r.record.adm_w = kNaN; },
       [](AnalysisResult& r) { r.record.adm_w = kNaN; }, false},
      {"NaN amount on both", [](AnalysisResult& r) { r.record.drugs[0].amount = kNaN; },
       [](AnalysisResult& r) { r.record.drugs[0].amount = kNaN; }, false},
      {"NaN deep in the edited chain", [](AnalysisResult& r) { r.suggestions[0].manual_original->manual_original->rw_after = kNaN; },
       [](AnalysisResult& r) { r.suggestions[0].manual_original->manual_original->rw_after = kNaN; }, false},
      {"0 and -0 weight", [](AnalysisResult& r) { r.record.adm_w = 0.0; },
       [](AnalysisResult& r) { r.record.adm_w = -0.0; }, true},
      {"0 and -0 baseline", [](AnalysisResult& r) { r.baseline_adjrw = 0.0; },
       [](AnalysisResult& r) { r.baseline_adjrw = -0.0; }, true},
      {"weight absent and present", nothing, [](AnalysisResult& r) { r.record.adm_w.reset(); }, false},
      {"letter case of a code", nothing, [](AnalysisResult& r) { r.record.diagnoses[0].code = "j180"; }, false},
      {"trailing space of a name", nothing, [](AnalysisResult& r) { r.record.drugs[0].name += " "; }, false},
      {"optimal rows absent and empty", nothing,
       [](AnalysisResult& r) { r.optimal_rows = std::vector<json::usize>{}; }, false},
      {"edited chain one shorter", nothing,
       [](AnalysisResult& r) { r.suggestions[0].manual_original->manual_original.reset(); }, false},
      {"innermost proposal differs", nothing,
       [](AnalysisResult& r) { r.suggestions[0].manual_original->manual_original->proposed_code = "J17"; }, false},
      {"a dropped count differs", nothing, [](AnalysisResult& r) { r.dropped["cloud_finalize"] = 2; }, false},
  };
  // Both results are built afresh for each case, so no change carries over into the next. The case
  // of unchanged copies shows that the fixture equals itself, which ties an unequal outcome
  // elsewhere to the change made.
  for (const auto& c : cases) {
    AnalysisResult a = result();
    AnalysisResult b = result();
    c.change_one(a);
    c.change_other(b);
    EXPECT_EQ(a == b, c.equal) << c.name;
  }
}

// The steps build on each other: each comparison starts from the values the one before it left in
// a and b.
TEST(ValueOperations, CatalogueEqualityComparesPricesAsNumbers) {
  using equipment::testing::small_bundle;
  equipment::CatalogBundle a = small_bundle();
  equipment::CatalogBundle b = small_bundle();
  a.price_tolerance = 0.0;
  b.price_tolerance = -0.0;
  a.lists[0].rows[0].price = 0.0;
  b.lists[0].rows[0].price = -0.0;
  EXPECT_EQ(a, b);
  // An absent price differs from a price of zero, although a still holds 0.0 here.
  b.lists[0].rows[0].price = std::nullopt;
  EXPECT_NE(a, b);
  a.price_tolerance = b.price_tolerance = kNaN;
  // The price is put back so that the NaN tolerance is the only difference left; otherwise the
  // absent price alone would make the bundles unequal.
  b.lists[0].rows[0].price = 0.0;
  EXPECT_NE(a, b);
}

TEST(ValueOperations, AuditRecordsWithTheSameContentDifferOnlyInTheirTime) {
  AuditRecord a;
  a.schema = 1;
  a.dataset_key = "00000000000000ff";
  a.recorded_at = "01/07/2026 10:00";
  a.entries.push_back({0, std::nullopt, {{"original", "R0"}}});
  AuditRecord b = a;
  b.recorded_at = "02/07/2026 11:00";
  EXPECT_TRUE(same_content(a, b));
  // The times still differ at this point, but the check above has shown that they do not count, so
  // the trailing space in the rule is what separates the two records.
  b.entries[0].rules_executed[0].rule = "R0 ";
  EXPECT_FALSE(same_content(a, b));
}

TEST(ValueOperations, CopyOfAThreeDeepEditedProposalIsIndependent) {
  const Suggestion source = edited_chain(3);
  Suggestion copy = source.clone();
  ASSERT_EQ(copy, source);
  // Three new records: no level of the chain is shared with the source.
  EXPECT_NE(&*copy.manual_original, &*source.manual_original);
  // Addresses are compared, not values: the copy equals its source at this point, so only distinct
  // addresses show that a level was duplicated and not shared.
  EXPECT_NE(&*copy.manual_original->manual_original, &*source.manual_original->manual_original);
  // Writing through the copy at both inner levels and then reading the source proves independence
  // by effect as well. The source must still read J18 innermost and J181 above it.
  copy.manual_original->manual_original->proposed_code = "Z99";
  copy.manual_original->proposed_code = "Z98";
  EXPECT_EQ(source.manual_original->manual_original->proposed_code, "J18");
  EXPECT_EQ(source.manual_original->proposed_code, "J181");
  EXPECT_NE(copy, source);
}

TEST(ValueOperations, CopiedResultKeepsAbsentAndEmptyApart) {
  AnalysisResult absent = result();
  AnalysisResult empty = result();
  empty.optimal_rows = std::vector<json::usize>{};
  EXPECT_FALSE(absent.clone().optimal_rows.has_value());
  // This one must stop the test on failure, since the next line dereferences the optional.
  ASSERT_TRUE(empty.clone().optimal_rows.has_value());
  EXPECT_TRUE(empty.clone().optimal_rows->empty());
  // The copy is changed in a list of the record and inside the edited chain, so a clone that
  // shared either with its source would show up in the two checks below.
  AnalysisResult copy = absent.clone();
  copy.record.diagnoses.push_back({"E119", 2, std::nullopt});
  copy.suggestions[0].manual_original->proposed_code = "X";
  EXPECT_EQ(absent.record.diagnoses.size(), 1u);
  EXPECT_EQ(absent.suggestions[0].manual_original->proposed_code, "J181");
}

}  // namespace
}  // namespace kavrin::sessions
