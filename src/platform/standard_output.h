// Standard output and error as a program that must tell whether its output
// arrived: the three standard descriptors held open from the start, and a
// stream buffer over a descriptor that keeps why a write failed.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

namespace kavrin::platform {

// Makes sure descriptors 0, 1 and 2 are open: each one that is closed is
// opened on /dev/null, read-only, so that a write to it fails with EBADF
// as on the closed descriptor, and no file the program opens later takes
// its number (results meant for standard output would land in that file).
// Call before anything opens a file.
void reserve_standard_descriptors();

// An output stream buffer over a descriptor it does not own (standard
// output). Writes go out when the buffer fills and at every flush; a write
// that fails (no space, a closed stream, a file-size limit, a pipe whose
// reader has gone, with SIGPIPE ignored) fails the stream, keeps its errno,
// and nothing more is written through it. Not thread-safe.
class DescriptorStreambuf final : public std::streambuf {
 public:
  explicit DescriptorStreambuf(int fd);
  DescriptorStreambuf(const DescriptorStreambuf&) = delete;
  DescriptorStreambuf& operator=(const DescriptorStreambuf&) = delete;
  ~DescriptorStreambuf() override;

  // The errno of the write that failed, 0 while none has.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes `n` bytes at `s` whole; false (error_ set) on failure.
  bool write_out(const char* s, std::size_t n);
  bool drain();

  int fd_;
  int error_ = 0;
  std::array<char, 65536> buffer_;
};

// Why writing to `out` failed, in the system's words, when its buffer is a
// DescriptorStreambuf that saw the failure; otherwise a generic text. For a
// stream that has failed.
std::string stream_failure_text(const std::ostream& out);

}  // namespace kavrin::platform
