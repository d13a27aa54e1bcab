// Per-user folders. Patient data lives under the per-user data folder
// (never under a shared temporary folder); the data-protection key lives
// outside it, in the user's configuration folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/fs_error.h"
#include "platform/result.h"

namespace kavrin::platform {

// The folder "Kavrin" of $LOCALAPPDATA when that is an absolute path, else of
// $XDG_DATA_HOME when absolute, else $HOME/.local/share/Kavrin with an
// absolute HOME. None when no base can be made. Creates nothing.
std::optional<std::filesystem::path> user_data_dir();

// What to do when user_data_dir gives none.
inline constexpr std::string_view kMsgNoUserDataDir =
    "no per-user folder: set LOCALAPPDATA, XDG_DATA_HOME or HOME to an absolute path";

// The folder of the data-protection key: $XDG_CONFIG_HOME/kavrin when that
// is absolute, else $HOME/.config/kavrin. Creates nothing.
std::optional<std::filesystem::path> user_config_dir();

// Creates `dir` and its missing ancestors, each new folder 0700. Existing
// folders are left as they are; a non-folder in the way fails (ENOTDIR).
Result<void, FsError> create_private_dirs(const std::filesystem::path& dir);

}  // namespace kavrin::platform
