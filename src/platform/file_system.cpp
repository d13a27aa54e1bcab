/*
 * Wraps the system calls behind durable file writes, reporting a failure as an FsError that names
 * the step. A replacement usually runs create_file, write_all, fsync, rename and then fsync_dir,
 * because syncing a file does not make its new name durable. No state is kept between calls, so
 * that order is the caller's to keep.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kavrin::platform {

Result<UniqueFd, FsError> FileSystem::create_file(const std::filesystem::path& path,
                                                  CreateMode how, mode_t mode) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  // With O_EXCL an existing name, even a symbolic link, fails with EEXIST; O_TRUNC empties an
  // existing regular file already at the open.
  flags |= how == CreateMode::Exclusive ? O_EXCL : O_TRUNC;
  // O_NONBLOCK keeps a FIFO left under the name from blocking the open.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK, mode);
  if (fd < 0) return err(FsError::system(FsOp::Open, errno));
  UniqueFd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return err(FsError::system(FsOp::Stat, errno));
  if (!S_ISREG(st.st_mode)) return err(FsError::not_plain_file(FsOp::Open));
  // F_SETFL replaces the status flags as a set, so the current ones are read first and only
  // O_NONBLOCK is dropped.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
    return err(FsError::system(FsOp::Open, errno));
  return owned;
}

Result<void, FsError> FileSystem::write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(FsError::system(FsOp::Write, errno));
    }
    // A short write leaves the rest for the next round: of 10 bytes with 4 taken, 6 remain.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, FsError> FileSystem::fsync(int fd) {
  if (::fsync(fd) != 0) return err(FsError::system(FsOp::Fsync, errno));
  return {};
}

Result<void, FsError> FileSystem::set_times(int fd, const FileTimes& times) {
  return set_file_times(fd, times);
}

Result<void, FsError> FileSystem::rename(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return err(FsError::system(FsOp::Rename, errno));
  return {};
}

Result<void, FsError> FileSystem::rename_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  // Only these two errors lead to the fallback; others, such as EEXIST for a taken name, go back
  // to the caller.
  if (e != EINVAL && e != ENOSYS) return err(FsError::system(FsOp::Rename, e));
  // The file system does not know RENAME_NOREPLACE: link + unlink gives the
  // same guarantee for a file (link never replaces).
  if (::link(from.c_str(), to.c_str()) != 0) return err(FsError::system(FsOp::Rename, errno));
  ::unlink(from.c_str());
  return {};
}

Result<void, FsError> FileSystem::fsync_dir(const std::filesystem::path& dir) {
  // The parent path of a bare file name is empty, and open fails on an empty path, so "." takes
  // its place.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(FsError::system(FsOp::FsyncDir, errno));
  UniqueFd owned(fd);
  if (::fsync(fd) != 0) return err(FsError::system(FsOp::FsyncDir, errno));
  return {};
}

Result<void, FsError> FileSystem::unlink(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return err(FsError::system(FsOp::Unlink, errno));
  return {};
}

FileSystem& real_file_system() {
  static FileSystem fs;
  return fs;
}

}  // namespace kavrin::platform
