// File-system doubles of the crash tests: one that dies by SIGKILL at its
// Nth write, fsync or rename, and one that counts those calls.
#pragma once

#include <signal.h>

#include <filesystem>
#include <string_view>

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

}  // namespace kavrin::journal::testing
