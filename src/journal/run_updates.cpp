/*
 * Adds reservation results, source bindings and a restart parent to a run's metadata. Each update
 * takes the journal lock, reads the record from the file, compares the new values with those
 * already there and writes the whole record back. Reading under the lock matters: a record read
 * earlier could lack another update's values and erase them when written.
 */
#include "journal/run_updates.h"

#include <string>
#include <unordered_set>

#include "journal/evidence_refs.h"
#include "storage/identifier.h"
#include "storage/journal_lock.h"

namespace kavrin::journal {

namespace {

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Every source binding's client reference is a key of the identifiers, and
// the two have as many entries.
bool sources_match_ids(const SourceMap& sources, const StringMap& ids) {
  // Equal counts and containment pair the two sides one to one only when no reference repeats
  // among the sources. Two sources naming ref_a would pass against ref_a and ref_b, which is why
  // update_run_refs refuses repeats first.
  if (ids.size() != sources.size()) return false;
  for (const auto& entry : sources) {
    if (!ids.contains(entry.second.client_ref)) return false;
  }
  return true;
}

}  // namespace

Result<void, JournalError> record_reserved_run(const std::filesystem::path& run_folder, std::string_view run_id,
                                               const StringMap& analysis_ids, std::int64_t absolute_until,
                                               records::Versions versions, platform::FileSystem& fs) {
  if (!storage::is_valid_id(run_id, "run_")) return err(JournalError::Invalid);
  for (const auto& [ref, anl] : analysis_ids) {
    if (!storage::is_valid_id(ref, "ref_") || !storage::is_valid_id(anl, "anl_")) return err(JournalError::Invalid);
  }
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  RunMetadata meta = KAVRIN_TRY(read_run_metadata(run_folder));
  const auto mismatch = err(JournalError::Mismatch);
  if (!meta.versions) {
    // Evidence is bound under the run's versions; none may exist before them.
    auto refs = KAVRIN_TRY(list_evidence_refs(run_folder));
    if (!refs.empty()) return mismatch;
  } else if (*meta.versions != versions) {
    return mismatch;
  }
  // Sources may still be unrecorded here; update_run_refs then makes the same comparison from its
  // side, so either order ends in matching sets.
  if (!meta.sources.empty() && !sources_match_ids(meta.sources, analysis_ids)) return mismatch;
  // The deadline must lie strictly after creation: created_at 100 with a deadline of 100 is
  // refused, 101 passes.
  if (meta.created_at >= absolute_until) return err(JournalError::Invalid);
  // The deadline may already have been set by set_restart_parent, before any reservation was
  // recorded; the reservation must then carry that same one.
  if (meta.absolute_until && *meta.absolute_until != absolute_until) return mismatch;
  // Once a run identifier is recorded, the identifiers must be equal as a whole map, and a record
  // with a run identifier but no versions is refused rather than completed.
  if (meta.run_id && (*meta.run_id != run_id || meta.analysis_ids != analysis_ids || !meta.versions))
    return mismatch;
  meta.run_id = std::string(run_id);
  meta.analysis_ids = analysis_ids;
  meta.absolute_until = absolute_until;
  meta.versions = std::move(versions);
  return write_run_metadata(run_folder, meta, fs);
}

Result<void, JournalError> update_run_refs(const std::filesystem::path& run_folder, SourceMap sources,
                                           platform::FileSystem& fs) {
  if (sources.empty() || sources.size() > 10'000) return err(JournalError::Invalid);
  // Views into the strings of sources: they serve the evidence check below, so sources may be
  // moved into the record only after it.
  std::unordered_set<std::string_view> refs;
  refs.reserve(sources.size());
  for (const auto& [an, binding] : sources) {
    if (an.empty() || an.size() > 256 || !storage::is_valid_id(binding.client_ref, "ref_") ||
        !refs.insert(binding.client_ref).second || !is_hex64(binding.source_sha256))
      return err(JournalError::Invalid);
  }
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  RunMetadata meta = KAVRIN_TRY(read_run_metadata(run_folder));
  const auto mismatch = err(JournalError::Mismatch);
  if (meta.origin != RunOrigin::Reservation) return mismatch;
  if (!meta.sources.empty() && meta.sources != sources) return mismatch;
  // Before the reservation is recorded there are no identifiers to compare with;
  // record_reserved_run makes the check later.
  if (!meta.analysis_ids.empty() && !sources_match_ids(sources, meta.analysis_ids)) return mismatch;
  auto committed = KAVRIN_TRY(list_evidence_refs(run_folder));
  // Committed evidence is already tied to its reference, so the new sources may name more
  // references than the evidence does, but must not leave one of them out.
  for (const std::string& ref : committed) {
    if (!refs.contains(ref)) return mismatch;
  }
  meta.sources = std::move(sources);
  return write_run_metadata(run_folder, meta, fs);
}

Result<void, JournalError> set_restart_parent(const std::filesystem::path& run_folder, std::string_view parent_key,
                                              std::int64_t deadline, platform::FileSystem& fs) {
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  RunMetadata meta = KAVRIN_TRY(read_run_metadata(run_folder));
  // All refusals, a malformed parent key included, are Mismatch here, and they come after the lock
  // and the read because they need the run's own key and creation time.
  if (!storage::is_valid_id(parent_key, "idk_") || parent_key == meta.creation_key || meta.created_at >= deadline ||
      (meta.restart_parent && *meta.restart_parent != parent_key) ||
      (meta.absolute_until && *meta.absolute_until != deadline))
    return err(JournalError::Mismatch);
  meta.restart_parent = std::string(parent_key);
  meta.absolute_until = deadline;
  return write_run_metadata(run_folder, meta, fs);
}

}  // namespace kavrin::journal
