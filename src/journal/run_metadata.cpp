/*
 * Reads and writes a run folder's metadata record and builds sorted lookups over it. The indexed
 * load is the base of the shared one, which hands out the record inside the same cached object;
 * the plain read goes to the file and returns a copy the caller may change. Both refuse a record
 * whose format is not 4, even if it parses.
 */
#include "journal/run_metadata.h"

#include <algorithm>

#include "journal/record_file.h"

namespace kavrin::journal {

// The record is moved into meta_ before any view is taken, so the views point at strings this
// object owns and nothing here changes afterwards.
IndexedRunMetadata::IndexedRunMetadata(RunMetadata meta) : meta_(std::move(meta)) {
  bound_refs_.reserve(meta_.sources.size());
  for (const auto& [an, source] : meta_.sources) bound_refs_.push_back(source.client_ref);
  std::sort(bound_refs_.begin(), bound_refs_.end());
  analysis_refs_.reserve(meta_.analysis_ids.size());
  // In client-reference order, so that the stable sort keeps the first
  // reference of an identifier held twice at the front of its run.
  for (const auto& [ref, id] : meta_.analysis_ids) analysis_refs_.emplace_back(id, ref);
  // With ref_a and ref_b both mapped to anl_1, the entries stay (anl_1, ref_a), (anl_1, ref_b),
  // and client_ref_of answers ref_a.
  std::stable_sort(analysis_refs_.begin(), analysis_refs_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

bool IndexedRunMetadata::binds(std::string_view client_ref) const {
  return std::binary_search(bound_refs_.begin(), bound_refs_.end(), client_ref);
}

std::optional<std::string_view> IndexedRunMetadata::client_ref_of(std::string_view analysis_id) const {
  // lower_bound gives the first entry not below the identifier, which may be a larger one or the
  // end, so equality is tested before the entry is used.
  const auto it = std::lower_bound(analysis_refs_.begin(), analysis_refs_.end(), analysis_id,
                                   [](const auto& entry, std::string_view id) { return entry.first < id; });
  if (it == analysis_refs_.end() || it->first != analysis_id) return std::nullopt;
  return it->second;
}

Result<RunMetadata, json::Error> parse_run_metadata(std::string_view text) {
  return parse_record<RunMetadata>(text, 1);
}

Result<std::shared_ptr<const IndexedRunMetadata>, JournalError> load_indexed_run_metadata(
    const std::filesystem::path& run_folder) {
  // A run's requests all consult its metadata; few runs are open at once.
  static RecordCache<IndexedRunMetadata> cache(64);
  return load_cached(cache, run_folder / kRunMetaName,
                     [](const std::filesystem::path& path)
                         -> Result<std::shared_ptr<const IndexedRunMetadata>, JournalError> {
                       RunMetadata meta = KAVRIN_TRY(read_record_file<RunMetadata>(path, 1));
                       if (meta.format != 4) return err(JournalError::Damaged);
                       return std::make_shared<const IndexedRunMetadata>(std::move(meta));
                     });
}

Result<std::shared_ptr<const RunMetadata>, JournalError> load_run_metadata(const std::filesystem::path& run_folder) {
  std::shared_ptr<const IndexedRunMetadata> indexed = KAVRIN_TRY(load_indexed_run_metadata(run_folder));
  const RunMetadata& meta = indexed->meta();
  // The returned pointer shares ownership of the whole indexed object while pointing at its
  // record, so the record lives as long as any caller holds it.
  return std::shared_ptr<const RunMetadata>(std::move(indexed), &meta);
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
