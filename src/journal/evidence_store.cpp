#include "journal/evidence_store.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <vector>

#include "evidence/evidence.h"
#include "journal/client_refs.h"
#include "journal/evidence_refs.h"
#include "journal/record_file.h"
#include "journal/run_metadata.h"
#include "platform/data_protection.h"
#include "storage/identifier.h"
#include "storage/journal_lock.h"

namespace kavrin::journal {

namespace {

using evidence::EvidenceBinding;

// A record file that may be missing: missing is none, not an error.
template <class T>
Result<std::optional<T>, JournalError> read_optional(const std::filesystem::path& path) {
  auto r = read_record_file<T>(path, 3);
  if (!r.ok()) {
    if (r.error() == JournalError::NotFound) return std::optional<T>();
    return err(r.error());
  }
  return std::optional<T>(std::move(r).value());
}

bool is_lower_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

EvidenceCommitmentFile EvidenceCommitmentFile::of(std::string_view client_ref, const EvidenceBinding& b) {
  return {4, std::string(client_ref), b.schema, b.extractor, b.versions, b.sha256, b.rows};
}

std::filesystem::path evidence_file_path(const std::filesystem::path& run_folder, std::string_view client_ref) {
  return run_folder / fmt::format("evidence-{}.json", client_ref);
}

std::filesystem::path commitment_path(const std::filesystem::path& run_folder, std::string_view client_ref) {
  return run_folder / fmt::format("evidence-{}.commit", client_ref);
}

Result<void, JournalError> write_evidence_file(const std::filesystem::path& path, const EvidenceFile& file,
                                               platform::FileSystem& fs) {
  return write_record_file(path, file, fs);
}

Result<void, JournalError> write_evidence_commitment(const std::filesystem::path& path,
                                                     const EvidenceCommitmentFile& file, platform::FileSystem& fs) {
  return write_record_file(path, file, fs);
}

Result<void, JournalError> write_evidence_index(const std::filesystem::path& path, const EvidenceIndexFile& file,
                                                platform::FileSystem& fs) {
  return write_record_file(path, file, fs);
}

Result<std::optional<EvidenceBinding>, JournalError> read_evidence_file(const std::filesystem::path& run_folder,
                                                                        std::string_view client_ref) {
  auto file = KAVRIN_TRY(read_optional<EvidenceFile>(evidence_file_path(run_folder, client_ref)));
  if (!file) return std::optional<EvidenceBinding>();
  if (file->client_ref != client_ref || !file->binding.verify()) return err(JournalError::Damaged);
  return std::optional<EvidenceBinding>(std::move(file->binding));
}

Result<std::optional<EvidenceCommitmentFile>, JournalError> read_evidence_commitment(
    const std::filesystem::path& run_folder, std::string_view client_ref) {
  auto c = KAVRIN_TRY(read_optional<EvidenceCommitmentFile>(commitment_path(run_folder, client_ref)));
  if (!c) return c;
  const bool sound = c->client_ref == client_ref && c->schema == evidence::kEvidenceSchema &&
                     c->extractor == evidence::kEvidenceExtractor && c->versions.is_well_formed() &&
                     c->versions.schema == c->schema && is_lower_hex_digest(c->sha256);
  if (!sound) return err(JournalError::Damaged);
  for (const auto& [row_ref, row] : c->rows) {
    if (!evidence::is_row_ref(row_ref)) return err(JournalError::Damaged);
  }
  return c;
}

bool evidence_binding_eq(const EvidenceCommitmentFile& c, const EvidenceBinding& b) {
  return c.schema == b.schema && c.extractor == b.extractor && c.versions == b.versions && c.sha256 == b.sha256 &&
         c.rows == b.rows;
}

Result<EvidenceIndexFile, JournalError> rebuild_evidence_index(const std::filesystem::path& run_folder,
                                                               const std::set<std::string>& committed,
                                                               const PendingRows* pending) {
  EvidenceIndexFile index;
  for (const std::string& ref : committed) {
    auto commitment = KAVRIN_TRY(read_evidence_commitment(run_folder, ref));
    if (!commitment) return err(JournalError::Damaged);
    auto binding = KAVRIN_TRY(read_evidence_file(run_folder, ref));
    if (binding) {
      if (!evidence_binding_eq(*commitment, *binding)) return err(JournalError::Damaged);
    } else {
      // Only a store that is completing this very reference may meet its
      // commitment alone.
      const auto it = pending ? pending->find(ref) : PendingRows::const_iterator();
      if (!pending || it == pending->end() || it->second != commitment->rows) return err(JournalError::Damaged);
    }
    index.owners[ref] = static_cast<std::uint32_t>(commitment->rows.size());
    for (const auto& [row_ref, row] : commitment->rows) {
      if (!index.refs.emplace(row_ref, ref).second) return err(JournalError::Damaged);
    }
  }
  if (index.refs.size() > kMaxIndexedRows) return err(JournalError::Damaged);
  return index;
}

Result<EvidenceIndexFile, JournalError> read_evidence_index(const std::filesystem::path& run_folder,
                                                            const PendingRows* pending) {
  const std::set<std::string> committed = KAVRIN_TRY(list_evidence_refs(run_folder));
  auto stored = read_record_file<EvidenceIndexFile>(run_folder / kEvidenceIndexName, 3);
  if (!stored.ok()) {
    if (stored.error() != JournalError::NotFound) return err(stored.error());
  } else {
    // Checked only: the index handed back is always the derived one. Owners
    // the stored index does not name yet are fine (it is written last).
    for (const auto& [row_ref, owner] : stored->refs) {
      if (!evidence::is_row_ref(row_ref) || !stored->owners.contains(owner)) return err(JournalError::Damaged);
    }
    for (const auto& [owner, count] : stored->owners) {
      if (!storage::is_valid_id(owner, "ref_") || count > kMaxIndexedRows || !committed.contains(owner))
        return err(JournalError::Damaged);
    }
  }
  return rebuild_evidence_index(run_folder, committed, pending);
}

Result<void, JournalError> store_run_evidence(const std::filesystem::path& run_folder,
                                              const std::vector<EvidencePair>& pairs, platform::FileSystem& fs) {
  for (const auto& [ref, binding] : pairs) {
    if (!storage::is_valid_id(ref, "ref_") || !binding.verify()) return err(JournalError::Invalid);
  }
  if (pairs.empty()) return {};
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  const RunMetadata meta = KAVRIN_TRY(read_run_metadata(run_folder));
  PendingRows pending;
  for (const auto& [ref, binding] : pairs) pending.emplace(ref, binding.rows);

  std::shared_ptr<const ClientRefSet> run_refs;
  std::optional<EvidenceIndexFile> index;
  // The rows each client reference owns in `index`, so that replacing one
  // reference's rows costs its own rows, not the whole index.
  std::map<std::string, std::vector<std::string>> owned;
  for (const auto& [ref, binding] : pairs) {
    KAVRIN_TRY(check_run_client_ref(run_folder, ref, binding.versions, binding.schema, meta, run_refs));
    const EvidenceCommitmentFile expected = EvidenceCommitmentFile::of(ref, binding);
    if (auto stored = KAVRIN_TRY(read_evidence_commitment(run_folder, ref)); stored && *stored != expected)
      return err(JournalError::Mismatch);
    if (auto stored = KAVRIN_TRY(read_evidence_file(run_folder, ref)); stored && *stored != binding)
      return err(JournalError::Mismatch);
    if (!index) {
      index = KAVRIN_TRY(read_evidence_index(run_folder, &pending));
      for (const auto& [row_ref, owner] : index->refs) owned[owner].push_back(row_ref);
    }
    for (const auto& [row_ref, row] : binding.rows) {
      const auto it = index->refs.find(row_ref);
      if (it != index->refs.end() && it->second != ref) return err(JournalError::Mismatch);
    }
    std::vector<std::string>& mine = owned[ref];
    for (const std::string& row_ref : mine) index->refs.erase(row_ref);
    index->owners.erase(ref);
    mine.clear();
    if (index->refs.size() + binding.rows.size() > kMaxIndexedRows) return err(JournalError::Invalid);
    for (const auto& [row_ref, row] : binding.rows) {
      index->refs.emplace(row_ref, ref);
      mine.push_back(row_ref);
    }
    index->owners[ref] = static_cast<std::uint32_t>(binding.rows.size());

    // The commitment first: it is what tells a later reader that this
    // reference's store began.
    KAVRIN_TRY(write_evidence_commitment(commitment_path(run_folder, ref), expected, fs));
    KAVRIN_TRY(write_evidence_file(evidence_file_path(run_folder, ref), EvidenceFile{4, ref, binding}, fs));
    KAVRIN_TRY(write_evidence_index(run_folder / kEvidenceIndexName, *index, fs));
  }
  return {};
}

namespace {

// The whole store checked, then the one reference's binding: the reading
// of load_pass_evidence, without a lock of its own.
Result<std::optional<EvidenceBinding>, JournalError> check_and_load_pass_evidence(
    const std::filesystem::path& run_folder, std::string_view client_ref) {
  // Every file of the store is protected: one reading of the key for all.
  const platform::UserKeyScope key_scope;
  KAVRIN_TRY(read_evidence_index(run_folder));
  auto commitment = KAVRIN_TRY(read_evidence_commitment(run_folder, client_ref));
  auto binding = KAVRIN_TRY(read_evidence_file(run_folder, client_ref));
  if (!commitment && !binding) return std::optional<EvidenceBinding>();
  if (!commitment || !binding || !evidence_binding_eq(*commitment, *binding)) return err(JournalError::Damaged);
  const RunMetadata meta = KAVRIN_TRY(read_run_metadata(run_folder));
  std::shared_ptr<const ClientRefSet> run_refs;
  KAVRIN_TRY(check_run_client_ref(run_folder, client_ref, binding->versions, binding->schema, meta, run_refs));
  return binding;
}

}  // namespace

Result<std::optional<EvidenceBinding>, JournalError> load_pass_evidence(const std::filesystem::path& run_folder,
                                                                        std::string_view client_ref) {
  if (!storage::is_valid_id(client_ref, "ref_")) return err(JournalError::Invalid);
  // First without the lock, so that the workers of a run check at once.
  // That reading can only be wrong in the failing direction: every file is
  // replaced whole, and a stored commitment or evidence file is never given
  // other content (store_run_evidence refuses that before it writes), so
  // each file read is either missing or its one content; the index,
  // written last, names only references already committed. A success
  // therefore sees the store as a locked reading would; a failure may have
  // met a store being completed at that moment, and is read again under
  // the lock, whose answer stands.
  auto unlocked = check_and_load_pass_evidence(run_folder, client_ref);
  if (unlocked) return unlocked;
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  return check_and_load_pass_evidence(run_folder, client_ref);
}

}  // namespace kavrin::journal
