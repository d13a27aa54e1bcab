#include "exports/staging_folder.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "exports/export_archive.h"
#include "platform/file_lock.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"

namespace kavrin::exports {
namespace {

// The lock of a staging folder, tried without waiting: none when the file
// is missing or another open file holds it. Opened for writing, which some
// network file systems require of an exclusive lock.
platform::UniqueFd try_staging_lock(const std::filesystem::path& lock_path) {
  platform::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fd;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EINTR) return {};
  }
}

// The lock file of a staging folder: "<name>.lock" beside it in the root
// (inside, it would be taken for a file of the export).
std::filesystem::path lock_path_of(const std::filesystem::path& folder) {
  std::filesystem::path lock = folder;
  lock += ".lock";
  return lock;
}

}  // namespace

Result<StagingFolder, ExportError> StagingFolder::create(const std::filesystem::path& root, std::string_view base) {
  if (auto made = platform::create_private_dirs(root); !made)
    return Err{ExportError::with_context(fmt::format("creating {}", platform::display_path(root)), made.error())};
  // Held while the folder is made and locked: a sweep waits for it.
  auto guard = platform::lock_file_exclusive(root / kStagingRootLockName);
  if (!guard)
    return Err{ExportError::with_context(fmt::format("creating {}", platform::display_path(root)), guard.error())};
  // Created exclusively: a folder another export holds, or one a dead
  // export left and no sweep has removed yet, is never taken over.
  std::filesystem::path folder = KAVRIN_TRY(choose_export_dir(root, base));
  // A lock file left by a sweep that was itself killed is simply reused.
  auto held = platform::lock_file_exclusive(lock_path_of(folder));
  if (!held) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return Err{ExportError::with_context(fmt::format("creating {}", platform::display_path(folder)), held.error())};
  }
  return StagingFolder(std::move(folder), std::move(held).value());
}

StagingFolder::~StagingFolder() {
  if (!held_.held()) return;  // moved from
  // The lock file goes first: a folder without one is dead to a sweep, and
  // its name must not outlive the folder, where a new folder of the same
  // name could find it. The folder is removed while the lock is still held.
  std::error_code ignored;
  std::filesystem::remove(lock_path_of(path_), ignored);
  std::filesystem::remove_all(path_, ignored);
  held_.release();
}

std::size_t remove_dead_staging(const std::filesystem::path& root) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(root, ec))) return 0;
  auto guard = platform::lock_file_exclusive(root / kStagingRootLockName);
  if (!guard) return 0;

  // Listed first, removed after: the listing never runs over entries it
  // is removing.
  std::vector<std::filesystem::path> folders;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code status_ec;
    if (std::filesystem::is_directory(it->symlink_status(status_ec))) folders.push_back(it->path());
  }

  std::size_t removed = 0;
  for (const std::filesystem::path& folder : folders) {
    // A live export holds its folder's lock; a dead one's is free. A
    // folder without a lock file is dead too: its creator died before
    // taking the lock (which happens under the root's lock), or while
    // removing the folder, or it predates the locks.
    const std::filesystem::path lock = lock_path_of(folder);
    std::error_code lock_ec;
    const bool has_lock =
        std::filesystem::symlink_status(lock, lock_ec).type() != std::filesystem::file_type::not_found;
    const platform::UniqueFd fd = has_lock ? try_staging_lock(lock) : platform::UniqueFd();
    if (has_lock && !fd.valid()) continue;
    std::error_code remove_ec;
    std::filesystem::remove_all(folder, remove_ec);
    if (remove_ec) continue;
    ++removed;
    if (has_lock) std::filesystem::remove(lock, remove_ec);
  }
  return removed;
}

std::size_t remove_dead_staging() {
  const std::optional<std::filesystem::path> root = staging_root();
  return root ? remove_dead_staging(*root) : 0;
}

}  // namespace kavrin::exports
