/*
 * Creates, opens, lists and sweeps the run folders of a journal directory, each named by its
 * creation key. A new run is filled under a staging name and moved to its key only when its
 * reservation and metadata are written. Opening checks the metadata against the folder's name, and
 * listing goes through opening. The sweep removes old runs that never got a run id, and old
 * staging folders that a failed creation left behind.
 */
#include "journal/run_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>

#include "journal/evidence_store.h"
#include "journal/reservation_body.h"
#include "journal/run_claim.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "platform/file_lock.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"
#include "storage/identifier.h"
#include "storage/journal_lock.h"
#include "storage/replace_file.h"

namespace kavrin::journal {

namespace {

// A real folder (not a link to one) stands at `path`.
bool is_plain_dir(const std::filesystem::path& path) {
  struct stat st;
  // lstat looks at the name itself, so a link to a folder is refused; stat would follow it.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A run folder that never sent its reservation, held by no one, and old
// enough: its claim (held while it is removed), else none.
std::optional<platform::FileLock> unreserved_run(const std::filesystem::path& folder, std::int64_t now,
                                                 std::int64_t min_age) {
  // The claim comes before the metadata is read, so no other claimant can take the run up between
  // these tests and the removal.
  auto claim = try_claim_run(folder);
  if (!claim || !*claim) return std::nullopt;
  auto meta = read_run_metadata(folder);
  // Unreadable metadata keeps the folder, as do a run id and a restart parent: only a run known to
  // be unreserved may go.
  if (!meta || meta->origin != RunOrigin::Reservation || meta->run_id || meta->restart_parent) return std::nullopt;
  // With min_age 600, a run created at 1000 is kept at 1599 and may go at 1600. A creation time of
  // zero or less gives no age, so that run is kept.
  if (meta->created_at <= 0 || now - meta->created_at < min_age) return std::nullopt;
  struct stat st;
  const std::filesystem::path index = folder / kEvidenceIndexName;
  // Only a certain absence of the evidence index lets the run go; an index that cannot be examined
  // counts as present.
  if (::lstat(index.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  return std::move(**claim);
}

// Age is taken from the folder's change time, which moves on when an entry is created in it, so a
// folder still being filled looks young. Both an error and a lock held elsewhere make the result
// false and keep the folder.
bool abandoned_staging(const std::filesystem::path& folder, std::int64_t now, std::int64_t min_age) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || now - st.st_ctime < min_age) return false;
  auto lock = platform::try_lock_file(folder / storage::kJournalLockName);
  return lock && *lock;
}

}  // namespace

std::vector<std::string> sweep_unreserved_runs(const std::filesystem::path& journal_dir, std::int64_t now,
                                               std::int64_t min_age) {
  std::vector<std::string> removed;
  std::error_code ec;
  std::filesystem::directory_iterator it(journal_dir, ec);
  if (ec) return removed;
  // The names are gathered first, because removing entries during the iteration would leave it
  // unspecified what the iterator still reports.
  std::vector<std::filesystem::path> candidates;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    candidates.push_back(it->path());
  }
  for (const std::filesystem::path& path : candidates) {
    const std::string name = path.filename().string();
    if (!platform::is_valid_utf8(name)) continue;
    bool sweep = false;
    // Declared inside the loop, so that the claim is held until the folder is removed and released
    // before the next candidate.
    std::optional<platform::FileLock> held;
    if (storage::is_valid_id(name, "idk_") && is_plain_dir(path)) {
      held = unreserved_run(path, now, min_age);
      sweep = held.has_value();
    } else if (name.starts_with(kStagingPrefix) &&
               storage::is_valid_id(std::string_view(name).substr(kStagingPrefix.size()), "idk_")) {
      sweep = abandoned_staging(path, now, min_age);
    }
    if (!sweep) continue;
    // Never follows a link inside: a link is removed as itself.
    std::filesystem::remove_all(path, ec);
    // A folder that could not be removed completely is left out of the result, and the sweep goes
    // on with the next one.
    if (!ec) removed.push_back(name);
  }
  return removed;
}

Result<RunJournal, JournalError> open_run(const std::filesystem::path& journal_dir, std::string_view creation_key) {
  if (!storage::is_valid_id(creation_key, "idk_")) return err(JournalError::Invalid);
  RunJournal run;
  run.folder = journal_dir / std::string(creation_key);
  auto meta = read_run_metadata(run.folder);
  if (!meta) {
    // A real folder without metadata is a damaged run; with no folder, or a link in its place, the
    // answer stays NotFound.
    if (meta.error() == JournalError::NotFound && is_plain_dir(run.folder)) return err(JournalError::Damaged);
    return err(meta.error());
  }
  // Refuses a folder that was renamed or copied to another key.
  if (meta->creation_key != creation_key) return err(JournalError::Damaged);
  if (meta->origin == RunOrigin::Discovered) {
    // A discovered run is not asked for a saved reservation, so its metadata must carry these
    // values itself. An end equal to the creation time, such as 100 and 100, is Damaged too.
    if (!meta->run_id || !storage::is_valid_id(*meta->run_id, "run_") || !meta->versions ||
        meta->analysis_ids.empty() || !meta->absolute_until || *meta->absolute_until <= meta->created_at)
      return err(JournalError::Damaged);
  } else {
    // Read for its errors only: the record is dropped, but a run whose reservation cannot be read
    // does not open.
    KAVRIN_TRY(read_saved_operation(run.folder, creation_key));
  }
  return run;
}

Result<RunJournal, JournalError> create_run(const std::filesystem::path& journal_dir,
                                            const std::vector<std::string>& client_refs,
                                            const records::Versions& versions, std::int64_t created_at,
                                            std::uint32_t recovery_generation, std::string_view creation_key,
                                            const std::optional<std::string>& restart_from,
                                            platform::FileSystem& fs) {
  if (client_refs.empty() || client_refs.size() > kMaxRunClientRefs || !versions.is_well_formed())
    return err(JournalError::Invalid);
  // Holds views into client_refs, which outlives the set. A reference given twice makes insert
  // report false at its second place, and the whole list is Invalid.
  std::unordered_set<std::string_view> seen;
  seen.reserve(client_refs.size());
  for (const std::string& ref : client_refs) {
    if (!storage::is_valid_id(ref, "ref_") || !seen.insert(ref).second) return err(JournalError::Invalid);
  }

  ReservationBody body;
  body.creation_key = std::string(creation_key);
  body.client_refs = client_refs;
  body.versions = versions;
  body.recovery_generation = recovery_generation;
  body.restart_from = restart_from;
  SavedOperation reservation;
  // The creation key is also the reservation's operation key, and open_run finds the record by it.
  reservation.request.operation_key = std::string(creation_key);
  reservation.request.kind = OperationKind::Reservation;
  reservation.request.path = "/v1/runs";
  reservation.request.body = json::to_compact(body);
  reservation.request.versions = versions;
  reservation.request.recovery_generation = recovery_generation;
  // Checked before any folder is made, so a refused request leaves nothing on disk.
  KAVRIN_TRY(validate_saved_request(reservation.request));

  if (!platform::create_private_dirs(journal_dir)) return err(JournalError::SaveFailed);
  const std::filesystem::path target = journal_dir / std::string(creation_key);
  struct stat st;
  // With lstat even a dangling link counts as taken. This is an early answer only; the move at the
  // end still has to cope with a folder made since.
  if (::lstat(target.c_str(), &st) == 0) return err(JournalError::Mismatch);
  if (errno != ENOENT) return err(JournalError::SaveFailed);

  // A fresh key, not the creation key, so that two attempts at the same run do not share a staging
  // folder.
  std::string staging_key = KAVRIN_TRY(storage::new_id("idk_"));
  const std::filesystem::path staging = journal_dir / (std::string(kStagingPrefix) + staging_key);
  if (::mkdir(staging.c_str(), 0700) != 0) return err(storage::write_failure_errno(errno));
  {
    // A failure from here on leaves the staging folder as it is: nothing
    // ever looks at it again.
    auto lock = KAVRIN_TRY(storage::lock_journal(staging));
    KAVRIN_TRY(write_saved_operation(staging, reservation, fs));
    RunMetadata meta;
    meta.origin = RunOrigin::Reservation;
    meta.creation_key = std::string(creation_key);
    meta.created_at = created_at;
    meta.versions = versions;
    meta.equipment_required = true;
    meta.recovery_generation = recovery_generation;
    KAVRIN_TRY(write_run_metadata(staging, meta, fs));
  }
  // Never replaces: a run folder that appeared meanwhile stays as it is.
  KAVRIN_TRY(storage::replace_file(staging, target, storage::kMoveWriteThrough, fs));
  RunJournal run;
  run.folder = target;
  return run;
}

Result<std::vector<RunListEntry>, JournalError> list_runs(const std::filesystem::path& journal_dir) {
  std::vector<RunListEntry> runs;
  std::error_code ec;
  std::filesystem::directory_iterator it(journal_dir, ec);
  if (ec) {
    // A journal directory that does not exist yet simply holds no runs.
    if (ec == std::errc::no_such_file_or_directory) return runs;
    return err(JournalError::SaveFailed);
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return err(JournalError::SaveFailed);
    const std::string name = it->path().filename().string();
    if (!platform::is_valid_utf8(name) || !storage::is_valid_id(name, "idk_")) continue;
    RunListEntry entry;
    entry.creation_key = name;
    // A run that cannot be opened is still listed by its key, with the other members left at their
    // defaults.
    if (auto run = open_run(journal_dir, name); run) {
      if (auto meta = read_run_metadata(run->folder); meta) {
        entry.run_id = meta->run_id;
        entry.created_at = meta->created_at;
      }
    }
    runs.push_back(std::move(entry));
  }
  // A failing increment turns the iterator into the end iterator, so the loop stops as if it were
  // done and the error shows only here.
  if (ec) return err(JournalError::SaveFailed);
  std::stable_sort(runs.begin(), runs.end(), [](const RunListEntry& a, const RunListEntry& b) {
    // Newest first; runs created at the same time are ordered by key, so the list does not depend
    // on the directory's order.
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.creation_key < b.creation_key;
  });
  return runs;
}

}  // namespace kavrin::journal
