/*
 * Turns JSON into a protected journal file in three steps: write under a temporary name, sync,
 * then commit by rename. stage_journal_file runs the first two, while a caller with many files can
 * take the unsynced write itself and sync each result later. Failures of the file steps pass
 * through write_failure to become a JournalError.
 */
#include "storage/staged_journal_file.h"

#include <array>
#include <string>

#include "storage/dpapi_transform.h"
#include "storage/identifier.h"
#include "storage/journal_file.h"
#include "storage/journal_file_format.h"

namespace kavrin::storage {

Result<platform::WrittenFile, JournalError> write_journal_file_unsynced(const std::filesystem::path& target,
                                                                        std::string_view json,
                                                                        platform::FileSystem& fs) {
  if (json.size() > kMaxJournalJsonSize) return err(JournalError::Invalid);
  std::string blob = KAVRIN_TRY(dpapi_transform(json, ProtectDirection::Protect, kJournalProtectionCap));
  // Both size checks come before the file is written, so an oversized record is refused with
  // nothing left on disk.
  if (blob.size() > kMaxJournalBlobSize) return err(JournalError::Invalid);
  std::string id = KAVRIN_TRY(new_id("idk_"));

  static constexpr char kHeader[kJournalHeaderSize] = {'K', 'V', '1', 'J',
                                                       static_cast<char>(kJournalFileVersion)};
  // The pieces are views, written header first, so kHeader and blob must both stay alive until
  // write_file_unsynced returns.
  std::array<std::string_view, 2> pieces{std::string_view(kHeader, kJournalHeaderSize), blob};
  platform::DurableWriteOptions options;
  options.temp_path = journal_temp_path(target, id);
  auto written = platform::write_file_unsynced(fs, target, pieces, options);
  if (!written) return err(write_failure(written.error()));
  return std::move(written).value();
}

Result<platform::StagedFile, JournalError> stage_journal_file(const std::filesystem::path& target,
                                                               std::string_view json, platform::FileSystem& fs) {
  platform::WrittenFile written = KAVRIN_TRY(write_journal_file_unsynced(target, json, fs));
  auto staged = written.sync();
  if (!staged) return err(write_failure(staged.error()));
  return std::move(staged).value();
}

Result<void, JournalError> commit_journal_file(platform::StagedFile& staged) {
  if (auto committed = staged.commit(); !committed) return err(write_failure(committed.error()));
  return {};
}

}  // namespace kavrin::storage
