// Writing the export's own files: created or truncated, 0600, never through a
// symbolic link, through the export's file-system seam. The files of a
// staging folder need no sync of their own; the files that are published
// are synced before their folder is moved into place.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/file_system.h"
#include "platform/fs_error.h"
#include "platform/result.h"

namespace kavrin::exports::internal {

enum class Sync : bool { No, Yes };

Result<void, platform::FsError> write_private_file(const std::filesystem::path& path, std::string_view bytes);
// The same through `fs`; with Sync::Yes the file is synced before it is
// closed.
Result<void, platform::FsError> write_private_file(platform::FileSystem& fs, const std::filesystem::path& path,
                                                   std::string_view bytes, Sync sync = Sync::No);

}  // namespace kavrin::exports::internal
