/*
 * Keeps descriptors 0 to 2 occupied, and buffers output to a descriptor so that the first write
 * error is remembered. Short texts collect in the buffer; overflow, sync and the destructor empty
 * it through drain, and write_out does the actual writing. Once error_ is set, write_out refuses
 * further work, so nothing is sent after a lost part. stream_failure_text later turns the stored
 * errno into words.
 */
#include "platform/standard_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavrin::platform {

void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: `fd` itself, as the ones below it are open.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      (void)::dup2(opened, fd);
      (void)::close(opened);
    }
  }
}

DescriptorStreambuf::DescriptorStreambuf(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

DescriptorStreambuf::~DescriptorStreambuf() { (void)drain(); }

bool DescriptorStreambuf::write_out(const char* s, std::size_t n) {
  if (error_ != 0) return false;
  while (n > 0) {
    const ssize_t written = ::write(fd_, s, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor someone else made non-blocking: wait until it takes
        // more.
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      // If poll itself failed, the errno kept here is poll's, not the write's.
      error_ = errno;
      return false;
    }
    s += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

bool DescriptorStreambuf::drain() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  // The put area is reset before the write, so a failed drain drops the pending bytes instead of
  // offering them again; the bytes in buffer_ stay in place for write_out to read.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return pending == 0 || write_out(buffer_.data(), pending);
}

DescriptorStreambuf::int_type DescriptorStreambuf::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  // Called with eof there is no character to store: the drain was the whole job, and not_eof
  // reports success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize DescriptorStreambuf::xsputn(const char* s, std::streamsize n) {
  if (error_ != 0) return 0;
  const auto count = static_cast<std::size_t>(n);
  // With 100 bytes free, a text of 100 is copied here and one of 101 is written directly.
  if (count <= static_cast<std::size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), s, count);
    pbump(static_cast<int>(count));
    return n;
  }
  // Larger than the room left: what is buffered goes first, then the text
  // straight from where it is.
  if (!drain() || !write_out(s, count)) return 0;
  return n;
}

int DescriptorStreambuf::sync() { return drain() ? 0 : -1; }

std::string stream_failure_text(const std::ostream& out) {
  if (const auto* buffer = dynamic_cast<const DescriptorStreambuf*>(out.rdbuf()); buffer && buffer->error() != 0) {
    return std::strerror(buffer->error());
  }
  return "the stream took no more";
}

}  // namespace kavrin::platform
