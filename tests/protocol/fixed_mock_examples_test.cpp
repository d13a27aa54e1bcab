/*
 * Checks the built-in set of mock examples and the reader that parses such texts. The first tests
 * go through examples(), which hands out the one shared map, and pin its names, the values its
 * entries have in common and details of single fixtures. The parameterized test at the end passes
 * small texts of its own to read_fixed_mock_examples, and compares either the one entry read or
 * the whole error message.
 */
#include "protocol/fixed_mock_examples.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavrin::protocol {
namespace {

// Returns a reference into the shared map, not a copy, because a test below compares its address.
// When the map failed to build, the failure is recorded and an empty static map is returned: loops
// then run over nothing, and at() throws instead of reading a dangling reference.
const ExampleMap& examples() {
  auto map = FIXED_MOCK_EXAMPLES.get();
  if (!map.ok()) {
    ADD_FAILURE() << map.error();
    static const ExampleMap empty;
    return empty;
  }
  // The first star takes the pointer out of the result, the second follows it to the map.
  return **map;
}

TEST(FixedMockExamples, TwentyOneFixturesInNameOrder) {
  std::vector<std::string> names;
  for (const auto& [name, ex] : examples()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"MOCK-ADD", "MOCK-C01", "MOCK-C02", "MOCK-C03", "MOCK-C04", "MOCK-C05",
                                             "MOCK-C06", "MOCK-CHANGE-PDX", "MOCK-DEVICE", "MOCK-E01", "MOCK-LOWER",
                                             "MOCK-PAIR", "MOCK-RAISE", "MOCK-REFINE-PDX", "MOCK-REFINE-SDX",
                                             "MOCK-S01", "MOCK-S02", "MOCK-S03", "MOCK-S04", "MOCK-S05", "MOCK-S06"}));
  // Lookup is case-sensitive.
  EXPECT_FALSE(examples().contains("mock-add"));
  // Pins the text's length in bytes, so an edit that changes the length fails here even if it
  // parses to the same examples.
  EXPECT_EQ(fixed_mock_examples_text().size(), 51'150u);
  EXPECT_EQ(*FIXED_MOCK_EXAMPLES.get(), &examples()) << "built once";
}

TEST(FixedMockExamples, SharedValuesOfEveryFixture) {
  for (const auto& [name, ex] : examples()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ex.source.size(), 64u);
    EXPECT_EQ(ex.result.schema, "stage2-result-v1");
    EXPECT_EQ(ex.result.versions.rule, "analysis-cloud-v1");
    EXPECT_EQ(ex.result.slot, (SlotWire{"base", 0}));
    EXPECT_FALSE(ex.result.rule_executed.has_value());
    EXPECT_FALSE(ex.result.correction.has_value());
    // The list must be present even when it is empty; tests below dereference it without asking
    // first.
    EXPECT_TRUE(ex.result.chart_findings.has_value());
    for (std::size_t i = 0; i < ex.result.candidates.size(); ++i) {
      const CandidateWire& c = ex.result.candidates[i];
      // The second number of an origin is the candidate's own position in the list, so the second
      // candidate must carry {0, 1}.
      EXPECT_EQ(c.origin, (OriginWire{0, static_cast<std::uint32_t>(i)}));
      EXPECT_EQ(c.original.code, c.raw_code);
      // Claim rules and claim details must be equally long.
      EXPECT_EQ(c.original.claim_rules.size(), c.original.claim_details.size());
    }
  }
}

TEST(FixedMockExamples, EvidenceDigestsArePairedOnlyWhereShared) {
  const auto& ex = examples();
  std::map<std::string, std::vector<std::string>> by_digest;
  for (const auto& [name, e] : ex) by_digest[e.result.evidence_digest].push_back(name);
  // The 21 fixtures less one for each of the two shared pairs give 19 digests. Together with the
  // two equalities below, this shows that no other fixtures share one.
  EXPECT_EQ(by_digest.size(), 19u);
  EXPECT_EQ(ex.at("MOCK-C02").result.evidence_digest, ex.at("MOCK-E01").result.evidence_digest);
  EXPECT_EQ(ex.at("MOCK-S04").result.evidence_digest, ex.at("MOCK-S05").result.evidence_digest);
}

TEST(FixedMockExamples, FindingsAndCandidatesOfTheNamedFixtures) {
  const auto& ex = examples();
  const Example& device = ex.at("MOCK-DEVICE");
  EXPECT_TRUE(device.result.candidates.empty());
  // Present but empty, which differs from a missing list.
  EXPECT_TRUE(device.result.chart_findings->empty());
  EXPECT_TRUE(device.blocking_findings.empty());
  EXPECT_EQ(device.result.metrics, MetricsWire{});

  const Example& s02 = ex.at("MOCK-S02");
  ASSERT_EQ(s02.result.chart_findings->size(), 1u);
  EXPECT_EQ(s02.result.chart_findings->front().rule, "CLAIM-B03");
  // A chart finding need not block: this fixture has one in its result and none in
  // blocking_findings.
  EXPECT_TRUE(s02.blocking_findings.empty());

  const Example& c03 = ex.at("MOCK-C03");
  ASSERT_EQ(c03.blocking_findings.size(), 1u);
  EXPECT_EQ(c03.blocking_findings[0].remove_secondary_code, "Z715");
  // Here the two lists are the same. The vector is wrapped in an optional because chart_findings
  // is one, so a missing list would also fail.
  EXPECT_EQ(c03.result.chart_findings, std::optional(c03.blocking_findings));
  EXPECT_FALSE(ex.at("MOCK-C01").blocking_findings.at(0).remove_secondary_code.has_value());

  const Example& pair = ex.at("MOCK-PAIR");
  ASSERT_EQ(pair.result.candidates.size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(pair.result.candidates[i].kind, "add_sdx");
    EXPECT_EQ(pair.result.candidates[i].origin.ordinal, i);
    // Both candidates cite the same two rows, in the same order.
    EXPECT_EQ(pair.result.candidates[i].row_refs,
              (std::vector<std::string>{"row_00000000000000000000002000", "row_00000000000000000000002001"}));
  }
  EXPECT_EQ(pair.result.candidates[0].raw_code, "I509");
  EXPECT_EQ(pair.result.candidates[1].raw_code, "E119");
  EXPECT_EQ(pair.result.metrics.resolved_bytes, 180u);

  const CandidateWire& add = ex.at("MOCK-ADD").result.candidates.at(0);
  EXPECT_EQ(add.original.rationale,
            "ตัวอย่างข้อมูลจำลอง: เพิ่มรหัสรอง จาก ไม่มีรหัสเดิม เป็น E119 โดยอ้างอิง DIDNAME:METFORMIN");
  const CandidateWire& change = ex.at("MOCK-CHANGE-PDX").result.candidates.at(0);
  // Only the end of the sentence is compared: the sources, joined by a comma and a space in this
  // order.
  EXPECT_TRUE(change.original.rationale.ends_with("โดยอ้างอิง DIAG:I10, DIAG:I509"));
  EXPECT_EQ(change.original.rewrite, (records::DiagnosisRewrite{{"I10"}, true}));
  EXPECT_EQ(ex.at("MOCK-C02").result.candidates.at(0).original.rationale, "ตัวอย่างทดสอบ CLAIM-C02 (ข้อมูลจำลอง)");
  EXPECT_EQ(ex.at("MOCK-C02").result.candidates.at(0).original.claim_rules,
            (std::vector<std::string>{"CLAIM-C02", "CLAIM-E01"}));
}

// A small valid result in the array form, for texts of our own.
constexpr std::string_view kResult =
    R"(["stage2-result-v1","d",["v1","s","c","r","g","p"],"proposal",["base",0],0,[],[],[],[],)"
    R"([0,0,0,0,0,0,0,0,0],null,[]])";

struct ReadCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold only
  // letters, digits and underscores.
  const char* name;
  std::string text;
  std::string error;  // empty: reads, with `findings` blocking findings
  std::size_t findings = 0;
};

class ReadFixedMockExamples : public ::testing::TestWithParam<ReadCase> {};

// Each text that reads holds the single entry "A", whether written as an object or as an array;
// the error cases compare the full message, position included.
TEST_P(ReadFixedMockExamples, ObjectAndArrayForms) {
  auto map = read_fixed_mock_examples(GetParam().text);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(map.ok()) << map.error();
    ASSERT_EQ(map->size(), 1u);
    EXPECT_EQ(map->at("A").source, "s");
    EXPECT_EQ(map->at("A").result.operation, "proposal");
    EXPECT_EQ(map->at("A").blocking_findings.size(), GetParam().findings);
  } else {
    ASSERT_FALSE(map.ok());
    EXPECT_EQ(map.error(), GetParam().error);
  }
}

// The outer brackets make this a whole list of one finding, ready to stand as the
// blocking_findings value in either form.
const std::string kFinding = R"([["CLAIM-X","t","violation","d",["A1"],"n"]])";

// Columns count from 1 and name the character where reading stopped. In ArrayOfOne, column 10 is
// the inner closing bracket; in DuplicateSource, column 27 is the closing quote of the second key,
// before its value is read. For TrailingText, ten characters precede kResult and the stray x is
// the fourth after it, which gives 14 plus its size, the same as 12 + size + 2. An array may leave
// out the findings but not the result.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadFixedMockExamples,
    ::testing::Values(
        ReadCase{"ObjectWithoutBlockingFindings", R"({"A":{"source":"s","result":)" + std::string(kResult) + "}}", ""},
        ReadCase{"ObjectWithExtraMember",
                 R"({"A":{"extra":[1,{"x":2}],"source":"s","result":)" + std::string(kResult) +
                     R"(,"blocking_findings":)" + kFinding + "}}",
                 "", 1},
        ReadCase{"ArrayOfThree", R"({"A":["s",)" + std::string(kResult) + "," + kFinding + "]}", "", 1},
        ReadCase{"ArrayOfTwo", R"({"A":["s",)" + std::string(kResult) + "]}", ""},
        ReadCase{"ArrayOfOne", R"({"A":["s"]})",
                 "validated synthetic response asset: invalid length 1, expected struct Example with 3 elements "
                 "at line 1 column 10"},
        ReadCase{"MissingResult", R"({"A":{"source":"s"}})",
                 "validated synthetic response asset: missing field `result` at line 1 column 19"},
        ReadCase{"DuplicateSource", R"({"A":{"source":"s","source":"t"}})",
                 "validated synthetic response asset: duplicate field `source` at line 1 column 27"},
        ReadCase{"TrailingText", R"({"A":["s",)" + std::string(kResult) + "]} x",
                 "validated synthetic response asset: trailing characters at line 1 column " +
                     std::to_string(12 + kResult.size() + 2)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrin::protocol
