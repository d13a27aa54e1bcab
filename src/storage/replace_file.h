// Moving a finished temporary file (or a staged folder) into place.
#pragma once

#include <filesystem>

#include "platform/file_system.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::storage {

// Move flags, named after the moves they stand for.
enum MoveFlags : unsigned {
  kMoveReplaceExisting = 0x1,  // replace an existing target
  kMoveWriteThrough = 0x8,     // make the move durable (fsync the target's folder) before returning
};

// Without kMoveReplaceExisting an existing target is never replaced and the
// move fails with Mismatch, both left in place. Every other failure:
// SaveFailed.
Result<void, JournalError> replace_file(const std::filesystem::path& source,
                                        const std::filesystem::path& target, unsigned flags,
                                        platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::storage
