/*
 * Joins a fixed folder name to the per-user data folder, turning any lookup failure into one
 * journal error.
 */
#include "storage/journal_dir.h"

#include "platform/user_dirs.h"

namespace kavrin::storage {

Result<std::filesystem::path, JournalError> request_journals_dir() {
  auto base = platform::user_data_dir();
  if (!base) return err(JournalError::StoreUnavailable);
  return *base / "request-journals";
}

}  // namespace kavrin::storage
