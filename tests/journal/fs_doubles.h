// File-system doubles of the crash tests: one that dies by SIGKILL at its
// Nth write, fsync or rename, one that counts those calls, one that records
// every move into place and every folder sync in order, and one that checks
// at every move that the run folder's lock is held.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace kavrin::journal::testing {

// Dies by SIGKILL at its Nth write, fsync or rename; a write dies after
// half of its bytes reached the file.
class KillingFileSystem : public platform::FileSystem {
 public:
  explicit KillingFileSystem(int kill_at) : kill_at_(kill_at) {}
  Result<void, platform::FsError> write_all(int fd, std::string_view bytes) override {
    if (due()) {
      (void)FileSystem::write_all(fd, bytes.substr(0, bytes.size() / 2));
      ::raise(SIGKILL);
    }
    return FileSystem::write_all(fd, bytes);
  }
  Result<void, platform::FsError> fsync(int fd) override {
    if (due()) ::raise(SIGKILL);
    return FileSystem::fsync(fd);
  }
  Result<void, platform::FsError> rename(const std::filesystem::path& a, const std::filesystem::path& b) override {
    if (due()) ::raise(SIGKILL);
    return FileSystem::rename(a, b);
  }
  Result<void, platform::FsError> rename_no_replace(const std::filesystem::path& a,
                                                    const std::filesystem::path& b) override {
    if (due()) ::raise(SIGKILL);
    return FileSystem::rename_no_replace(a, b);
  }
  Result<void, platform::FsError> fsync_dir(const std::filesystem::path& dir) override {
    if (due()) ::raise(SIGKILL);
    return FileSystem::fsync_dir(dir);
  }

 private:
  bool due() { return ++calls_ == kill_at_; }
  int kill_at_;
  int calls_ = 0;
};

// Counts the write, fsync and rename calls.
class CountingFileSystem : public platform::FileSystem {
 public:
  int calls = 0;
  Result<void, platform::FsError> write_all(int fd, std::string_view bytes) override {
    ++calls;
    return FileSystem::write_all(fd, bytes);
  }
  Result<void, platform::FsError> fsync(int fd) override {
    ++calls;
    return FileSystem::fsync(fd);
  }
  Result<void, platform::FsError> rename(const std::filesystem::path& a, const std::filesystem::path& b) override {
    ++calls;
    return FileSystem::rename(a, b);
  }
  Result<void, platform::FsError> rename_no_replace(const std::filesystem::path& a,
                                                    const std::filesystem::path& b) override {
    ++calls;
    return FileSystem::rename_no_replace(a, b);
  }
  Result<void, platform::FsError> fsync_dir(const std::filesystem::path& dir) override {
    ++calls;
    return FileSystem::fsync_dir(dir);
  }
};

// Records each successful move into place (a rename, replacing or not) and
// each successful folder sync, in the order they happened. Not thread-safe.
class RecordingFileSystem : public platform::FileSystem {
 public:
  struct Event {
    enum class Kind { Move, FolderSync } kind;
    std::filesystem::path path;  // the move's target, or the synced folder
  };
  std::vector<Event> events;

  Result<void, platform::FsError> rename(const std::filesystem::path& a, const std::filesystem::path& b) override {
    auto r = FileSystem::rename(a, b);
    if (r) events.push_back({Event::Kind::Move, b});
    return r;
  }
  Result<void, platform::FsError> rename_no_replace(const std::filesystem::path& a,
                                                    const std::filesystem::path& b) override {
    auto r = FileSystem::rename_no_replace(a, b);
    if (r) events.push_back({Event::Kind::Move, b});
    return r;
  }
  Result<void, platform::FsError> fsync_dir(const std::filesystem::path& dir) override {
    auto r = FileSystem::fsync_dir(dir);
    if (r) events.push_back({Event::Kind::FolderSync, dir});
    return r;
  }
};

// Before passing on each move into place, tries to take the journal lock
// of the target's folder from a descriptor of its own, without waiting:
// when that succeeds, nobody held the lock at the move, and the target is
// noted in `unlocked_moves`. Not thread-safe.
class LockProbingFileSystem : public platform::FileSystem {
 public:
  int moves = 0;
  std::vector<std::filesystem::path> unlocked_moves;

  Result<void, platform::FsError> rename(const std::filesystem::path& a, const std::filesystem::path& b) override {
    probe(b);
    return FileSystem::rename(a, b);
  }
  Result<void, platform::FsError> rename_no_replace(const std::filesystem::path& a,
                                                    const std::filesystem::path& b) override {
    probe(b);
    return FileSystem::rename_no_replace(a, b);
  }

 private:
  void probe(const std::filesystem::path& target) {
    ++moves;
    const std::filesystem::path lock = target.parent_path() / "journal.lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {  // no lock file: no lock either
      unlocked_moves.push_back(target);
      return;
    }
    // Only a refusal because another description holds the lock shows it held.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) unlocked_moves.push_back(target);
    ::close(fd);  // drops the probe's own lock, if it got one
  }
};

}  // namespace kavrin::journal::testing
