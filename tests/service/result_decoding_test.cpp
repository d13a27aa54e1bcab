// Job result decoding: a result is accepted only for the job, analysis,
// slot, generation, versions and evidence its saved request names, with
// every list of its review answer within its cap; every refusal is
// Malformed.
#include "service/result_decoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "evidence/version_tuples.h"
#include "journal/evidence_store_testutil.h"
#include "journal/journal_testutil.h"
#include "json/codec.h"
#include "json/parse.h"
#include "pass_flow_testutil.h"
#include "platform/sha256.h"
#include "protocol/request_bodies.h"

namespace kavrin::service {
namespace {

using journal::testing::id;
using protocol::Stage2Result;
using testing::outcome_name;

// The rewrite is filled in because a candidate without one is refused
// (CloudCandidateWithoutRewrite); an empty DiagnosisRewrite is enough. The ordinal goes into the
// origin, and the origin is repeated as the sole occurrence, so candidate(0) and candidate(1)
// differ only there.
protocol::CandidateWire candidate(std::uint32_t ordinal) {
  protocol::CandidateWire c;
  c.origin = {0, ordinal};
  c.occurrences = {c.origin};
  c.kind = "add_sdx";
  c.raw_code = "R69";
  c.confidence = "medium";
  c.original.code = "R69";
  c.original.rewrite = records::DiagnosisRewrite{};
  return c;
}

// Baseline drop that decodes cleanly: the cap case repeats it unchanged, and DropReason65Bytes
// overwrites only its reason, so the refusal there comes from the reason's length.
protocol::DropWire drop() {
  protocol::DropWire d;
  d.reason = "duplicate";
  d.rejected = {"add_sdx", std::nullopt, "N18", "N18.3", {"DIAG:N18"}, "weak", "low"};
  return d;
}

protocol::ChartFindingWire finding() { return {"R1", "title", "violation", "", {"N18.3"}, "", std::nullopt}; }

// The answer carries its versions in a wire type of its own. The six fields are filled by
// position, so their order here must follow the declaration of ResultVersions.
protocol::ResultVersions result_versions(const records::Versions& v) {
  return {v.api, v.schema, v.config, v.rule, v.safeguard, v.policy};
}

// A pass of base slot 0 with its job, and a result that answers it.
struct Decoding {
  // The saved request and its job id, against which the result is checked. The cases normally
  // change the result or the answer and leave this side alone.
  journal::SavedOperation op;
  protocol::DownloadedResult result;
  Stage2Result answer;
  // SHA-256 in hex of the same canonical evidence bytes that the saved pass body carries as its
  // proposal payload; the answer has to repeat it.
  std::string digest;

  Decoding() {
    // The canonical bytes are kept in one variable because both the digest and the request body
    // are made from them. Building the evidence twice would let the two drift apart.
    const std::string canonical = *journal::testing::evidence_with_rows(1, 2).canonical_bytes();
    digest = platform::sha256_hex(canonical);
    op.request = journal::testing::pass_request(1, 1, 0);
    // The body takes its operation key and versions from op.request, so the request must be
    // created first and its body replaced afterwards.
    const protocol::PassBody body{op.request.operation_key, {protocol::SlotKind::base, 0}, *op.request.versions,
                                  journal::testing::kGeneration, protocol::PassPayload::proposal(canonical)};
    op.request.body = *body.serialize();
    op.job_id = id("job_", 1);

    answer.schema = std::string(protocol::kStage2ResultSchema);
    answer.evidence_digest = digest;
    answer.versions = result_versions(*op.request.versions);
    answer.operation = "proposal";
    answer.slot = {"base", 0};
    // Two candidates make 0 and 1 the only valid exclusion indices, which the Exclusions cap case
    // and ExclusionIndexEqualsCandidateCount both depend on.
    answer.candidates = {candidate(0), candidate(1)};
    // Present but empty: an answer with no findings is accepted, while one whose list is absent is
    // refused (CloudWithoutChartFindings).
    answer.chart_findings.emplace();
    answer.rule_executed = op.request.versions->rule;

    // The envelope repeats the job, analysis, slot and versions of the saved request. Slot and
    // versions also stand inside the answer, so a case can put either copy out of step alone.
    result.job_id = *op.job_id;
    result.analysis_id = *op.request.analysis_id;
    result.slot = {protocol::SlotKind::base, 0};
    result.versions = *op.request.versions;
    result.usable = true;
    result.cache_until = "2026-12-17T00:00:00Z";
  }

  // The result carrying the answer as it stands.
  const protocol::DownloadedResult& ready() {
    // Content is rebuilt from the answer on every call, so edits to the answer take effect here,
    // and edits made directly to the content are lost.
    result.content = json::to_value(answer);
    return result;
  }
  std::string decode() { return outcome_name(decode_result_payload(op, ready())); }
};

// Baseline for the refusal cases: unless the untouched fixture decodes as "ok", a Malformed
// outcome after one change would prove nothing about that change.
TEST(ResultDecoding, SoundAnswerIsAcceptedAndReadBack) {
  Decoding d;
  EXPECT_EQ(d.decode(), "ok");
  auto read = decode_stage2_result(d.ready(), d.digest);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, d.answer);
}

// Each list is filled to its cap and then to one more, for example 512 candidates accepted and 513
// refused. The entries are identical copies, so the count is the only thing that differs between
// the two outcomes.
TEST(ResultDecoding, EveryListIsAcceptedAtItsCapAndRefusedOneOver) {
  struct Case {
    std::string name;
    std::function<void(Stage2Result&, std::size_t)> fill;
    std::size_t cap;
  };
  const std::vector<Case> cases = {
      {"Candidates", [](auto& a, std::size_t n) { a.candidates.assign(n, candidate(0)); }, 512},
      {"Drops", [](auto& a, std::size_t n) { a.drops.assign(n, drop()); }, 512},
      {"Treatment", [](auto& a, std::size_t n) {
         a.treatment.assign(n, {"antibiotic", "found", 1, "row_1", std::nullopt, "Ceftriaxone", std::nullopt});
       }, 2},
      {"Exclusions", [](auto& a, std::size_t n) {
         // The pair 0 and 1 stays within the fixture's two candidates, so even 16'384 copies of it
         // break no index rule.
         a.exclusions.assign(n, {0, 1, protocol::ExclusionRelation::first_wins});
       }, 16'384},
      {"ChartFindings", [](auto& a, std::size_t n) { a.chart_findings->assign(n, finding()); }, 64},
  };
  for (const Case& c : cases) {
    Decoding at_cap;
    c.fill(at_cap.answer, c.cap);
    EXPECT_EQ(at_cap.decode(), "ok") << c.name;
    Decoding over;
    c.fill(over.answer, c.cap + 1);
    EXPECT_EQ(over.decode(), "Malformed") << c.name;
  }
}

TEST(ResultDecoding, EachMismatchOrBreachIsMalformed) {
  struct Case {
    std::string name;
    std::function<void(Decoding&)> change;
  };
  // Adds a member that Stage2Result has no field for. The content must be built first so that
  // there is an object to insert into, and key and value are captured by copy because the returned
  // lambda outlives the parameters.
  auto json_member = [](std::string key, std::string value) {
    return [key, value](Decoding& d) {
      d.ready();
      d.result.content.as_object().insert_or_assign(key, *json::parse_value(value));
    };
  };
  // Each entry makes one change to a sound fixture. The digest case flips the lowest bit of the
  // last character, which keeps the length. Slot index 4'294'967'296 is 2^32: cut to 32 bits it
  // would become 0, the index of the requested slot, so it must be refused before any narrowing.
  const std::vector<Case> cases = {
      {"DigestOneHexDigitOff", [](Decoding& d) { d.answer.evidence_digest.back() ^= 1; }},
      {"NotUsable", [](Decoding& d) { d.result.usable = false; }},
      {"ResultVersionsDifferInPolicy", [](Decoding& d) { d.result.versions.policy = "meter-v2"; }},
      {"AnswerVersionsDifferInConfig", [](Decoding& d) { d.answer.versions.config = "analysis-config-v2"; }},
      {"AnswerSlotOfAnotherKind", [](Decoding& d) { d.answer.slot.kind = "auxiliary"; }},
      {"AnswerSlotUnknownKind", [](Decoding& d) { d.answer.slot.kind = "Base"; }},
      {"AnswerSlotIndex2To32", [](Decoding& d) { d.answer.slot.index = 4'294'967'296; }},
      {"AnswerGenerationMinus1", [](Decoding& d) { d.answer.generation = -1; }},
      {"EchoedGenerationOther", [](Decoding& d) { d.result.generation = 1; }},
      {"UnknownStage2Key", [&](Decoding& d) { json_member("extra", "1")(d); }},
      {"ExclusionIndexEqualsCandidateCount", [](Decoding& d) {
         // With two candidates the last valid index is 1, so 2 is the first one past the end.
         d.answer.exclusions = {{0, 2, protocol::ExclusionRelation::conflict}};
       }},
      {"CloudWithoutChartFindings", [](Decoding& d) { d.answer.chart_findings.reset(); }},
      {"CloudCandidateWithoutRewrite", [](Decoding& d) { d.answer.candidates[1].original.rewrite.reset(); }},
      {"RuleRevision1", [](Decoding& d) { d.answer.rule_executed = d.answer.versions.rule + "-r1"; }},
      {"SchemaOther", [](Decoding& d) { d.answer.schema = "stage2-result-v2"; }},
      {"DropReason65Bytes", [](Decoding& d) {
         d.answer.drops = {drop()};
         d.answer.drops[0].reason.assign(65, 'r');
       }},
      {"TreatmentVersion0", [](Decoding& d) { d.answer.treatment = {{"antibiotic", "found", 0, {}, {}, {}, {}}}; }},
      {"CorrectionStatusOther", [](Decoding& d) {
         d.answer.correction = protocol::CorrectionOutcomeWire{{{0, 1}, "add_sdx", {}, "N18", "N18.3", {"r"}, "", ""},
                                                               "maybe", std::nullopt};
       }},
      {"CacheUntilNotRfc3339", [](Decoding& d) { d.result.cache_until = "2026-12-17"; }},
  };
  for (const Case& c : cases) {
    Decoding d;
    c.change(d);
    // Rebuilding the content would erase the member that UnknownStage2Key inserted. The exception
    // is matched by the case's name, so the two strings must stay equal; for the same reason the
    // payload is decoded directly below instead of through decode().
    if (c.name != "UnknownStage2Key") d.ready();
    EXPECT_EQ(outcome_name(decode_result_payload(d.op, d.result)), "Malformed") << c.name;
  }
}

TEST(ResultDecoding, OperationOtherThanTheRequestsIsRefusedByThePayloadCheckOnly) {
  Decoding d;
  d.answer.operation = "correction";
  // This decoder receives only the result and the digest, not the saved request, so it has nothing
  // to compare the operation with. The payload check holds the request, which is for a proposal,
  // and refuses.
  EXPECT_TRUE(decode_stage2_result(d.ready(), d.digest));
  EXPECT_EQ(d.decode(), "Malformed");
}

TEST(ResultDecoding, OlderFormsForRunsThatAreNotStageTwo) {
  struct Case {
    std::string name;
    protocol::SlotKind kind;
    std::string content;
    std::string expected;
  };
  // A complete check, with the unknown members written as null. CheckMissingAMember leaves out
  // row_id and both nullable members and is refused.
  const std::string check =
      R"({"kind":"antibiotic","status":"found","row_id":1,"source_name":null,"ingredient_or_product":null})";
  // The form is tied to the slot kind: base and correction take suggestions, auxiliary takes
  // checks. An empty suggestions list is a valid answer but an empty checks list is not, and a
  // second top-level member is refused in either form.
  const std::vector<Case> cases = {
      {"Suggestions", protocol::SlotKind::base, R"({"suggestions":[{"proposed_code":"N18.3"}]})", "ok"},
      {"SuggestionsEmpty", protocol::SlotKind::correction, R"({"suggestions":[]})", "ok"},
      {"SuggestionWithoutCode", protocol::SlotKind::base, R"({"suggestions":[{"kind":"add_sdx"}]})", "Malformed"},
      {"SuggestionsAndMore", protocol::SlotKind::base, R"({"suggestions":[],"x":1})", "Malformed"},
      {"Checks", protocol::SlotKind::auxiliary, R"({"checks":[)" + check + "]}", "ok"},
      {"ChecksEmpty", protocol::SlotKind::auxiliary, R"({"checks":[]})", "Malformed"},
      {"ChecksAndMore", protocol::SlotKind::auxiliary, R"({"checks":[)" + check + R"(],"x":1})", "Malformed"},
      {"CheckMissingAMember", protocol::SlotKind::auxiliary, R"({"checks":[{"kind":"antibiotic","status":"found"}]})",
       "Malformed"},
      {"SuggestionsOnAuxiliary", protocol::SlotKind::auxiliary, R"({"suggestions":[]})", "Malformed"},
  };
  for (const Case& c : cases) {
    Decoding d;
    // Versions and slot kind are changed on both the request and the result; changing one side
    // alone would be a mismatch and hide what the content does.
    d.op.request.versions = evidence::stage_one();
    d.op.request.slot_kind = std::string(protocol::spelling(c.kind));
    d.result.slot.kind = c.kind;
    d.result.versions = evidence::stage_one();
    // The content is set directly and ready() is not called, since it would put the stage-two
    // answer back.
    d.result.content = *json::parse_value(c.content);
    EXPECT_EQ(outcome_name(decode_result_payload(d.op, d.result)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kavrin::service
