// The root record of the review answer: what each member becomes, the
// members that may be left out, and the member-name lookup.
#include <gtest/gtest.h>

#include "protocol/stage2_result.h"
#include "stage2_testutil.h"

namespace kavrin::protocol {
namespace {

using testing::read_text;
using testing::read_tree;

// Reads through the value tree. A failed read only records a failure and hands back a default
// Stage2Result, so the caller runs on and its own expectations fail as well; the first message,
// with the reader's error, is the one to look at.
Stage2Result read_ok(const std::string& doc) {
  auto r = read_tree<Stage2Result>(doc, Stage2Result::from_value);
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return r.ok() ? *r : Stage2Result{};
}

TEST(Stage2Result, FullAnswerKeepsEveryMemberWhereItBelongs) {
  Stage2Result s = read_ok(testing::kStage2);
  EXPECT_EQ(s.schema, kStage2ResultSchema);
  EXPECT_EQ(s.evidence_digest, testing::kDigest);
  EXPECT_EQ(s.versions.rule, "analysis-cloud-v1");
  EXPECT_EQ(s.versions.policy, "meter-v1");
  EXPECT_EQ(s.slot, (SlotWire{"base", 0}));
  EXPECT_EQ(s.generation, 3);

  ASSERT_EQ(s.treatment.size(), 3u);
  EXPECT_EQ(s.treatment[0].source_name, "Ceftriaxone 1 g");
  EXPECT_EQ(s.treatment[1].version, 2u);
  // This entry is written as an array with four nulls at its end, and an explicit null reads as no
  // value. The third entry is an object that leaves the same four members out.
  EXPECT_EQ(s.treatment[1].row_ref, std::nullopt);
  EXPECT_EQ(s.treatment[2].kind, "x");  // any text is read

  ASSERT_EQ(s.candidates.size(), 2u);
  const CandidateWire& c = s.candidates[0];
  EXPECT_EQ(c.origin, (OriginWire{0, 1}));
  // The document mixes both forms in one list, {"slot":0,"ordinal":1} and [2,7], so the form is
  // chosen for each element and not once for the list.
  EXPECT_EQ(c.occurrences, (std::vector<OriginWire>{{0, 1}, {2, 7}}));
  EXPECT_EQ(c.current_code, "E11");
  EXPECT_EQ(c.original.code, "E11.9");
  ASSERT_TRUE(c.original.rewrite.has_value());
  // In the document the rewrite object names keep_replaced_secondary before
  // remove_secondary_codes, so this also shows that object members are matched by name and not by
  // position.
  EXPECT_EQ(*c.original.rewrite, (records::DiagnosisRewrite{{"Z71.5"}, true}));
  ASSERT_TRUE(c.twin.has_value());
  EXPECT_EQ(c.twin->code, "E11.65");
  EXPECT_EQ(c.twin->nhso_rules, std::vector<std::string>{"N1"});
  EXPECT_EQ(c.twin->rewrite, std::nullopt);  // left off the end of its array
  EXPECT_EQ(c.raw_refs, std::vector<std::string>{"DIDNAME:Metformin 500 mg"});
  // The second candidate is an array with null in both places. Optional members in the middle of
  // an array need that null to keep the later positions right.
  EXPECT_EQ(s.candidates[1].current_code, std::nullopt);
  EXPECT_EQ(s.candidates[1].twin, std::nullopt);

  ASSERT_EQ(s.drops.size(), 2u);
  ASSERT_TRUE(s.drops[0].correction.has_value());
  EXPECT_EQ(s.drops[0].correction->target_code, "N18.3");
  // The rejected object of this drop has no current_code key at all, while the array form in the
  // next drop carries "I10" in second place.
  EXPECT_EQ(s.drops[0].rejected.current_code, std::nullopt);
  EXPECT_EQ(s.drops[1].correction, std::nullopt);
  EXPECT_EQ(s.drops[1].rejected.current_code, "I10");

  // The relation is written {"conflict":null} here: an enumeration value may be plain text or an
  // object whose single key is the name.
  EXPECT_EQ(s.exclusions[1].relation, ExclusionRelation::conflict);
  EXPECT_EQ(s.metrics.resolved_bytes, 47u);

  // The correction answer echoes the seed of the first drop.
  ASSERT_TRUE(s.correction.has_value());
  EXPECT_EQ(s.correction->seed, *s.drops[0].correction);
  EXPECT_EQ(s.correction->status, "kept");
  EXPECT_EQ(s.correction->candidate, s.candidates[0]);

  ASSERT_TRUE(s.chart_findings.has_value());
  ASSERT_EQ(s.chart_findings->size(), 2u);
  EXPECT_EQ((*s.chart_findings)[0].remove_secondary_code, "Z715");
  EXPECT_EQ((*s.chart_findings)[1].remove_secondary_code, std::nullopt);  // six-member array
  EXPECT_EQ(s.rule_executed, "analysis-cloud-v1-r2");
}

// A missing key and an explicit null both give nullopt, while [] gives a present but empty list.
// Code that uses chart_findings must therefore test has_value() before empty().
TEST(Stage2Result, OptionalMembersDistinguishNoneFromEmpty) {
  Stage2Result mock_shape = read_ok(testing::minimal_stage2());
  EXPECT_EQ(mock_shape.correction, std::nullopt);
  EXPECT_EQ(mock_shape.chart_findings, std::nullopt);
  EXPECT_EQ(mock_shape.rule_executed, std::nullopt);

  // The extra text is pasted just before the closing brace, so it has to start with its own comma.
  Stage2Result empty = read_ok(testing::minimal_stage2(R"(,"chart_findings":[],"rule_executed":null)"));
  ASSERT_TRUE(empty.chart_findings.has_value());
  EXPECT_TRUE(empty.chart_findings->empty());
  EXPECT_EQ(empty.rule_executed, std::nullopt);

  EXPECT_EQ(read_ok(testing::minimal_stage2(R"(,"chart_findings":null)")).chart_findings, std::nullopt);
}

// stage2_array(n) writes the first n members in declaration order. Twelve ends with the null
// correction, thirteen adds an empty finding list and fourteen adds the rule, so each step shows
// which default takes over.
TEST(Stage2Result, ArrayFormMayLeaveOffOnlyTheTwoDefaultedMembers) {
  Stage2Result twelve = read_ok(testing::stage2_array(12));
  EXPECT_EQ(twelve.correction, std::nullopt);
  EXPECT_EQ(twelve.chart_findings, std::nullopt);
  EXPECT_EQ(twelve.rule_executed, std::nullopt);

  Stage2Result thirteen = read_ok(testing::stage2_array(13));
  ASSERT_TRUE(thirteen.chart_findings.has_value());
  EXPECT_TRUE(thirteen.chart_findings->empty());
  EXPECT_EQ(thirteen.rule_executed, std::nullopt);

  EXPECT_EQ(read_ok(testing::stage2_array(14)).rule_executed, "analysis-cloud-v1");

  // Without `correction` (no default) the array is short.
  auto eleven = read_text<Stage2Result>(testing::stage2_array(11), Stage2Result::deserialize);
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().message, "invalid length 11, expected struct Stage2Result with 14 elements");
}

// Reading checks types and shape only. An unfamiliar schema name, another operation and a negative
// slot index or generation all come through unchanged, so code that relies on these values must
// compare them itself.
TEST(Stage2Result, ContentIsNotCheckedByReading) {
  std::string doc = testing::minimal_stage2(R"(,"rule_executed":"other-rule")");
  for (auto [from, to] : {std::pair{R"("stage2-result-v1")", R"("stage2-result-v9")"},
                          std::pair{R"("proposal")", R"("treatment")"},
                          std::pair{R"(["base",0])", R"(["auxiliary",-1])"},
                          std::pair{R"("generation":0)", R"("generation":-1)"}}) {
    // replace() throws if find() returns npos, so a change to the fixture's text stops this test
    // instead of leaving a pair unapplied. The pairs hold const char*, hence the string_view to
    // measure the length.
    doc.replace(doc.find(from), std::string_view(from).size(), to);
  }
  Stage2Result s = read_ok(doc);
  EXPECT_EQ(s.schema, "stage2-result-v9");
  EXPECT_EQ(s.operation, "treatment");
  EXPECT_EQ(s.slot, (SlotWire{"auxiliary", -1}));
  EXPECT_EQ(s.generation, -1);
  EXPECT_EQ(s.rule_executed, "other-rule");
}

// Indexes count from zero in declaration order, the same order the array form uses: schema is 0,
// metrics 10 and rule_executed 13. Moving a member changes its index, its array position and the
// list in the error text.
TEST(Stage2Result, FieldNameGivesTheDeclarationIndex) {
  EXPECT_EQ(*Stage2Result::field_name("schema"), 0u);
  EXPECT_EQ(*Stage2Result::field_name("metrics"), 10u);
  EXPECT_EQ(*Stage2Result::field_name("rule_executed"), 13u);
  // The lookup is case-sensitive, so one capital letter makes the name unknown.
  auto unknown = Stage2Result::field_name("Schema");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message,
            "unknown field `Schema`, expected one of `schema`, `evidence_digest`, `versions`, `operation`, `slot`, "
            "`generation`, `treatment`, `candidates`, `drops`, `exclusions`, `metrics`, `correction`, "
            "`chart_findings`, `rule_executed`");
  EXPECT_EQ(*CorrectionSeedWire::field_name("note"), 7u);
  EXPECT_EQ(*TreatmentDecisionWire::field_name("ingredient_or_product"), 6u);
  EXPECT_EQ(*treatment_check_field_name("row_id"), 2u);
  EXPECT_EQ(treatment_check_field_name("row_ref").error().message,
            "unknown field `row_ref`, expected one of `kind`, `status`, `row_id`, `source_name`, "
            "`ingredient_or_product`");
}

// deserialize() consumes one record and does not ask for the end of the text. A caller that holds
// a whole document must call end() afterwards, as read_text does.
TEST(Stage2Result, TextReaderStopsAfterTheRecord) {
  // The mock examples hold an answer as one member of a larger document.
  const std::string doc = testing::minimal_stage2() + R"(, "next": 1)";
  json::TextReader r(doc);
  auto s = Stage2Result::deserialize(r);
  ASSERT_TRUE(s.ok()) << s.error().to_string();
  // The index stands right behind the record's closing brace, so the comma is still unread and
  // left to whoever reads the outer document.
  EXPECT_EQ(doc.substr(r.index()), R"(, "next": 1)");
}

}  // namespace
}  // namespace kavrin::protocol
