/*
 * Decides whether a client reference belongs to a run, by the list in the run's saved reservation
 * and by what run.meta holds. The list is parsed and checked whole, then shared through an
 * in-memory cache, and the membership check takes it from there through a pointer its caller keeps
 * for one pass.
 */
#include "journal/client_refs.h"

#include "journal/record_file.h"
#include "journal/reservation_body.h"
#include "journal/run_folders.h"
#include "journal/saved_operations.h"
#include "storage/identifier.h"

namespace kavrin::journal {

namespace {

Result<ClientRefSet, JournalError> read_reservation_refs(const std::filesystem::path& run_folder,
                                                         std::string_view creation_key) {
  SavedOperation op = KAVRIN_TRY(read_saved_operation(run_folder, creation_key));
  // The kind is checked first because the body is parsed as a reservation's in the next step.
  if (op.request.kind != OperationKind::Reservation) return err(JournalError::Damaged);
  auto refs = json::from_text<ReservationRefs>(op.request.body);
  if (!refs) return err(JournalError::Damaged);
  const std::vector<std::string>& list = refs->client_refs;
  if (list.empty() || list.size() > kMaxRunClientRefs) return err(JournalError::Mismatch);
  ClientRefSet set;
  for (const std::string& ref : list) {
    // One bad entry refuses the whole list; insert reports a repeat, so a list naming the same
    // reference twice is a Mismatch.
    if (!storage::is_valid_id(ref, "ref_") || !set.insert(ref).second) return err(JournalError::Mismatch);
  }
  return set;
}

}  // namespace

Result<ClientRefSet, JournalError> load_reservation_refs(const std::filesystem::path& run_folder,
                                                         std::string_view creation_key) {
  return read_reservation_refs(run_folder, creation_key);
}

Result<std::shared_ptr<const ClientRefSet>, JournalError> load_reservation_refs_shared(
    const std::filesystem::path& run_folder, std::string_view creation_key) {
  // Every pass request checks its reference against these.
  static RecordCache<ClientRefSet> cache(64);
  return load_cached(cache, request_path(run_folder, creation_key),
                     [&](const std::filesystem::path&) { return read_reservation_refs(run_folder, creation_key); });
}

Result<void, JournalError> check_run_client_ref(const std::filesystem::path& run_folder, std::string_view client_ref,
                                                const records::Versions& versions, std::string_view schema,
                                                const IndexedRunMetadata& indexed,
                                                std::shared_ptr<const ClientRefSet>& cache) {
  const RunMetadata& meta = indexed.meta();
  const auto mismatch = err(JournalError::Mismatch);
  if (meta.origin != RunOrigin::Reservation || !meta.versions || *meta.versions != versions ||
      meta.versions->schema != schema)
    return mismatch;
  // A filled pointer is used without comparing it to the run, so a caller must start with an empty
  // one for each run folder.
  if (!cache) cache = KAVRIN_TRY(load_reservation_refs_shared(run_folder, meta.creation_key));
  const std::string ref(client_ref);
  if (!cache->contains(ref)) return mismatch;
  // An empty set of analysis identifiers narrows nothing; once it has entries, being in the
  // reservation is not enough.
  if (!meta.analysis_ids.empty() && !meta.analysis_ids.contains(ref)) return mismatch;
  // Without sources there is no binding to ask for, so the reservation and the analysis
  // identifiers decide alone.
  if (meta.sources.empty()) return {};
  if (!indexed.binds(ref)) return mismatch;
  return {};
}

}  // namespace kavrin::journal
