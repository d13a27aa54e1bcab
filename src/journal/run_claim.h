// One process's claim on a run folder for the whole of its work on the run
// (taking it up, the analysis, the close): an exclusive lock on the folder
// itself, tried without waiting, so that a second process taking up the
// same run at once stops before it sends anything, instead of both sending
// the same passes. journal.lock cannot serve: every step takes it only for
// its own read-modify-write, never across a call to the service. The lock
// goes with the process, so a killed process leaves no claim behind.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/file_lock.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

// The held claim; none when another holder (another process, or another
// opening in this one) has the run. No folder: NotFound; any other failure
// SaveFailed. Creates and writes nothing.
Result<std::optional<platform::FileLock>, storage::JournalError> try_claim_run(const std::filesystem::path& run_folder);

}  // namespace kavrin::journal
