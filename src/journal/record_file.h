// Reading and writing the top-level records of a run folder's journal files
// through their typed codecs. Every record refuses undeclared members, a
// member given twice and a missing required member; a record whose
// "format" lies outside the range its reader accepts is refused as well.
// Any refusal of a file's record is Damaged; the reader's text is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "journal/record_cache.h"
#include "json/codec.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "storage/journal_error.h"
#include "storage/journal_file.h"
#include "storage/staged_journal_file.h"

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

// `load(path)` (a Result<U, JournalError>, or a Result of a
// std::shared_ptr<const U>, of the file's content alone), with the value
// kept in `cache` while the file stays the same (record_cache.h), so that a
// kept value stands for what a new load would give. Failures are never
// kept.
//
// One thread loads a path at a time (RecordCache::loading): the others
// wait for it and then take what it kept. The files kept this way are the
// large whole-run ones, and many workers of a run ask for them at once,
// above all in the first second after a file is written (it is not kept
// until it has settled): each load holding its own copy of the file, its
// text and its parsed record, 500 workers held gigabytes between them. So
// the transient memory of these loads is one load's per path at a time.
template <class U, class Load>
Result<std::shared_ptr<const U>, JournalError> load_cached(RecordCache<U>& cache, const std::filesystem::path& path,
                                                           Load&& load) {
  // The identity first: content read after it can only be as new or newer.
  const std::optional<FileStamp> stamp = stamp_file(path);
  if (auto kept = cache.find(path, stamp)) return kept;
  const std::lock_guard<std::mutex> loading(cache.loading(path));
  // Taken again under the lock: another thread may have kept the file
  // meanwhile, and what is read now must be as new as this moment.
  const std::optional<FileStamp> now = stamp_file(path);
  if (auto kept = cache.find(path, now)) return kept;
  std::shared_ptr<const U> shared;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(load(path).value())>, std::shared_ptr<const U>>) {
    shared = KAVRIN_TRY(load(path));
  } else {
    U value = KAVRIN_TRY(load(path));
    shared = std::make_shared<const U>(std::move(value));
  }
  cache.keep(path, now, shared);
  return shared;
}

// read_record_file, then `check(record)` (a Result<void, JournalError>),
// kept as load_cached keeps.
template <class T, class Check>
Result<std::shared_ptr<const T>, JournalError> read_checked_record(RecordCache<T>& cache,
                                                                   const std::filesystem::path& path,
                                                                   std::uint32_t min_format, Check&& check) {
  return load_cached(cache, path, [&](const std::filesystem::path& p) -> Result<T, JournalError> {
    T record = KAVRIN_TRY(read_record_file<T>(p, min_format));
    KAVRIN_TRY(check(static_cast<const T&>(record)));
    return record;
  });
}

// The record as compact JSON, written as a journal file (write_journal_file).
// Records kept in memory for the path are dropped.
template <class T>
Result<void, JournalError> write_record_file(const std::filesystem::path& path, const T& record,
                                             platform::FileSystem& fs) {
  forget_cached_records(path);
  auto written = storage::write_journal_file(path, json::to_compact(record), fs);
  forget_cached_records(path);
  return written;
}

// write_record_file in two halves: the record written and synced under its
// temporary name (before the caller takes the run's lock), then, under the
// lock, the rename over `path` and the folder's sync. Records kept in memory
// for the path are dropped around the rename.
template <class T>
Result<platform::StagedFile, JournalError> stage_record_file(const std::filesystem::path& path, const T& record,
                                                             platform::FileSystem& fs) {
  return storage::stage_journal_file(path, json::to_compact(record), fs);
}

inline Result<void, JournalError> commit_record_file(const std::filesystem::path& path, platform::StagedFile& staged) {
  forget_cached_records(path);
  auto committed = storage::commit_journal_file(staged);
  forget_cached_records(path);
  return committed;
}

}  // namespace kavrin::journal
