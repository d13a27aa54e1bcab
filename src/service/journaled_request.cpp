/*
 * Saves a request and then sends the saved copy, with the run's halt cell as the gate at the start
 * and as the record of a run-stopping outcome at the end.
 */
#include "service/journaled_request.h"

#include "journal/saved_operations.h"
#include "service/account_scope.h"

namespace kavrin::service {

void record_halt_for(const journal::RunJournal& run, const ServiceError& error) {
  // A run may come without a halt cell; its failures then reach only the caller.
  if (!run.halt) return;
  if (auto halt = halt_for_error(error)) run.halt->record(halt->reason, halt->detail);
}

Result<json::Value, ServiceError> send_journaled_request(const ServiceClient& client, const journal::RunJournal& run,
                                                         journal::SavedRequest request, platform::FileSystem& fs) {
  if (run.halt) {
    if (auto halt = run.halt->get()) return err(error_from_halt(*halt));
  }
  if (!request.recovery_generation) {
    ServiceError error = ServiceError::of(ServiceError::Kind::JournalPredatesServer);
    record_halt_for(run, error);
    return err(error);
  }
  auto saved = journal::save_request_locked(run.folder, std::move(request), fs);
  if (!saved) return err(ServiceError::from_journal(saved.error()));

  // KAVRIN_TRY returns from the function around it. Inside this lambda a failed scope check
  // becomes the outcome and still reaches record_halt_for below; without the lambda it would leave
  // the whole call unrecorded.
  auto outcome = [&]() -> Result<json::Value, ServiceError> {
    KAVRIN_TRY(check_run_scope(client, run.folder));
    // Only the saved bytes go out: a resend must be identical to them.
    return send_service_request(client, HttpMethod::Post, saved->request.path, saved->request.body, &run);
  }();
  if (!outcome.ok()) record_halt_for(run, outcome.error());
  return outcome;
}

}  // namespace kavrin::service
