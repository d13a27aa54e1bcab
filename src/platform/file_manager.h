// Showing a folder in the user's file manager. The file manager is an
// independent program that may live far longer than this process, so it
// must not inherit any descriptor of ours: one that held `journal.lock`
// would keep our lock (and any other open file) alive behind our back.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavrin::platform {

// Starts `program` (looked up on PATH) with exactly `args` as its argument
// vector, never through a shell; standard input, output and error are
// /dev/null and every other descriptor is closed in the child, whose SIGPIPE
// and SIGXFSZ are at their default whatever this process does with them.
// The child is
// reaped by a detached thread, so it never lingers as a zombie. Returns the
// child's process id, or none when it could not be started.
// Thread-safe.
std::optional<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Starts "xdg-open" on `folder` (one argument, the path as it is). A failure
// to start it is ignored: the button that asks for it has nothing to report.
void open_folder_in_explorer(const std::filesystem::path& folder);

}  // namespace kavrin::platform
