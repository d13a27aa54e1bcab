/*
 * Records on disk that a run has started, and removes that record again. Writing and clearing both
 * get the file from interrupted_marker_path, so they must be given the same data-set key, in
 * either case, and the same creation key to meet at one file. The content passes through
 * dpapi_transform before it is written, so the marker holds only the protected form.
 */
#include "storage/interrupted_marker.h"

#include <unistd.h>

#include <cerrno>

#include "platform/durable_file.h"
#include "platform/user_dirs.h"
#include "storage/dpapi_transform.h"
#include "storage/identifier.h"
#include "storage/journal_dir.h"
#include "storage/journal_file.h"
#include "storage/journal_file_format.h"

namespace kavrin::storage {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

Result<void, JournalError> check_dataset_key(std::string_view key) {
  if (key.size() != 64) return err(JournalError::Invalid);
  for (char c : key) {
    if (!is_hex(c)) return err(JournalError::Invalid);
  }
  return {};
}

Result<std::filesystem::path, JournalError> interrupted_markers_dir() {
  std::filesystem::path journals = KAVRIN_TRY(request_journals_dir());
  return journals / "interrupted";
}

Result<std::filesystem::path, JournalError> interrupted_marker_path(
    const std::filesystem::path& markers_dir, std::string_view dataset_key,
    std::string_view creation_key) {
  // Both keys are checked before they go into the name, so it holds no path separator and has a
  // fixed length: 64 + 1 + 30 + 4 = 99 characters.
  KAVRIN_TRY(check_dataset_key(dataset_key));
  if (!is_valid_id(creation_key, "idk_")) return err(JournalError::Invalid);
  std::string name;
  // Only the data-set key needs folding: a valid creation key has no capitals.
  for (char c : dataset_key) name += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  name += '-';
  name += creation_key;
  name += ".bin";
  return markers_dir / name;
}

std::string interrupted_marker_json(std::string_view creation_key, std::int64_t started_at) {
  // The key is a checked identifier: nothing in it needs escaping.
  std::string json = "{\"creation_key\":\"";
  json += creation_key;
  json += "\",\"started_at\":";
  json += std::to_string(started_at);
  json += '}';
  return json;
}

Result<void, JournalError> write_interrupted_marker(std::string_view dataset_key,
                                                    std::string_view creation_key,
                                                    std::int64_t started_at,
                                                    platform::FileSystem& fs) {
  std::filesystem::path dir = KAVRIN_TRY(interrupted_markers_dir());
  if (started_at <= 0 || !is_valid_id(creation_key, "idk_")) return err(JournalError::Invalid);
  std::filesystem::path marker = KAVRIN_TRY(interrupted_marker_path(dir, dataset_key, creation_key));
  std::string blob = KAVRIN_TRY(dpapi_transform(interrupted_marker_json(creation_key, started_at),
                                                ProtectDirection::Protect, kJournalProtectionCap));
  // Comes after the checks and the protection, so a call refused by either does not create the
  // folder here.
  if (!platform::create_private_dirs(dir)) return err(JournalError::SaveFailed);
  // A new identifier for the temporary path of this write; the creation key would be the same
  // again when the marker is replaced.
  std::string id = KAVRIN_TRY(new_id("idk_"));
  platform::DurableWriteOptions options;
  options.temp_path = journal_temp_path(marker, id);
  if (auto w = platform::write_file_durably(fs, marker, blob, options); !w) return err(write_failure(w.error()));
  return {};
}

Result<void, JournalError> clear_interrupted_marker(std::string_view dataset_key,
                                                    std::string_view creation_key) {
  std::filesystem::path dir = KAVRIN_TRY(interrupted_markers_dir());
  std::filesystem::path marker = KAVRIN_TRY(interrupted_marker_path(dir, dataset_key, creation_key));
  // ENOENT counts as success, so clearing twice, or clearing a run that never got its marker, is
  // no error.
  if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return err(JournalError::SaveFailed);
  return {};
}

}  // namespace kavrin::storage
