// The staging folders of exports. Each running export works in a folder of
// its own in the staging root ("staging" in the per-user folder), which its
// process holds through an exclusive lock on the folder's lock file for as
// long as the export runs. A folder whose process has died (killed, crashed, the
// machine stopped) holds no lock any more: remove_dead_staging finds and
// removes it, so copies of the claim tables never stay behind for good.
//
// Creating a folder and taking its lock, and finding unlocked folders and
// removing them, both happen under the staging root's own lock (a file of
// the root), so a sweep never catches a folder in the instant between its
// creation and its lock. Folders are created 0700.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "exports/export_error.h"
#include "platform/result.h"
#include "platform/file_lock.h"

namespace kavrin::exports {

// The staging root's lock file, beside the staging folders. Each folder's
// own lock file is beside it too: "<folder name>.lock".
inline constexpr std::string_view kStagingRootLockName = ".lock";

// One export's staging folder, held by this process. Movable, not copyable;
// not thread-safe.
class StagingFolder {
 public:
  // Creates a new folder in `root` (made with its parents, 0700) named
  // `base`, or `base`_1 ... `base`_9999 when taken, and takes its lock.
  // Errors as choose_export_dir ("creating {path}" above the system error,
  // or "no unused export directory is available").
  static Result<StagingFolder, ExportError> create(const std::filesystem::path& root, std::string_view base);

  StagingFolder(StagingFolder&&) noexcept = default;
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  // Removes the folder with everything in it (never following a link) and
  // its lock file, then drops the lock. A failed removal leaves the rest
  // for the next sweep.
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  StagingFolder(std::filesystem::path path, platform::FileLock held) : path_(std::move(path)), held_(std::move(held)) {}

  std::filesystem::path path_;
  platform::FileLock held_;  // the folder's lock file, locked exclusively
};

// Removes every folder of `root` that no live process holds, with
// everything in it; links and other entries are left alone. Best effort:
// what cannot be opened or removed stays. Gives the number of folders
// removed. Nothing happens when `root` does not exist.
std::size_t remove_dead_staging(const std::filesystem::path& root);

// remove_dead_staging of the per-user staging root; nothing without a
// per-user folder. Called when the program starts and before each export.
std::size_t remove_dead_staging();

}  // namespace kavrin::exports
