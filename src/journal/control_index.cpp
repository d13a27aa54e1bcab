/*
 * Marks run controls as answered and finds the saved requests that may be a resume or close while
 * reading as few of them as possible. An update takes the creation key from run.meta, loads the
 * earlier index if it fits that run, and walks the saved requests, reading those whose file
 * signature is new or changed. What it learns goes into a fresh index, written when its entries
 * differ from the old ones.
 */
#include "journal/control_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "journal/record_file.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "storage/identifier.h"
#include "storage/journal_lock.h"

namespace kavrin::journal {

std::filesystem::path ack_path(const std::filesystem::path& run_folder, std::string_view key) {
  std::string name(key);
  name += ".ack";
  return run_folder / name;
}

std::optional<RequestSignature> file_signature(const std::filesystem::path& file) {
  struct statx st {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) != 0) return std::nullopt;
  // The mask tells which times the file system supplied. A time before 1970 has negative seconds,
  // which would wrap to a huge number in the unsigned cast.
  if (!(st.stx_mask & STATX_MTIME) || st.stx_mtime.tv_sec < 0) return std::nullopt;
  RequestSignature sig;
  sig.size = st.stx_size;
  sig.modified = {static_cast<std::uint64_t>(st.stx_mtime.tv_sec), st.stx_mtime.tv_nsec};
  if ((st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec >= 0)
    sig.created = TimePair{static_cast<std::uint64_t>(st.stx_btime.tv_sec), st.stx_btime.tv_nsec};
  return sig;
}

Result<void, JournalError> write_ack(const std::filesystem::path& run_folder, std::string_view key,
                                     platform::FileSystem& fs) {
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  // Reading the request under the lock ensures that an acknowledgement is written only for a saved
  // request of a control kind.
  SavedOperation op = KAVRIN_TRY(read_saved_operation(run_folder, key));
  if (!is_run_control(op.request.kind)) return err(JournalError::Invalid);
  ControlAcknowledgement ack;
  ack.operation_key = std::string(key);
  return write_record_file(ack_path(run_folder, key), ack, fs);
}

Result<bool, JournalError> read_ack(const std::filesystem::path& run_folder, std::string_view key) {
  if (!storage::is_valid_id(key, "idk_")) return err(JournalError::Invalid);
  auto ack = read_record_file<ControlAcknowledgement>(ack_path(run_folder, key), 3);
  if (!ack) {
    if (ack.error() == JournalError::NotFound) return false;
    return err(ack.error());
  }
  // The key inside must match the one in the file name, so an acknowledgement copied or renamed
  // from another operation does not count.
  if (ack->operation_key != key) return err(JournalError::Damaged);
  return true;
}

namespace {

// The stored index when it may be used: format 4, this run, version 1, at
// most 100,000 entries, every key an idk_ identifier.
std::optional<ControlIndexFile> accepted_index(const std::filesystem::path& run_folder,
                                               const std::string& creation_key) {
  // Every failure here gives none instead of an error; the caller then reads all requests again
  // and loses only time.
  auto index = read_record_file<ControlIndexFile>(run_folder / kControlIndexName, 3);
  if (!index || index->format != 4 || index->creation_key != creation_key ||
      index->version != kControlIndexVersion || index->non_controls.size() > kMaxControlIndexEntries)
    return std::nullopt;
  for (const auto& entry : index->non_controls) {
    if (!storage::is_valid_id(entry.first, "idk_")) return std::nullopt;
  }
  return std::move(index).value();
}

}  // namespace

Result<std::vector<std::string>, JournalError> update_control_index(const std::filesystem::path& run_folder,
                                                                    platform::FileSystem& fs) {
  std::string creation_key;
  {
    // Held for this block only, since the loop below takes the lock anew for each key.
    auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
    creation_key = KAVRIN_TRY(read_run_metadata(run_folder)).creation_key;
  }
  const std::optional<ControlIndexFile> old = accepted_index(run_folder, creation_key);
  const std::vector<std::string> keys = KAVRIN_TRY(list_saved_requests(run_folder));

  ControlIndexFile fresh;
  fresh.creation_key = creation_key;
  std::set<std::string> listed;
  for (const std::string& key : keys) {
    // The signature and the read of one key under one hold of the lock, so
    // a file replaced in between never enters with a stale signature.
    auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
    const std::optional<RequestSignature> sig = file_signature(request_path(run_folder, key));
    // Past the limit a request is still classified but not remembered: with 100,001 requests that
    // are neither resume nor close, the last one listed is read again at every update.
    const bool room = fresh.non_controls.size() < kMaxControlIndexEntries;
    if (old && sig) {
      auto known = old->non_controls.find(key);
      // Only requests read as neither resume nor close enter the index, so an equal signature
      // settles the kind without opening the file.
      if (known != old->non_controls.end() && known->second == *sig) {
        if (room) fresh.non_controls.emplace(key, *sig);
        continue;
      }
    }
    auto op = read_saved_operation(run_folder, key);
    // A request that cannot be read is returned as if it were a control and stays out of the
    // index, so the next update tries it again.
    if (!op || op->request.kind == OperationKind::Resume || op->request.kind == OperationKind::Close) {
      listed.insert(key);
    } else if (sig && room) {
      fresh.non_controls.emplace(key, *sig);
    }
  }
  // The fresh map starts empty, so entries of requests no longer listed drop out here.
  if (!old || old->non_controls != fresh.non_controls) {
    // A cache: a failed write leaves the old file, and the next update
    // rebuilds what is missing.
    (void)write_record_file(run_folder / kControlIndexName, fresh, fs);
  }
  return std::vector<std::string>(listed.begin(), listed.end());
}

}  // namespace kavrin::journal
