#include "storage/protected_sweep.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/plain_file.h"
#include "platform/user_dirs.h"
#include "storage/protected_file_format.h"

namespace kavrin::storage {

namespace {

struct WorkItem {
  std::filesystem::path folder;
  std::uint64_t limit;
  bool descend;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The lock file is recognised whatever its letter case and with trailing
// dots and spaces, as the folder may have been copied from a system that
// ignores both.
bool is_lock_file_name(std::string name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() != kClinicalLockName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kClinicalLockName[i]) return false;
  }
  return true;
}

Result<void, ProtectedFileError> protect_one(const std::filesystem::path& file, std::uint64_t limit,
                                             const struct stat& st) {
  platform::FileLock lock = KAVRIN_TRY(lock_protected_dir(file));
  {
    auto fd = platform::open_plain_file(file, platform::FollowLinks::No);
    // A file that another writer replaced or removed since the listing (a
    // temporary file that was renamed) has nothing left to protect.
    if (!fd && fd.error() == platform::FsError::system(platform::FsOp::Open, ENOENT)) return {};
    if (!fd) return err(ProtectedFileError::from(fd.error()));
    auto head = platform::read_prefix(fd->get(), kProtectedTag.size());
    if (!head) return err(ProtectedFileError::from(head.error()));
    if (*head == kProtectedTag) return {};
  }
  ProtectedContent content = KAVRIN_TRY(read_protected_file(file, limit));
  platform::FileTimes times;
  times.last_write = st.st_mtim;
  return write_protected_file(file, content.bytes, limit, times);
}

}  // namespace

Result<void, ProtectedFileError> protect_existing_files() {
  return protect_existing_files(kSweepEntryBudget);
}

Result<void, ProtectedFileError> protect_existing_files(std::size_t entry_budget) {
  auto root = platform::user_data_dir();
  if (!root) return err(ProtectedFileError::refused());
  struct stat st;
  if (::stat(root->c_str(), &st) == 0) {
    if (::lstat(root->c_str(), &st) != 0) return err(ProtectedFileError::io(errno));
    if (S_ISLNK(st.st_mode)) return err(ProtectedFileError::refused());
  }

  // Taken from the end: "unzipped" first, its subfolders depth first.
  std::vector<WorkItem> work{{*root / "sessions", kSessionsLimit, false},
                             {*root / "unzipped", kUnzippedLimit, true}};
  std::size_t budget = entry_budget;
  while (!work.empty()) {
    WorkItem item = std::move(work.back());
    work.pop_back();
    if (::lstat(item.folder.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return err(ProtectedFileError::io(errno));
    }
    if (!S_ISDIR(st.st_mode)) return err(ProtectedFileError::refused());
    std::unique_ptr<DIR, DirCloser> dir(::opendir(item.folder.c_str()));
    if (!dir) return err(ProtectedFileError::io(errno));
    // Collect the names first: the rewrites below add and remove temporary
    // files in this folder while it is being listed.
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return err(ProtectedFileError::io(errno));
        break;
      }
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (budget == 0) return err(ProtectedFileError::refused());
      --budget;
      names.push_back(std::move(name));
    }
    dir.reset();
    for (const std::string& name : names) {
      std::filesystem::path path = item.folder / name;
      if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;  // gone since the listing
        return err(ProtectedFileError::io(errno));
      }
      if (S_ISLNK(st.st_mode)) return err(ProtectedFileError::refused());
      if (S_ISDIR(st.st_mode)) {
        if (item.descend) work.push_back({path, item.limit, true});
        continue;
      }
      if (is_lock_file_name(name)) continue;
      KAVRIN_TRY(protect_one(path, item.limit, st));
    }
  }
  return {};
}

}  // namespace kavrin::storage
