/*
 * Renames a finished file or folder into place, with the flags choosing whether an existing target
 * is overwritten and whether the folder is synced.
 */
#include "storage/replace_file.h"

#include <cerrno>

namespace kavrin::storage {

Result<void, JournalError> replace_file(const std::filesystem::path& source,
                                        const std::filesystem::path& target, unsigned flags,
                                        platform::FileSystem& fs) {
  if (flags & kMoveReplaceExisting) {
    if (auto r = fs.rename(source, target); !r) return err(write_failure(r.error()));
  } else if (auto r = fs.rename_no_replace(source, target); !r) {
    return err(r.error().code == EEXIST ? JournalError::Mismatch : write_failure(r.error()));
  }
  if (flags & kMoveWriteThrough) {
    // The rename has already happened here, so an error leaves the target in place.
    if (auto r = fs.fsync_dir(target.parent_path()); !r) return err(write_failure(r.error()));
  }
  return {};
}

}  // namespace kavrin::storage
