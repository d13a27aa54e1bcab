// A file-system test double: passes every call to the real file system but
// fails the Nth write, fsync (of a file or a folder) or rename with a chosen
// errno, and counts the calls of each kind. Thread-safe.
#pragma once

#include <cerrno>
#include <mutex>

#include "platform/file_system.h"

namespace kavrin::platform {

class FaultyFileSystem : public FileSystem {
 public:
  enum class Op : unsigned char { Write, Fsync, Rename };

  // Fails the `nth` (1-based) call of `op` counted from now; 0 disarms.
  void fail_at(Op op, int nth, int code = EIO);
  // Number of calls of `op` since construction or the last reset().
  int count(Op op) const;
  void reset();

  Result<void, FsError> write_all(int fd, std::string_view bytes) override;
  Result<void, FsError> fsync(int fd) override;
  Result<void, FsError> rename(const std::filesystem::path& from,
                               const std::filesystem::path& to) override;
  Result<void, FsError> rename_no_replace(const std::filesystem::path& from,
                                          const std::filesystem::path& to) override;
  Result<void, FsError> fsync_dir(const std::filesystem::path& dir) override;

 private:
  // True when this call of `op` is the one to fail.
  bool tick(Op op);

  mutable std::mutex mu_;
  int counts_[3] = {0, 0, 0};
  int fail_nth_[3] = {0, 0, 0};
  int fail_code_ = EIO;
};

}  // namespace kavrin::platform
