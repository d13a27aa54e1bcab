/*
 * Stores each request of a run as its own record, named by its operation key, and later adds the
 * job identifier to it. Saving first checks the request against the run's metadata and recovery
 * generation, then returns an equal saved record or writes a new one, so repeating a save is
 * harmless. Some paths stage the new record before taking the journal lock and rename it into
 * place under the lock, if it still is the record that would be written there. The plain read,
 * write, stage, commit and save_request functions take no lock themselves.
 */
#include "journal/saved_operations.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "journal/record_file.h"
#include "journal/run_metadata.h"
#include "platform/utf8.h"
#include "storage/identifier.h"
#include "storage/journal_lock.h"

namespace kavrin::journal {

namespace {

// An absent link passes; a present one must be an idk_ identifier other than the record's own key,
// so a record cannot link to itself.
bool link_ok(const std::optional<std::string>& link, std::string_view own_key) {
  return !link || (storage::is_valid_id(*link, "idk_") && *link != own_key);
}

// The fourth "/"-separated part of a run control path: its run identifier.
std::string_view run_id_of_path(std::string_view path) {
  // For "/a/b/run_x/c" the three slashes at 0, 2 and 4 leave pos at 5, and the part is the five
  // characters "run_x". A path with fewer than three slashes gives an empty view, which equals no
  // recorded run identifier.
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    pos = path.find('/', pos);
    if (pos == std::string_view::npos) return {};
    ++pos;
  }
  // When no slash follows, find returns npos and the count becomes larger than the rest of the
  // path; substr cuts it to the end.
  return path.substr(pos, path.find('/', pos) - pos);
}

}  // namespace

// The key goes into the file name as it is, without a check here; read_saved_operation checks it
// before building the path.
std::filesystem::path request_path(const std::filesystem::path& run_folder, std::string_view key) {
  std::string name(key);
  name += ".request";
  return run_folder / name;
}

Result<SavedOperation, JournalError> read_saved_operation(const std::filesystem::path& run_folder,
                                                          std::string_view key) {
  if (!storage::is_valid_id(key, "idk_")) return err(JournalError::Invalid);
  SavedOperation op = KAVRIN_TRY(read_record_file<SavedOperation>(request_path(run_folder, key), 1));
  const auto damaged = err(JournalError::Damaged);
  // The key inside the record must agree with the file name, so a record copied or renamed to
  // another key's file is refused.
  if (op.format != 4 || op.request.operation_key != key) return damaged;
  if (!validate_saved_request(op.request)) return damaged;
  if (op.result && op.result->size() > kMaxStoredResult) return damaged;
  if (!link_ok(op.recovery_of, key) || !link_ok(op.next_recovery, key)) return damaged;
  // Links are tied to kinds: only a Recovery may name what it recovers, and only a Pass or a
  // Recovery may name a next recovery. A chain therefore starts at a Pass and goes on through
  // Recovery records.
  if (op.recovery_of && op.request.kind != OperationKind::Recovery) return damaged;
  if (op.next_recovery && op.request.kind != OperationKind::Pass && op.request.kind != OperationKind::Recovery)
    return damaged;
  return op;
}

Result<void, JournalError> write_saved_operation(const std::filesystem::path& run_folder,
                                                 const SavedOperation& op, platform::FileSystem& fs) {
  return write_record_file(request_path(run_folder, op.request.operation_key), op, fs);
}

Result<platform::StagedFile, JournalError> stage_saved_operation(const std::filesystem::path& run_folder,
                                                                 const SavedOperation& op, platform::FileSystem& fs) {
  return stage_record_file(request_path(run_folder, op.request.operation_key), op, fs);
}

// The key must be the operation key of the staged record; otherwise the record lands under a name
// that read_saved_operation refuses as Damaged.
Result<void, JournalError> commit_saved_operation(const std::filesystem::path& run_folder, std::string_view key,
                                                  platform::StagedFile& staged) {
  return commit_record_file(request_path(run_folder, key), staged);
}

// Lists the keys from the file names alone, under the lock; the records themselves are not opened,
// so a listed key can still fail to read.
Result<std::vector<std::string>, JournalError> list_saved_requests(const std::filesystem::path& run_folder) {
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  std::vector<std::string> keys;
  std::error_code ec;
  std::filesystem::directory_iterator it(run_folder, ec);
  if (ec) return err(JournalError::SaveFailed);
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return err(JournalError::SaveFailed);
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.rfind('.');
    // A name whose only dot is its first character, and "..", have no extension.
    if (dot == std::string::npos || dot == 0 || name == "..") continue;
    // Only the part after the last dot counts: "a.request.tmp" is skipped, and "a.request" goes on
    // with the stem "a".
    if (std::string_view(name).substr(dot + 1) != "request") continue;
    std::string stem = name.substr(0, dot);
    // A .request file whose stem is no valid key fails the whole listing instead of being skipped,
    // so the caller never takes a partial list for a full one.
    if (!platform::is_valid_utf8(stem) || !storage::is_valid_id(stem, "idk_")) return err(JournalError::Damaged);
    keys.push_back(std::move(stem));
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop, so the error
  // has to be tested once more here.
  if (ec) return err(JournalError::SaveFailed);
  // Directory order is unspecified; sorting gives callers the same order each time.
  std::sort(keys.begin(), keys.end());
  return keys;
}

namespace {

// What the recovery generation check needs of a run's saved reservation.
struct ReservationGenerations {
  std::optional<std::uint32_t> saved;  // the saved request's own
  std::optional<std::uint32_t> body;   // the one its body carries
};

}  // namespace

// Gives the generation that the run's requests must carry. A discovered run takes it from the
// metadata, where it is required. For other runs the metadata, the saved reservation and the
// reservation's body must agree: 2, 2 and 2 gives 2, while 2, 2 and 3 is RecoveryMismatch. All
// three absent is a success with an empty value.
Result<std::optional<std::uint32_t>, JournalError> run_recovery_generation(
    const std::filesystem::path& run_folder) {
  using Gen = std::optional<std::uint32_t>;
  std::shared_ptr<const RunMetadata> loaded = KAVRIN_TRY(load_run_metadata(run_folder));
  const RunMetadata& meta = *loaded;
  if (meta.origin == RunOrigin::Discovered) {
    if (!meta.recovery_generation) return err(JournalError::RecoveryMismatch);
    return meta.recovery_generation;
  }
  // Every journaled request of a run asks this; the reservation is written
  // once, at the start of the run.
  static RecordCache<ReservationGenerations> cache(64);
  std::shared_ptr<const ReservationGenerations> gens = KAVRIN_TRY(load_cached(
      cache, request_path(run_folder, meta.creation_key),
      [&](const std::filesystem::path&) -> Result<ReservationGenerations, JournalError> {
        // Goes through read_saved_operation rather than a bare record read, so the reservation's
        // key, format and links are checked before its generations are cached.
        SavedOperation reservation = KAVRIN_TRY(read_saved_operation(run_folder, meta.creation_key));
        if (reservation.request.kind != OperationKind::Reservation) return err(JournalError::Damaged);
        Gen body = KAVRIN_TRY(recovery_generation_of(reservation.request.body));
        return ReservationGenerations{reservation.request.recovery_generation, body};
      }));
  const Gen& body = gens->body;
  const Gen& saved = gens->saved;
  // A generation missing from the metadata is accepted only if the reservation lacks it in both
  // places; one found in either means the records disagree.
  if (!meta.recovery_generation) {
    if (!body && !saved) return Gen();
    return err(JournalError::RecoveryMismatch);
  }
  if (saved != meta.recovery_generation || body != meta.recovery_generation)
    return err(JournalError::RecoveryMismatch);
  return meta.recovery_generation;
}

namespace {

// save_request; when `staged` holds a record, it is what is renamed into
// place, provided it is the record save_request would write.
Result<SavedOperation, JournalError> save_request_with(const std::filesystem::path& run_folder, SavedRequest request,
                                                       const std::optional<std::string>& recovery_of,
                                                       platform::FileSystem& fs, const SavedOperation* staged_op,
                                                       platform::StagedFile* staged) {
  const auto mismatch = err(JournalError::Mismatch);
  std::shared_ptr<const IndexedRunMetadata> loaded = KAVRIN_TRY(load_indexed_run_metadata(run_folder));
  const RunMetadata& meta = loaded->meta();
  // A discovered run takes no request but Close.
  if (meta.origin == RunOrigin::Discovered && request.kind != OperationKind::Close) return mismatch;
  // For a run made by reservation this reads the saved reservation, so that record must be on disk
  // before any request can be saved here. A Reservation request is no exception: it can only meet
  // the one already stored.
  std::optional<std::uint32_t> gen = KAVRIN_TRY(run_recovery_generation(run_folder));
  // Tested before the comparison below, because a run without a generation would otherwise match a
  // reservation without one.
  if (request.kind == OperationKind::Reservation && !request.recovery_generation)
    return err(JournalError::Invalid);
  if (request.recovery_generation != gen) return mismatch;
  // The body carries its own generation, and it must equal the field beside it, or the stored
  // record would say two different things.
  std::optional<std::uint32_t> body_gen = KAVRIN_TRY(recovery_generation_of(request.body));
  if (body_gen != request.recovery_generation) return err(JournalError::RecoveryMismatch);
  switch (request.kind) {
    case OperationKind::Reservation:
      if (request.operation_key != meta.creation_key) return mismatch;
      break;
    case OperationKind::Renew:
    case OperationKind::Resume:
    case OperationKind::Close:
      // These kinds act on a reserved run, so the run identifier must be recorded and be the one
      // named in the request's path.
      if (!meta.run_id || run_id_of_path(request.path) != *meta.run_id) return mismatch;
      break;
    case OperationKind::Pass:
    case OperationKind::Recovery:
      break;
  }
  auto existing = read_saved_operation(run_folder, request.operation_key);
  if (existing) {
    // The same request again returns the stored record with whatever it has gained since, such as
    // its job identifier, and writes nothing. A caller that gives no recovery_of accepts any
    // stored link; one that gives it must match.
    if (existing->request == request && (!recovery_of || existing->recovery_of == recovery_of))
      return std::move(existing).value();
    return mismatch;
  }
  // Only a missing record leads on to a write; a damaged or unreadable one is reported and never
  // overwritten.
  if (existing.error() != JournalError::NotFound) return err(existing.error());
  // Versions and analysis identifier are compared only for a new record; a repeat has already been
  // answered above.
  if (request.versions != meta.versions) return mismatch;
  if (request.analysis_id && !loaded->client_ref_of(*request.analysis_id)) return mismatch;
  SavedOperation op;
  // request is moved from here on, so its key is taken from op below.
  op.request = std::move(request);
  op.recovery_of = recovery_of;
  // The staged file was made before the lock from a record without links; it is used only if that
  // record equals the one built here, else op is written afresh.
  if (staged && staged_op && *staged_op == op) {
    KAVRIN_TRY(commit_record_file(request_path(run_folder, op.request.operation_key), *staged));
  } else {
    KAVRIN_TRY(write_saved_operation(run_folder, op, fs));
  }
  return op;
}

}  // namespace

Result<SavedOperation, JournalError> save_request(const std::filesystem::path& run_folder, SavedRequest request,
                                                  const std::optional<std::string>& recovery_of,
                                                  platform::FileSystem& fs) {
  return save_request_with(run_folder, std::move(request), recovery_of, fs, nullptr, nullptr);
}

Result<SavedOperation, JournalError> save_request_locked(const std::filesystem::path& run_folder,
                                                         SavedRequest request, platform::FileSystem& fs) {
  // Validation needs no journal state, so a malformed request is refused before the lock is taken.
  KAVRIN_TRY(validate_saved_request(request));
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  return save_request(run_folder, std::move(request), std::nullopt, fs);
}

Result<SavedOperation, JournalError> save_new_request_locked(const std::filesystem::path& run_folder,
                                                             SavedRequest request, platform::FileSystem& fs) {
  KAVRIN_TRY(validate_saved_request(request));
  SavedOperation staged_op;
  // A copy, because the request itself is still needed for the checks under the lock.
  staged_op.request = request;
  platform::StagedFile staged = KAVRIN_TRY(
      stage_record_file(request_path(run_folder, staged_op.request.operation_key), staged_op, fs));
  // The file's content is already staged at this point, which leaves the checks and a rename to do
  // while other users of the folder wait.
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  return save_request_with(run_folder, std::move(request), std::nullopt, fs, &staged_op, &staged);
}

Result<void, JournalError> record_job_id(const std::filesystem::path& run_folder, std::string_view key,
                                         std::string_view job_id, platform::FileSystem& fs) {
  return record_job_id(run_folder, key, job_id, nullptr, fs);
}

Result<void, JournalError> record_job_id(const std::filesystem::path& run_folder, std::string_view key,
                                         std::string_view job_id, const SavedOperation* before,
                                         platform::FileSystem& fs) {
  if (!storage::is_valid_id(job_id, "job_")) return err(JournalError::Invalid);
  // The new record is written and synced before the lock, from the
  // caller's reading without it; under the lock it is renamed into place
  // only when the record still is the one it was made from, else written
  // from the locked reading.
  std::optional<platform::StagedFile> staged;
  // Staging early pays only when the caller's reading is of this key and holds no job identifier
  // yet; in other cases the record is written under the lock.
  if (before && before->request.operation_key == key && !before->job_id) {
    SavedOperation next = *before;
    next.job_id = std::string(job_id);
    staged.emplace(KAVRIN_TRY(stage_record_file(request_path(run_folder, key), next, fs)));
  }
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  SavedOperation op = KAVRIN_TRY(read_saved_operation(run_folder, key));
  // A job identifier is never replaced by another: job_a recorded again is accepted, job_b after
  // job_a is Mismatch.
  if (op.job_id && *op.job_id != job_id) return err(JournalError::Mismatch);
  // Equality covers the whole record. If a result was stored since the caller's reading, the
  // staged copy lacks it, and renaming it into place would lose that result; the record is then
  // written from op instead.
  if (staged && op == *before) return commit_record_file(request_path(run_folder, key), *staged);
  op.job_id = std::string(job_id);
  return write_saved_operation(run_folder, op, fs);
}

}  // namespace kavrin::journal
