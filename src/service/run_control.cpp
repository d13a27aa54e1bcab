/*
 * Prepares, sends and acknowledges the requests that close or resume a reserved run. The prepare
 * functions save a request in the run's journal under a new or given operation key and send
 * nothing. send_close and send_resume read it back by that key, check it, send it, test the reply
 * against the run's metadata and write the acknowledgement last. A failure before that last step
 * therefore leaves the operation unacknowledged. has_acknowledged_close looks through the same
 * saved operations and acknowledgements.
 */
#include "service/run_control.h"

#include <optional>
#include <utility>

#include "journal/control_index.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "service/journaled_request.h"
#include "service/run_details.h"
#include "storage/identifier.h"

namespace kavrin::service {

namespace {

using Kind = ServiceError::Kind;
using journal::OperationKind;
using storage::JournalError;

// Adapts Reply::from_value to the reader that send_journaled_request is given; the reason a reply
// could not be read is dropped.
template <class Reply>
std::optional<Reply> read_reply(const json::Value& v) {
  auto read = Reply::from_value(v);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

// The run's recovery generation as every new request of it must carry.
Result<std::uint32_t, ServiceError> generation_of_run(const std::filesystem::path& run_folder) {
  auto generation = journal::run_recovery_generation(run_folder);
  if (!generation) return err(ServiceError::from_journal(generation.error()));
  // The lookup can succeed and still find no generation; that case has its own error, apart from a
  // failed read.
  if (!*generation) return err(ServiceError::of(Kind::JournalPredatesServer));
  return **generation;
}

Result<std::string, ServiceError> new_operation_key() {
  auto key = storage::new_id("idk_");
  if (!key) return err(ServiceError::from_journal(key.error()));
  return std::move(key).value();
}

// The saved request that carries `body`, addressed to the run.
journal::SavedRequest control_request(const journal::RunMetadata& meta, std::string_view operation_key,
                                      OperationKind kind, std::string path, std::string body,
                                      std::uint32_t recovery_generation) {
  journal::SavedRequest request;
  request.operation_key = std::string(operation_key);
  request.kind = kind;
  request.path = std::move(path);
  request.body = std::move(body);
  // The versions come from the run's own metadata, so a caller cannot address the run under
  // another version block.
  request.versions = meta.versions;
  request.recovery_generation = recovery_generation;
  return request;
}

Result<journal::SavedOperation, ServiceError> save(const std::filesystem::path& run_folder,
                                                   journal::SavedRequest request, platform::FileSystem& fs) {
  auto saved = journal::save_request_locked(run_folder, std::move(request), fs);
  if (!saved) return err(ServiceError::from_journal(saved.error()));
  return std::move(saved).value();
}

}  // namespace

// Saves an operation whose body the caller has already built. operation_key and
// recovery_generation must be the ones inside that body: for a resume, send_resume compares the
// two keys and refuses a difference as Damaged.
Result<journal::SavedOperation, ServiceError> prepare_run_operation(const std::filesystem::path& run_folder,
                                                                    std::string_view operation_key,
                                                                    OperationKind kind, std::string_view action,
                                                                    std::string body,
                                                                    std::uint32_t recovery_generation,
                                                                    platform::FileSystem& fs) {
  auto meta = journal::read_run_metadata(run_folder);
  if (!meta) return err(ServiceError::from_journal(meta.error()));
  // Without a run_id there is no path to address, so a run that was never reserved is refused
  // before anything is saved.
  if (!meta->run_id) return err(ServiceError::from_journal(JournalError::Mismatch));
  // Run id "r1" with action "resume" gives "/v1/runs/r1/resume".
  std::string path = "/v1/runs/" + *meta->run_id + "/" + std::string(action);
  return save(run_folder,
              control_request(*meta, operation_key, kind, std::move(path), std::move(body), recovery_generation), fs);
}

// Each successful call saves a new close under a new key. To repeat a close already saved, pass
// its key to send_close instead.
Result<journal::SavedOperation, ServiceError> prepare_close_request(const std::filesystem::path& run_folder,
                                                                    bool cancel, platform::FileSystem& fs) {
  auto meta = journal::read_run_metadata(run_folder);
  if (!meta) return err(ServiceError::from_journal(meta.error()));
  // A run that was never reserved has nothing to close.
  if (!meta->run_id) return err(ServiceError::from_journal(JournalError::Mismatch));
  const std::uint32_t generation = KAVRIN_TRY(generation_of_run(run_folder));
  std::string key = KAVRIN_TRY(new_operation_key());
  // Key and generation go into the body and again into the saved request around it; send_close
  // later requires the two keys to be equal.
  CloseBody body{key, cancel ? protocol::CloseMode::cancel : protocol::CloseMode::complete, generation};
  return save(run_folder,
              control_request(*meta, key, OperationKind::Close, "/v1/runs/" + *meta->run_id + "/close",
                              json::to_compact(body), generation),
              fs);
}

// Checks the references and builds the body, then leaves the run_id check and the saving to
// prepare_run_operation, which reads the metadata again.
Result<journal::SavedOperation, ServiceError> prepare_resume_request(const std::filesystem::path& run_folder,
                                                                     std::vector<std::string> client_refs,
                                                                     platform::FileSystem& fs) {
  auto meta = journal::read_run_metadata(run_folder);
  if (!meta) return err(ServiceError::from_journal(meta.error()));
  // Comes before the key is made and the list is moved into the body, so a refused list leaves
  // nothing in the journal.
  if (auto refs = journal::check_client_ref_list(meta->analysis_ids, client_refs); !refs) {
    return err(ServiceError::from_journal(refs.error()));
  }
  const std::uint32_t generation = KAVRIN_TRY(generation_of_run(run_folder));
  std::string key = KAVRIN_TRY(new_operation_key());
  ResumeBody body{key, std::move(client_refs), generation};
  return prepare_run_operation(run_folder, key, OperationKind::Resume, "resume", json::to_compact(body), generation,
                               fs);
}

// Sends and reads the reply only. It neither tests the reply against the run nor writes an
// acknowledgement; send_close does both, and a direct caller has to do so itself.
Result<protocol::ClosedRun, ServiceError> send_close_request(const ServiceClient& client,
                                                             const journal::RunJournal& run,
                                                             const journal::SavedOperation& saved,
                                                             platform::FileSystem& fs) {
  return send_journaled_request(client, run, saved.request, read_reply<protocol::ClosedRun>, fs);
}

// As with send_close_request, the lease check, the acceptance test and the acknowledgement are
// left to the caller.
Result<protocol::ResumedRun, ServiceError> send_resume_request(const ServiceClient& client,
                                                               const journal::RunJournal& run,
                                                               const journal::SavedOperation& saved,
                                                               platform::FileSystem& fs) {
  return send_journaled_request(client, run, saved.request, read_reply<protocol::ResumedRun>, fs);
}

Result<protocol::ClosedRun, ServiceError> send_close(const ServiceClient& client, const journal::RunJournal& run,
                                                     std::string_view operation_key, platform::FileSystem& fs) {
  // Read before sending although it is needed only for the reply, so that unreadable metadata
  // stops the call while nothing has gone out.
  auto meta = journal::read_run_metadata(run.folder);
  if (!meta) return err(ServiceError::from_journal(meta.error()));
  auto saved = journal::read_saved_operation(run.folder, operation_key);
  if (!saved) return err(ServiceError::from_journal(saved.error()));
  // A key that belongs to another kind of operation is the caller's mistake, hence Invalid and not
  // Damaged.
  if (saved->request.kind != OperationKind::Close) return err(ServiceError::from_journal(JournalError::Invalid));
  // A saved request without a generation is not sent and is not given one now, since the saved
  // body is sent as it stands.
  if (!saved->request.recovery_generation) return err(ServiceError::of(Kind::JournalPredatesServer));
  auto body = json::from_text<CloseBody>(saved->request.body);
  // The key stands in both the body and the request around it, so a difference means that the
  // saved operation does not hold together.
  if (!body || body->operation_key != saved->request.operation_key) {
    return err(ServiceError::from_journal(JournalError::Damaged));
  }

  protocol::ClosedRun reply = KAVRIN_TRY(send_close_request(client, run, *saved, fs));
  // Unacknowledged, a close that the service did not really take is sent
  // again at the next start.
  if (!reply.accept(*meta)) return err(ServiceError::of(Kind::Malformed));
  // Written only for an accepted reply. If the write fails the caller gets an error although the
  // service has answered, and the close still counts as unacknowledged.
  if (auto acked = journal::write_ack(run.folder, operation_key, fs); !acked) {
    return err(ServiceError::from_journal(acked.error()));
  }
  return reply;
}

// Follows the steps of send_close, with two more checks: the saved references before sending, and
// the lease in the reply after it.
Result<protocol::ResumedRun, ServiceError> send_resume(const ServiceClient& client, const journal::RunJournal& run,
                                                       std::string_view operation_key, platform::FileSystem& fs) {
  auto saved = journal::read_saved_operation(run.folder, operation_key);
  if (!saved) return err(ServiceError::from_journal(saved.error()));
  if (!saved->request.recovery_generation) return err(ServiceError::of(Kind::JournalPredatesServer));
  auto body = json::from_text<ResumeBody>(saved->request.body);
  if (!body) return err(ServiceError::from_journal(JournalError::Damaged));
  auto meta = journal::read_run_metadata(run.folder);
  if (!meta) return err(ServiceError::from_journal(meta.error()));
  // Unlike in send_close, a wrong kind is Damaged here, the same answer as for a body that cannot
  // be read as a resume.
  if (saved->request.kind != OperationKind::Resume || body->operation_key != saved->request.operation_key) {
    return err(ServiceError::from_journal(JournalError::Damaged));
  }
  // The list was checked when the request was prepared; it is checked again because it now comes
  // from disk and the metadata was read anew.
  if (auto refs = journal::check_client_ref_list(meta->analysis_ids, body->client_refs); !refs) {
    return err(ServiceError::from_journal(refs.error()));
  }

  protocol::ResumedRun reply = KAVRIN_TRY(send_resume_request(client, run, *saved, fs));
  // Runs before the acceptance test, so a lease problem is returned with its own error and not as
  // Malformed.
  KAVRIN_TRY(check_lease_reply(run.folder, reply));
  // The reply is tested against the references in the saved body, which are the ones this request
  // asked for.
  if (!reply.accept(*meta, body->client_refs)) return err(ServiceError::of(Kind::Malformed));
  if (auto acked = journal::write_ack(run.folder, operation_key, fs); !acked) {
    return err(ServiceError::from_journal(acked.error()));
  }
  return reply;
}

// Tells whether the journal records a close that was accepted. It asks only the journal, not the
// service.
Result<bool, ServiceError> has_acknowledged_close(const std::filesystem::path& run_folder,
                                                  platform::FileSystem& fs) {
  auto keys = journal::update_control_index(run_folder, fs);
  if (!keys) return err(ServiceError::from_journal(keys.error()));
  for (const std::string& key : *keys) {
    auto saved = journal::read_saved_operation(run_folder, key);
    // An operation that cannot be read is passed over like one of another kind, whereas an
    // acknowledgement that cannot be read ends the search with an error.
    if (!saved || saved->request.kind != journal::OperationKind::Close) continue;
    auto acked = journal::read_ack(run_folder, key);
    if (!acked) return err(ServiceError::from_journal(acked.error()));
    // One acknowledged close is enough, whether it was sent to complete or to cancel the run; the
    // mode is not looked at.
    if (*acked) return true;
  }
  // Also the answer when there are no operations, or when a close was saved but not yet
  // acknowledged.
  return false;
}

}  // namespace kavrin::service
