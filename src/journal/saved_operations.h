// Saving, listing and reading the requests of a run folder. Every sender
// saves its request before it sends it and sends the stored record unchanged
// on every retry; a request whose reply record is missing counts as not
// answered.
//
// Locking: journal.lock is not re-entrant. Functions marked "takes the
// lock" must not be called by a thread that holds it; save_request requires
// the caller to hold it. Readers take no lock: files are replaced whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/saved_request.h"
#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

// The file "<key>.request" of the run folder.
std::filesystem::path request_path(const std::filesystem::path& run_folder, std::string_view key);

// Reads and checks a saved operation: a key that is no idk_ identifier is
// Invalid; a missing file NotFound; a record of format other than 4, whose
// request names another key or fails validate_saved_request, whose result
// exceeds 2 MiB, or whose links are malformed or on the wrong kind: Damaged.
Result<SavedOperation, JournalError> read_saved_operation(const std::filesystem::path& run_folder,
                                                          std::string_view key);

// Writes a saved operation to the request_path of its request's key.
Result<void, JournalError> write_saved_operation(const std::filesystem::path& run_folder,
                                                 const SavedOperation& op,
                                                 platform::FileSystem& fs = platform::real_file_system());

// write_saved_operation in two halves (journal/record_file.h): the record
// written and synced under a temporary name before the caller takes the
// lock, then, under it, renamed to the request_path of `key` (its request's
// key) with the folder synced. Dropping the staged file without a commit
// removes it.
Result<platform::StagedFile, JournalError> stage_saved_operation(const std::filesystem::path& run_folder,
                                                                 const SavedOperation& op,
                                                                 platform::FileSystem& fs = platform::real_file_system());
Result<void, JournalError> commit_saved_operation(const std::filesystem::path& run_folder, std::string_view key,
                                                  platform::StagedFile& staged);

// The operation keys of the folder's "*.request" files, ascending by bytes.
// Other names (temporary files included) are skipped; a ".request" file
// whose stem is no idk_ identifier is Damaged; a folder that cannot be
// listed SaveFailed. Takes the lock.
Result<std::vector<std::string>, JournalError> list_saved_requests(const std::filesystem::path& run_folder);

// The recovery generation every saved request of the run must carry: that
// of a discovered run's metadata (none: RecoveryMismatch), or for a run
// reserved here the one on which the metadata, the saved reservation and its
// body agree (absent when none of the three has one); any disagreement
// RecoveryMismatch.
Result<std::optional<std::uint32_t>, JournalError> run_recovery_generation(
    const std::filesystem::path& run_folder);

// Saves a request, or confirms an identical stored one (returned unchanged,
// nothing written). Requires: the caller holds the run folder's lock.
// Refusals: a discovered run and a kind other than close, another
// generation, another creation key or run identifier, other versions or an
// analysis the run does not hold, a different request under the same key:
// Mismatch; a reservation without a generation: Invalid; a body whose
// generation differs from the request's: RecoveryMismatch. A refusal
// writes nothing.
Result<SavedOperation, JournalError> save_request(const std::filesystem::path& run_folder,
                                                  SavedRequest request,
                                                  const std::optional<std::string>& recovery_of,
                                                  platform::FileSystem& fs = platform::real_file_system());

// validate_saved_request, then save_request under the lock. Takes the lock.
Result<SavedOperation, JournalError> save_request_locked(const std::filesystem::path& run_folder,
                                                         SavedRequest request,
                                                         platform::FileSystem& fs = platform::real_file_system());

// save_request_locked for a request under a key that is new to the folder:
// the record is written and synced before the lock is taken, so that the
// lock is held only for the checks, the rename and the folder's sync. The
// refusals are save_request_locked's; a refusal removes the written
// temporary file. Takes the lock.
Result<SavedOperation, JournalError> save_new_request_locked(const std::filesystem::path& run_folder,
                                                             SavedRequest request,
                                                             platform::FileSystem& fs = platform::real_file_system());

// Records the job identifier of an accepted pass or recovery: not a job_
// identifier Invalid; another one already recorded Mismatch. The same one
// again rewrites the record. Takes the lock.
Result<void, JournalError> record_job_id(const std::filesystem::path& run_folder, std::string_view key,
                                         std::string_view job_id,
                                         platform::FileSystem& fs = platform::real_file_system());

// The same, given the record as the caller read it without the lock
// (`before`, null: none): when it has no job id, the new record is written
// and synced before the lock is taken, and renamed into place under it only
// if the record is still `before`; otherwise it is written as above.
Result<void, JournalError> record_job_id(const std::filesystem::path& run_folder, std::string_view key,
                                         std::string_view job_id, const SavedOperation* before,
                                         platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::journal
