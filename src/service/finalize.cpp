/*
 * Sends the finalize body and turns a run-stopping failure of a remote call into a stop of the
 * whole run. Sending and noting are separate steps: post_finalize has no access to the cancel
 * flag, so its result must go through note_finalize_outcome before the other workers can learn of
 * the failure. Passes and finalize calls share one template and so stop the run by the same rule.
 */
#include "service/finalize.h"

#include "service/account_scope.h"
#include "service/journaled_request.h"

namespace kavrin::service {
namespace {

constexpr std::string_view kFinalizePath = "/v1/analysis/finalize";

// Stops the run on a run-stopping failure: the halt cell first, so that a
// worker that sees the raised flag finds the reason recorded.
template <class T>
Result<T, ServiceError> note_outcome(const journal::RunJournal& run, const CancelFlag& cancel,
                                     Result<T, ServiceError> outcome) {
  if (!outcome.ok() && halt_for_error(outcome.error())) {
    record_halt_for(run, outcome.error());
    // The flag may be null; the halt has been recorded by then all the same.
    if (cancel) cancel->store(true);
  }
  return outcome;
}

}  // namespace

Result<protocol::FinalizeEnvelope, ServiceError> post_finalize(const ServiceClient& client, std::string_view body,
                                                               const journal::RunJournal& run) {
  // The scope check comes first, so a body never goes out for a run folder that fails it.
  KAVRIN_TRY(check_run_scope(client, run.folder));
  return send_service_request(client, HttpMethod::Post, kFinalizePath, body, &run,
                              [](const json::Value& v) { return protocol::FinalizeEnvelope::from_value(v); });
}

Result<protocol::FinalizeEnvelope, ServiceError> note_finalize_outcome(
    const journal::RunJournal& run, const CancelFlag& cancel, Result<protocol::FinalizeEnvelope, ServiceError> outcome) {
  return note_outcome(run, cancel, std::move(outcome));
}

Result<journal::SavedRequest, ServiceError> note_pass_outcome(const journal::RunJournal& run, const CancelFlag& cancel,
                                                              Result<journal::SavedRequest, ServiceError> outcome) {
  return note_outcome(run, cancel, std::move(outcome));
}

}  // namespace kavrin::service
