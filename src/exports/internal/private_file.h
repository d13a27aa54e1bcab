// Writing the export's own files: created or truncated, 0600, never through a
// symbolic link. Not durable: a failed export is reported, and its files are
// written afresh by the next one.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/fs_error.h"
#include "platform/result.h"

namespace kavrin::exports::internal {

Result<void, platform::FsError> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kavrin::exports::internal
