#include "journal/evidence_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "evidence/evidence.h"
#include "journal/client_refs.h"
#include "journal/evidence_refs.h"
#include "journal/record_file.h"
#include "journal/run_metadata.h"
#include "platform/data_protection.h"
#include "platform/durable_file.h"
#include "storage/identifier.h"
#include "storage/journal_lock.h"
#include "storage/staged_journal_file.h"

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

namespace {

// How many references a store writes before it syncs them: their two files
// each stay open until then.
constexpr std::size_t kStoreBatch = 64;

// The files of the references a store has written and not yet synced, in
// list order.
class StoreBatch {
 public:
  StoreBatch(const std::filesystem::path& run_folder, platform::FileSystem& fs) : folder_(run_folder), fs_(fs) {}

  std::size_t size() const { return commitments_.size(); }

  Result<void, JournalError> add(const std::string& ref, const EvidenceCommitmentFile& commitment,
                                 const EvidenceBinding& binding) {
    std::filesystem::path c_path = commitment_path(folder_, ref);
    std::filesystem::path e_path = evidence_file_path(folder_, ref);
    auto c = KAVRIN_TRY(storage::write_journal_file_unsynced(c_path, json::to_compact(commitment), fs_));
    auto e = KAVRIN_TRY(
        storage::write_journal_file_unsynced(e_path, json::to_compact(EvidenceFile{4, ref, binding}), fs_));
    commitments_.emplace_back(std::move(c_path), std::move(c));
    evidence_.emplace_back(std::move(e_path), std::move(e));
    return {};
  }

  // Every file synced, then the commitments moved into place and the
  // folder synced, then the evidence files the same way: no evidence file
  // is ever on disk without its commitment, and the files go to the disk in
  // one go (on a journaling file system the first sync carries most of the
  // others), not two folder syncs per file. Empties the batch; a failure
  // leaves no temporary file, and what was moved before it in place.
  Result<void, JournalError> flush() {
    std::vector<Written> commitments = std::exchange(commitments_, {});
    std::vector<Written> evidence = std::exchange(evidence_, {});
    std::vector<Staged> staged_commitments = KAVRIN_TRY(sync_all(commitments));
    std::vector<Staged> staged_evidence = KAVRIN_TRY(sync_all(evidence));
    KAVRIN_TRY(move_into_place(staged_commitments));
    return move_into_place(staged_evidence);
  }

 private:
  using Written = std::pair<std::filesystem::path, platform::WrittenFile>;
  using Staged = std::pair<std::filesystem::path, platform::StagedFile>;

  static Result<std::vector<Staged>, JournalError> sync_all(std::vector<Written>& files) {
    std::vector<Staged> staged;
    staged.reserve(files.size());
    for (auto& [path, file] : files) {
      auto synced = file.sync();
      if (!synced) return err(storage::write_failure(synced.error()));
      staged.emplace_back(path, std::move(synced).value());
    }
    return staged;
  }

  Result<void, JournalError> move_into_place(std::vector<Staged>& files) {
    for (auto& [path, file] : files) {
      forget_cached_records(path);
      auto moved = file.rename_into_place();
      forget_cached_records(path);
      if (!moved) return err(storage::write_failure(moved.error()));
    }
    if (auto synced = fs_.fsync_dir(folder_); !synced) return err(storage::write_failure(synced.error()));
    return {};
  }

  const std::filesystem::path& folder_;
  platform::FileSystem& fs_;
  std::vector<Written> commitments_;
  std::vector<Written> evidence_;
};

}  // namespace

Result<void, JournalError> store_run_evidence(const std::filesystem::path& run_folder,
                                              const std::vector<EvidencePair>& pairs, platform::FileSystem& fs,
                                              const StoreProgress& progress) {
  for (const auto& [ref, binding] : pairs) {
    if (!storage::is_valid_id(ref, "ref_") || !binding.verify()) return err(JournalError::Invalid);
  }
  if (pairs.empty()) return {};
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  const IndexedRunMetadata meta(KAVRIN_TRY(read_run_metadata(run_folder)));
  PendingRows pending;
  for (const auto& [ref, binding] : pairs) pending.emplace(ref, binding.rows);
  // Every file of the store is protected: one reading of the key for all.
  const platform::UserKeyScope key_scope;

  std::shared_ptr<const ClientRefSet> run_refs;
  std::optional<EvidenceIndexFile> index;
  // The rows each client reference owns in `index`, so that replacing one
  // reference's rows costs its own rows, not the whole index.
  std::map<std::string, std::vector<std::string>> owned;
  StoreBatch batch(run_folder, fs);
  std::size_t stored = 0;
  const auto flush = [&]() -> Result<void, JournalError> {
    const std::size_t flushed = batch.size();
    KAVRIN_TRY(batch.flush());
    stored += flushed;
    if (progress && flushed > 0) progress(stored, pairs.size());
    return {};
  };
  // A pair that fails its checks or its writes ends the store; the pairs
  // before it stay written.
  const auto checked_and_written = [&](const std::string& ref, const EvidenceBinding& binding)
      -> Result<void, JournalError> {
    KAVRIN_TRY(check_run_client_ref(run_folder, ref, binding.versions, binding.schema, meta, run_refs));
    const EvidenceCommitmentFile expected = EvidenceCommitmentFile::of(ref, binding);
    if (auto stored_commitment = KAVRIN_TRY(read_evidence_commitment(run_folder, ref));
        stored_commitment && *stored_commitment != expected)
      return err(JournalError::Mismatch);
    if (auto stored_binding = KAVRIN_TRY(read_evidence_file(run_folder, ref)); stored_binding && *stored_binding != binding)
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
    return batch.add(ref, expected, binding);
  };
  for (const auto& [ref, binding] : pairs) {
    if (auto done = checked_and_written(ref, binding); !done) {
      KAVRIN_TRY(flush());
      return done;
    }
    if (batch.size() == kStoreBatch) KAVRIN_TRY(flush());
  }
  KAVRIN_TRY(flush());
  // Once, after every reference: the index is derived from the
  // commitments whenever it is read, so until this write (a store stopped
  // before it) readers take it from them, and repeating the same store
  // completes it. Written per reference, it cost the square of the run.
  KAVRIN_TRY(write_evidence_index(run_folder / kEvidenceIndexName, *index, fs));
  return {};
}

Result<void, JournalError> check_run_evidence(const std::filesystem::path& run_folder) {
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  // Every file of the store is protected: one reading of the key for all.
  const platform::UserKeyScope key_scope;
  KAVRIN_TRY(read_evidence_index(run_folder));
  return {};
}

namespace {

// The stored evidence.index in the form the check of one reference needs:
// its owners and their row counts, and which owner each row reference has.
// Kept only after its form passed the checks read_evidence_index makes of
// it, bar the one that needs the folder listing (every owner committed).
struct StoredIndexView {
  std::vector<std::string> owners;  // ascending
  std::vector<std::pair<std::string, std::uint32_t>> rows;  // ascending; the position of the owner in `owners`

  // The position of `client_ref` in `owners`, or none.
  std::optional<std::uint32_t> owner_of(std::string_view client_ref) const {
    const auto it = std::lower_bound(owners.begin(), owners.end(), client_ref);
    if (it == owners.end() || *it != client_ref) return std::nullopt;
    return static_cast<std::uint32_t>(it - owners.begin());
  }
  // The position of the owner of `row_ref`, or none.
  std::optional<std::uint32_t> row_owner(std::string_view row_ref) const {
    const auto it = std::lower_bound(rows.begin(), rows.end(), row_ref,
                                     [](const auto& entry, std::string_view key) { return entry.first < key; });
    if (it == rows.end() || it->first != row_ref) return std::nullopt;
    return it->second;
  }
};

Result<StoredIndexView, JournalError> load_stored_index(const std::filesystem::path& path) {
  const EvidenceIndexFile stored = KAVRIN_TRY(read_record_file<EvidenceIndexFile>(path, 3));
  StoredIndexView view;
  view.owners.reserve(stored.owners.size());
  for (const auto& [owner, count] : stored.owners) {
    if (!storage::is_valid_id(owner, "ref_") || count > kMaxIndexedRows) return err(JournalError::Damaged);
    view.owners.push_back(owner);
  }
  view.rows.reserve(stored.refs.size());
  for (const auto& [row_ref, owner] : stored.refs) {
    const std::optional<std::uint32_t> at = view.owner_of(owner);
    if (!evidence::is_row_ref(row_ref) || !at) return err(JournalError::Damaged);
    view.rows.emplace_back(row_ref, *at);
  }
  return view;
}

// The stored index, parsed and checked once while its file stays the same:
// every review pass of a run consults it, and at 10,000 admissions it is
// over 10 MB. None when the run has none (a store that stopped before it).
Result<std::shared_ptr<const StoredIndexView>, JournalError> stored_index_view(const std::filesystem::path& run_folder) {
  // A few runs at a time are worked on; an index is large.
  static RecordCache<StoredIndexView> cache(4);
  auto view = load_cached(cache, run_folder / kEvidenceIndexName, load_stored_index);
  if (!view && view.error() == JournalError::NotFound) return std::shared_ptr<const StoredIndexView>();
  return view;
}

// The checks of one reference's evidence for a review pass, without a lock
// of its own: its commitment, its evidence file, the two agreeing, and its
// entry in the stored index: the index in sound form, naming the reference
// only when it is committed, and no row of its commitment under another
// owner. Nothing of another reference is read.
Result<std::optional<EvidenceBinding>, JournalError> check_and_load_pass_evidence(
    const std::filesystem::path& run_folder, std::string_view client_ref) {
  // Both files are protected: one reading of the key for the two.
  const platform::UserKeyScope key_scope;
  auto commitment = KAVRIN_TRY(read_evidence_commitment(run_folder, client_ref));
  auto binding = KAVRIN_TRY(read_evidence_file(run_folder, client_ref));
  const std::shared_ptr<const StoredIndexView> index = KAVRIN_TRY(stored_index_view(run_folder));
  if (!commitment && !binding) {
    if (index && index->owner_of(client_ref)) return err(JournalError::Damaged);
    return std::optional<EvidenceBinding>();
  }
  if (!commitment || !binding || !evidence_binding_eq(*commitment, *binding)) return err(JournalError::Damaged);
  if (index) {
    const std::optional<std::uint32_t> self = index->owner_of(client_ref);
    for (const auto& [row_ref, row] : commitment->rows) {
      const std::optional<std::uint32_t> owner = index->row_owner(row_ref);
      if (owner && owner != self) return err(JournalError::Damaged);
    }
  }
  // Kept while run.meta is unchanged: read afresh for each pass, its 2 MB
  // at 10,000 admissions cost more than everything else of a pass.
  const std::shared_ptr<const IndexedRunMetadata> meta = KAVRIN_TRY(load_indexed_run_metadata(run_folder));
  std::shared_ptr<const ClientRefSet> run_refs;
  KAVRIN_TRY(check_run_client_ref(run_folder, client_ref, binding->versions, binding->schema, *meta, run_refs));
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
  // written last, names only references already committed, each with the
  // rows of its commitment. A success therefore sees the reference as a
  // locked reading would; a failure may have met a store being completed
  // at that moment, and is read again under the lock, whose answer stands.
  auto unlocked = check_and_load_pass_evidence(run_folder, client_ref);
  if (unlocked) return unlocked;
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  return check_and_load_pass_evidence(run_folder, client_ref);
}

}  // namespace kavrin::journal
