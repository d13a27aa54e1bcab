// The checks of the finalize exchange and of the parts of a review answer
// that the result decoder holds against the contract: a finalize request
// refused with its sentence before its body exists, a finalize reply that
// must account for exactly the candidates sent under the same evidence and
// versions, rule revisions, blocking findings and variant bounds.
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "protocol/finalize_request.h"
#include "protocol/finalize_result.h"
#include "protocol/reply_checks.h"
#include "protocol/variant_wire.h"

namespace kavrin::protocol {
namespace {

using evidence::EvidenceError;

// "row_" and `n` as 26 digits.
std::string ref(std::size_t n) { return fmt::format("row_{:026}", n); }

// The members go in the order api, schema, config, rule, safeguard, policy, the order in which the
// body writes them. Requests and expected replies both take their versions from here, so an
// unchanged reply matches. The schema text equals the one small_evidence() sets.
records::Versions sent_versions() {
  return {"v1", "stage2-evidence-v1", "analysis-config-v1", "analysis-cloud-v1", "cloud-review-v1", "meter-v1"};
}

// Evidence that passes its own bounds, so that a refusal in a request case comes from the change
// that the case makes. Its rows 1 to 3 are the ones the sample candidates can refer to.
evidence::Evidence small_evidence() {
  evidence::Evidence e;
  e.schema = "stage2-evidence-v1";
  e.sex = evidence::EvidenceSex::Female;
  e.los = 3;
  // The baseline's members are the group code, rw, adjrw and the ladder, in that order.
  e.baseline = {"04103", 1.25, 1.5, {0, 1, 3}};
  e.diagnoses = {{ref(1), "J189", 1}, {ref(2), "E119", 2}};
  e.drugs = {{ref(3), "D1", "Ceftriaxone 1 g", 120.0, {true, false}}};
  return e;
}

// Three candidates that pass every check.
FinalizeRequest sample_request() {
  // The request starts with an empty candidate list, which is itself valid: the NoCandidates case
  // passes.
  FinalizeRequest r{sent_versions(), small_evidence(), {}};
  // Each candidate gives kind, current code, proposed code, references, confidence and delta.
  // Between them they cover the optional forms: the first has no current code, while the third has
  // no references, an empty confidence and a negative delta, and these are all accepted. An absent
  // current code differs from an empty one, which EmptyCurrentCode shows to be refused.
  r.candidates = {{"add_sdx", std::nullopt, "N18.3", {ref(1)}, "high", 0.25},
                  {"refine_sdx", "E11", "E11.9", {ref(2), "DIAG:E119"}, "medium", 0.0},
                  {"change_pdx", "J18.9", "J15.9", {}, "", -1.5}};
  return r;
}

// --- check_finalize_request -------------------------------------------------

struct RequestCase {
  // Also used as the suffix of the generated test name, so it must be unique in its table and made
  // of letters and digits only, which is why the cases are written in camel case without spaces.
  std::string name;
  // Applied to a fresh sample_request(), so no case sees the change of another.
  std::function<void(FinalizeRequest&)> change;
  // None: passes. Otherwise the refusal: an Invalid sentence, or empty for
  // IdentifierPattern.
  std::optional<std::string_view> refusal;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

constexpr std::string_view kIdentifier = "";  // IdentifierPattern

// The list must not be empty, since front() on an empty vector is undefined. The result is a
// reference, so that a case writes straight into the request.
FinalizeCandidate& first(FinalizeRequest& r) { return r.candidates.front(); }

// Most limits appear as a pair, the last accepted value and the first refused one, such as 512 and
// 513 references or 64 and 65 bytes. The cases with two faults fix the order of the checks: the
// sentence expected there is that of the check that must run first, so reordering the checks
// breaks them even if each check still works.
std::vector<RequestCase> request_cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto candidates = [](std::size_t n) {
    return [n](FinalizeRequest& r) { r.candidates.assign(n, r.candidates.front()); };
  };
  // The inner lambda keeps n by value because it runs long after the call that made it has
  // returned. It repeats one reference n times, so the passing case of 512 also shows that
  // references need not be distinct.
  auto refs = [](std::size_t n) { return [n](FinalizeRequest& r) { first(r).evidence_refs.assign(n, "DIAG:N183"); }; };
  return {
      {"SampleRequest", [](FinalizeRequest&) {}, std::nullopt},
      {"NoCandidates", [](FinalizeRequest& r) { r.candidates.clear(); }, std::nullopt},
      // Evidence: its own bounds first; an identifier keeps its own kind.
      {"ThirteenDigitsInADrugName", [](FinalizeRequest& r) { r.evidence.drugs[0].name = "lot 1234567890123"; },
       kIdentifier},
      {"FiveHundredThirteenDiagnoses",
       [](FinalizeRequest& r) {
         // The sample's two diagnoses are removed first, so that the loop alone sets the count to
         // 513.
         r.evidence.diagnoses.clear();
         // The rows run from 100 to 612, all distinct and away from row 3 of the drug, so a
         // repeated row cannot be the cause of the refusal.
         for (std::size_t i = 0; i < 513; ++i) r.evidence.diagnoses.push_back({ref(100 + i), "J189", 2});
       },
       kFinalizeEvidenceMismatch},
      {"EvidenceOfAnotherSchema", [](FinalizeRequest& r) { r.evidence.schema = "stage2-evidence-v2"; },
       kFinalizeEvidenceMismatch},
      {"EvidenceBeforeVersions",
       [](FinalizeRequest& r) {
         // Both the length of stay and the api version are wrong here. The evidence sentence is
         // expected, so the evidence must be checked before the version members.
         r.evidence.los = -1;
         r.versions.api = "";
       },
       kFinalizeEvidenceMismatch},
      // Version members: trimmed non-empty, at most 64 bytes as written.
      {"VersionMemberOf64Bytes", [](FinalizeRequest& r) { r.versions.config = std::string(64, 'c'); }, std::nullopt},
      {"VersionMemberOf65Bytes", [](FinalizeRequest& r) { r.versions.config = std::string(65, 'c'); },
       kFinalizeVersionMember},
      {"VersionMemberOfSpacesOnly", [](FinalizeRequest& r) { r.versions.policy = " \t\u3000"; },
       kFinalizeVersionMember},
      {"VersionMemberWithAnyCharacters", [](FinalizeRequest& r) { r.versions.policy = "meter v1/ค"; }, std::nullopt},
      {"VersionMemberLabellingAnHn", [](FinalizeRequest& r) { r.versions.rule = "HN=123"; }, kIdentifier},
      // Candidates.
      {"FiveHundredTwelveCandidates", candidates(512), std::nullopt},
      {"FiveHundredThirteenCandidates", candidates(513), kTooManyFinalizeCandidates},
      {"KindWithSurroundingSpaces", [](FinalizeRequest& r) { first(r).kind = " add_sdx "; }, std::nullopt},
      {"KindInCapitals", [](FinalizeRequest& r) { first(r).kind = "ADD_SDX"; }, kFinalizeKindUnsupported},
      {"KindRemoveSdx", [](FinalizeRequest& r) { first(r).kind = "remove_sdx"; }, kFinalizeKindUnsupported},
      {"ProposedCodeWithASpace", [](FinalizeRequest& r) { first(r).proposed_code = "N18 3"; },
       kFinalizeCodeUnbounded},
      {"ProposedCodeWithSlashDashUnderscore", [](FinalizeRequest& r) { first(r).proposed_code = "A-1/b_2.c"; },
       std::nullopt},
      {"ProposedCodeOf65Bytes", [](FinalizeRequest& r) { first(r).proposed_code = std::string(65, 'N'); },
       kFinalizeCodeUnbounded},
      {"EmptyCurrentCode", [](FinalizeRequest& r) { first(r).current_code = ""; }, kFinalizeCodeUnbounded},
      {"CurrentCodeOfThirteenDigits", [](FinalizeRequest& r) { first(r).current_code = "1234567890123"; },
       kIdentifier},
      {"KindCheckedBeforeCodes",
       [](FinalizeRequest& r) {
         // The kind differs from a supported one only in its capital letter, and the proposed code
         // is empty. The sentence about the kind must win.
         first(r).kind = "Add_sdx";
         first(r).proposed_code = "";
       },
       kFinalizeKindUnsupported},
      {"FiveHundredTwelveReferences", refs(512), std::nullopt},
      {"FiveHundredThirteenReferences", refs(513), kTooManyFinalizeRefs},
      {"EmptyReference", [](FinalizeRequest& r) { first(r).evidence_refs = {ref(1), ""}; }, kFinalizeRefOutOfBounds},
      {"ReferenceOf8192Bytes", [](FinalizeRequest& r) { first(r).evidence_refs = {std::string(8192, 'r')}; },
       std::nullopt},
      {"ReferenceOf8193Bytes", [](FinalizeRequest& r) { first(r).evidence_refs = {std::string(8193, 'r')}; },
       kFinalizeRefOutOfBounds},
      {"ReferenceLabellingAnAn", [](FinalizeRequest& r) { first(r).evidence_refs = {"an: 6700012"}; }, kIdentifier},
      {"ReferenceLengthBeforeTheNextPattern",
       [](FinalizeRequest& r) { first(r).evidence_refs = {"", "HN=123"}; }, kFinalizeRefOutOfBounds},
      {"ConfidenceOf64Bytes", [](FinalizeRequest& r) { first(r).confidence = std::string(64, 'h'); }, std::nullopt},
      {"ConfidenceOf65Bytes", [](FinalizeRequest& r) { first(r).confidence = std::string(65, 'h'); },
       kFinalizeConfidenceUnbounded},
      {"DeltaOfOneMillion", [](FinalizeRequest& r) { first(r).delta_adjrw = 1'000'000.0; }, std::nullopt},
      {"DeltaOfMinusOneMillion", [](FinalizeRequest& r) { first(r).delta_adjrw = -1'000'000.0; }, std::nullopt},
      {"DeltaOfOneMillionAndAHalf", [](FinalizeRequest& r) { first(r).delta_adjrw = 1'000'000.5; },
       kFinalizeDeltaUnbounded},
      {"DeltaNaN", [nan](FinalizeRequest& r) { first(r).delta_adjrw = nan; }, kFinalizeDeltaUnbounded},
      {"DeltaInfinite", [inf](FinalizeRequest& r) { first(r).delta_adjrw = -inf; }, kFinalizeDeltaUnbounded},
      {"LaterCandidateRefused", [](FinalizeRequest& r) { r.candidates.back().kind = "add sdx"; },
       kFinalizeKindUnsupported},
  };
}

// Holds no state. It only ties the suite to RequestCase, so that GetParam() in the test body
// returns one entry of the table.
class FinalizeRequestCheck : public ::testing::TestWithParam<RequestCase> {};

// The body is made only from a request that passed: a refused request has
// its sentence and no body.
TEST_P(FinalizeRequestCheck, RefusesWithItsSentenceBeforeTheBodyIsWritten) {
  const RequestCase& c = GetParam();
  // Built anew for each case and then changed in place. The changed request is also what an
  // accepted body is compared with below.
  FinalizeRequest request = sample_request();
  c.change(request);
  auto body = checked_finalize_body(request);
  // An accepted request is read back from its body and must equal what was sent. That proves more
  // than acceptance: the kind " add_sdx " passes with its surrounding spaces and must come back
  // with them, so the check trims only for its own comparison and the body carries the text as
  // written.
  if (!c.refusal) {
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a body.
    ASSERT_TRUE(body.ok()) << body.error().diagnostic();
    auto back = FinalizeRequest::deserialize(*body);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, request);
    return;
  }
  // An ASSERT rather than an EXPECT, because the comparison below reads the error and there is
  // none if the body was made.
  ASSERT_FALSE(body.ok());
  // The two kinds of refusal are told apart here. Whole errors are compared, so a right refusal of
  // the wrong kind, or with another sentence, still fails.
  const EvidenceError expected =
      c.refusal->empty() ? EvidenceError::identifier_pattern() : EvidenceError::invalid(*c.refusal);
  EXPECT_EQ(body.error(), expected) << body.error().diagnostic();
}

// The last argument names each test after its case, as in
// Cases/FinalizeRequestCheck.RefusesWithItsSentenceBeforeTheBodyIsWritten/SampleRequest, so that a
// single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, FinalizeRequestCheck, ::testing::ValuesIn(request_cases()),
                         [](const auto& info) { return info.param.name; });

// Calls the code check on its own, without a request around it. The length counts bytes, with 64
// accepted and 65 refused, and a trailing newline or a Thai letter is outside the character set.
// The thirteen digits fit both the length and the character set, so only the identifier check can
// refuse them, and it must answer with its own kind of error.
TEST(FinalizeCode, BoundedCodeFreeOfIdentifiers) {
  struct Case {
    std::string code;
    std::optional<EvidenceError> refusal;
  };
  const Case cases[] = {
      {"E11.9", std::nullopt},
      {std::string(64, 'A'), std::nullopt},
      {"", EvidenceError::invalid(kFinalizeCodeUnbounded)},
      {std::string(65, 'A'), EvidenceError::invalid(kFinalizeCodeUnbounded)},
      {"E11.9\n", EvidenceError::invalid(kFinalizeCodeUnbounded)},
      {"ค11", EvidenceError::invalid(kFinalizeCodeUnbounded)},
      {"3100500123456", EvidenceError::identifier_pattern()},
  };
  for (const Case& c : cases) {
    auto r = check_finalize_code(c.code);
    if (c.refusal) {
      // Ends the test at once if a bad code passes, since the next line needs an error to compare.
      ASSERT_FALSE(r.ok()) << c.code;
      EXPECT_EQ(r.error(), *c.refusal) << c.code;
    } else {
      EXPECT_TRUE(r.ok()) << c.code << ": " << r.error().diagnostic();
    }
  }
}

// The body's members and their order, and the evidence written as its
// canonical form.
TEST(FinalizeBody, VersionsEvidenceThenCandidates) {
  // One candidate is enough to fix the member order and keeps the expected text short. The one
  // kept has no current code, so the text also shows that an absent code is written as null and
  // not left out.
  FinalizeRequest request = sample_request();
  request.candidates.resize(1);
  const std::string body = request.serialize();
  // The expected body takes the evidence from canonical_bytes() instead of spelling it out. The
  // test therefore holds the place and the form of the evidence in the body, and does not break
  // when the evidence gains a member.
  auto canonical = request.evidence.canonical_bytes();
  ASSERT_TRUE(canonical.ok());
  EXPECT_EQ(body, R"({"versions":{"api":"v1","schema":"stage2-evidence-v1","config":"analysis-config-v1",)"
                  R"("rule":"analysis-cloud-v1","safeguard":"cloud-review-v1","policy":"meter-v1"},"evidence":)" +
                      *canonical +
                      R"(,"candidates":[{"kind":"add_sdx","current_code":null,"proposed_code":"N18.3",)"
                      R"("evidence_refs":[")" + ref(1) + R"("],"confidence":"high",)"
                      R"("delta_adjrw":0.25}]})");
}

// --- FinalizeResult::verify ---------------------------------------------------

const std::string kDigest = "3f6c0e1d9a8b7c6d5e4f30211203f4e5d6c7b8a9f0e1d2c3b4a5968778695a4b";

// A finding that check_blocking_finding() accepts as it stands. The cases change one member of it,
// and the rule is a parameter because the cursor test tells findings apart by it.
ChartFindingWire violation(std::string rule) {
  return {std::move(rule), "ขาดรหัสสาเหตุ", "violation", "T793 without a cause", {"T793"}, "", std::nullopt};
}

// The reply to three candidates: 0 and 2 kept, 1 dropped.
FinalizeResult sample_reply() {
  FinalizeResult r;
  const records::Versions v = sent_versions();
  // Copied member by member from the versions sent, in the order api, schema, config, rule,
  // safeguard, policy. A swapped pair would make even the unchanged reply fail.
  r.versions = {v.api, v.schema, v.config, v.rule, v.safeguard, v.policy};
  r.evidence_digest = kDigest;
  // Together with the drop of 1, the indexes 0, 1 and 2 each appear once, which is what the
  // default count of three candidates asks for.
  r.kept = {0, 2};
  r.drops = {{1, "weak evidence"}};
  r.blocking_findings = {violation("CLAIM-C01")};
  return r;
}

struct ReplyCase {
  std::string name;
  std::function<void(FinalizeResult&)> change;
  // verify() answers with a plain bool, so a refused case shows only that something failed and not
  // which check did. The name of the case carries that information.
  bool passes;
  // The number of candidates the request is said to have held. The default fits sample_reply(); a
  // case that builds another number of entries must state its own count as well.
  std::size_t sent = 3;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// The coverage cases show that counting entries is not enough. Keeping {0, 0} beside the drop of 1
// gives three entries for three candidates, yet 0 appears twice and 2 is missing. With three sent
// the valid indexes are 0 to 2, so 3 is refused, and so is 4294967295, where adding one in 32 bits
// would wrap to 0.
std::vector<ReplyCase> reply_cases() {
  // Appends to the rule text of sent_versions(), so "-r2" gives "analysis-cloud-v1-r2". If the
  // rule changes there, this literal must change too, or the accepted revisions stop matching.
  auto rule = [](std::string suffix) {
    return [suffix](FinalizeResult& r) { r.rule_executed = "analysis-cloud-v1" + suffix; };
  };
  // Repeats one finding n times. Since 64 of them pass, equal findings are allowed and only their
  // number is limited.
  auto findings = [](std::size_t n) {
    return [n](FinalizeResult& r) { r.blocking_findings.assign(n, violation("CLAIM-C01")); };
  };
  // Keeps every index from 0 to n - 1. The drops must be emptied first, because the sample's drop
  // of 1 would otherwise cover that index a second time.
  auto all_kept = [](std::size_t n) {
    return [n](FinalizeResult& r) {
      r.drops.clear();
      r.kept.clear();
      for (std::uint32_t i = 0; i < n; ++i) r.kept.push_back(i);
    };
  };
  return {
      {"KeptZeroAndTwoDroppedOne", [](FinalizeResult&) {}, true},
      {"DropsBeforeKeptInAnyOrder",
       [](FinalizeResult& r) {
         // The indexes 2, 1 and 0 are covered once each, but the drops are not in ascending order
         // and the kept one comes after them. The check must therefore work on the set of indexes
         // and not on their sequence.
         r.kept = {2};
         r.drops = {{1, "a"}, {0, "b"}};
       },
       true},
      {"NoCandidatesNoEntries",
       [](FinalizeResult& r) {
         // With no candidates sent, a reply without entries is complete. The sample's blocking
         // finding stays in place, so such a reply may still carry one.
         r.kept.clear();
         r.drops.clear();
       },
       true, 0},
      // Coverage: every candidate exactly once.
      {"RepeatedKeptIndex", [](FinalizeResult& r) { r.kept = {0, 0}; }, false},
      {"IndexKeptAndDropped", [](FinalizeResult& r) { r.kept = {0, 1}; }, false},
      {"MissingEntry", [](FinalizeResult& r) { r.kept = {0}; }, false},
      {"ExtraEntry", [](FinalizeResult& r) { r.kept = {0, 2, 2}; }, false},
      {"IndexPastTheCandidates", [](FinalizeResult& r) { r.drops[0].index = 3; }, false},
      {"DropOfTheLargestIndex", [](FinalizeResult& r) { r.drops[0].index = 4'294'967'295u; }, false},
      {"EmptyDropReason", [](FinalizeResult& r) { r.drops[0].reason = ""; }, false},
      {"DropReasonOf64Bytes", [](FinalizeResult& r) { r.drops[0].reason = std::string(64, 'x'); }, true},
      {"DropReasonOf65Bytes", [](FinalizeResult& r) { r.drops[0].reason = std::string(65, 'x'); }, false},
      {"FiveHundredTwelveCandidates", all_kept(512), true, 512},
      {"FiveHundredThirteenCandidates", all_kept(513), false, 513},
      // Blocking findings.
      {"NoBlockingFindings", [](FinalizeResult& r) { r.blocking_findings.clear(); }, true},
      {"SixtyFourBlockingFindings", findings(64), true},
      {"SixtyFiveBlockingFindings", findings(65), false},
      {"BlockingFindingThatIsNoViolation", [](FinalizeResult& r) { r.blocking_findings[0].severity = "warning"; },
       false},
      // The request it answers.
      {"AnotherDigest", [](FinalizeResult& r) { r.evidence_digest.back() = 'c'; }, false},
      {"DigestInCapitals",
       [](FinalizeResult& r) {
         // The cast to unsigned char is needed because toupper is undefined for negative values.
         // Digits stay as they are and only the letters change, so the case shows that the digest
         // is compared with its letter case.
         for (char& c : r.evidence_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       false},
      {"OtherPolicyVersion", [](FinalizeResult& r) { r.versions.policy = "meter-v2"; }, false},
      {"VersionWithATrailingSpace", [](FinalizeResult& r) { r.versions.api = "v1 "; }, false},
      {"VersionInOtherCase", [](FinalizeResult& r) { r.versions.schema = "Stage2-evidence-v1"; }, false},
      // The rule it ran.
      {"RuleExecutedAbsent", [](FinalizeResult& r) { r.rule_executed.reset(); }, true},
      {"RuleExecutedIsTheRule", rule(""), true},
      {"RuleExecutedRevision2", rule("-r2"), true},
      {"RuleExecutedRevision10", rule("-r10"), true},
      {"RuleExecutedRevision1", rule("-r1"), false},
      {"RuleExecutedRevision01", rule("-r01"), false},
      {"RuleExecutedBareR", rule("-r"), false},
      {"RuleExecutedOtherSuffix", rule("-beta"), false},
      {"RuleExecutedOtherRule", [](FinalizeResult& r) { r.rule_executed = "analysis-v1"; }, false},
  };
}

// Like the request fixture, it only binds the suite to its case type.
class FinalizeReplyVerify : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(FinalizeReplyVerify, AcceptsOnlyAnAnswerToTheRequestSent) {
  const ReplyCase& c = GetParam();
  FinalizeResult reply = sample_reply();
  c.change(reply);
  // The digest and versions passed in are those the sample reply was built from. Only the reply
  // and the number sent vary, so a false result comes from the change or from the count.
  EXPECT_EQ(reply.verify(kDigest, sent_versions(), c.sent), c.passes);
}

INSTANTIATE_TEST_SUITE_P(Cases, FinalizeReplyVerify, ::testing::ValuesIn(reply_cases()),
                         [](const auto& info) { return info.param.name; });

// --- Rule revisions -----------------------------------------------------------

TEST(RuleRevision, TheRuleOrANumberedRevisionFromTwo) {
  struct Case {
    std::string_view candidate;
    bool matches;
  };
  // A match is the rule itself, or the rule followed by "-r" and a decimal number of at least 2
  // without a leading zero. For "rule-v1-r10" the rest after the rule is "-r10" and the number 10.
  // The number must fit 32 bits: 4294967295 is the last accepted, and 4294967296 is refused
  // instead of wrapping to 0. The signs, the space and the trailing letter are there because a
  // lenient number parser would let some of them through.
  const Case cases[] = {
      {"rule-v1", true},           {"rule-v1-r2", true},           {"rule-v1-r10", true},
      {"rule-v1-r4294967295", true}, {"rule-v1-r4294967296", false}, {"rule-v1-r1", false},
      {"rule-v1-r0", false},       {"rule-v1-r01", false},         {"rule-v1-r02", false},
      {"rule-v1-r+2", false},      {"rule-v1-r-2", false},         {"rule-v1-r", false},
      {"rule-v1-r2x", false},      {"rule-v1-R2", false},          {"rule-v1x", false},
      {"rule-v", false},           {"xrule-v1-r2", false},         {"rule-v1-r 2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches_code_or_revision("rule-v1", c.candidate), c.matches) << c.candidate;
}

// --- Blocking findings --------------------------------------------------------

TEST(BlockingFinding, BoundsOfEveryMember) {
  struct Case {
    std::string name;
    std::function<void(ChartFindingWire&)> change;
    bool passes;
  };
  // The rule is limited only in length and may hold any characters, while the codes have a
  // character set of their own. That set is narrower than the one for finalize codes: a hyphen is
  // refused here, although "A-1/b_2.c" passes as a proposed code. The two checks must not be
  // merged. The bad code stands second in its list, so looking at the first entry alone would miss
  // it.
  const std::vector<Case> cases = {
      {"valid", [](ChartFindingWire&) {}, true},
      {"empty rule", [](ChartFindingWire& f) { f.rule = ""; }, false},
      {"rule of 64 bytes", [](ChartFindingWire& f) { f.rule = std::string(64, 'r'); }, true},
      {"rule of 65 bytes", [](ChartFindingWire& f) { f.rule = std::string(65, 'r'); }, false},
      {"rule of any characters", [](ChartFindingWire& f) { f.rule = "กฎ ข้อ 1 / ค"; }, true},
      {"severity Violation", [](ChartFindingWire& f) { f.severity = "Violation"; }, false},
      {"severity warning", [](ChartFindingWire& f) { f.severity = "warning"; }, false},
      {"title of 8192 bytes", [](ChartFindingWire& f) { f.title = std::string(8192, 't'); }, true},
      {"title of 8193 bytes", [](ChartFindingWire& f) { f.title = std::string(8193, 't'); }, false},
      {"detail of 8193 bytes", [](ChartFindingWire& f) { f.detail = std::string(8193, 'd'); }, false},
      {"note of 8193 bytes", [](ChartFindingWire& f) { f.note = std::string(8193, 'n'); }, false},
      {"512 codes", [](ChartFindingWire& f) { f.codes.assign(512, "T79.3"); }, true},
      {"513 codes", [](ChartFindingWire& f) { f.codes.assign(513, "T79.3"); }, false},
      {"code with a hyphen", [](ChartFindingWire& f) { f.codes = {"T793", "T79-3"}; }, false},
      {"empty code", [](ChartFindingWire& f) { f.codes = {""}; }, false},
      {"no codes", [](ChartFindingWire& f) { f.codes.clear(); }, true},
      {"secondary code to remove", [](ChartFindingWire& f) { f.remove_secondary_code = "Z71.5"; }, true},
      {"secondary code with a hyphen", [](ChartFindingWire& f) { f.remove_secondary_code = "Z71-5"; }, false},
  };
  for (const Case& c : cases) {
    ChartFindingWire f = violation("CLAIM-C01");
    c.change(f);
    // An EXPECT lets the remaining cases run after a failure, and the name tells which one it was.
    EXPECT_EQ(check_blocking_finding(f), c.passes) << c.name;
  }
}

TEST(ChartFindings, LeadingListThenSecondAbsentOnesSkipped) {
  using List = std::optional<std::vector<ChartFindingWire>>;
  struct Case {
    std::string name;
    List leading, second;
    std::vector<std::string> rules;
  };
  // The rules serve as labels, so that the order in which the cursor yields the findings can be
  // compared as a list of strings.
  const std::vector<ChartFindingWire> ab = {violation("A"), violation("B")};
  const std::vector<ChartFindingWire> c = {violation("C")};
  // An absent leading list and an empty one must behave alike, and both go straight on to the
  // second list. A cursor that stopped at the first empty list would lose C.
  const std::vector<Case> cases = {
      {"both", ab, c, {"A", "B", "C"}},
      {"leading only", ab, std::nullopt, {"A", "B"}},
      {"leading absent", std::nullopt, c, {"C"}},
      {"leading empty", std::vector<ChartFindingWire>{}, c, {"C"}},
      {"neither", std::nullopt, std::nullopt, {}},
  };
  for (const Case& k : cases) {
    // Both lists belong to the table entry, which outlives the cursor. The loop ends on the null
    // pointer that marks the end.
    ChartFindingCursor cursor(k.leading, k.second);
    std::vector<std::string> rules;
    while (const ChartFindingWire* f = next_chart_finding(cursor)) rules.push_back(f->rule);
    EXPECT_EQ(rules, k.rules) << k.name;
    // Asking again after the end must still give null, so a caller may call once too often without
    // starting over.
    EXPECT_EQ(next_chart_finding(cursor), nullptr) << k.name;
  }
}

// --- Variant bounds -----------------------------------------------------------

TEST(VariantBounds, CodeTokenTextsListsAndRewrite) {
  struct Case {
    std::string name;
    std::function<void(VariantWire&)> change;
    bool passes;
  };
  // The lists are not bounded alike. For claim_rules only the number counts, so one rule of 9000
  // bytes passes, while claim_details is held both to its number and to 8192 bytes for each entry.
  // The oversized detail stands second, so every entry has to be measured and not just the first.
  const std::vector<Case> cases = {
      {"valid", [](VariantWire&) {}, true},
      {"code E11-9", [](VariantWire& v) { v.code = "E11-9"; }, false},
      {"empty code", [](VariantWire& v) { v.code = ""; }, false},
      {"code of 64 bytes", [](VariantWire& v) { v.code = std::string(64, 'E'); }, true},
      {"code of 65 bytes", [](VariantWire& v) { v.code = std::string(65, 'E'); }, false},
      {"code with a space", [](VariantWire& v) { v.code = "E11 9"; }, false},
      {"rationale of 8192 bytes", [](VariantWire& v) { v.rationale = std::string(8192, 'r'); }, true},
      {"rationale of 8193 bytes", [](VariantWire& v) { v.rationale = std::string(8193, 'r'); }, false},
      {"note of 8193 bytes", [](VariantWire& v) { v.note = std::string(8193, 'n'); }, false},
      {"review note of 8193 bytes", [](VariantWire& v) { v.review_note = std::string(8193, 'n'); }, false},
      {"advice of 8193 bytes", [](VariantWire& v) { v.nhso_advice = std::string(8193, 'a'); }, false},
      {"64 claim rules", [](VariantWire& v) { v.claim_rules.assign(64, "CLAIM-C01"); }, true},
      {"65 claim rules", [](VariantWire& v) { v.claim_rules.assign(65, "CLAIM-C01"); }, false},
      {"a claim rule of 9000 bytes", [](VariantWire& v) { v.claim_rules = {std::string(9000, 'c')}; }, true},
      {"65 claim details", [](VariantWire& v) { v.claim_details.assign(65, "d"); }, false},
      {"claim detail of 8193 bytes", [](VariantWire& v) { v.claim_details = {"d", std::string(8193, 'd')}; },
       false},
      {"64 NHSO rules", [](VariantWire& v) { v.nhso_rules.assign(64, "N1"); }, true},
      {"65 NHSO rules", [](VariantWire& v) { v.nhso_rules.assign(65, "N1"); }, false},
      {"no rewrite", [](VariantWire& v) { v.rewrite.reset(); }, true},
      {"rewrite of 512 codes",
       [](VariantWire& v) { v.rewrite->remove_secondary_codes.assign(512, "Z71.5"); }, true},
      {"rewrite of 513 codes",
       [](VariantWire& v) { v.rewrite->remove_secondary_codes.assign(513, "Z71.5"); }, false},
      {"rewrite code with a hyphen", [](VariantWire& v) { v.rewrite->remove_secondary_codes = {"Z71-5"}; }, false},
  };
  for (const Case& c : cases) {
    // The variant is filled anew for each case, before the change is applied, so that a case
    // starts from values that pass.
    VariantWire v;
    v.code = "E11.9";
    v.rationale = "เบาหวาน";
    v.claim_rules = {"CLAIM-C01"};
    v.claim_details = {"needs a cause"};
    // Set for every case because the rewrite cases write through v.rewrite->, which is undefined
    // on an empty optional. The case without a rewrite resets it.
    v.rewrite = records::DiagnosisRewrite{{"Z71.5"}, true};
    c.change(v);
    EXPECT_EQ(v.check_bounds(), c.passes) << c.name;
  }
}

}  // namespace
}  // namespace kavrin::protocol
