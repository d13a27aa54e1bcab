// The file-system seam: every durable write of the system goes through a
// FileSystem, so that a test double can fail the Nth write, fsync or rename
// and tests can prove that nothing half-written survives.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/file_times.h"
#include "platform/fs_error.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace kavrin::platform {

enum class CreateMode : unsigned char {
  Exclusive,  // fail with EEXIST when the name exists
  Truncate,   // create, or truncate a regular file left behind earlier
};

// Thread-safe: the real implementation holds no state.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens `path` for writing, never following a symbolic link in its last
  // component, close-on-exec, created with `mode` (before the umask).
  virtual Result<UniqueFd, FsError> create_file(const std::filesystem::path& path, CreateMode how,
                                                mode_t mode);
  // Writes all of `bytes` (retrying short writes and EINTR).
  virtual Result<void, FsError> write_all(int fd, std::string_view bytes);
  virtual Result<void, FsError> fsync(int fd);
  virtual Result<void, FsError> set_times(int fd, const FileTimes& times);
  // Moves `from` over `to`, replacing it.
  virtual Result<void, FsError> rename(const std::filesystem::path& from,
                                       const std::filesystem::path& to);
  // Moves `from` to `to`; fails with EEXIST when `to` exists.
  virtual Result<void, FsError> rename_no_replace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);
  // Makes the folder's entries (a rename into it) durable.
  virtual Result<void, FsError> fsync_dir(const std::filesystem::path& dir);
  virtual Result<void, FsError> unlink(const std::filesystem::path& path);
};

// The operating system's file system.
FileSystem& real_file_system();

}  // namespace kavrin::platform
