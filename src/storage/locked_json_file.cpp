/*
 * Changes one keyed JSON file through a caller's callback while holding that key's lock. The key
 * is checked before it becomes part of a path; then the lock is taken, the old bytes are read, the
 * callback runs and its answer goes out through a temporary file. The lock is a separate file
 * because replacement puts a new file at the JSON path.
 */
#include "storage/locked_json_file.h"

#include <cerrno>

#include "platform/durable_file.h"
#include "platform/file_lock.h"
#include "platform/plain_file.h"
#include "platform/user_dirs.h"

namespace kavrin::storage {

std::string_view audit_history_error_text(AuditHistoryError e) {
  switch (e) {
    case AuditHistoryError::StoreUnavailable: return "เปิดที่เก็บประวัติการตรวจสอบในเครื่องไม่ได้";
    case AuditHistoryError::SaveFailed: return "บันทึกประวัติการตรวจสอบในเครื่องไม่ได้";
    case AuditHistoryError::Damaged: return "ประวัติการตรวจสอบในเครื่องเสียหาย";
  }
  return {};
}

bool is_valid_history_key(std::string_view key) {
  // The allowed set has no dot or slash, so a key such as "../x" cannot lead out of the folder.
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void, AuditHistoryError> update_json_file_locked(const std::filesystem::path& folder,
                                                        std::string_view key, std::uint64_t max_bytes,
                                                        const JsonFileUpdate& update,
                                                        platform::FileSystem& fs) {
  if (!is_valid_history_key(key)) return err(AuditHistoryError::Damaged);
  if (!platform::create_private_dirs(folder)) return err(AuditHistoryError::SaveFailed);
  std::string name(key);
  std::filesystem::path file = folder / (name + ".json");
  auto lock = platform::lock_file_exclusive(folder / (name + ".lock"));
  if (!lock) return err(AuditHistoryError::SaveFailed);

  std::optional<std::string> stored;
  if (auto bytes = platform::read_plain_file(file, max_bytes, platform::FollowLinks::No)) {
    stored = std::move(bytes).value();
  } else {
    const platform::FsError& e = bytes.error();
    if (e.kind == platform::FsError::Kind::TooLarge) return err(AuditHistoryError::Damaged);
    // Only ENOENT leaves `stored` empty; otherwise the callback would take an unreadable file for
    // a missing one and replace it.
    if (e.kind != platform::FsError::Kind::System || e.code != ENOENT)
      return err(AuditHistoryError::SaveFailed);
  }

  // Runs under the lock, so the callback must not update the same key again.
  std::optional<std::string> next = KAVRIN_TRY(update(stored));
  if (!next) return {};
  platform::DurableWriteOptions options;
  options.temp_path = folder / (name + ".json.tmp");
  // The fixed temporary name relies on the lock admitting one writer at a time; truncating drops
  // what an interrupted write left.
  options.temp_creation = platform::CreateMode::Truncate;
  if (!platform::write_file_durably(fs, file, *next, options)) return err(AuditHistoryError::SaveFailed);
  return {};
}

}  // namespace kavrin::storage
