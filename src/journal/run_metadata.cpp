#include "journal/run_metadata.h"

#include "journal/record_file.h"

namespace kavrin::journal {

Result<RunMetadata, json::Error> parse_run_metadata(std::string_view text) {
  return parse_record<RunMetadata>(text, 1);
}

Result<std::shared_ptr<const RunMetadata>, JournalError> load_run_metadata(const std::filesystem::path& run_folder) {
  // A run's requests all consult its metadata; few runs are open at once.
  static RecordCache<RunMetadata> cache(64);
  return read_checked_record(cache, run_folder / kRunMetaName, 1, [](const RunMetadata& meta) -> Result<void, JournalError> {
    if (meta.format != 4) return err(JournalError::Damaged);
    return {};
  });
}

Result<RunMetadata, JournalError> read_run_metadata(const std::filesystem::path& run_folder) {
  RunMetadata meta = KAVRIN_TRY(read_record_file<RunMetadata>(run_folder / kRunMetaName, 1));
  if (meta.format != 4) return err(JournalError::Damaged);
  return meta;
}

Result<void, JournalError> write_run_metadata(const std::filesystem::path& run_folder, const RunMetadata& meta,
                                              platform::FileSystem& fs) {
  return write_record_file(run_folder / kRunMetaName, meta, fs);
}

}  // namespace kavrin::journal
