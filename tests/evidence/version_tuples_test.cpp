// The version tuples, the predicates over them, the token rule of a whole
// block and the confidence rank.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "evidence/version_tuples.h"

namespace kavrin::evidence {
namespace {

using records::Versions;

// The predicates nest: the cloud tuple passes both, the local tuple is supported without being a
// cloud review, and the stage-one tuple passes neither although its tokens are well formed.
TEST(VersionTuples, BuiltInTuplesAndWhatEachPredicateAccepts) {
  EXPECT_EQ(stage_one(), (Versions{"v1", "stage1-v1", "config-v1", "client-v1", "local-v1", "meter-v1"}));
  EXPECT_EQ(local_review(), (Versions{"v1", "stage2-evidence-v1", "analysis-config-v1", "analysis-v1", "local-v1",
                                      "meter-v1"}));
  // Differs from the local tuple in the rule and the safeguard alone.
  EXPECT_EQ(cloud_review(), (Versions{"v1", "stage2-evidence-v1", "analysis-config-v1", "analysis-cloud-v1",
                                      "cloud-review-v1", "meter-v1"}));
  EXPECT_FALSE(is_cloud_review(stage_one()));
  EXPECT_FALSE(is_cloud_review(local_review()));
  EXPECT_TRUE(is_cloud_review(cloud_review()));
  EXPECT_FALSE(is_supported(stage_one()));
  EXPECT_TRUE(is_supported(local_review()));
  EXPECT_TRUE(is_supported(cloud_review()));
  for (const Versions& v : {stage_one(), local_review(), cloud_review()}) EXPECT_TRUE(v.is_well_formed());
}

// In a cloud tuple the rule and the policy may be any well-formed token, so 64 times "r" is
// accepted and 65 times is not. The api and safeguard are compared exactly: "V1" is a well-formed
// token and still fails. A malformed config fails the whole tuple.
TEST(VersionTuples, CloudTupleVariants) {
  const struct {
    const char* name;
    std::function<void(Versions&)> set;
    bool cloud, supported, well_formed;
  } cases[] = {
      {"another rule suffix", [](Versions& v) { v.rule = "analysis-cloud-v7"; }, true, true, true},
      {"another policy", [](Versions& v) { v.policy = "meter-v2.1_b"; }, true, true, true},
      {"rule of 64 bytes", [](Versions& v) { v.rule = std::string(64, 'r'); }, true, true, true},
      {"rule of 65 bytes", [](Versions& v) { v.rule = std::string(65, 'r'); }, false, false, false},
      {"empty rule", [](Versions& v) { v.rule = ""; }, false, false, false},
      {"rule with a space", [](Versions& v) { v.rule = "analysis cloud"; }, false, false, false},
      {"rule with a slash", [](Versions& v) { v.rule = "analysis/cloud"; }, false, false, false},
      {"config with a Thai letter", [](Versions& v) { v.config = "config-ก"; }, false, false, false},
      {"api V1", [](Versions& v) { v.api = "V1"; }, false, false, true},
      {"api with a trailing space", [](Versions& v) { v.api = "v1 "; }, false, false, false},
      {"schema with a trailing space", [](Versions& v) { v.schema = "stage2-evidence-v1 "; }, false, false, false},
      {"local safeguard", [](Versions& v) { v.safeguard = "local-v1"; }, false, false, true},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh cloud tuple, so that one changed member alone decides the
    // outcome.
    Versions v = cloud_review();
    c.set(v);
    EXPECT_EQ(is_cloud_review(v), c.cloud) << c.name;
    EXPECT_EQ(is_supported(v), c.supported) << c.name;
    EXPECT_EQ(v.is_well_formed(), c.well_formed) << c.name;
  }
}

TEST(VersionTuples, LocalFormIgnoresConfigAndPolicy) {
  Versions v = local_review();
  // An empty config and a policy with a space each break the token rule, yet the local form stays
  // supported: unlike the cloud form, it does not require the whole block to be well formed.
  v.config = "";
  v.policy = "a policy";
  EXPECT_TRUE(is_supported(v));
  EXPECT_FALSE(v.is_well_formed());
  v = local_review();
  // The local form takes its rule literally, so even a well-formed other rule is refused.
  v.rule = "analysis-v2";
  EXPECT_FALSE(is_supported(v));
}

TEST(VersionTokens, EveryMemberIsCheckedByteByByte) {
  // 64 bytes is the longest token allowed, and full stops alone are enough to make one.
  EXPECT_TRUE(records::is_version_token(std::string(64, '.')));
  EXPECT_TRUE(records::is_version_token("Az09-._"));
  EXPECT_FALSE(records::is_version_token(std::string(65, 'a')));
  // Letters outside ASCII are refused even when they are a single character; in UTF-8 they are two
  // or three bytes, none of them in the allowed set.
  EXPECT_FALSE(records::is_version_token("ก"));
  EXPECT_FALSE(records::is_version_token("é"));
  // Goes through the members by pointer and spoils one at a time in an otherwise valid tuple, so a
  // member left out of the check would show up here.
  for (std::string Versions::*member : {&Versions::api, &Versions::schema, &Versions::config, &Versions::rule,
                                         &Versions::safeguard, &Versions::policy}) {
    Versions v = stage_one();
    v.*member = "ภาษาไทย";
    EXPECT_FALSE(v.is_well_formed());
  }
}

// A word must match as a whole after trimming: "hig", "very high" and "LOW." get rank 0, the same
// as empty text. Trimming covers Unicode spaces too, here the no-break space and the ideographic
// space.
TEST(ConfidenceLevel, WordsRankAfterTrimmingAndLowerCasing) {
  const struct {
    const char* text;
    int rank;
  } cases[] = {
      {"high", 3},  {" HIGH\n", 3},   {"Medium", 2},   {"low", 1},     {"", 0},
      {"very high", 0}, {"hig", 0}, {"\u00a0low\u3000", 1}, {"LOW.", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_confidence_level(c.text), c.rank) << c.text;
}

}  // namespace
}  // namespace kavrin::evidence
