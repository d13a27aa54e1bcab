/*
 * Checks the search for the set of suggestions that raises an admission's AdjRW the most. The
 * first tests use a fake grouper with set weights per code set; a combination's gain is the
 * regrouped AdjRW minus the baseline. The property tests replace it with a hash of the code set
 * and compare the search with a brute force over all subsets. Small inputs must match exactly,
 * while larger ones take a greedy path that is only held between two bounds.
 */
#include "checks/best_combination.h"

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "checks/apply_suggestion.h"
#include "checks/checks_testutil.h"
#include "checks/regrouping.h"

namespace kavrin::checks {
namespace {

using testing::FakeRegrouper;
using testing::make_record;
using testing::make_suggestion;
using Indexes = std::vector<std::uint64_t>;

// With the default baseline of 1.0, a regrouped weight of 1.5 is a gain of 0.5.
records::AnalysisResult result_of(std::vector<records::Suggestion> s, bool baseline_valid = true,
                                    double baseline = 1.0) {
  records::AnalysisResult r;
  r.record = make_record({{"I10", 1}, {"E119", 2}});
  r.suggestions = std::move(s);
  r.baseline_valid = baseline_valid;
  r.baseline_adjrw = baseline;
  return r;
}

TEST(BestSuggestionCombination, NothingOrOnlyLossesGivesEmpty) {
  FakeRegrouper g;
  EXPECT_EQ(best_suggestion_combination(&g, result_of({})), Indexes{});
  EXPECT_EQ(best_suggestion_combination(
                &g, result_of({make_suggestion("add_sdx", std::nullopt, "J189", -0.2),
                                 make_suggestion("add_sdx", std::nullopt, "K590", -0.1)})),
            Indexes{});
}

// A gain must be above zero to be chosen alone. The null grouper is no obstacle, as one candidate
// needs no regrouping.
TEST(BestSuggestionCombination, SingleZeroGainIsNotChosen) {
  EXPECT_EQ(best_suggestion_combination(nullptr, result_of({make_suggestion("add_sdx", std::nullopt, "J189", 0.0)})),
            Indexes{});
}

TEST(BestSuggestionCombination, CombinationWithinToleranceLosesToSingle) {
  FakeRegrouper g;
  // The pair gains 0.5000004 against 0.5 for J189 alone. A lead of 0.0000004 is within the
  // tolerance, so the smaller set wins; the later lead of 0.000001 is enough.
  g.set("I10|E119,J189,K590", 1.5000004);
  auto r = result_of({make_suggestion("add_sdx", std::nullopt, "J189", 0.5),
                        make_suggestion("add_sdx", std::nullopt, "K590", 0.0)});
  EXPECT_EQ(best_suggestion_combination(&g, r), Indexes{0});
  g.set("I10|E119,J189,K590", 1.500001);
  // K590 gains nothing alone, yet it belongs to the best set. Zero-gain suggestions must therefore
  // stay candidates.
  EXPECT_EQ(best_suggestion_combination(&g, r), (Indexes{0, 1}));
}

TEST(BestSuggestionCombination, EqualGainsThatExcludeEachOtherLowerIndexWins) {
  FakeRegrouper g;
  auto r = result_of({make_suggestion("refine_sdx", "E119", "E118", 0.3),
                        make_suggestion("refine_sdx", "E119", "E116", 0.3)});
  EXPECT_EQ(best_suggestion_combination(&g, r), Indexes{0});
  EXPECT_EQ(g.calls, 0);  // the pair has one compatible member: never regrouped
}

TEST(BestSuggestionCombination, OriginalRepairNeverChosen) {
  FakeRegrouper g;
  // The pair would gain 2.0 and K590 alone 0.9, so index 0 wins only if the repair is left out of
  // the search and of the fallback alike.
  g.set("I10|E119,J189,K590", 3.0);
  auto r = result_of({make_suggestion("add_sdx", std::nullopt, "J189", 0.5),
                        make_suggestion("add_sdx", std::nullopt, "K590", 0.9)});
  r.suggestions[1].origin = "original_repair";
  EXPECT_EQ(best_suggestion_combination(&g, r), Indexes{0});
  EXPECT_EQ(positive_gain_subset(r), Indexes{0});
}

TEST(BestSuggestionCombination, InvalidBaselineOrNoGrouperFallsBack) {
  FakeRegrouper g;
  g.set("I10|E119,J189,K590", 9.0);
  // The fallback takes suggestions with a positive delta of their own, so neither 0.0 nor NaN gets
  // in.
  auto r = result_of({make_suggestion("add_sdx", std::nullopt, "J189", 0.5),
                        make_suggestion("add_sdx", std::nullopt, "K590", 0.0),
                        make_suggestion("add_sdx", std::nullopt, "L899", std::numeric_limits<double>::quiet_NaN())},
                       false);
  EXPECT_EQ(best_suggestion_combination(&g, r), Indexes{0});
  EXPECT_EQ(g.calls, 0);
  r.baseline_valid = true;
  EXPECT_EQ(best_suggestion_combination(nullptr, r), Indexes{0});
  // With a valid baseline and a grouper, the pair gains 9.0 - 1.0 = 8.0. The NaN suggestion still
  // stays out.
  EXPECT_EQ(best_suggestion_combination(&g, r), (Indexes{0, 1}));
}

TEST(CombinationGain, EmptyOneAndMany) {
  FakeRegrouper g;
  g.set("I10|E119,J189,K590", 1.75);
  auto r = result_of({make_suggestion("add_sdx", std::nullopt, "J189", 0.5),
                        make_suggestion("add_sdx", std::nullopt, "K590", 0.1)});
  EXPECT_EQ(combination_gain(r, nullptr, Indexes{}), 0.0);
  EXPECT_EQ(combination_gain(r, nullptr, Indexes{1}), 0.1);
  // Several changes can't be valued without a grouper, so the answer is empty rather than a sum of
  // the deltas.
  EXPECT_EQ(combination_gain(r, nullptr, Indexes{0, 1}), std::nullopt);
  // The pair gains 1.75 - 1.0 = 0.75, not the 0.6 that adding 0.5 and 0.1 would give.
  EXPECT_EQ(combination_gain(r, &g, Indexes{0, 1}), 0.75);
}

TEST(CombinedAdjrwGain, RegroupsSeveralChangesOfOneAdmission) {
  FakeRegrouper g;
  g.set("I10|E119,J189,K590", 1.8);
  std::vector<records::AnalysisResult> results = {
      result_of({make_suggestion("add_sdx", std::nullopt, "J189", 0.5),
                   make_suggestion("add_sdx", std::nullopt, "K590", 0.5)}),
      result_of({make_suggestion("add_sdx", std::nullopt, "J189", 0.25)})};
  PairSet approved = {{0, 0}, {0, 1}, {1, 0}, {1, 7}, {5, 0}};
  // Row 0 is regrouped once for both changes, 1.8 - 1.0 = 0.8, and row 1 adds its delta of 0.25.
  // Pairs (1,7) and (5,0) are outside the data and count nothing.
  EXPECT_EQ(combined_adjrw_gain(&g, results, approved), 1.05);
  // Without a grouper the deltas are summed instead: 0.5 + 0.5 + 0.25. An invalid baseline in row
  // 0 leads to the same sum.
  EXPECT_EQ(combined_adjrw_gain(nullptr, results, approved), 1.25);
  results[0].baseline_valid = false;
  EXPECT_EQ(combined_adjrw_gain(&g, results, approved), 1.25);
  EXPECT_EQ(combined_adjrw_gain(&g, results, {}), 0.0);
}

// ---------------------------------------------------------------------------
// Property: the exhaustive search finds what a brute force over all subsets
// finds. The grouper's AdjRW is a fixed function of the code set, on a grid
// of 0.001, so no two gains fall within the tolerance of each other.

class HashRegrouper : public Regrouper {
 public:
  explicit HashRegrouper(std::uint64_t seed) : seed_(seed) {}
  Result<Regrouping, std::string> group(const records::Record& record) const override {
    std::uint64_t h = seed_;
    for (char c : testing::code_set_key(record)) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    // Multiplication carries bits only upwards, so the high bits are folded down before the
    // remainder is taken. A remainder of 1234 becomes a weight of 1.234.
    h ^= h >> 29;
    return Regrouping{"X", {}, 1.0, static_cast<double>(h % 4000) / 1000.0, true};
  }

 private:
  std::uint64_t seed_;
};

// Three of these codes are already in the random record, so proposals can swap, repeat or clash
// with existing diagnoses and not just add new ones.
const char* const kCodes[] = {"J189", "K590", "E118", "N185", "I10", "E119", "D649", "E871"};
const char* const kKinds[] = {"add_sdx", "add_sdx", "refine_sdx", "remove_sdx", "change_pdx", "refine_pdx"};

records::AnalysisResult random_result(std::mt19937_64& rng, const Regrouper& g, std::size_t n) {
  records::AnalysisResult r;
  r.record = make_record({{"I10", 1}, {"E119", 2}, {"N185", 2}});
  r.baseline_valid = true;
  // The baseline comes from the same grouper as the later gains; any other value would shift every
  // combination against the single deltas.
  r.baseline_adjrw = g.group(r.record)->adjrw;
  // Taking the remainder of the engine's output gives the same cases on every standard library,
  // which the distribution classes don't promise. An extra draw anywhere shifts all cases after
  // it.
  auto pick = [&](std::size_t k) { return static_cast<std::size_t>(rng() % k); };
  for (std::size_t i = 0; i < n; ++i) {
    std::string kind = kKinds[pick(std::size(kKinds))];
    std::optional<std::string> current;
    if (kind != "add_sdx") current = kCodes[pick(std::size(kCodes))];
    records::Suggestion s = make_suggestion(kind, current, kCodes[pick(std::size(kCodes))]);
    s.confidence = pick(2) ? "high" : "low";
    check_ungroupable(g, r.record, s, *g.group(r.record));
    if (pick(10) == 0) s.origin = "original_repair";
    r.suggestions.push_back(std::move(s));
  }
  return r;
}

// The reference answer: values every non-empty subset of the candidates, then reduces the winner
// to the members that can apply together.
Indexes brute_force(const records::AnalysisResult& r, const Regrouper& g, double* best_gain) {
  Indexes candidates;
  for (std::uint64_t i = 0; i < r.suggestions.size(); ++i)
    if (r.suggestions[i].delta_adjrw >= 0) candidates.push_back(i);
  // This exit leaves best_gain untouched. That does no harm, since the answer has at most one
  // member and the caller reads the gain only for larger ones.
  if (candidates.size() < 2) return positive_gain_subset(r);
  // Highest gain, then fewest members, then lowest mask.
  std::uint32_t best_mask = 0;
  // The start stands for the empty set with gain 0. A subset that also gains 0 has more members,
  // so it can't replace it.
  double best = 0.0;
  for (std::uint32_t mask = 1; mask < (1u << candidates.size()); ++mask) {
    Indexes set;
    for (std::size_t k = 0; k < candidates.size(); ++k)
      if (mask & (1u << k)) set.push_back(candidates[k]);
    double gain = *combination_gain(r, &g, set);
    // Masks rise and a full tie replaces nothing, so the lowest mask is kept. The 1e-9 only
    // absorbs rounding, as real differences are at least 0.001.
    if (gain > best + 1e-9 || (std::abs(gain - best) <= 1e-9 && std::popcount(mask) < std::popcount(best_mask))) {
      best = gain;
      best_mask = mask;
    }
  }
  *best_gain = best;
  Indexes held;
  for (std::size_t k = 0; k < candidates.size(); ++k)
    if (best_mask & (1u << k)) held.push_back(candidates[k]);
  // The best mask can still hold members that exclude each other or have no effect, which the
  // search doesn't report.
  return compatible_subset(r, held);
}

TEST(BestSuggestionCombinationProperty, ExhaustiveSearchMatchesBruteForce) {
  std::mt19937_64 rng(20240611);
  int searched = 0;
  for (int trial = 0; trial < 120; ++trial) {
    HashRegrouper g(rng());
    // Gives 2 to 8 suggestions, few enough for the exhaustive search even if all are candidates.
    records::AnalysisResult r = random_result(rng, g, 2 + rng() % 7);
    double best = 0.0;
    Indexes expected = brute_force(r, g, &best);
    Indexes got = best_suggestion_combination(&g, r);
    ASSERT_EQ(got, expected) << "trial " << trial;
    if (!got.empty() && got.size() > 1) {
      ++searched;
      EXPECT_NEAR(*combination_gain(r, &g, got), best, 1e-9);
    }
  }
  EXPECT_GT(searched, 10);  // the inputs do reach multi-proposal answers
}

// Greedy may miss the best set, so equality isn't asked for: its gain must reach that of the
// fallback and can't exceed the best of all 1023 subsets.
TEST(BestSuggestionCombinationProperty, GreedyNeverBeatsBruteForceNorLosesToFallback) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 5; ++trial) {
    HashRegrouper g(rng());
    records::AnalysisResult r = random_result(rng, g, 10);
    // A delta whose sign was flipped no longer agrees with the grouper. The comparison still
    // holds, because all three gains go through combination_gain.
    for (auto& s : r.suggestions) s.delta_adjrw = std::abs(s.delta_adjrw);  // 10 candidates: greedy
    Indexes got = best_suggestion_combination(&g, r);
    double got_gain = *combination_gain(r, &g, got);
    double fallback_gain = *combination_gain(r, &g, positive_gain_subset(r));
    EXPECT_GE(got_gain + 1e-9, fallback_gain) << "trial " << trial;
    double best = 0.0;
    for (std::uint32_t mask = 1; mask < (1u << r.suggestions.size()); ++mask) {
      Indexes set;
      for (std::uint64_t k = 0; k < r.suggestions.size(); ++k)
        if (mask & (1u << k)) set.push_back(k);
      best = std::max(best, *combination_gain(r, &g, set));
    }
    EXPECT_LE(got_gain, best + 1e-9);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  }
}

}  // namespace
}  // namespace kavrin::checks
