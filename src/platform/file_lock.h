// Exclusive whole-file locks that exclude other processes and other threads
// of this process alike (flock on a file description of its own; classic
// fcntl record locks would let two threads of one process both hold it).
#pragma once

#include <filesystem>
#include <optional>

#include "platform/fs_error.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace kavrin::platform {

// A held lock; destroying or releasing it unlocks. Not re-entrant: taking
// the same lock again from a thread that holds it waits for ever.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  bool held() const { return fd_.valid(); }
  // Closing the descriptor drops the lock (the lock file itself stays).
  void release() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// Opens or creates `lock_path` (0600, read-write, close-on-exec, never
// following a symbolic link, never truncating) and waits without time-out
// for an exclusive lock on it. The folder must exist.
Result<FileLock, FsError> lock_file_exclusive(const std::filesystem::path& lock_path);

// Opens or creates `lock_path` as lock_file_exclusive does and tries the
// exclusive lock without waiting: none when another holder keeps it.
Result<std::optional<FileLock>, FsError> try_lock_file(const std::filesystem::path& lock_path);

// An exclusive lock on the folder `folder` itself (its own open
// description, so other threads of this process are excluded too), tried
// without waiting: none when another holder keeps it. A folder that is
// missing, a link or no folder fails (Open); nothing is created.
Result<std::optional<FileLock>, FsError> try_lock_folder(const std::filesystem::path& folder);

}  // namespace kavrin::platform
