// Giving a run that the service knows, and that no usable local folder
// records, a run folder bound to the signed-in account ("discovered": only
// run.meta and service-scope, accepting only close requests), so that it
// can be closed and its unused credits released; and the check a stored run
// passes before it is resumed.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "journal/run_folders.h"
#include "journal/run_journal.h"
#include "journal/service_scope.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "service/service_client.h"
#include "service/service_error.h"
#include "storage/journal_error.h"

namespace kavrin::service {

// True when the stored scope names the account's endpoint, hospital and
// billing mode, byte for byte.
bool scope_matches(const journal::ServiceScope& stored, const AccountScope& account);

// The runs of the journal folder oldest first by created_at, equal times by
// creation key in ascending byte order (unreadable runs, listed with time
// 0, come first).
Result<std::vector<journal::RunListEntry>, storage::JournalError> list_runs_oldest_first(
    const std::filesystem::path& journal_root);

// The discovered folder of `run_id` bound to the account's scope: a stored
// one when there is one (the oldest; nothing is sent), otherwise a new one
// made from GET /v1/runs/<run_id>. Stored folders of origin reservation,
// and discovered ones without a scope or with another, are passed over;
// opening or reading a stored candidate fails the call (Journal). The new
// folder is built under a staging name that no listing shows and moved into
// place only once run.meta and service-scope are both written, so a crash
// never leaves a half-made run folder; a failure before the move leaves the
// staging folder alone. Errors of the account, the fetch and the
// generation unchanged; unparsable times Malformed; a reply that breaks
// the run rules Journal Invalid; a folder that cannot be made Journal
// SaveFailed.
//
// Calls for one run identifier are serialised within the process, so two
// tasks reopening the same run end with one folder.
Result<journal::RunJournal, ServiceError> reconcile_run(const ServiceClient& client,
                                                        const std::filesystem::path& journal_root,
                                                        std::string_view run_id,
                                                        platform::FileSystem& fs = platform::real_file_system());

// Ok when the stored run opens, its control index can be brought up to
// date, every request it sets apart reads, and the acknowledgement of each
// resume or close among them is absent or readable; otherwise the first
// journal error. Takes the run's lock briefly (the index rewrite).
Result<void, storage::JournalError> has_pending_control_request(const std::filesystem::path& journal_root,
                                                                std::string_view creation_key);

}  // namespace kavrin::service
