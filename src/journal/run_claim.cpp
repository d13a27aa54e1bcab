/*
 * Tries the folder's lock once and turns a failure into a journal error. A lock held elsewhere is
 * no failure: it comes back as an empty optional.
 */
#include "journal/run_claim.h"

#include <cerrno>

namespace kavrin::journal {

Result<std::optional<platform::FileLock>, storage::JournalError> try_claim_run(const std::filesystem::path& run_folder) {
  auto lock = platform::try_lock_folder(run_folder);
  if (!lock) {
    const platform::FsError& e = lock.error();
    const bool missing = e.kind == platform::FsError::Kind::System && e.code == ENOENT;
    return err(missing ? storage::JournalError::NotFound : storage::JournalError::SaveFailed);
  }
  return std::move(lock).value();
}

}  // namespace kavrin::journal
