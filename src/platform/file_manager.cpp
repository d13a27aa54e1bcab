#include "platform/file_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace kavrin::platform {
namespace {

// Owns the spawn attributes for the length of one call.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// The same for the spawn attributes: the signals this process ignores on
// purpose (SIGPIPE, SIGXFSZ: platform/signals.h) are back at their default
// in the child, which expects the usual dispositions.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    initialised_ = posix_spawnattr_init(&attributes_) == 0;
    if (!initialised_) return;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    ok_ = posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
          posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnAttributes() {
    if (initialised_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool initialised_ = false;
  bool ok_ = false;
};

}  // namespace

std::optional<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  FileActions actions;
  if (!actions.ok()) return std::nullopt;
  for (int fd = 0; fd <= 2; ++fd) {
    const int flags = fd == 0 ? O_RDONLY : O_WRONLY;
    if (posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", flags, 0) != 0) return std::nullopt;
  }
  // Descriptors opened without close-on-exec (by us or by a library) would
  // otherwise pass to the child; closing everything above 2 covers them all,
  // including ones another thread opens while we spawn.
  if (posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0) return std::nullopt;
  SpawnAttributes attributes;
  if (!attributes.ok()) return std::nullopt;

  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ) != 0) return std::nullopt;
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: the child stays unreaped until we exit.
    // Waiting here instead could freeze the window for as long as the file
    // manager runs (some launchers wait for it).
  }
  return pid;
}

void open_folder_in_explorer(const std::filesystem::path& folder) {
  (void)spawn_detached("xdg-open", {folder.string()});
}

}  // namespace kavrin::platform
