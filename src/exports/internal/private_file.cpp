/*
 * Creates or truncates a file, writes all the given bytes and optionally syncs them, stopping at
 * the first step that fails.
 */
#include "exports/internal/private_file.h"

namespace kavrin::exports::internal {

Result<void, platform::FsError> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_private_file(platform::real_file_system(), path, bytes);
}

Result<void, platform::FsError> write_private_file(platform::FileSystem& fs, const std::filesystem::path& path,
                                                   std::string_view bytes, Sync sync) {
  platform::UniqueFd fd = KAVRIN_TRY(fs.create_file(path, platform::CreateMode::Truncate, 0600));
  KAVRIN_TRY(fs.write_all(fd.get(), bytes));
  // Synced after the write, while fd is still open, so that the sync covers the bytes.
  if (sync == Sync::Yes) KAVRIN_TRY(fs.fsync(fd.get()));
  return {};
}

}  // namespace kavrin::exports::internal
