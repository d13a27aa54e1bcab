/*
 * Reopens a reserved run and rebuilds the evidence for its admissions from the records now in
 * memory. Checks of the run folder come first, then the comparison of the loaded data, then the
 * preparation of evidence, and last the equipment pin. Each step returns at its first failure, so
 * this order decides which error the caller sees when several things are wrong. On success the
 * client, the opened run, the pin and the evidence move together into one ServiceRun.
 */
#include "service/analysis_preparation.h"

#include <optional>
#include <utility>

#include "evidence/admission_digest.h"
#include "evidence/version_tuples.h"
#include "grouper/group.h"
#include "journal/equipment_pin.h"
#include "journal/run_folders.h"
#include "journal/run_metadata.h"
#include "journal/service_scope.h"

namespace kavrin::service {

namespace {

using Kind = ServiceError::Kind;
using storage::JournalError;

// Whether a loaded admission of the run differs from the one it was
// reserved with. Compared before the evidence is prepared: the preparation
// itself refuses a changed admission as a journal mismatch, which would
// hide from the caller that it is the loaded data that changed.
bool admission_changed(const journal::RunMetadata& meta, std::span<const records::Record> records) {
  // Records that are not among the run's sources are skipped, so a larger drop does not count as a
  // change. A record whose digest cannot be computed is not counted either; the steps after this
  // one deal with it.
  for (const records::Record& record : records) {
    const auto source = meta.sources.find(record.an);
    if (source == meta.sources.end()) continue;
    auto digest = evidence::admission_digest(record);
    if (digest.ok() && *digest != source->second.source_sha256) return true;
  }
  return false;
}

}  // namespace

Result<ServiceRun, ServiceError> prepare_run_analysis(ServiceClient client, const std::filesystem::path& journal_dir,
                                                      std::string_view creation_key,
                                                      std::span<const records::Record> records,
                                                      const journal::GroupRecordFn& group,
                                                      const grouper::CodeTable& codes) {
  journal::RunJournal run = KAVRIN_TRY(journal_result(journal::open_run(journal_dir, creation_key)));
  const journal::RunMetadata meta = KAVRIN_TRY(journal_result(journal::read_run_metadata(run.folder)));
  auto scope = KAVRIN_TRY(journal_result(journal::read_service_scope(run.folder)));
  // The only scope test made here needs no network: the stored origin against the client's
  // endpoint text. Hospital and billing mode are not compared in this function.
  if (!scope || scope->origin != client.credentials().endpoint.text()) {
    return err(ServiceError::of(Kind::ScopeMismatch));
  }
  // The presence of versions is tested before is_cloud_review dereferences them, and the
  // preparation below relies on them too. Refusing empty sources keeps a run without admissions
  // from passing the size comparison further down with no evidence at all.
  if (meta.origin != journal::RunOrigin::Reservation || meta.sources.empty() || !meta.versions ||
      !evidence::is_cloud_review(*meta.versions)) {
    return err(ServiceError::from_journal(JournalError::Mismatch));
  }
  if (admission_changed(meta, records)) return err(ServiceError::of(Kind::InputsChanged));

  // Evidence is prepared for the whole span, including records outside the run, so a failure on
  // one of those also ends the call.
  journal::PreparedEvidenceMap evidence = KAVRIN_TRY(
      journal_result(journal::prepare_case_evidence(records, group, codes, *meta.versions, run.folder)));
  // After the erase each remaining key is one of the run's sources, so comparing sizes is enough
  // to find a missing admission. With 3 sources and 5 loaded records of which 2 belong to the run,
  // 2 entries remain, 2 < 3, and the result is InputsChanged.
  std::erase_if(evidence, [&](const auto& entry) { return !meta.sources.contains(entry.first); });
  if (evidence.size() < meta.sources.size()) return err(ServiceError::of(Kind::InputsChanged));

  auto pin = KAVRIN_TRY(journal_result(journal::load_equipment_pin(run.folder)));
  if (!pin) return err(ServiceError::from_journal(JournalError::Mismatch));

  for (auto& [an, entry] : evidence) {
    // The lookup cannot miss, because entries without a source were erased above.
    const journal::SourceBinding& source = meta.sources.at(an);
    // Compares the digest carried by the prepared entry, which also covers a record that
    // admission_changed passed over because its digest failed there.
    if (entry.admission_digest != source.source_sha256) return err(ServiceError::of(Kind::InputsChanged));
    // The run sends each admission under the reference it was reserved with.
    entry.client_ref = source.client_ref;
    entry.admission_digest = source.source_sha256;
  }
  return ServiceRun{std::move(client), std::move(run), std::move(*pin), std::move(evidence)};
}

Result<ServiceRun, ServiceError> prepare_run_analysis(ServiceClient client, const std::filesystem::path& journal_dir,
                                                      std::string_view creation_key,
                                                      std::span<const records::Record> records,
                                                      const grouper::GrouperTables& tables,
                                                      const grouper::CodeTable& codes) {
  // The lambda is not a GrouperTables, so this call picks the overload above and does not recurse.
  // It holds the tables by reference, without copying them.
  return prepare_run_analysis(
      std::move(client), journal_dir, creation_key, records,
      [&tables](const records::Record& r) { return grouper::group_record(tables, r); }, codes);
}

}  // namespace kavrin::service
