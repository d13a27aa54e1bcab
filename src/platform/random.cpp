/*
 * Loops over the kernel's getrandom until the span is full, since one call may deliver fewer bytes
 * than asked or be interrupted by a signal.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace kavrin::platform {

Result<void, FsError> random_bytes(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(FsError::system(FsOp::Random, errno));
    }
    // Without progress the loop would never end, so a zero return is turned into an error.
    if (n == 0) return err(FsError::system(FsOp::Random, EIO));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kavrin::platform
