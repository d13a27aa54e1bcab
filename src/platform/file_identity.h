// Whether a file is still the one that was read: what its status says of
// which file it is and of its last changes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "platform/fs_error.h"
#include "platform/plain_file.h"
#include "platform/result.h"

namespace kavrin::platform {

// Device, inode, size, and modification and change times to the
// nanosecond. Two identities of one name are equal only while the name
// leads to the same file, unchanged as far as its metadata tells: a
// replacing rename gives another inode (or, should the number be reused,
// a later change time); bytes rewritten in place, even at the same size,
// give later modification and change times. A change made within the file
// system's timestamp granularity of the first identity can go unseen;
// callers that must rule that out add a settle rule of their own
// (newest_time_ns against the moment the identity was taken).
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  static FileIdentity of_stat(const struct stat& st);

  // The identity of the regular file at `path`. No such name: the stat
  // error with ENOENT. Anything but a regular file (a symbolic link itself
  // with FollowLinks::No, a folder, FIFO or device): NotPlainFile.
  static Result<FileIdentity, FsError> of_path(const std::filesystem::path& path, FollowLinks follow);

  // The identity of the regular file open at `fd`, as of_path.
  static Result<FileIdentity, FsError> of_fd(int fd);

  // The later of the modification and change times.
  std::int64_t newest_time_ns() const { return mtime_ns > ctime_ns ? mtime_ns : ctime_ns; }

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace kavrin::platform
