/*
 * Sends one admission's evidence and proposals to the finalize service and returns an answer
 * verified against what was sent. The body is built and checked first, its SHA-256 then serves as
 * the key for looking up a stored answer, and only a miss leads to a request. Stored and fresh
 * answers pass the same verification, and a fresh one is stored only after passing it. Building
 * comes before the lookup, so a halted or cancelled run gets no stored answer either.
 */
#include "analysis/finalize_exchange.h"

#include <utility>

#include "analysis/case_evidence.h"
#include "evidence/evidence.h"
#include "evidence/outbound_guard.h"
#include "journal/finalize_store.h"
#include "json/parse.h"
#include "json/codec.h"
#include "platform/sha256.h"
#include "platform/utf8.h"
#include "protocol/finalize_request.h"
#include "protocol/reply_checks.h"
#include "service/finalize.h"

namespace kavrin::analysis {

namespace {

using service::ServiceError;

protocol::FinalizeCandidate candidate_of(const records::Suggestion& s) {
  return protocol::FinalizeCandidate{s.kind,          s.current_code, s.proposed_code, s.evidence_refs,
                                     s.confidence, s.delta_adjrw};
}

}  // namespace

Result<FinalizeBody, PassError> make_finalize_body(const RemoteEngine& engine, const records::Record& admission,
                                                   const std::vector<records::Suggestion>& proposals) {
  // The halt is tested before the cancel flag because a halt raises that flag too; in the other
  // order a halted run could be reported as merely Cancelled.
  if (auto halt = engine.journal.halt ? engine.journal.halt->get() : std::nullopt) {
    engine.cancel->store(true);
    return err(PassError::from_service(service::error_from_halt(*halt)));
  }
  if (engine.cancel->load()) return err(PassError::of(PassError::Kind::Cancelled));

  const RunCase& entry = KAVRIN_TRY(find_case_evidence(engine.cases, admission)).get();
  std::string text = KAVRIN_TRY(load_case_evidence(entry));

  protocol::FinalizeRequest request;
  request.versions = engine.run_versions;
  request.candidates.reserve(proposals.size());
  // Order matters: the same proposals in another order give different body text, hence another
  // digest and no stored answer.
  for (const records::Suggestion& s : proposals) request.candidates.push_back(candidate_of(s));
  auto evidence = evidence::Evidence::deserialize(text);
  if (!evidence) return err(PassError::of(PassError::Kind::RecordChanged));
  request.evidence = std::move(evidence).value();

  auto body = protocol::checked_finalize_body(request);
  if (!body || !platform::is_valid_utf8(*body)) return err(PassError::of(PassError::Kind::NoUsableResult));
  // The guard reads the finished text, so it covers the proposals as well as the evidence; a hit
  // refuses the whole body.
  if (evidence::guard_outbound_text(admission, *body)) return err(PassError::of(PassError::Kind::RecordChanged));
  // The limit is inclusive: 262,144 bytes pass, 262,145 are refused.
  if (body->size() > kMaxFinalizeBodyBytes) return err(PassError::of(PassError::Kind::NoUsableResult));
  return FinalizeBody{std::move(body).value(), entry.binding.sha256, engine.run_versions, proposals.size()};
}

namespace {

// The answer stored for this very body, when one is and it still answers
// it; a stored answer that does not is asked again (and not replaced).
std::optional<protocol::FinalizeResult> stored_answer(const RemoteEngine& engine, const FinalizeBody& sent,
                                                      const std::string& body_sha256) {
  // A failed read, an absent entry, unparsable JSON and a failed verification all end as no
  // answer, so a damaged store costs a new request and not the case.
  auto stored = journal::read_finalize_result(engine.journal.folder, body_sha256);
  if (!stored || !*stored) return std::nullopt;
  auto parsed = json::parse_json_strict(**stored);
  if (!parsed) return std::nullopt;
  auto result = protocol::FinalizeResult::from_value(*parsed);
  if (!result || !result->verify(sent.evidence_sha256, sent.versions, sent.candidates)) return std::nullopt;
  return std::move(result).value();
}

}  // namespace

Result<protocol::FinalizeResult, PassError> finalize_case(const RemoteEngine& engine, const records::Record& admission,
                                                          const std::vector<records::Suggestion>& proposals) {
  FinalizeBody sent = KAVRIN_TRY(make_finalize_body(engine, admission, proposals));
  const std::string body_sha256 = platform::sha256_hex(sent.body);
  if (auto answered = stored_answer(engine, sent, body_sha256)) return std::move(*answered);
  // The outcome is noted before the error return below, so a failure that halts the run is
  // recorded even though this call ends there.
  auto reply = service::note_finalize_outcome(engine.journal, engine.cancel,
                                              service::post_finalize(engine.client, sent.body, engine.journal));
  if (!reply) return err(PassError::from_service(reply.error()));
  protocol::FinalizeResult result = std::move(reply->content);
  if (!result.verify(sent.evidence_sha256, sent.versions, sent.candidates)) {
    return err(PassError::from_service(ServiceError::of(ServiceError::Kind::Malformed)));
  }
  // Kept for a take-up of the run. The answer is used whether or not it
  // could be kept; a disk without room stops the run as any write does.
  if (auto kept = journal::store_finalize_result(engine.journal.folder, body_sha256, json::to_compact(result));
      !kept && kept.error() == storage::JournalError::NoSpace) {
    // Set ahead of the cancel flag, so a worker that sees the cancellation raised here can already
    // find its cause.
    engine.out_of_space.store(true);
    engine.cancel->store(true);
  }
  return result;
}

}  // namespace kavrin::analysis
