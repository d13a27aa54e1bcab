// The finalize exchange of one admission against the fake analysis service:
// what is sent, what stops it before sending, and the check of the reply.
#include "analysis/finalize_exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_run_testutil.h"
#include "evidence/evidence_binding.h"
#include "fake_service/fake_service.h"
#include "json/codec.h"
#include "platform/sha256.h"
#include "protocol/content_replies.h"
#include "protocol/finalize_request.h"

namespace kavrin::analysis {
namespace {

using testing::pass_outcome;
using testing::requests_to;

constexpr const char* kRecordChanged = "the record changed after it was bound to this analysis run";

// Makes a proposal for A1 with the fields the exchange sends. The rationale is a marker text: a
// test searches the sent body for it to show that this field stays behind.
records::Suggestion proposal(std::string code, std::vector<std::string> refs = {"row_x"}) {
  records::Suggestion s;
  s.record_an = "A1";
  s.kind = "add_sdx";
  s.proposed_code = std::move(code);
  s.evidence_refs = std::move(refs);
  s.confidence = "high";
  s.delta_adjrw = 0.25;
  s.rationale = "not sent";
  return s;
}

class FinalizeExchange : public testing::EngineRunTest {
 protected:
  // A fatal failure in the base SetUp returns only from that function, so it is checked here
  // before the run is used.
  void SetUp() override {
    EngineRunTest::SetUp();
    if (HasFatalFailure()) return;
    engine_ = open();
    ASSERT_TRUE(engine_);
  }
  std::size_t finalizes() { return requests_to(flow_, "POST", "/v1/analysis/finalize"); }
  Result<protocol::FinalizeResult, PassError> finalize(const std::vector<records::Suggestion>& proposals) {
    return finalize_case(*engine_, admission("A1"), proposals);
  }
  // A reply that answers two proposals soundly: both kept.
  protocol::FinalizeResult sound_reply() const {
    // Versions and digest come from the opened engine, so the reply matches what was sent and a
    // test that changes one member breaks one rule. It fits exactly two proposals, at positions 0
    // and 1.
    protocol::FinalizeResult r;
    const records::Versions& v = engine_->run_versions;
    r.versions = protocol::ResultVersions{v.api, v.schema, v.config, v.rule, v.safeguard, v.policy};
    r.evidence_digest = engine_->cases.at("A1").binding.sha256;
    r.kept = {0, 1};
    r.rule_executed = v.rule;
    return r;
  }
  void script(const protocol::FinalizeResult& r) {
    flow_.fake().script("POST", "/v1/analysis/finalize",
                        fake_service::ScriptedReply::json(200, json::to_compact(protocol::FinalizeEnvelope{r})));
  }

  std::shared_ptr<RemoteEngine> engine_;
};

TEST_F(FinalizeExchange, WithoutProposalsSendsTheBoundEvidenceAlone) {
  auto result = finalize({});
  ASSERT_TRUE(result.ok()) << pass_outcome(result);
  EXPECT_TRUE(result->kept.empty());
  EXPECT_EQ(result->rule_executed, engine_->run_versions.rule);
  ASSERT_EQ(finalizes(), 1u);
  const std::string body = flow_.fake().request_log().back().body;
  auto sent = protocol::FinalizeRequest::deserialize(body);
  ASSERT_TRUE(sent.ok());
  EXPECT_TRUE(sent->candidates.empty());
  EXPECT_EQ(sent->versions, engine_->run_versions);
  // The stored evidence text appears in the body byte for byte. Writing it out again with other
  // spacing or member order would fail here.
  EXPECT_NE(body.find(run_->evidence), std::string::npos);
}

// An accepted answer is kept in the run's journal: the same exchange again
// (a take-up of the run) is answered from it without a request, and a
// repeat can never fail where the first one was accepted; another list of
// proposals is a new exchange. A refused answer is not kept.
TEST_F(FinalizeExchange, AnAcceptedAnswerIsAnsweredFromTheJournalAfterwards) {
  auto first = finalize({proposal("A11"), proposal("B22")});
  ASSERT_TRUE(first.ok()) << pass_outcome(first);
  ASSERT_EQ(finalizes(), 1u);
  auto again = finalize({proposal("A11"), proposal("B22")});
  ASSERT_TRUE(again.ok()) << pass_outcome(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(finalizes(), 1u) << "an accepted exchange was sent again";

  // These codes differ from the pair above, so the journal holds no answer for them and the
  // exchange has to go out.
  protocol::FinalizeResult refused = sound_reply();
  refused.kept = {0};  // leaves a position out
  script(refused);
  EXPECT_FALSE(finalize({proposal("C33"), proposal("D44")}).ok());
  EXPECT_EQ(finalizes(), 2u);
  // The scripted reply was used up by the refused exchange, so this one gets the fake's own
  // answer. The third request shows that the refusal left nothing in the journal.
  auto asked = finalize({proposal("C33"), proposal("D44")});
  EXPECT_EQ(finalizes(), 3u) << "a refused answer was kept";
  EXPECT_TRUE(asked.ok()) << pass_outcome(asked);
}

TEST_F(FinalizeExchange, SendsOnlyTheProposalFieldsItNeeds) {
  // Both proposals are kept, and their positions 0 and 1 refer to the order in which they were
  // passed in.
  records::Suggestion s = proposal("I10");
  s.current_code = "E119";
  auto result = finalize({s, proposal("R69")});
  ASSERT_TRUE(result.ok()) << pass_outcome(result);
  EXPECT_EQ(result->kept, (std::vector<std::uint32_t>{0, 1}));
  auto sent = protocol::FinalizeRequest::deserialize(flow_.fake().request_log().back().body);
  ASSERT_TRUE(sent.ok());
  ASSERT_EQ(sent->candidates.size(), 2u);
  EXPECT_EQ(sent->candidates[0],
            (protocol::FinalizeCandidate{"add_sdx", "E119", "I10", {"row_x"}, "high", 0.25}));
  EXPECT_EQ(flow_.fake().request_log().back().body.find("not sent"), std::string::npos);
}

// The body of A1 finalized with one proposal whose references add up to
// `ref_bytes` bytes of text.
std::vector<records::Suggestion> padded(std::size_t ref_bytes) {
  constexpr std::size_t kRefs = 40;
  std::vector<std::string> refs;
  for (std::size_t i = 0; i < kRefs; ++i) {
    // The first references take the remainder, one byte each. For 85 bytes, five references have 3
    // bytes and thirty-five have 2, which is 15 + 70. The number of references stays at 40, so
    // quotes and commas add the same size for every length.
    const std::size_t len = ref_bytes / kRefs + (i < ref_bytes % kRefs ? 1 : 0);
    refs.push_back(std::string(len, 'x'));
  }
  return {proposal("I10", std::move(refs))};
}

TEST_F(FinalizeExchange, ABodyOfTheCapIsSentAndOneByteMoreIsNot) {
  auto probe = make_finalize_body(*engine_, admission("A1"), padded(40));
  ASSERT_TRUE(probe.ok()) << pass_outcome(probe);
  // The probe holds 40 reference bytes, so the rest is the body's constant part. Filling the cap
  // minus that part gives a body of exactly the cap, because the letter x needs no escaping in
  // JSON.
  const std::size_t fixed = probe->body.size() - 40;
  const std::size_t at_cap = kMaxFinalizeBodyBytes - fixed;
  auto cap = make_finalize_body(*engine_, admission("A1"), padded(at_cap));
  ASSERT_TRUE(cap.ok());
  ASSERT_EQ(cap->body.size(), 262'144u);

  // The larger body is refused before sending, which the request count confirms. It runs first, so
  // the single request counted later belongs to the body at the cap.
  EXPECT_EQ(pass_outcome(finalize(padded(at_cap + 1))),
            "this pass has no usable result; an explicit recovery is required");
  EXPECT_EQ(finalizes(), 0u);
  auto result = finalize(padded(at_cap));
  EXPECT_TRUE(result.ok()) << pass_outcome(result);
  ASSERT_EQ(finalizes(), 1u);
  EXPECT_EQ(flow_.fake().request_log().back().body.size(), 262'144u);
}

TEST_F(FinalizeExchange, StoredEvidenceWithAnExtraFieldSendsNothing) {
  std::string text = run_->evidence;
  ASSERT_EQ(text.front(), '{');
  // The member goes in right after the opening brace, so the text remains valid JSON and differs
  // only by an unknown field.
  text.insert(1, "\"extra\":1,");
  evidence::EvidenceBinding& binding = engine_->cases.at("A1").binding;
  // Text and digest are replaced together and agree with each other. The refusal therefore cannot
  // come from a digest that does not match its text.
  binding.canonical_hex = evidence::encode_hex(text);
  binding.sha256 = platform::sha256_hex(text);
  EXPECT_EQ(pass_outcome(finalize({})), kRecordChanged);
  EXPECT_EQ(finalizes(), 0u);
}

TEST_F(FinalizeExchange, ANumberOfThirteenDigitsStopsTheExchange) {
  // The request check refuses it before the outbound guard sees the body.
  EXPECT_EQ(pass_outcome(finalize({proposal("I10", {"1234567890123"})})),
            "this pass has no usable result; an explicit recovery is required");
  EXPECT_EQ(finalizes(), 0u);
}

TEST_F(FinalizeExchange, AHaltRecordedElsewhereStopsBeforeSending) {
  // The halt is recorded in the journal, not met by this exchange. Finalizing has to look there
  // first, and it also sets the engine's cancel flag so that other work on the run stops.
  engine_->journal.halt->record(1, 4);
  EXPECT_EQ(pass_outcome(finalize({})), "ServiceRestored");
  EXPECT_TRUE(engine_->cancel->load());
  EXPECT_EQ(finalizes(), 0u);
}

TEST_F(FinalizeExchange, AServiceRestoredReplyStopsTheRun) {
  flow_.fake().set_generation(flow_.fake().generation() + 1);
  flow_.fake().script("POST", "/v1/analysis/finalize",
                      fake_service::ScriptedReply::json(
                          409, "{\"error\":{\"code\":\"service_restored\",\"message\":\"restored\",\"details\":{\"current_generation\":2}}}"));
  EXPECT_EQ(pass_outcome(finalize({})), "ServiceRestored");
  EXPECT_TRUE(engine_->cancel->load());
  EXPECT_TRUE(engine_->is_halted());
  // The second call reports the same error from the recorded halt, so the request count stays at
  // one.
  EXPECT_EQ(pass_outcome(finalize({})), "ServiceRestored");
  EXPECT_EQ(finalizes(), 1u);
}

// One row of the reply table: `change` alters a sound reply in place, and `accepted` says whether
// the exchange must still take it.
struct ReplyCase {
  const char* name;
  std::function<void(protocol::FinalizeResult&)> change;
  bool accepted;
};

class FinalizeReplies : public FinalizeExchange, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(FinalizeReplies, AreCheckedAgainstWhatWasSent) {
  // The change is applied to a fresh sound reply for every row, so rows cannot affect one another.
  protocol::FinalizeResult reply = sound_reply();
  GetParam().change(reply);
  script(reply);
  auto result = finalize({proposal("I10"), proposal("R69")});
  if (GetParam().accepted) {
    ASSERT_TRUE(result.ok()) << pass_outcome(result);
    // An accepted reply comes back unchanged, including its drops and findings.
    EXPECT_EQ(*result, reply);
  } else {
    EXPECT_EQ(pass_outcome(result), "Malformed");
  }
}

// A small finding used to fill the list of blocking findings up to and just past its limit.
protocol::ChartFindingWire finding() {
  protocol::ChartFindingWire f;
  f.rule = "CLAIM-S01";
  f.title = "t";
  f.severity = "violation";
  return f;
}

// The rows come in pairs around a rule. Every sent position is answered once, by kept or drops.
// The executed rule may be missing or carry a revision suffix such as -r2, but not -r1 or -r02. Up
// to 64 blocking findings are taken. The digest row swaps one hex digit, so length and form stay
// valid and only the comparison can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Tables, FinalizeReplies,
    ::testing::Values(
        ReplyCase{"Sound", [](auto&) {}, true},
        ReplyCase{"KeptAndDropped", [](auto& r) {
                    // Position 1 is kept and position 0 dropped, so both positions are answered
                    // although kept alone is incomplete.
                    r.kept = {1};
                    r.drops = {{0, "duplicate"}};
                  }, true},
        ReplyCase{"WithoutRule", [](auto& r) { r.rule_executed.reset(); }, true},
        ReplyCase{"RevisionTwo", [](auto& r) { *r.rule_executed += "-r2"; }, true},
        ReplyCase{"SixtyFourFindings", [](auto& r) { r.blocking_findings.assign(64, finding()); }, true},
        ReplyCase{"RevisionOne", [](auto& r) { *r.rule_executed += "-r1"; }, false},
        ReplyCase{"RevisionWithLeadingZero", [](auto& r) { *r.rule_executed += "-r02"; }, false},
        ReplyCase{"KeptRepeated", [](auto& r) { r.kept = {0, 0}; }, false},
        ReplyCase{"PositionOutOfRange", [](auto& r) { r.kept = {0, 2}; }, false},
        ReplyCase{"PositionLeftOut", [](auto& r) { r.kept = {0}; }, false},
        ReplyCase{"SixtyFiveFindings", [](auto& r) { r.blocking_findings.assign(65, finding()); }, false},
        ReplyCase{"OtherDigest", [](auto& r) { r.evidence_digest[0] = r.evidence_digest[0] == 'a' ? 'b' : 'a'; },
                  false},
        ReplyCase{"OtherVersions", [](auto& r) { r.versions.policy += "x"; }, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kavrin::analysis
