/*
 * Turns stat results into FileIdentity values. of_path and of_fd both go through of_regular, which
 * refuses anything but a regular file, while of_stat converts without that check.
 */
#include "platform/file_identity.h"

#include <cerrno>
#include <ctime>

namespace kavrin::platform {

namespace {

// 2 s and 5 ns give 2'000'000'005.
std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

Result<FileIdentity, FsError> of_regular(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return err(FsError::not_plain_file(FsOp::Stat));
  return FileIdentity::of_stat(st);
}

}  // namespace

FileIdentity FileIdentity::of_stat(const struct stat& st) {
  // The order must follow the field declarations; swapped times would still compile.
  return {st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

Result<FileIdentity, FsError> FileIdentity::of_path(const std::filesystem::path& path, FollowLinks follow) {
  struct stat st{};
  const int rc = follow == FollowLinks::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return err(FsError::system(FsOp::Stat, errno));
  return of_regular(st);
}

Result<FileIdentity, FsError> FileIdentity::of_fd(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return err(FsError::system(FsOp::Stat, errno));
  return of_regular(st);
}

}  // namespace kavrin::platform
