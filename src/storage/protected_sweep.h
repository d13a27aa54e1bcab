// The start-up sweep: protects the files that an older version left plain in
// the folders "sessions" and "unzipped" of the per-user folder.
#pragma once

#include <cstddef>

#include "platform/result.h"
#include "storage/protected_file.h"

namespace kavrin::storage {

// The most directory entries one sweep examines; the next one fails it.
inline constexpr std::size_t kSweepEntryBudget = 100'000;

// Rewrites every untagged file of "sessions" (no subfolders) and of
// "unzipped" (every level) as a protected file, keeping its last-write
// time, each under its folder's lock. Missing folders are skipped. Stops at
// the first failure and returns it: symbolic links, a root that is a link,
// files over their folder's limit and the entry budget are refusals.
Result<void, ProtectedFileError> protect_existing_files();

// The same with another entry budget (tests).
Result<void, ProtectedFileError> protect_existing_files(std::size_t entry_budget);

}  // namespace kavrin::storage
