/*
 * Sends the reservation saved in a run folder and records the service's answer in run.meta.
 * reserve_run first holds the metadata, the saved request and its body against each other, then
 * sends through send_reservation_request, and writes once the reply has been accepted. A failure
 * before that write leaves the run identifier unrecorded, so the same saved request can go out
 * again.
 */
#include "service/reservation.h"

#include <optional>
#include <string>
#include <utility>

#include "journal/reservation_body.h"
#include "journal/run_metadata.h"
#include "journal/run_updates.h"
#include "journal/saved_operations.h"
#include "journal/timestamp.h"
#include "service/journaled_request.h"

namespace kavrin::service {

namespace {

using Kind = ServiceError::Kind;
using storage::JournalError;

// The reader handed to send_journaled_request: it reduces a parse failure to nullopt, so the
// detail of what was wrong is lost here.
std::optional<protocol::ReservedRun> read_reserved_run(const json::Value& v) {
  auto read = protocol::ReservedRun::from_value(v);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

}  // namespace

Result<protocol::ReservedRun, ServiceError> send_reservation_request(const ServiceClient& client,
                                                                     const journal::RunJournal& run,
                                                                     const journal::SavedOperation& saved,
                                                                     platform::FileSystem& fs) {
  return send_journaled_request(client, run, saved.request, read_reserved_run, fs);
}

Result<protocol::ReservedRun, ServiceError> reserve_run(const ServiceClient& client, const journal::RunJournal& run,
                                                        platform::FileSystem& fs) {
  auto meta = journal::read_run_metadata(run.folder);
  if (!meta) return err(ServiceError::from_journal(meta.error()));
  auto saved = journal::read_saved_operation(run.folder, meta->creation_key);
  if (!saved) return err(ServiceError::from_journal(saved.error()));
  const journal::SavedRequest& request = saved->request;
  if (request.kind != journal::OperationKind::Reservation) {
    return err(ServiceError::from_journal(JournalError::Mismatch));
  }
  // This test also makes the dereference of recovery_generation below valid, so it has to stay
  // ahead of the body comparison.
  if (!request.recovery_generation) {
    const ServiceError predates = ServiceError::of(Kind::JournalPredatesServer);
    record_halt_for(run, predates);
    return err(predates);
  }
  auto body = journal::ReservationBody::deserialize(request.body);
  if (!body) return err(ServiceError::from_journal(JournalError::Damaged));
  // The presence of versions is tested before they are dereferenced; the || chain stops at the
  // first disagreement, so the order matters.
  if (body->creation_key != meta->creation_key || !request.versions || *request.versions != body->versions ||
      *request.recovery_generation != body->recovery_generation) {
    return err(ServiceError::from_journal(JournalError::Mismatch));
  }

  protocol::ReservedRun reply = KAVRIN_TRY(send_reservation_request(client, run, *saved, fs));
  // The reply must fit the body that was sent before any of it is used, because the values
  // recorded below are taken from the reply.
  if (!reply.accept(*body)) return err(ServiceError::of(Kind::Malformed));
  journal::StringMap analysis_ids;
  // emplace keeps the first analysis if a client_ref were repeated.
  for (const protocol::ReservedAnalysis& a : reply.analyses) analysis_ids.emplace(a.client_ref, a.analysis_id);
  // accept() parsed it already; a failure here would be a fault of ours.
  auto absolute_until = journal::parse_timestamp_seconds(reply.absolute_until);
  if (!absolute_until) return err(ServiceError::of(Kind::Malformed));

  // A failure here comes after the service has answered, so the run may exist there while run.meta
  // does not name it. Calling reserve_run again repeats the request under the same creation key.
  auto recorded =
      journal::record_reserved_run(run.folder, reply.run_id, analysis_ids, *absolute_until, reply.versions, fs);
  if (!recorded) return err(ServiceError::from_journal(recorded.error()));
  return reply;
}

}  // namespace kavrin::service
