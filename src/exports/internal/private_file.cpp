#include "exports/internal/private_file.h"

#include "platform/file_system.h"

namespace kavrin::exports::internal {

Result<void, platform::FsError> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  platform::FileSystem& fs = platform::real_file_system();
  platform::UniqueFd fd = KAVRIN_TRY(fs.create_file(path, platform::CreateMode::Truncate, 0600));
  return fs.write_all(fd.get(), bytes);
}

}  // namespace kavrin::exports::internal
