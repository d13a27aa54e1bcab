/*
 * Builds audit records from sessions and appends them to the history file of their data set. A
 * saved-session file is read into an ArchivedSession, checked, and turned into an AuditRecord,
 * while a session in memory goes straight to a record through record_of. Appending passes an
 * update function to storage::update_json_file_locked; the function reads the stored history,
 * checks it, skips records already present and returns the new text, or nothing when the file
 * should stay as it is. Anything wrong with the stored history ends as Damaged before new text is
 * produced, so a bad file is not replaced.
 */
#include "sessions/audit_history.h"

#include <algorithm>
#include <optional>

#include "records/versions.h"
#include "sessions/dataset_key.h"
#include "storage/protected_file.h"
#include "storage/protected_file_format.h"

namespace kavrin::sessions {

using storage::AuditHistoryError;

std::string AuditHistory::serialize(const AuditHistory& history) { return json::to_compact(history); }

// Accepts any history of the right shape. Schema number and key are checked afterwards in
// history_of, which callers need before relying on the records.
Result<AuditHistory, json::Error> AuditHistory::deserialize(std::string_view bytes) {
  return json::from_text<AuditHistory>(bytes);
}

// Reads the results array straight from the text, keeping two members of each result. On failure
// `out` may already hold the entries read before the error, so it must not be used then.
Result<void, json::Error> ArchivedSession::EntriesCodec::read_text(json::TextReader& r, List& out) {
  int c = r.parse_whitespace();
  if (c == -1) return err(r.peek_error(json::SyntaxCode::kEofWhileParsingValue));
  if (c != '[') return err(r.peek_invalid_type("a sequence"));
  // Paired with r.leave() below. Every path after this point must reach that call, or the reader's
  // nesting count would stay wrong.
  KAVRIN_TRY(r.enter());
  r.eat();
  out.clear();
  // Every field of the reused result is either read or set to its default,
  // so each result reads as it would into a fresh one; the memory of the
  // earlier results is reused instead of new memory taken for each.
  records::AnalysisResult result;
  bool first = true;
  // The loop sits in a lambda so that KAVRIN_TRY returns from the lambda only. A failed element
  // therefore still passes through leave() and end_seq() before the error is reported.
  Result<void, json::Error> body = [&]() -> Result<void, json::Error> {
    for (;;) {
      if (!KAVRIN_TRY(r.has_next_element(first))) return {};
      KAVRIN_TRY(json::Codec<records::AnalysisResult>::read_text(r, result));
      // The entry's index is the list size before the push, so entries are numbered 0, 1, 2 in
      // file order, the same numbering record_of gives.
      out.push_back({out.size(), std::move(result.analysis_versions), std::move(result.rules_executed)});
    }
  }();
  r.leave();
  auto end = r.end_seq();
  // The element's error goes first: after a broken element, end_seq would usually fail as well,
  // and its error would hide the real cause.
  if (!body.ok()) return err(r.fix_position(std::move(body).error()));
  if (!end.ok()) return err(r.fix_position(std::move(end).error()));
  return {};
}

// The counterpart for an already parsed value. It holds all results at once, so the memory saving
// of read_text does not apply, but `out` stays untouched unless the whole list reads.
Result<void, json::Error> ArchivedSession::EntriesCodec::read_value(const json::Value& v, List& out) {
  std::vector<records::AnalysisResult> results;
  KAVRIN_TRY(json::Codec<std::vector<records::AnalysisResult>>::read_value(v, results));
  out.clear();
  out.reserve(results.size());
  for (auto& result : results)
    out.push_back({out.size(), std::move(result.analysis_versions), std::move(result.rules_executed)});
  return {};
}

Result<ArchivedSession, json::Error> ArchivedSession::deserialize(std::string_view bytes) {
  return json::from_text<ArchivedSession>(bytes);
}

namespace {

// Equipment is free-form JSON, so a missing object, a missing key and a value of another type all
// give none. A numeric version such as 3 is dropped, not converted to text.
std::optional<std::string> text_member(const std::optional<json::Value>& equipment, std::string_view key) {
  if (!equipment || !equipment->is_object()) return std::nullopt;
  const json::Value* v = equipment->find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

// The common builder behind the three public functions, which differ only in where the parts come
// from. The key is the caller's, not one stored in the session, and entries are copied because the
// results stay with their owner.
records::AuditRecord record_of(std::string_view key_text, std::string_view rule_version,
                               std::string_view safeguard_version, bool mock, bool partial,
                               const std::optional<json::Value>& equipment, std::string_view saved_at,
                               std::span<const records::AnalysisResult> results) {
  records::AuditRecord r;
  r.schema = records::kAuditSchema;
  r.dataset_key = std::string(key_text);
  r.archived_by_app_version = std::string(kAppVersion);
  r.analysis_rule_version = std::string(rule_version);
  r.local_safeguard_version = std::string(safeguard_version);
  r.mock = mock;
  r.partial = partial;
  r.equipment_version = text_member(equipment, "version");
  r.equipment_digest = text_member(equipment, "digest");
  r.recorded_at = std::string(saved_at);
  r.entries.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    r.entries.push_back({i, results[i].analysis_versions, results[i].rules_executed});
  }
  return r;
}

}  // namespace

records::AuditRecord audit_record_of_session(std::string_view key_text, const SavedSession& session) {
  return record_of(key_text, session.analysis_rule_version, session.local_safeguard_version, session.mock,
                   session.partial, session.equipment, session.saved_at, session.results);
}

// The entries were already numbered while reading, so an empty result span is passed and the
// finished list is moved in afterwards. Without the move the record would have no entries.
records::AuditRecord audit_record_of_session(std::string_view key_text, ArchivedSession&& session) {
  records::AuditRecord r = record_of(key_text, session.analysis_rule_version, session.local_safeguard_version,
                                     session.mock, session.partial, session.equipment, session.saved_at, {});
  r.entries = std::move(session.entries);
  return r;
}

records::AuditRecord audit_record_of(std::string_view key_text, const SessionHeader& header,
                                     const SessionContent& content) {
  return record_of(key_text, header.analysis_rule_version, header.local_safeguard_version, content.mock,
                   content.partial, header.equipment, header.saved_at, content.results);
}

namespace {

// The history held in `stored` (a new one of `key` when there is none), or
// Damaged.
Result<AuditHistory, AuditHistoryError> history_of(const std::optional<std::string>& stored, std::string_view key) {
  // Text that is present must match in schema, in its own key and in the key of every record. Only
  // a missing file starts a new history; an empty but existing one still has to parse.
  AuditHistory history;
  if (stored) {
    auto read = AuditHistory::deserialize(*stored);
    if (!read) return err(AuditHistoryError::Damaged);
    history = std::move(read).value();
    if (history.schema != kHistorySchema || history.dataset_key != key ||
        !records::all_records_have_key(history.records, key))
      return err(AuditHistoryError::Damaged);
  } else {
    history.schema = kHistorySchema;
    history.dataset_key = std::string(key);
  }
  return history;
}

}  // namespace

// The returned function holds a reference to `record`, so the record must outlive it. An empty
// optional inside a successful result means "leave the file alone", which is different from an
// error.
storage::JsonFileUpdate append_once(const records::AuditRecord& record) {
  return [&record](const std::optional<std::string>& stored)
             -> Result<std::optional<std::string>, AuditHistoryError> {
    AuditHistory history = KAVRIN_TRY(history_of(stored, record.dataset_key));
    if (records::contains_equal_record(history.records, record)) return std::optional<std::string>();
    history.records.push_back(record);
    return std::optional<std::string>(AuditHistory::serialize(history));
  };
}

Result<void, AuditHistoryError> append_audit_record(const std::filesystem::path& folder,
                                                    const records::AuditRecord& record,
                                                    platform::FileSystem& fs) {
  // Checked before the storage call, so a record of another schema neither takes the lock nor
  // creates a file.
  if (record.schema != records::kAuditSchema) return err(AuditHistoryError::Damaged);
  return storage::update_json_file_locked(folder, record.dataset_key, kHistoryLimit, append_once(record), fs);
}

// Splits the input into a leading run that can be appended and the rest. For keys A, A, B, A with
// valid schemas, `valid` is 2: the first two records go into A's history, the third is reported at
// index 2, and the fourth is not tried.
Result<void, AppendFailure> append_audit_records(const std::filesystem::path& folder,
                                                 std::span<const records::AuditRecord> records,
                                                 platform::FileSystem& fs) {
  std::size_t valid = 0;
  while (valid < records.size() && records[valid].schema == records::kAuditSchema &&
         records[valid].dataset_key == records[0].dataset_key)
    ++valid;
  if (valid > 0) {
    // The first record the file gains: a failed write is that record's.
    std::size_t first_added = 0;
    auto update = [&](const std::optional<std::string>& stored)
        -> Result<std::optional<std::string>, AuditHistoryError> {
      AuditHistory history = KAVRIN_TRY(history_of(stored, records[0].dataset_key));
      const std::size_t held = history.records.size();
      for (std::size_t i = 0; i < valid; ++i) {
        // Compared with the growing list, not just the stored one, so two equal records in the
        // same call are also stored once.
        if (records::contains_equal_record(history.records, records[i])) continue;
        // True only until the first push. With 3 records held, record 0 a duplicate and record 1
        // new, first_added becomes 1; record 2 then finds a size of 4 and leaves it.
        if (history.records.size() == held) first_added = i;
        history.records.push_back(records[i]);
      }
      // An unchanged size means every record was already there, so nothing is serialized or
      // written.
      if (history.records.size() == held) return std::optional<std::string>();
      return std::optional<std::string>(AuditHistory::serialize(history));
    };
    if (auto done = storage::update_json_file_locked(folder, records[0].dataset_key, kHistoryLimit, update, fs);
        !done)
      return err(AppendFailure{done.error(), first_added});
  }
  // Reached only after the leading run was stored or found present, so a caller receiving this
  // error must treat the records before `at` as done. An empty input has `valid` 0 and size 0 and
  // succeeds.
  if (valid < records.size()) return err(AppendFailure{AuditHistoryError::Damaged, valid});
  return {};
}

Result<records::AuditRecord, AuditHistoryError> archived_record_of(const std::filesystem::path& session_file,
                                                                   std::uint64_t key, std::string* spare) {
  // A save writes a text about as long as the one it archives, often a
  // little longer (more ticks, more hand edits).
  constexpr unsigned kSpareRoomPercent = 25;
  // The extra room is requested only when the buffer will be handed on; otherwise it would be
  // memory spent for nothing.
  auto content = storage::read_protected_file(session_file, storage::kSessionsLimit,
                                              spare != nullptr ? kSpareRoomPercent : 0);
  if (!content) return err(AuditHistoryError::SaveFailed);
  auto session = ArchivedSession::deserialize(content->bytes);
  // The text is not needed while the history is updated.
  content->bytes.clear();
  // Clearing keeps the capacity, so the caller receives an empty string with room in it. The swap
  // happens before the session is judged, so `spare` may gain the buffer even when the result is
  // Damaged.
  if (spare != nullptr && content->bytes.capacity() > spare->capacity()) {
    spare->swap(content->bytes);
  }
  content->bytes = std::string();
  if (!session) return err(AuditHistoryError::Damaged);
  // One marked result is enough to refuse the whole session; entries without versions do not count
  // as marked.
  const bool marked = std::any_of(session->entries.begin(), session->entries.end(), [](const auto& e) {
    return e.analysis_versions && records::is_unsupported_saved_format(*e.analysis_versions);
  });
  const std::string key_text = dataset_key_text(key);
  // Another set's session under this set's name must never enter this
  // set's history.
  const bool foreign = session->dataset_key && *session->dataset_key != key_text;
  // A session that records no data-set key passes the foreign check, since there is nothing to
  // compare; it is then archived under the caller's key.
  if (session->version != kSessionVersion || session->equipment_format == equipment::EquipmentFormat::unrecognized ||
      marked || foreign)
    return err(AuditHistoryError::Damaged);
  return audit_record_of_session(key_text, std::move(session).value());
}

// The session is read and checked in full before the history is opened, so a refused session
// leaves the history untouched.
Result<void, AuditHistoryError> archive_saved_session(const std::filesystem::path& audit_dir,
                                                      const std::filesystem::path& session_file,
                                                      std::uint64_t key, platform::FileSystem& fs) {
  records::AuditRecord record = KAVRIN_TRY(archived_record_of(session_file, key));
  return append_audit_record(audit_dir, record, fs);
}

}  // namespace kavrin::sessions
