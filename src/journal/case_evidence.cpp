/*
 * Builds the evidence of a set of records and checks it against what a run folder has already
 * committed. Without a run folder, prepare_case_evidence gives each usable record a new client
 * reference and new row references. With one, it loads the committed evidence through
 * read_committed, rebuilds each record's evidence with the committed row references and demands an
 * equal result. collect_run_evidence later reads the stored bindings back for the prepared
 * references. Stored files that contradict each other give Damaged, while input that no longer
 * fits the run gives Mismatch.
 */
#include "journal/case_evidence.h"

#include <set>

#include "evidence/admission_digest.h"
#include "evidence/build_evidence.h"
#include "evidence/evidence.h"
#include "evidence/version_tuples.h"
#include "journal/client_refs.h"
#include "journal/evidence_store.h"
#include "journal/run_metadata.h"
#include "storage/journal_lock.h"

namespace kavrin::journal {

namespace {

using evidence::EvidenceBinding;

// What a run folder holds for one client reference of its sources: the
// commitment, and the whole binding unless the store that wrote the
// commitment stopped before its evidence file.
struct Committed {
  // Present in every Committed, so it is what a rebuild can be compared with when binding is none.
  EvidenceCommitmentFile commitment;
  std::optional<EvidenceBinding> binding;
};

// Client reference -> its committed evidence, or none when it has none.
using CommittedMap = std::map<std::string, std::optional<Committed>>;

// Works in two passes under one journal lock: the first loads the files of each reference, the
// second judges them against the index and the run's metadata. The result has a key for every
// source in meta.
Result<CommittedMap, JournalError> read_committed(const std::filesystem::path& folder, const RunMetadata& meta) {
  std::vector<std::string> refs;
  for (const auto& [an, source] : meta.sources) {
    // Checked before the reference is passed to any of the file readers.
    if (!storage::is_valid_id(source.client_ref, "ref_")) return err(JournalError::Invalid);
    refs.push_back(source.client_ref);
  }
  // Held until the function returns, so the evidence files, the index and the metadata below are
  // read under the same lock.
  auto lock = KAVRIN_TRY(storage::lock_journal(folder));
  // Both files of every reference first: a commitment alone marks a store
  // that stopped between its writes, and the index may only accept it as
  // pending with exactly the commitment's rows.
  std::map<std::string, std::pair<std::optional<EvidenceCommitmentFile>, std::optional<EvidenceBinding>>> files;
  PendingRows pending;
  for (const std::string& ref : refs) {
    auto commitment = KAVRIN_TRY(read_evidence_commitment(folder, ref));
    auto binding = KAVRIN_TRY(read_evidence_file(folder, ref));
    if (commitment && !binding) pending.emplace(ref, commitment->rows);
    files.insert_or_assign(ref, std::pair(std::move(commitment), std::move(binding)));
  }
  const EvidenceIndexFile index = KAVRIN_TRY(read_evidence_index(folder, pending.empty() ? nullptr : &pending));

  CommittedMap committed;
  std::optional<IndexedRunMetadata> fresh;
  std::shared_ptr<const ClientRefSet> run_refs;
  for (const std::string& ref : refs) {
    auto& [commitment, binding] = files.at(ref);
    if (!commitment && !binding) {
      // The index names an owner whose two files are both gone, so this is lost evidence and not a
      // reference that never had any.
      if (index.owners.contains(ref)) return err(JournalError::Damaged);
      committed.insert_or_assign(ref, std::nullopt);
      continue;
    }
    // The commitment is written first, so an evidence file on its own cannot come from a store
    // that merely stopped early.
    if (!commitment) return err(JournalError::Damaged);
    if (binding && !evidence_binding_eq(*commitment, *binding)) return err(JournalError::Damaged);
    // Read again because meta was loaded before the lock was taken. It is read once, at the first
    // reference with evidence, and serves the others too.
    if (!fresh) fresh.emplace(KAVRIN_TRY(read_run_metadata(folder)));
    KAVRIN_TRY(check_run_client_ref(folder, ref, commitment->versions, commitment->schema, *fresh, run_refs));
    committed.insert_or_assign(ref, Committed{std::move(*commitment), std::move(binding)});
  }
  return committed;
}

// Tells evidence built with claim services from evidence built without them. No rows at all gives
// false.
bool has_claim_service_row(const RowMap& rows) {
  for (const auto& [row_ref, row] : rows) {
    if (row.pool == evidence::EvidenceRowPool::ClaimService) return true;
  }
  return false;
}

EvidenceBinding binding_of(const evidence::BuiltEvidence& built, const records::Versions& versions) {
  EvidenceBinding b;
  b.schema = std::string(evidence::kEvidenceSchema);
  b.extractor = std::string(evidence::kEvidenceExtractor);
  b.versions = versions;
  b.sha256 = built.digest;
  b.canonical_hex = evidence::encode_hex(built.canonical_bytes);
  // The builder maps row to reference; the binding is keyed by reference, as the committed rows
  // are.
  for (const auto& [row, row_ref] : built.rows) b.rows.emplace(row_ref, row);
  return b;
}

}  // namespace

// The result is keyed by AN and may hold fewer entries than records, because records that cannot
// be used are passed over. An error return gives up the whole batch.
Result<PreparedEvidenceMap, JournalError> prepare_case_evidence(std::span<const records::Record> records,
                                                               const GroupRecordFn& group,
                                                               const grouper::CodeTable& codes,
                                                               const records::Versions& versions,
                                                               const std::optional<std::filesystem::path>& run_folder,
                                                               const storage::RandomFill& fill) {
  if (!evidence::is_supported(versions)) return err(JournalError::Invalid);
  std::optional<RunMetadata> meta;
  CommittedMap committed;
  if (run_folder) {
    meta = KAVRIN_TRY(read_run_metadata(*run_folder));
    // Evidence rebuilt under other versions could not be compared with the committed one, so a run
    // that names no versions is refused as well.
    if (!meta->versions || *meta->versions != versions) return err(JournalError::Mismatch);
    committed = KAVRIN_TRY(read_committed(*run_folder, *meta));
  }

  PreparedEvidenceMap out;
  std::set<std::string, std::less<>> seen;
  for (const records::Record& record : records) {
    // Checked before the AN is copied into the set.
    if (record.an.empty() || record.an.size() > 256 || seen.contains(record.an)) return err(JournalError::Invalid);
    seen.insert(record.an);

    auto outcome = group(record);
    // A record that fails grouping or is not valid gets no entry and no error. Its AN stays in
    // seen, so a later record with the same AN still fails the batch.
    if (!outcome.ok() || !outcome->valid) continue;
    auto digest = evidence::admission_digest(record);
    if (!digest.ok()) continue;

    std::string client_ref;
    const Committed* prior = nullptr;
    if (!run_folder) {
      // An empty fill selects the default random source; tests or callers can pass their own.
      client_ref = KAVRIN_TRY(fill ? storage::new_id("ref_", fill) : storage::new_id("ref_"));
    } else {
      const auto source = meta->sources.find(record.an);
      // The run does not know this AN, so the record is left out rather than given a new
      // reference.
      if (source == meta->sources.end()) continue;
      // The record has changed since the run stored its digest, so the committed evidence no
      // longer describes it.
      if (source->second.source_sha256 != *digest) return err(JournalError::Mismatch);
      client_ref = source->second.client_ref;
      const auto it = committed.find(client_ref);
      // For a record that is a source of the run, missing evidence is an error here, although
      // read_committed accepts it as none.
      if (it == committed.end() || !it->second) return err(JournalError::Damaged);
      // Points into committed, which is not changed after this, so the pointer stays valid for the
      // whole iteration.
      prior = &*it->second;
    }

    std::optional<evidence::RowRefTable> table;
    if (prior) {
      // Starting from the committed rows lets the rebuild use the same row references. New random
      // ones would differ from the stored keys, and the comparison below would fail even for an
      // unchanged record.
      auto seeded = evidence::RowRefTable::from_committed(prior->commitment.rows, fill);
      if (!seeded.ok()) return err(JournalError::Damaged);
      table.emplace(std::move(seeded).value());
    } else if (fill) {
      table.emplace(fill);
    } else {
      table.emplace();
    }

    // Evidence committed without service rows was built before the record
    // carried services: rebuild it the same way.
    std::optional<records::Record> without_services;
    if (prior && !has_claim_service_row(prior->commitment.rows)) {
      // Only a copy loses its services. The caller's record stays as it was, and the digest above
      // was taken from the full record.
      without_services = record.clone();
      without_services->services.clear();
    }
    auto built = evidence::build_case_evidence(without_services ? *without_services : record, *outcome, codes, *table);
    if (!built.ok()) {
      // With a run folder this record has committed evidence, so a failed build contradicts it.
      // Without one the record is simply left out.
      if (run_folder) return err(JournalError::Mismatch);
      continue;
    }
    EvidenceBinding binding = binding_of(*built, versions);
    if (prior) {
      // If the store stopped before its evidence file, only the commitment can be compared;
      // otherwise the whole binding must be equal.
      const bool same = prior->binding ? binding == *prior->binding : evidence_binding_eq(prior->commitment, binding);
      if (!same) return err(JournalError::Mismatch);
    }
    out.insert_or_assign(record.an, PreparedEvidence{std::move(client_ref), std::move(*digest), {}, std::move(binding)});
  }
  return out;
}

// Groups with the given tables and passes no fill, so the default random source is used. The
// lambda holds tables by reference, which is enough because it is used only during this call.
Result<PreparedEvidenceMap, JournalError> prepare_case_evidence(std::span<const records::Record> records,
                                                               const grouper::GrouperTables& tables,
                                                               const grouper::CodeTable& codes,
                                                               const records::Versions& versions,
                                                               const std::optional<std::filesystem::path>& run_folder) {
  return prepare_case_evidence(
      records, [&tables](const records::Record& r) { return grouper::group_record(tables, r); }, codes, versions,
      run_folder);
}

// The result is keyed by client reference, not by AN, and holds none for a reference without
// evidence. All references are checked before the lock is taken.
Result<std::map<std::string, std::optional<EvidenceBinding>>, JournalError> collect_run_evidence(
    const std::filesystem::path& run_folder, const PreparedEvidenceMap& prepared) {
  std::vector<std::string> refs;
  for (const auto& [an, entry] : prepared) {
    if (!storage::is_valid_id(entry.client_ref, "ref_")) return err(JournalError::Invalid);
    refs.push_back(entry.client_ref);
  }
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  // Unlike read_committed, this passes no pending rows: collecting needs finished evidence.
  const EvidenceIndexFile index = KAVRIN_TRY(read_evidence_index(run_folder));
  std::map<std::string, std::optional<EvidenceBinding>> out;
  std::optional<IndexedRunMetadata> meta;
  std::shared_ptr<const ClientRefSet> run_refs;
  for (const std::string& ref : refs) {
    auto commitment = KAVRIN_TRY(read_evidence_commitment(run_folder, ref));
    auto binding = KAVRIN_TRY(read_evidence_file(run_folder, ref));
    if (!commitment && !binding) {
      if (index.owners.contains(ref)) return err(JournalError::Damaged);
      out.insert_or_assign(ref, std::nullopt);
      continue;
    }
    // A commitment without its evidence file is Damaged here, while read_committed accepts it as a
    // store that stopped early.
    if (!commitment || !binding || !evidence_binding_eq(*commitment, *binding)) return err(JournalError::Damaged);
    // Read at the first reference that has evidence, so a run without any does not need it here.
    if (!meta) meta.emplace(KAVRIN_TRY(read_run_metadata(run_folder)));
    KAVRIN_TRY(check_run_client_ref(run_folder, ref, binding->versions, binding->schema, *meta, run_refs));
    out.insert_or_assign(ref, std::move(binding));
  }
  return out;
}

}  // namespace kavrin::journal
