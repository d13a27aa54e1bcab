#include "ingest/internal/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kavrin::ingest::internal {
namespace {

struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

Err<PlainReadError> io_error(int e) {
  return Err{PlainReadError{PlainReadError::Kind::Io, std::error_code(e, std::generic_category())}};
}
Err<PlainReadError> invalid() {
  return Err{PlainReadError{PlainReadError::Kind::InvalidData, {}}};
}

}  // namespace

Result<std::string, PlainReadError> read_plain_file(const std::filesystem::path& path,
                                                    std::uint64_t cap) {
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP) return invalid();  // a symbolic link in the file's place
    return io_error(e);
  }
  FdGuard guard{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io_error(errno);
  if (!S_ISREG(st.st_mode)) return invalid();
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > cap) return invalid();
  // A regular file never blocks; clear O_NONBLOCK anyway so that short reads
  // mean end of file only.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  std::string bytes;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      // The file may have grown since fstat: keep reading, still under the
      // cap, in bounded steps.
      if (bytes.size() > cap) return invalid();
      std::uint64_t room = cap - bytes.size() + 1;  // one byte over proves growth past the cap
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(room, 65536));
      bytes.resize(bytes.size() + step);
    }
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > cap) return invalid();
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace kavrin::ingest::internal
