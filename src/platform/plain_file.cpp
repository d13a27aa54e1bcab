#include "platform/plain_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/memory_advice.h"

namespace kavrin::platform {

Result<UniqueFd, FsError> open_plain_file(const std::filesystem::path& path, FollowLinks follow,
                                          struct stat* st_out) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (follow == FollowLinks::No) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP && follow == FollowLinks::No) return err(FsError::not_plain_file(FsOp::Open));
    return err(FsError::system(FsOp::Open, e));
  }
  UniqueFd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return err(FsError::system(FsOp::Stat, errno));
  if (!S_ISREG(st.st_mode)) return err(FsError::not_plain_file(FsOp::Stat));
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
    return err(FsError::system(FsOp::Open, errno));
  if (st_out != nullptr) *st_out = st;
  return owned;
}

Result<std::string, FsError> read_capped(int fd, std::uint64_t cap, unsigned room_percent) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return err(FsError::system(FsOp::Stat, errno));
  std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (size > cap) return err(FsError::too_large(FsOp::Stat));
  // Room for the reported size plus one byte, to notice growth without a
  // further read; the buffer never exceeds cap + 1 bytes.
  std::uint64_t limit = cap == UINT64_MAX ? cap : cap + 1;
  std::string out;
  const auto initial = static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, limit));
  const std::uint64_t room = size / 100 * room_percent;
  out.reserve(room < out.max_size() - initial ? initial + static_cast<std::size_t>(room) : initial);
  advise_large_pages(out.data(), out.capacity());
  out.resize(initial);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (out.size() >= limit) break;
      std::uint64_t grown = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(out.size() * 2, 4096));
      out.resize(static_cast<std::size_t>(grown));
    }
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(FsError::system(FsOp::Read, errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > cap) return err(FsError::too_large(FsOp::Read));
  out.resize(used);
  return out;
}

Result<std::string, FsError> read_prefix(int fd, std::size_t n) {
  std::string out(n, '\0');
  std::size_t used = 0;
  while (used < n) {
    ssize_t r = ::pread(fd, out.data() + used, n - used, static_cast<off_t>(used));
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(FsError::system(FsOp::Read, errno));
    }
    if (r == 0) break;
    used += static_cast<std::size_t>(r);
  }
  out.resize(used);
  return out;
}

Result<std::string, FsError> read_plain_file(const std::filesystem::path& path, std::uint64_t cap,
                                             FollowLinks follow) {
  UniqueFd fd = KAVRIN_TRY(open_plain_file(path, follow));
  return read_capped(fd.get(), cap);
}

}  // namespace kavrin::platform
