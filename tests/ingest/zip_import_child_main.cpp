// Child program of the archive crash and concurrency tests.
//
//   zip_import_child slow <cache root> <archive>
//       imports slowly (every fsync waits), to be killed while it unpacks;
//   zip_import_child kill-at <n> <cache root> <archive>
//       imports and kills itself (SIGKILL) just before its n-th file-system
//       step (write, fsync, rename, folder fsync);
//   zip_import_child read-set <archive>
//       reads the archive as a claim set (the cache under LOCALAPPDATA) and
//       prints one line per table read: its kind, a tab and its cells, each
//       row's cells joined by "|" and rows by ";".
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ingest/file_set.h"
#include "ingest/table_kinds.h"
#include "ingest/zip_import.h"

namespace {

using kavrin::Result;
using kavrin::platform::FileSystem;
using kavrin::platform::FsError;

class SlowFileSystem : public FileSystem {
 public:
  Result<void, FsError> fsync(int fd) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return FileSystem::fsync(fd);
  }
};

class KillingFileSystem : public FileSystem {
 public:
  explicit KillingFileSystem(long at) : at_(at) {}
  Result<void, FsError> write_all(int fd, std::string_view bytes) override {
    step();
    return FileSystem::write_all(fd, bytes);
  }
  Result<void, FsError> fsync(int fd) override {
    step();
    return FileSystem::fsync(fd);
  }
  Result<void, FsError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    step();
    return FileSystem::rename(from, to);
  }
  Result<void, FsError> fsync_dir(const std::filesystem::path& dir) override {
    step();
    return FileSystem::fsync_dir(dir);
  }

 private:
  void step() {
    if (++count_ == at_) ::raise(SIGKILL);
  }
  long at_;
  long count_ = 0;
};

int import_with(FileSystem& fs, const char* root, const char* archive) {
  kavrin::ingest::ZipImportOptions options;
  options.fs = &fs;
  auto r = kavrin::ingest::import_zip_into(root, archive, 67'108'864, 268'435'456, options);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

int read_set(const char* archive) {
  const std::filesystem::path paths[] = {archive};
  auto set = kavrin::ingest::read_claim_set(paths);
  if (!set) {
    std::fprintf(stderr, "%s\n", set.error().to_string().c_str());
    return 1;
  }
  for (std::string_view kind : kavrin::ingest::TABLE_KINDS) {
    auto it = set->tables.find(std::string(kind));
    if (it == set->tables.end() || !it->second.ok()) continue;
    std::string cells;
    for (const auto& row : it->second->rows) {
      if (!cells.empty()) cells += ';';
      bool first = true;
      for (const auto& cell : row) {
        if (!first) cells += '|';
        cells += cell;
        first = false;
      }
    }
    std::printf("%.*s\t%s\n", static_cast<int>(kind.size()), kind.data(), cells.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "slow" && argc == 4) {
    SlowFileSystem fs;
    return import_with(fs, argv[2], argv[3]);
  }
  if (mode == "kill-at" && argc == 5) {
    KillingFileSystem fs(std::strtol(argv[2], nullptr, 10));
    return import_with(fs, argv[3], argv[4]);
  }
  if (mode == "read-set" && argc == 3) return read_set(argv[2]);
  std::fprintf(stderr, "usage: zip_import_child slow|kill-at <n>|read-set ...\n");
  return 2;
}
