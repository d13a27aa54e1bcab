/*
 * Pins the JSON forms of DroppedProposal and OriginalFinding, which take opposite stands on absent
 * data: the first requires most of its keys, the second none. Both are read and rewritten through
 * rewrite, with one constant per type as the expected text. The remaining tests cover building a
 * DroppedProposal from a Suggestion and the prefix check on rule names.
 */
#include <gtest/gtest.h>

#include "records/dropped_proposal.h"
#include "records_testutil.h"

namespace kavrin::records {
namespace {

using testing::rewrite;

constexpr const char* kDropped =
    R"({"reason":"nhso_audit:CLAIM-C02,CLAIM-E01","kind":"add_sdx","current_code":null,"proposed_code":"J189",)"
    R"("evidence_refs":["DIAG:J18"],"rationale":"r","confidence":"high","delta_adjrw":1.0})";

// The object input lists its keys in reverse, leaves out current_code, adds an unknown record key
// and gives delta_adjrw as an integer. It must still produce the same text as kDropped, with
// current_code as null and 1 written as 1.0.
TEST(DroppedProposal, ReadsBothShapesAndWritesAllEightKeys) {
  EXPECT_EQ(rewrite<DroppedProposal>(kDropped), kDropped);
  EXPECT_EQ(rewrite<DroppedProposal>(
                R"({"delta_adjrw":1,"confidence":"high","rationale":"r","evidence_refs":["DIAG:J18"],)"
                R"("proposed_code":"J189","kind":"add_sdx","reason":"nhso_audit:CLAIM-C02,CLAIM-E01","record":{"x":1}})"),
            kDropped);
  EXPECT_EQ(rewrite<DroppedProposal>(
                R"(["nhso_audit:CLAIM-C02,CLAIM-E01","add_sdx",null,"J189",["DIAG:J18"],"r","high",1])"),
            kDropped);
}

// When several keys are missing, the first in declaration order is named: the first case also
// lacks proposed_code and more, but reports kind. The array form takes exactly eight elements, so
// seven fail at the closing bracket and nine at the start of the ninth.
TEST(DroppedProposal, Errors) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"reason":"x","current_code":null})", "error: missing field `kind` at line 1 column 34"},
      {R"({"delta_adjrw":"0.1"})", "error: invalid type: string \"0.1\", expected f64 at line 1 column 20"},
      {R"(["r","k",null,"p",[],"r","c"])",
       "error: invalid length 7, expected struct DroppedProposal with 8 elements at line 1 column 29"},
      {R"(["r","k",null,"p",[],"r","c",0,1])", "error: trailing characters at line 1 column 32"},
      {R"({"reason":"a","reason":"a"})", "error: duplicate field `reason` at line 1 column 22"},
      {R"(null)", "error: invalid type: null, expected struct DroppedProposal at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite<DroppedProposal>(c.input), c.expected) << c.input;
}

// The reason comes from the first argument, not from the suggestion. record_an and note are filled
// in so that the exact output proves they are not carried over.
TEST(DroppedProposal, FromSuggestionCopiesTheSevenFields) {
  Suggestion s;
  s.record_an = "A1";
  s.kind = "refine_sdx";
  s.current_code = "I10";
  s.proposed_code = "I119";
  s.evidence_refs = {"DIAG:I10"};
  s.rationale = "why";
  s.confidence = "low";
  s.delta_adjrw = 0.125;
  s.note = "not kept";
  DroppedProposal d = DroppedProposal::from_suggestion("ungroupable_after", s);
  EXPECT_EQ(json::to_compact(d),
            R"({"reason":"ungroupable_after","kind":"refine_sdx","current_code":"I10","proposed_code":"I119",)"
            R"("evidence_refs":["DIAG:I10"],"rationale":"why","confidence":"low","delta_adjrw":0.125})");
}

// What an empty finding looks like: suggestion_index alone becomes null, while the texts and the
// codes list are written empty.
constexpr const char* kEmptyFinding =
    R"({"rule":"","title":"","severity":"","detail":"","codes":[],"suggestion_index":null,"outcome":"","note":""})";

TEST(OriginalFinding, NoKeyIsRequired) {
  EXPECT_EQ(rewrite<OriginalFinding>("{}"), kEmptyFinding);
  EXPECT_EQ(rewrite<OriginalFinding>("[]"), kEmptyFinding);
  EXPECT_EQ(rewrite<OriginalFinding>(R"({"suggestion_index":null,"source_signature":{"a":[]}})"), kEmptyFinding);
  // The index 0 is chosen because it must stay distinct from an absent index, which is written as
  // null.
  const std::string full =
      R"({"rule":"CLAIM-C03","title":"t","severity":"violation","detail":"d","codes":["I10","E119"],)"
      R"("suggestion_index":0,"outcome":"original_rule_removal","note":"n Δ AdjRW +0.2500"})";
  EXPECT_EQ(rewrite<OriginalFinding>(full), full);
  EXPECT_EQ(rewrite<OriginalFinding>(R"(["R","t"])"),
            R"({"rule":"R","title":"t","severity":"","detail":"","codes":[],"suggestion_index":null,"outcome":"","note":""})");
}

// Leaving out a key is fine, but null is refused for rule and codes. For suggestion_index null is
// valid, while negative and fractional numbers are not. A ninth array element is reported where it
// starts, at column 28.
TEST(OriginalFinding, Errors) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"suggestion_index":-1})", "error: invalid value: integer `-1`, expected usize at line 1 column 22"},
      {R"({"suggestion_index":1.5})", "error: invalid type: floating point `1.5`, expected usize at line 1 column 23"},
      {R"({"rule":null})", "error: invalid type: null, expected a string at line 1 column 12"},
      {R"({"codes":null})", "error: invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"note":"a","note":"b"})", "error: duplicate field `note` at line 1 column 18"},
      {R"(["","","","",[],null,"","",1])", "error: trailing characters at line 1 column 28"},
      {R"("x")", "error: invalid type: string \"x\", expected struct OriginalFinding at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite<OriginalFinding>(c.input), c.expected) << c.input;
}

// The test is a case-sensitive prefix match that includes the dash: "REPORT-" alone qualifies,
// "REPORT" does not.
TEST(OriginalFinding, ReportOnlyRule) {
  EXPECT_TRUE(is_report_only_rule("REPORT-"));
  EXPECT_TRUE(is_report_only_rule("REPORT-X1"));
  EXPECT_FALSE(is_report_only_rule("REPORT"));
  EXPECT_FALSE(is_report_only_rule("report-x1"));
  EXPECT_FALSE(is_report_only_rule("CLAIM-C03"));
}

}  // namespace
}  // namespace kavrin::records
