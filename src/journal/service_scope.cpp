/*
 * Binds a run to one service scope. The first binding writes the file under the lock. Later ones
 * only compare with it, so a matching file of format 3 stays as it is.
 */
#include "journal/service_scope.h"

#include "journal/record_file.h"
#include "storage/identifier.h"
#include "storage/journal_lock.h"

namespace kavrin::journal {

Result<void, JournalError> write_scope_file(const std::filesystem::path& path, const ScopeFile& file,
                                            platform::FileSystem& fs) {
  return write_record_file(path, file, fs);
}

Result<std::optional<ServiceScope>, JournalError> read_service_scope(const std::filesystem::path& run_folder) {
  auto file = read_record_file<ScopeFile>(run_folder / kServiceScopeName, 3);
  if (!file.ok()) {
    // Only a missing file means unbound; other errors are passed on, so bind_service_scope stops
    // instead of replacing a file it could not read.
    if (file.error() == JournalError::NotFound) return std::optional<ServiceScope>();
    return err(file.error());
  }
  return std::optional<ServiceScope>(std::move(file->scope));
}

Result<void, JournalError> bind_service_scope(const std::filesystem::path& run_folder, const ServiceScope& scope,
                                              platform::FileSystem& fs) {
  if (!storage::is_valid_id(scope.hospital_id, "hos_") ||
      (scope.billing_mode != "billable" && scope.billing_mode != "measurement"))
    return err(JournalError::Invalid);
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  // Read under the lock: otherwise two callers could both find no scope and the second would
  // overwrite the first.
  const std::optional<ServiceScope> stored = KAVRIN_TRY(read_service_scope(run_folder));
  if (stored) return *stored == scope ? Result<void, JournalError>{} : err(JournalError::Mismatch);
  return write_scope_file(run_folder / kServiceScopeName, ScopeFile{4, scope}, fs);
}

}  // namespace kavrin::journal
