/*
 * Turns a quoted selection into a run folder on disk and returns the ServiceRun that later steps
 * work with. The lists are first built in memory from the evidence map, then the folder is created
 * and filled in a fixed order: sources, scope, equipment pin, evidence. Nothing is reserved here,
 * and the first error ends the sequence.
 */
#include "service/saved_run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/equipment_pin.h"
#include "journal/evidence_store.h"
#include "journal/run_folders.h"
#include "journal/run_updates.h"
#include "journal/service_scope.h"
#include "journal/timestamp.h"
#include "service/account_scope.h"
#include "storage/identifier.h"

namespace kavrin::service {

Result<ServiceRun, ServiceError> open_saved_run(QuotedSelection selection, const std::filesystem::path& journal_root,
                                                platform::FileSystem& fs, const journal::StoreProgress& progress,
                                                const RunCreated& on_created) {
  const journal::ServiceScope scope{selection.client.credentials().endpoint.text(), selection.quote.hospital_id,
                                    std::string(billing_mode_text(selection.quote.billing_mode))};

  // The map is ordered by AN bytes, so the reservation lists the admissions
  // in that order whatever order they were selected in.
  std::vector<std::string> client_refs;
  journal::SourceMap sources;
  std::vector<journal::EvidencePair> pairs;
  client_refs.reserve(selection.evidence.size());
  for (const auto& [an, prepared] : selection.evidence) {
    client_refs.push_back(prepared.client_ref);
    sources.emplace(an, journal::SourceBinding{prepared.client_ref, prepared.admission_digest});
    // An admission without a binding is still listed in the run and its sources; only its evidence
    // is left out of the store.
    if (prepared.binding) pairs.emplace_back(prepared.client_ref, *prepared.binding);
  }

  const std::int64_t created_at = journal::now_unix_seconds();
  auto key = storage::new_id("idk_");
  if (!key) return err(ServiceError::from_journal(key.error()));

  auto run = journal::create_run(journal_root, client_refs, selection.quote.versions, created_at,
                                 selection.recovery_generation, *key, std::nullopt, fs);
  if (!run) return err(ServiceError::from_journal(run.error()));
  // The callback is optional and runs as soon as the folder exists, so the caller knows of the run
  // even if a later write fails. An error from it stops the filling.
  if (on_created) KAVRIN_TRY(journal_result(on_created(*run)));
  KAVRIN_TRY(journal_result(journal::update_run_refs(run->folder, std::move(sources), fs)));
  KAVRIN_TRY(journal_result(journal::bind_service_scope(run->folder, scope, fs)));
  KAVRIN_TRY(journal_result(journal::pin_run_equipment(run->folder, selection.pin, fs)));
  KAVRIN_TRY(journal_result(journal::store_run_evidence(run->folder, pairs, fs, progress)));

  // The selection is moved from only here, after the writes above have used its pin and quote.
  return ServiceRun{std::move(selection.client), std::move(run).value(), std::move(selection.pin),
                    std::move(selection.evidence)};
}

}  // namespace kavrin::service
