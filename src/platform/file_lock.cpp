/*
 * Takes exclusive flock locks on a freshly opened descriptor, which the returned FileLock then
 * owns. The waiting form loops here in lock_file_exclusive, and both non-waiting forms share
 * try_flock.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace kavrin::platform {

Result<FileLock, FsError> lock_file_exclusive(const std::filesystem::path& lock_path) {
  // O_NONBLOCK bears on the open alone; the flock below still waits.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return err(FsError::system(FsOp::Open, errno));
  UniqueFd owned(fd);
  // A signal can interrupt the wait with EINTR, which is no failure, so the lock is asked for
  // again.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return err(FsError::system(FsOp::Lock, errno));
  }
  return FileLock(std::move(owned));
}

namespace {

// The exclusive lock on `owned`'s description, tried without waiting.
Result<std::optional<FileLock>, FsError> try_flock(UniqueFd owned) {
  for (;;) {
    if (::flock(owned.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(FileLock(std::move(owned)));
    // A lock held elsewhere is a success with an empty optional, not an error; `owned` closes its
    // descriptor on return.
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) return err(FsError::system(FsOp::Lock, errno));
  }
}

}  // namespace

Result<std::optional<FileLock>, FsError> try_lock_file(const std::filesystem::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return err(FsError::system(FsOp::Open, errno));
  return try_flock(UniqueFd(fd));
}

Result<std::optional<FileLock>, FsError> try_lock_folder(const std::filesystem::path& folder) {
  // Read-only is enough, as flock does not need write access.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return err(FsError::system(FsOp::Open, errno));
  return try_flock(UniqueFd(fd));
}

}  // namespace kavrin::platform
