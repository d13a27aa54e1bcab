// The audit history of a data set: one plain JSON file per data-set key in
// the folder "audit-history", holding one record per saved or archived
// session. Records are only appended, each content once, under the file's
// lock, so two archivers of one data set never lose each other's record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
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

// What archiving needs of a saved session: every member read and checked
// exactly as SavedSession::deserialize reads it (the same texts are accepted
// and refused), but of the results only each one's versions and executed
// rules, kept as its audit entry. The results are read one at a time into
// one reused result, so reading needs memory for the entries instead of the
// whole session.
struct ArchivedSession {
  std::uint32_t version = 0;
  std::string analysis_rule_version = "client-v1";
  std::string local_safeguard_version = "local-v1";
  std::map<std::string, std::string> source_files;
  bool mock = false;
  bool partial = false;
  std::uint64_t batch_total = 0;
  std::string saved_at;
  std::vector<records::AuditEntry> entries;
  std::vector<Tick> ticks;
  std::vector<std::string> stay_fixes;
  std::optional<json::Value> equipment;
  equipment::EquipmentFormat equipment_format = equipment::EquipmentFormat::legacy;
  std::optional<std::string> dataset_key;

  // The results as audit entries, each result read in full and checked.
  struct EntriesCodec {
    using List = std::vector<records::AuditEntry>;
    static Result<void, json::Error> read_text(json::TextReader& r, List& out);
    static Result<void, json::Error> read_value(const json::Value& v, List& out);
    static void write(json::Writer& w, const List& v) { json::Codec<List>::write(w, v); }
    static json::Value to_value(const List& v) { return json::Codec<List>::to_value(v); }
  };

  static constexpr std::string_view kJsonName = SavedSession::kJsonName;
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("version", &ArchivedSession::version),
                      field("analysis_rule_version", &ArchivedSession::analysis_rule_version, kDefault),
                      field("local_safeguard_version", &ArchivedSession::local_safeguard_version, kDefault),
                      field("source_files", &ArchivedSession::source_files),
                      field("mock", &ArchivedSession::mock),
                      field("partial", &ArchivedSession::partial),
                      field("batch_total", &ArchivedSession::batch_total),
                      field("saved_at", &ArchivedSession::saved_at),
                      field<EntriesCodec>("results", &ArchivedSession::entries),
                      field("ticks", &ArchivedSession::ticks),
                      field("stay_fixes", &ArchivedSession::stay_fixes, kDefault),
                      field("equipment", &ArchivedSession::equipment, kDefault | json::kSkipIfNone),
                      field<EquipmentFormatCodec>("equipment_format", &ArchivedSession::equipment_format,
                                                  kDefault),
                      // Not an element of the array form, whose thirteen values stay as they are.
                      field("dataset_key", &ArchivedSession::dataset_key,
                            kDefault | json::kSkipIfNone | json::kObjectOnly)};
  }

  static Result<ArchivedSession, json::Error> deserialize(std::string_view bytes);
};

// The record of a session: schema 1, the given key text, this program's
// version, the session's versions, flags and saved_at, the text members
// `version` and `digest` of an `equipment` object (else none), and one
// entry per result in order.
records::AuditRecord audit_record_of_session(std::string_view key_text, const SavedSession& session);
records::AuditRecord audit_record_of_session(std::string_view key_text, ArchivedSession&& session);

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

// Where appending a run of records failed: the error, and the index of the
// record whose own append it was when the records are appended one by one
// (the first record for a history that cannot be opened or read, else the
// first record the file was to gain).
struct AppendFailure {
  storage::AuditHistoryError error;
  std::size_t at = 0;
};

// Appends each of `records` once, in order, to the history of their key in
// `folder`, reading and writing the file once: the same history as
// appending them one by one with append_audit_record. The records from the
// first whose schema is not 1 or whose key differs from the first record's
// on are not appended; that record fails as Damaged.
Result<void, AppendFailure> append_audit_records(const std::filesystem::path& folder,
                                                 std::span<const records::AuditRecord> records,
                                                 platform::FileSystem& fs = platform::real_file_system());

// The record under `key` (not recomputed from the session) of a
// saved-session file, with the checks of archive_saved_session below; the
// history is not touched. With `spare`, the memory the file was read into
// (its content dropped, with a quarter of the file's size more room) ends
// up there when it is larger than what `spare` holds, for a caller about to
// write the next session's text: writing into memory already in use spares
// the cost of fresh pages, which on a virtual machine is large.
Result<records::AuditRecord, storage::AuditHistoryError> archived_record_of(
    const std::filesystem::path& session_file, std::uint64_t key, std::string* spare = nullptr);

// Reads a saved-session file (protected or plain, at most 256 MiB: else
// SaveFailed) and appends its record under `key` (not recomputed from the
// session). A session that does not read, whose version is not 1, whose
// equipment format is unrecognized, that holds a result with the
// unsupported-saved-format marker or that records another data set's key
// (a file of another set copied over this one's) is Damaged and not
// archived.
Result<void, storage::AuditHistoryError> archive_saved_session(
    const std::filesystem::path& audit_dir, const std::filesystem::path& session_file, std::uint64_t key,
    platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::sessions

// Each record's codec is compiled once, in sessions/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::sessions::AuditHistory>;
extern template struct kavrin::json::Codec<kavrin::sessions::ArchivedSession>;
