#include "storage/replace_file.h"

#include <cerrno>

namespace kavrin::storage {

Result<void, JournalError> replace_file(const std::filesystem::path& source,
                                        const std::filesystem::path& target, unsigned flags,
                                        platform::FileSystem& fs) {
  if (flags & kMoveReplaceExisting) {
    if (!fs.rename(source, target)) return err(JournalError::SaveFailed);
  } else if (auto r = fs.rename_no_replace(source, target); !r) {
    return err(r.error().code == EEXIST ? JournalError::Mismatch : JournalError::SaveFailed);
  }
  if ((flags & kMoveWriteThrough) && !fs.fsync_dir(target.parent_path()))
    return err(JournalError::SaveFailed);
  return {};
}

}  // namespace kavrin::storage
