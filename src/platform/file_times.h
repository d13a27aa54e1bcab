// File times as the system keeps them (seconds and nanoseconds since
// 1970-01-01 UTC). Linux keeps no settable creation time, so only the last
// access and last write times can be carried over to a rewritten file.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <optional>

#include "platform/fs_error.h"
#include "platform/result.h"

namespace kavrin::platform {

struct FileTimes {
  std::optional<timespec> last_access;
  std::optional<timespec> last_write;
};

// Sets the given times on an open file; times left empty stay as they are.
Result<void, FsError> set_file_times(int fd, const FileTimes& times);

// The last-write time recorded in `st`.
inline timespec last_write_time(const struct stat& st) { return st.st_mtim; }

}  // namespace kavrin::platform
