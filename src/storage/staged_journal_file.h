// A journal record file written and synced under its temporary name before
// the caller takes the run's lock; only the replacing rename and the
// folder's sync then happen under the lock.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::storage {

// The first half of write_journal_file, with its refusals (Invalid,
// ProtectionUnavailable, SaveFailed): `json` protected, framed, written to
// the temporary file beside `target` and synced. Dropping the result without
// commit_journal_file removes the temporary file.
Result<platform::StagedFile, JournalError> stage_journal_file(const std::filesystem::path& target,
                                                               std::string_view json,
                                                               platform::FileSystem& fs = platform::real_file_system());

// The writing of stage_journal_file without its sync: the file is left
// open until WrittenFile::sync, so that a writer of many files can write
// them all before it syncs any. The same refusals.
Result<platform::WrittenFile, JournalError> write_journal_file_unsynced(
    const std::filesystem::path& target, std::string_view json,
    platform::FileSystem& fs = platform::real_file_system());

// The second half: the rename over the target and the folder's sync. Any
// failure SaveFailed.
Result<void, JournalError> commit_journal_file(platform::StagedFile& staged);

}  // namespace kavrin::storage
