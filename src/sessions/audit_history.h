// The audit history of a data set: one plain JSON file per data-set key in
// the folder "audit-history", holding one record per saved or archived
// session. Records are only appended, each content once, under the file's
// lock, so two archivers of one data set never lose each other's record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "records/audit_record.h"
#include "sessions/saved_session.h"
#include "storage/locked_json_file.h"

namespace kavrin::sessions {

// The program version written into every record.
inline constexpr std::string_view kAppVersion = "1.0.7";
inline constexpr std::uint32_t kHistorySchema = 1;
// A history is read up to this size; a larger one is Damaged.
inline constexpr std::uint64_t kHistoryLimit = 268'435'456;

struct AuditHistory {
  std::uint32_t schema = 0;
  std::string dataset_key;
  std::vector<records::AuditRecord> records;

  static constexpr std::string_view kJsonName = "AuditHistory";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("schema", &AuditHistory::schema), field("dataset_key", &AuditHistory::dataset_key),
                      field("records", &AuditHistory::records)};
  }

  // Compact JSON, every key always written, absent optionals as null.
  static std::string serialize(const AuditHistory& history);
  // The whole file (object or array form). Checks form and types only.
  static Result<AuditHistory, json::Error> deserialize(std::string_view bytes);
};

// The record of a session: schema 1, the given key text, this program's
// version, the session's versions, flags and saved_at, the text members
// `version` and `digest` of an `equipment` object (else none), and one
// entry per result in order.
records::AuditRecord audit_record_of_session(std::string_view key_text, const SavedSession& session);

// The same from a session's parts (the session being saved is not copied).
records::AuditRecord audit_record_of(std::string_view key_text, const SessionHeader& header,
                                     const SessionContent& content);

// The update that appends `record` once: a missing file starts an empty
// history of the record's key; text that does not read, another schema,
// another key or a foreign record is Damaged; a record of the same content
// (all but recorded_at) already present leaves the file as it is.
storage::JsonFileUpdate append_once(const records::AuditRecord& record);

// Appends `record` to the history of its key in `folder`. A record whose
// schema is not 1 is Damaged before anything is touched.
Result<void, storage::AuditHistoryError> append_audit_record(
    const std::filesystem::path& folder, const records::AuditRecord& record,
    platform::FileSystem& fs = platform::real_file_system());

// Reads a saved-session file (protected or plain, at most 256 MiB: else
// SaveFailed) and appends its record under `key` (not recomputed from the
// session). A session that does not read, whose version is not 1, whose
// equipment format is unrecognized or that holds a result with the
// unsupported-saved-format marker is Damaged and not archived.
Result<void, storage::AuditHistoryError> archive_saved_session(
    const std::filesystem::path& audit_dir, const std::filesystem::path& session_file, std::uint64_t key,
    platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::sessions
