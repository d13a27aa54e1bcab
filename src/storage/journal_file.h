// Writing and reading journal record files. Records travel as their compact
// JSON bytes: the caller serialises before writing and runs its typed reader
// on the text that a read returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace kavrin::storage
