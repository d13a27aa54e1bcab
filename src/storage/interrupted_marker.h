// Interrupted-run markers: one small protected file per data set and run,
// telling that a service run was started for the data set and not finished
// on this machine. Markers take no lock: each write replaces the whole file
// and each clear is one unlink.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::storage {

// Succeeds for exactly 64 hexadecimal digits (either case); else Invalid.
Result<void, JournalError> check_dataset_key(std::string_view key);

// The folder "interrupted" of the journal folder; StoreUnavailable when the
// per-user folder cannot be located.
Result<std::filesystem::path, JournalError> interrupted_markers_dir();

// "<data-set key>-<creation key>.bin" in `markers_dir`. The data-set key is
// written in lower case, so that one data set always has one marker name
// whatever case its key was given in. Invalid for a bad data-set key or a
// creation key that is not an "idk_" identifier.
Result<std::filesystem::path, JournalError> interrupted_marker_path(
    const std::filesystem::path& markers_dir, std::string_view dataset_key,
    std::string_view creation_key);

// The marker's plain content: {"creation_key":…,"started_at":…}.
std::string interrupted_marker_json(std::string_view creation_key, std::int64_t started_at);

// Writes (or replaces) the marker of the run. `started_at` must be > 0.
Result<void, JournalError> write_interrupted_marker(
    std::string_view dataset_key, std::string_view creation_key, std::int64_t started_at,
    platform::FileSystem& fs = platform::real_file_system());

// Removes the marker of the run; a missing marker counts as removed.
Result<void, JournalError> clear_interrupted_marker(std::string_view dataset_key,
                                                    std::string_view creation_key);

}  // namespace kavrin::storage
