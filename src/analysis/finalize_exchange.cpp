#include "analysis/finalize_exchange.h"

#include <utility>

#include "analysis/case_evidence.h"
#include "evidence/evidence.h"
#include "evidence/outbound_guard.h"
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
  for (const records::Suggestion& s : proposals) request.candidates.push_back(candidate_of(s));
  auto evidence = evidence::Evidence::deserialize(text);
  if (!evidence) return err(PassError::of(PassError::Kind::RecordChanged));
  request.evidence = std::move(evidence).value();

  auto body = protocol::checked_finalize_body(request);
  if (!body || !platform::is_valid_utf8(*body)) return err(PassError::of(PassError::Kind::NoUsableResult));
  if (evidence::guard_outbound_text(admission, *body)) return err(PassError::of(PassError::Kind::RecordChanged));
  if (body->size() > kMaxFinalizeBodyBytes) return err(PassError::of(PassError::Kind::NoUsableResult));
  return FinalizeBody{std::move(body).value(), entry.binding.sha256, engine.run_versions, proposals.size()};
}

Result<protocol::FinalizeResult, PassError> finalize_case(const RemoteEngine& engine, const records::Record& admission,
                                                          const std::vector<records::Suggestion>& proposals) {
  FinalizeBody sent = KAVRIN_TRY(make_finalize_body(engine, admission, proposals));
  auto reply = service::note_finalize_outcome(engine.journal, engine.cancel,
                                              service::post_finalize(engine.client, sent.body, engine.journal));
  if (!reply) return err(PassError::from_service(reply.error()));
  protocol::FinalizeResult result = std::move(reply->content);
  if (!result.verify(sent.evidence_sha256, sent.versions, sent.candidates)) {
    return err(PassError::from_service(ServiceError::of(ServiceError::Kind::Malformed)));
  }
  return result;
}

}  // namespace kavrin::analysis
