/*
 * Picks per-user folders from environment variables, the first usable one winning, and creates
 * folder chains one component at a time. The two lookups only build paths; create_private_dirs is
 * the part that touches the disk.
 */
#include "platform/user_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace kavrin::platform {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // An empty or relative value counts as unset, so the caller falls through to its next variable.
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

std::optional<std::filesystem::path> user_data_dir() {
  if (auto p = absolute_env("LOCALAPPDATA")) return *p / "Kavrin";
  if (auto p = absolute_env("XDG_DATA_HOME")) return *p / "Kavrin";
  if (auto p = absolute_env("HOME")) return *p / ".local" / "share" / "Kavrin";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_config_dir() {
  if (auto p = absolute_env("XDG_CONFIG_HOME")) return *p / "kavrin";
  if (auto p = absolute_env("HOME")) return *p / ".config" / "kavrin";
  return std::nullopt;
}

Result<void, FsError> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (part == "/" || part.empty()) continue;
    // Creating first and sorting out EEXIST afterwards tolerates another process making the same
    // folder meanwhile. For /a/b the calls are /a, then /a/b.
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    int e = errno;
    if (e != EEXIST) return err(FsError::system(FsOp::MakeDir, e));
    struct stat st;
    // EEXIST is also given for a file. stat follows links, so a symbolic link to a folder passes.
    if (::stat(current.c_str(), &st) != 0) return err(FsError::system(FsOp::MakeDir, errno));
    if (!S_ISDIR(st.st_mode)) return err(FsError::system(FsOp::MakeDir, ENOTDIR));
  }
  return {};
}

}  // namespace kavrin::platform
