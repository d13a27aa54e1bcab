// Closing and resuming a reserved run. Both are journaled control
// operations: the preparers write the request to the run folder under a
// fresh operation key and send nothing; the senders reload it, send exactly
// the saved bytes, hold the reply against run.meta and only then write the
// "<key>.ack". A request without an acknowledgement can be sent again later
// with the same key and bytes, and the service answers it as the same close.
//
// Every function blocks the calling thread; the folder's writes are made
// under its journal.lock (taken here, so the caller must not hold it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "journal/run_journal.h"
#include "journal/saved_request.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "protocol/control_bodies.h"
#include "protocol/control_replies.h"
#include "protocol/service_enums.h"
#include "service/service_client.h"
#include "service/service_error.h"

namespace kavrin::service {

using protocol::CloseBody;
using protocol::ResumeBody;

// Journals POST "/v1/runs/<run_id>/<action>" with the caller's key, kind,
// body and generation. run.meta unreadable: Journal with its kind; no
// run_id: Journal Mismatch; a refusal of save_request_locked: Journal with
// its kind. Takes the lock.
Result<journal::SavedOperation, ServiceError> prepare_run_operation(
    const std::filesystem::path& run_folder, std::string_view operation_key, journal::OperationKind kind,
    std::string_view action, std::string body, std::uint32_t recovery_generation,
    platform::FileSystem& fs = platform::real_file_system());

// Journals a new close ("cancel" when `cancel`, else "complete") under a new
// idk_ key. A run never reserved (no run_id): Journal Mismatch, nothing
// written; no recovery generation anywhere in the run's journal:
// JournalPredatesServer; generations that disagree: Journal
// RecoveryMismatch.
Result<journal::SavedOperation, ServiceError> prepare_close_request(
    const std::filesystem::path& run_folder, bool cancel, platform::FileSystem& fs = platform::real_file_system());

// Journals a new resume of `client_refs` (1 to 10,000 references of the
// run, none twice; otherwise Journal Invalid). Other failures as for a
// close.
Result<journal::SavedOperation, ServiceError> prepare_resume_request(
    const std::filesystem::path& run_folder, std::vector<std::string> client_refs,
    platform::FileSystem& fs = platform::real_file_system());

// The journaled sends of a saved close or resume (halt cell, saved request
// confirmed under the lock, scope check, then the saved path and body); the
// reply read as ClosedRun / ResumedRun (unreadable: Malformed). Check
// nothing of the reply and write no acknowledgement.
Result<protocol::ClosedRun, ServiceError> send_close_request(const ServiceClient& client,
                                                             const journal::RunJournal& run,
                                                             const journal::SavedOperation& saved,
                                                             platform::FileSystem& fs = platform::real_file_system());
Result<protocol::ResumedRun, ServiceError> send_resume_request(
    const ServiceClient& client, const journal::RunJournal& run, const journal::SavedOperation& saved,
    platform::FileSystem& fs = platform::real_file_system());

// Sends the saved close `operation_key` of the run and acknowledges it.
// Before sending: run.meta or the saved request unreadable: Journal with
// the read's kind; a request of another kind: Journal Invalid; one without
// a generation: JournalPredatesServer; a body that is not exactly a
// CloseBody of its own key: Journal Damaged. The reply must name the run,
// have at most one attempt in flight per admission, and a state that has
// ended (with released_credits, at most one per admission) or is closing
// (without): otherwise Malformed and no acknowledgement.
Result<protocol::ClosedRun, ServiceError> send_close(const ServiceClient& client, const journal::RunJournal& run,
                                                     std::string_view operation_key,
                                                     platform::FileSystem& fs = platform::real_file_system());

// Sends the saved resume `operation_key` and acknowledges it. Before
// sending: an unreadable request or run.meta: Journal with its kind; no
// generation: JournalPredatesServer; a body that is not exactly a
// ResumeBody, a request of another kind or a body of another key: Journal
// Damaged; references the run does not hold: Journal Invalid. The reply's
// lease must pass check_lease_reply, and its entries must be one per
// distinct reference asked for, each with the analysis run.meta records and
// a valid pack when one is named: otherwise Malformed, no acknowledgement.
Result<protocol::ResumedRun, ServiceError> send_resume(const ServiceClient& client, const journal::RunJournal& run,
                                                       std::string_view operation_key,
                                                       platform::FileSystem& fs = platform::real_file_system());

// True when a close of the run folder has its acknowledgement: the service
// has accepted the end of the run, which then takes no other close. A
// saved request that cannot be read is passed over; an unreadable index or
// acknowledgement: Journal with its kind.
Result<bool, ServiceError> has_acknowledged_close(const std::filesystem::path& run_folder,
                                                  platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::service
