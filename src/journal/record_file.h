// Reading and writing the top-level records of a run folder's journal files
// through their typed codecs. Every record refuses undeclared members, a
// member given twice and a missing required member; a record whose
// "format" lies outside the range its reader accepts is refused as well.
// Any refusal of a file's record is Damaged; the reader's text is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "json/codec.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "storage/journal_error.h"
#include "storage/journal_file.h"

namespace kavrin::journal {

using storage::JournalError;

// The typed reading of a record's JSON text, with the format test of its
// reader: `format`, where the record has one, must lie in [min_format, 4].
template <class T>
Result<T, json::Error> parse_record(std::string_view text, std::uint32_t min_format) {
  T out = KAVRIN_TRY(json::from_text<T>(text));
  if constexpr (requires { out.format; }) {
    if (out.format < min_format || out.format > 4) return Err{json::custom_error("unsupported journal format")};
  }
  return out;
}

// read_journal_file, then the typed reading; missing NotFound, any
// refusal of the record Damaged (other kinds as read_journal_file gives).
template <class T>
Result<T, JournalError> read_record_file(const std::filesystem::path& path, std::uint32_t min_format) {
  if constexpr (storage::JournalFormatRecord<T>) {
    // The same reading, with the text of a sound record parsed once.
    return storage::read_journal_json_record<T>(
        path, [min_format](const T& record) { return record.format >= min_format && record.format <= 4; });
  } else {
    return storage::read_journal_record(path, [&](std::string_view text) {
      auto r = parse_record<T>(text, min_format);
      return r.ok() ? std::optional<T>(std::move(r).value()) : std::nullopt;
    });
  }
}

// The record as compact JSON, written as a journal file (write_journal_file).
template <class T>
Result<void, JournalError> write_record_file(const std::filesystem::path& path, const T& record,
                                             platform::FileSystem& fs) {
  return storage::write_journal_file(path, json::to_compact(record), fs);
}

}  // namespace kavrin::journal
