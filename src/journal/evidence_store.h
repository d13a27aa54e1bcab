// The evidence a service run is bound to, kept in its run folder: per client
// reference a commitment ("evidence-<ref>.commit", the binding without its
// bytes, written first and the authority for which references the run has)
// and an evidence file ("evidence-<ref>.json", the whole binding), and per
// run the index "evidence.index" of which row reference belongs to which
// client reference, written once after the references of a store. The
// index a reader receives is always derived from the commitments; the
// stored one is only checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "evidence/evidence_binding.h"
#include "json/codec.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "records/versions.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

using storage::JournalError;
using RowMap = std::map<std::string, evidence::EvidenceRow>;

inline constexpr std::string_view kEvidenceIndexName = "evidence.index";
// Row references of one run in all, and of one client reference.
inline constexpr std::size_t kMaxIndexedRows = 200'000;

struct EvidenceFile {
  std::uint32_t format = 4;  // 3 or 4 read
  std::string client_ref;    // the <ref> of the file name
  evidence::EvidenceBinding binding;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "EvidenceFile";
  static constexpr auto json_fields() {
    return std::tuple{json::field("format", &EvidenceFile::format),
                      json::field("client_ref", &EvidenceFile::client_ref),
                      json::field("binding", &EvidenceFile::binding)};
  }
};

struct EvidenceCommitmentFile {
  std::uint32_t format = 4;  // 3 or 4 read
  std::string client_ref;
  std::string schema;
  std::string extractor;
  records::Versions versions;
  std::string sha256;
  RowMap rows;

  friend bool operator==(const EvidenceCommitmentFile&, const EvidenceCommitmentFile&) = default;

  // The commitment of a binding: everything but its bytes.
  static EvidenceCommitmentFile of(std::string_view client_ref, const evidence::EvidenceBinding& binding);

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "EvidenceCommitmentFile";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("format", &EvidenceCommitmentFile::format),
                      field("client_ref", &EvidenceCommitmentFile::client_ref),
                      field("schema", &EvidenceCommitmentFile::schema),
                      field("extractor", &EvidenceCommitmentFile::extractor),
                      field("versions", &EvidenceCommitmentFile::versions),
                      field("sha256", &EvidenceCommitmentFile::sha256),
                      field("rows", &EvidenceCommitmentFile::rows)};
  }
};

struct EvidenceIndexFile {
  std::uint32_t format = 4;  // 3 or 4 read
  std::map<std::string, std::string> refs;      // row reference -> client reference
  std::map<std::string, std::uint32_t> owners;  // client reference -> its row count

  friend bool operator==(const EvidenceIndexFile&, const EvidenceIndexFile&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "EvidenceIndexFile";
  static constexpr auto json_fields() {
    return std::tuple{json::field("format", &EvidenceIndexFile::format),
                      json::field("refs", &EvidenceIndexFile::refs),
                      json::field("owners", &EvidenceIndexFile::owners)};
  }
};

// The rows of the bindings that the caller is about to complete, by client
// reference: a commitment without its evidence file is accepted only for a
// reference listed here with exactly the commitment's rows.
using PendingRows = std::map<std::string, RowMap>;

std::filesystem::path evidence_file_path(const std::filesystem::path& run_folder, std::string_view client_ref);
std::filesystem::path commitment_path(const std::filesystem::path& run_folder, std::string_view client_ref);

// Writers of the three records (the caller sets format 4 and holds the lock).
Result<void, JournalError> write_evidence_file(const std::filesystem::path& path, const EvidenceFile& file,
                                               platform::FileSystem& fs = platform::real_file_system());
Result<void, JournalError> write_evidence_commitment(const std::filesystem::path& path,
                                                     const EvidenceCommitmentFile& file,
                                                     platform::FileSystem& fs = platform::real_file_system());
Result<void, JournalError> write_evidence_index(const std::filesystem::path& path, const EvidenceIndexFile& file,
                                                platform::FileSystem& fs = platform::real_file_system());

// The stored binding of a client reference; none when the file is missing.
// Damaged when the file names another client reference or its binding fails
// EvidenceBinding::verify (other kinds as the journal read gives them).
Result<std::optional<evidence::EvidenceBinding>, JournalError> read_evidence_file(
    const std::filesystem::path& run_folder, std::string_view client_ref);

// The stored commitment of a client reference; none when missing. Damaged
// unless it names this reference, carries both tags, well-formed versions
// with the evidence schema, 64 lowercase hexadecimal digits and row
// references as the keys of its rows.
Result<std::optional<EvidenceCommitmentFile>, JournalError> read_evidence_commitment(
    const std::filesystem::path& run_folder, std::string_view client_ref);

// The run's index derived from its commitments (listing, then the stored
// index checked, then rebuild_evidence_index). Takes no lock: the caller
// holds the run's lock.
Result<EvidenceIndexFile, JournalError> read_evidence_index(const std::filesystem::path& run_folder,
                                                            const PendingRows* pending = nullptr);

// Derives the index from the commitments of `committed`, each checked
// against its evidence file: a missing commitment, a file that disagrees, a
// commitment without its file (unless `pending` holds its rows), a row of
// two commitments or more than kMaxIndexedRows rows: Damaged.
Result<EvidenceIndexFile, JournalError> rebuild_evidence_index(const std::filesystem::path& run_folder,
                                                               const std::set<std::string>& committed,
                                                               const PendingRows* pending = nullptr);

using EvidencePair = std::pair<std::string, evidence::EvidenceBinding>;

// Told after each reference's files are written: how many of the list are
// stored, and how many it holds. Called with the run's lock held.
using StoreProgress = std::function<void(std::size_t stored, std::size_t total)>;

// Binds each client reference to its binding, in list order: commitment,
// then evidence file, for every pair; then, once, the whole index. Before
// the lock a malformed reference or a binding that fails verify is Invalid;
// an empty list touches nothing. A reference not of the run
// (check_run_client_ref), stored files that differ, or a row owned by
// another reference: Mismatch; an index that would exceed kMaxIndexedRows:
// Invalid. Pairs before a failing one stay written (without the index);
// repeating the same list completes the store. Takes the lock.
Result<void, JournalError> store_run_evidence(const std::filesystem::path& run_folder,
                                              const std::vector<EvidencePair>& pairs,
                                              platform::FileSystem& fs = platform::real_file_system(),
                                              const StoreProgress& progress = {});

// The whole store checked: read_evidence_index under the run's lock, every
// commitment against its evidence file. Made when a run is taken up and
// before it is closed; a review pass checks only its own reference
// (load_pass_evidence). Writes nothing.
Result<void, JournalError> check_run_evidence(const std::filesystem::path& run_folder);

// The stored binding of one client reference for a review pass; none when
// neither file exists (and the stored index does not name it). Reads only
// what the pass sends: the reference's commitment and evidence file, which
// must both be there and agree, and its entry in the stored index, which
// must read in sound form, may name the reference only when it is
// committed, and may give no row of its commitment to another reference
// (the index, like run.meta that the reference is checked against, is kept
// in memory while its file stays the same). Other
// references' files are not read: the whole store is checked when the run
// is taken up and before its close (check_run_evidence). Reads without the
// lock first (workers of one run check in parallel) and takes the lock
// only to read again after a failure: the answer is always one a locked
// reading gives.
Result<std::optional<evidence::EvidenceBinding>, JournalError> load_pass_evidence(
    const std::filesystem::path& run_folder, std::string_view client_ref);

// Schema, extractor, versions, sha256 and rows equal (client_ref and the
// bytes take no part).
bool evidence_binding_eq(const EvidenceCommitmentFile& commitment, const evidence::EvidenceBinding& binding);

}  // namespace kavrin::journal

// Each record's codec is compiled once, in journal/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::journal::EvidenceFile>;
extern template struct kavrin::json::Codec<kavrin::journal::EvidenceCommitmentFile>;
extern template struct kavrin::json::Codec<kavrin::journal::EvidenceIndexFile>;
