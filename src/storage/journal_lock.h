// The lock of one run folder.
#pragma once

#include <filesystem>

#include "platform/file_lock.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::storage {

inline constexpr const char* kJournalLockName = "journal.lock";

// Opens or creates "journal.lock" in the run folder (which is not created)
// and waits without time-out for its exclusive lock; it excludes other
// threads and other processes. Not re-entrant. Any failure: SaveFailed.
Result<platform::FileLock, JournalError> lock_journal(const std::filesystem::path& run_folder);

}  // namespace kavrin::storage
