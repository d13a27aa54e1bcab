#include "platform/plain_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/memory_advice.h"

namespace kavrin::platform {

namespace {

// Opens `path` and checks that it is a regular file; the descriptor still
// has O_NONBLOCK, so that a FIFO named like the file never hangs the open.
Result<UniqueFd, FsError> open_regular(const std::filesystem::path& path, FollowLinks follow, struct stat& st) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (follow == FollowLinks::No) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP && follow == FollowLinks::No) return err(FsError::not_plain_file(FsOp::Open));
    return err(FsError::system(FsOp::Open, e));
  }
  UniqueFd owned(fd);
  if (::fstat(fd, &st) != 0) return err(FsError::system(FsOp::Stat, errno));
  if (!S_ISREG(st.st_mode)) return err(FsError::not_plain_file(FsOp::Stat));
  return owned;
}

bool clear_nonblock(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
}

// read_capped on a file whose status `st` was just taken. `nonblocking`: the
// descriptor is a regular file's that open_regular left with O_NONBLOCK.
Result<std::string, FsError> read_capped_from(int fd, const struct stat& st, std::uint64_t cap,
                                              unsigned room_percent, bool nonblocking) {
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
      // Reads of a regular file ignore O_NONBLOCK on the file systems known
      // today; one that honours it gets the blocking read it would have had.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && nonblocking) {
        if (!clear_nonblock(fd)) return err(FsError::system(FsOp::Read, errno));
        nonblocking = false;
        continue;
      }
      return err(FsError::system(FsOp::Read, errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > cap) return err(FsError::too_large(FsOp::Read));
  out.resize(used);
  return out;
}

}  // namespace

Result<UniqueFd, FsError> open_plain_file(const std::filesystem::path& path, FollowLinks follow,
                                          struct stat* st_out) {
  struct stat st;
  UniqueFd owned = KAVRIN_TRY(open_regular(path, follow, st));
  if (!clear_nonblock(owned.get())) return err(FsError::system(FsOp::Open, errno));
  if (st_out != nullptr) *st_out = st;
  return owned;
}

Result<std::string, FsError> read_capped(int fd, std::uint64_t cap, unsigned room_percent) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return err(FsError::system(FsOp::Stat, errno));
  return read_capped_from(fd, st, cap, room_percent, false);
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
  // The status taken at the open serves the size check, and the descriptor,
  // used for this reading alone, keeps O_NONBLOCK: two system calls fewer
  // than open_plain_file + read_capped for every small file read.
  struct stat st;
  UniqueFd fd = KAVRIN_TRY(open_regular(path, follow, st));
  return read_capped_from(fd.get(), st, cap, 0, true);
}

bool is_null_device(const struct stat& st) {
  struct stat null;
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
}

}  // namespace kavrin::platform
