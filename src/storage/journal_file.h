// Writing and reading journal record files. Records travel as their compact
// JSON bytes: the caller serialises before writing and runs its typed reader
// on the text that a read returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::storage {

// The temporary name of a write: the target with its extension (after the
// last dot of the file name) replaced by `id` + ".tmp"; a name without an
// extension gains "." + id + ".tmp".
std::filesystem::path journal_temp_path(const std::filesystem::path& target, std::string_view id);

// Writes `json` (one record as compact JSON) to `target` as a record file,
// replacing it durably. JSON or blob over their caps: Invalid, disk
// untouched. Protection refused: ProtectionUnavailable. The temporary file
// cannot be created, written or synced: SaveFailed; the replacing move
// fails: SaveFailed. After a failure no temporary file remains and the old
// target is as it was. The target's folder is not created.
Result<void, JournalError> write_journal_file(const std::filesystem::path& target,
                                              std::string_view json,
                                              platform::FileSystem& fs = platform::real_file_system());

// A record file's plain JSON and the format number its pre-check found
// (1 to 4).
struct JournalText {
  std::uint32_t format = 0;
  std::string json;
};

// Steps of every journal read up to the typed reading: missing file
// NotFound; not readable SaveFailed; over 16 MiB, bad header, not
// unprotectable, not a JSON object with an unsigned 32-bit "format":
// Damaged; format outside 1 to 4: UnsupportedVersion.
Result<JournalText, JournalError> read_journal_file(const std::filesystem::path& path);

// The same checks on the bytes of a whole file already in memory.
Result<JournalText, JournalError> decode_journal_file(std::string_view file_bytes);

// The format pre-check alone on plain JSON text.
Result<std::uint32_t, JournalError> journal_format_of(std::string_view json);

// The steps of read_journal_file before the format pre-check: the file's
// plain JSON, or NotFound, SaveFailed or Damaged as read_journal_file gives.
Result<std::string, JournalError> read_journal_plain(const std::filesystem::path& path);

// The pre-check's range test of a format number: UnsupportedVersion outside
// 1 to 4.
Result<void, JournalError> check_journal_format(std::uint32_t format);

// Whether the first byte after leading whitespace opens a JSON object.
bool opens_object(std::string_view json);

// read_journal_file followed by the caller's typed reader: `parse(json)`
// returns a Result (or optional) of the record; any failure is Damaged.
template <class Parse>
auto read_journal_record(const std::filesystem::path& path, Parse&& parse)
    -> Result<std::decay_t<decltype(*parse(std::string_view{}))>, JournalError> {
  JournalText text = KAVRIN_TRY(read_journal_file(path));
  auto record = parse(std::string_view(text.json));
  if (!record) return err(JournalError::Damaged);
  return std::move(*record);
}

namespace detail {

template <class R, class F>
constexpr bool is_plain_format_field(const F& f) {
  if constexpr (std::is_same_v<typename F::Record, R> && std::is_same_v<typename F::Member, std::uint32_t> &&
                std::is_same_v<typename F::CodecType, json::Codec<std::uint32_t>>) {
    return (f.flags & json::kDefault) == 0 && f.member == &R::format;
  } else {
    return false;
  }
}

template <class R>
constexpr bool reads_format_as_pre_check() {
  if constexpr (!requires { &R::format; }) {
    return false;
  } else {
    return std::apply(
        [](const auto&... f) {
          int named = 0;
          bool plain = true;
          ((f.key == "format" ? (++named, plain = plain && is_plain_format_field<R>(f)) : false), ...);
          return named == 1 && plain;
        },
        R::json_fields());
  }
}

}  // namespace detail

// Records whose typed reading answers the format pre-check by itself: one
// required "format" member, read as the pre-check reads it (an unsigned
// 32-bit number, plain codec). Any object such a record's reader accepts
// passes the pre-check's syntax and member rules, which are looser, with the
// record's own format.
template <class R>
concept JournalFormatRecord = json::JsonRecord<R> && detail::reads_format_as_pre_check<R>();

// read_journal_record with json::from_text<R> and then `accept(record)` as
// the typed reader, giving the same result for every file, but reading a
// sound record's text once: the typed reading comes first, and the full
// format pre-check runs only when it refuses, to tell an unsupported
// format from damage.
template <JournalFormatRecord R, class Accept>
Result<R, JournalError> read_journal_json_record(const std::filesystem::path& path, Accept&& accept) {
  const std::string json = KAVRIN_TRY(read_journal_plain(path));
  auto record = json::from_text<R>(json);
  if (record.ok()) {
    // Its array form is no record file.
    if (!opens_object(json)) return err(JournalError::Damaged);
    KAVRIN_TRY(check_journal_format(record->format));
    if (!accept(std::as_const(*record))) return err(JournalError::Damaged);
    return std::move(record).value();
  }
  KAVRIN_TRY(journal_format_of(json));
  return err(JournalError::Damaged);
}

template <JournalFormatRecord R>
Result<R, JournalError> read_journal_json_record(const std::filesystem::path& path) {
  return read_journal_json_record<R>(path, [](const R&) { return true; });
}

}  // namespace kavrin::storage
