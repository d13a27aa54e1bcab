// The saved session: the record of one finished analysis of one data set
// (results, approvals, accepted stay fixes and the catalogue the claims were
// checked against), kept as a protected file in the sessions folder.
//
// The reader checks form and types only; which `version`, which
// `equipment_format` and which analysis-version blocks are acceptable is
// each caller's rule.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "equipment/embedded_catalog.h"
#include "json/codec.h"
#include "json/value.h"
#include "platform/result.h"
#include "records/analysis_result.h"

namespace kavrin::sessions {

inline constexpr std::uint32_t kSessionVersion = 1;

// One approval: (index into `results`, index into that result's suggestions).
using Tick = std::pair<std::uint64_t, std::uint64_t>;

// `equipment_format` is read from any JSON value: exactly "legacy" or
// "pinned_v1" name their format, anything else (other text, null, a number,
// an array, an object) is unrecognized. Written as its text.
struct EquipmentFormatCodec {
  static Result<void, json::Error> read_text(json::TextReader& r, equipment::EquipmentFormat& out);
  static Result<void, json::Error> read_value(const json::Value& v, equipment::EquipmentFormat& out);
  static void write(json::Writer& w, equipment::EquipmentFormat f) {
    w.string(equipment::equipment_format_text(f));
  }
  static json::Value to_value(equipment::EquipmentFormat f) {
    return json::Value(equipment::equipment_format_text(f));
  }
};

// The results of a saved session, read as every list is (the same accepted
// text, errors and positions) but each result straight into its place in the
// list, which is sized once from the first few megabytes of results instead
// of being moved over and over as it grows. Written as every list is.
struct ResultListCodec {
  using List = std::vector<records::AnalysisResult>;
  static Result<void, json::Error> read_text(json::TextReader& r, List& out);
  static Result<void, json::Error> read_value(const json::Value& v, List& out) {
    return json::Codec<List>::read_value(v, out);
  }
  static void write(json::Writer& w, const List& v) { json::Codec<List>::write(w, v); }
  static json::Value to_value(const List& v) { return json::Codec<List>::to_value(v); }
  // The text of results read before the list's length is predicted.
  static constexpr std::size_t kSampleBytes = 4u << 20;
  // The text read between two hand-backs of a consumed text's memory.
  static constexpr std::size_t kReleaseStep = 4u << 20;
};

struct SavedSession {
  std::uint32_t version = 0;
  std::string analysis_rule_version = "client-v1";
  std::string local_safeguard_version = "local-v1";
  // Table name to the path of the file it was read from. A name repeated
  // within the stored object keeps its later path.
  std::map<std::string, std::string> source_files;
  bool mock = false;
  bool partial = false;
  std::uint64_t batch_total = 0;
  // Local time of saving, "%d/%m/%Y %H:%M".
  std::string saved_at;
  std::vector<records::AnalysisResult> results;
  // Not checked against `results` by the reader; see drop_stray_ticks.
  std::vector<Tick> ticks;
  std::vector<std::string> stay_fixes;
  // The pinned catalogue, kept unread as a value tree; none for null.
  std::optional<json::Value> equipment;
  equipment::EquipmentFormat equipment_format = equipment::EquipmentFormat::legacy;
  // The key text of the data set the session was saved for (16 lowercase
  // hexadecimal digits); none in files written before it was recorded. A
  // session whose key differs from its file name's is not that data set's.
  std::optional<std::string> dataset_key;

  static constexpr std::string_view kJsonName = "SavedSession";
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("version", &SavedSession::version),
                      field("analysis_rule_version", &SavedSession::analysis_rule_version, kDefault),
                      field("local_safeguard_version", &SavedSession::local_safeguard_version, kDefault),
                      field("source_files", &SavedSession::source_files),
                      field("mock", &SavedSession::mock),
                      field("partial", &SavedSession::partial),
                      field("batch_total", &SavedSession::batch_total),
                      field("saved_at", &SavedSession::saved_at),
                      field<ResultListCodec>("results", &SavedSession::results),
                      field("ticks", &SavedSession::ticks),
                      field("stay_fixes", &SavedSession::stay_fixes, kDefault),
                      field("equipment", &SavedSession::equipment, kDefault | json::kSkipIfNone),
                      field<EquipmentFormatCodec>("equipment_format", &SavedSession::equipment_format,
                                                  kDefault),
                      // Not an element of the array form, whose thirteen values stay as they are.
                      field("dataset_key", &SavedSession::dataset_key,
                            kDefault | json::kSkipIfNone | json::kObjectOnly)};
  }

  // Reads the whole decoded file: the object form, or the thirteen values
  // as an array in member order. Fails at the first violation with the
  // reader's message and position; never returns a partly read session.
  static Result<SavedSession, json::Error> deserialize(std::string_view bytes);
  // The same for a text that is not needed afterwards: the memory of the
  // text already read is handed back while the results are read, so that the
  // whole text and the whole session it becomes are never held at once. The
  // text's bytes are gone afterwards, and an error's line and column may be
  // wrong.
  static Result<SavedSession, json::Error> deserialize_consuming(std::string bytes);

  // What reopening the session tells catalog_for_saved_result.
  equipment::SavedCatalogInfo catalog_info() const;
};

// Removes the ticks that point past `results` or past their result's
// suggestions, keeping the others in order. A reopened session's ticks are
// used as indexes, and a stored file may hold any numbers.
void drop_stray_ticks(SavedSession& session);

// The parts of a session being saved, borrowed from the caller for the
// duration of one save.
struct SessionContent {
  std::span<const records::AnalysisResult> results;
  std::span<const Tick> ticks;
  std::span<const std::string> stay_fixes;
  bool mock = false;
  bool partial = false;
  std::uint64_t batch_total = 0;
};

// The fields of a session that are not borrowed.
struct SessionHeader {
  std::uint32_t version = kSessionVersion;
  std::string analysis_rule_version;
  std::string local_safeguard_version;
  std::map<std::string, std::string> source_files;
  std::string saved_at;
  std::optional<json::Value> equipment;
  equipment::EquipmentFormat equipment_format = equipment::EquipmentFormat::pinned_v1;
  // Written after `equipment_format` when not empty.
  std::string dataset_key;
};

inline constexpr std::string_view kInvalidUtf8PathText = "path contains invalid UTF-8 characters";

// The session's compact JSON text, members in declaration order, `equipment`
// left out when none or null, `dataset_key` when empty. A source path (or table name) that is not valid UTF-8
// cannot be stored as a JSON text: kInvalidUtf8PathText. The text is
// written into the memory of `room` as far as it reaches (see
// json::Writer::reuse); the text is the same either way.
Result<std::string, std::string> write_session_text(const SessionHeader& header, const SessionContent& content,
                                                    std::string room = {});

}  // namespace kavrin::sessions

// Each record's codec is compiled once, in sessions/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::sessions::SavedSession>;
