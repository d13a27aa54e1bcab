/*
 * Takes a run folder's exclusive file lock and moves its ownership out to the caller.
 */
#include "storage/journal_lock.h"

namespace kavrin::storage {

Result<platform::FileLock, JournalError> lock_journal(const std::filesystem::path& run_folder) {
  auto lock = platform::lock_file_exclusive(run_folder / kJournalLockName);
  if (!lock) return err(JournalError::SaveFailed);
  return std::move(lock).value();
}

}  // namespace kavrin::storage
