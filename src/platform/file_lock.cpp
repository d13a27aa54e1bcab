#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace kavrin::platform {

Result<FileLock, FsError> lock_file_exclusive(const std::filesystem::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return err(FsError::system(FsOp::Open, errno));
  UniqueFd owned(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return err(FsError::system(FsOp::Lock, errno));
  }
  return FileLock(std::move(owned));
}

}  // namespace kavrin::platform
