#include "platform/durable_file.h"

#include <array>
#include <cerrno>
#include <cstddef>

#include "platform/random.h"
#include "platform/unique_fd.h"

namespace kavrin::platform {

namespace {

Result<std::filesystem::path, FsError> default_temp_path(const std::filesystem::path& target) {
  std::array<std::byte, 8> r;
  KAVRIN_TRY(random_bytes(r));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".";
  name += target.filename().string();
  name += '.';
  for (std::byte b : r) {
    name += kHex[std::to_integer<unsigned>(b) >> 4];
    name += kHex[std::to_integer<unsigned>(b) & 15];
  }
  name += ".tmp";
  return target.parent_path() / name;
}

}  // namespace

Result<void, FsError> replace_durably(FileSystem& fs, const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  KAVRIN_TRY(fs.rename(from, to));
  KAVRIN_TRY(fs.fsync_dir(to.parent_path()));
  return {};
}

Result<void, FsError> move_no_replace(FileSystem& fs, const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  KAVRIN_TRY(fs.rename_no_replace(from, to));
  KAVRIN_TRY(fs.fsync_dir(to.parent_path()));
  return {};
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fs_(other.fs_), temp_(std::move(other.temp_)), target_(std::move(other.target_)), pending_(other.pending_) {
  other.pending_ = false;
}

StagedFile::~StagedFile() {
  if (pending_) (void)fs_->unlink(temp_);
}

Result<void, FsError> StagedFile::commit() {
  if (!pending_) return err(FsError::system(FsOp::Path, EINVAL));
  pending_ = false;
  if (auto r = fs_->rename(temp_, target_); !r) {
    (void)fs_->unlink(temp_);
    return err(r.error());
  }
  KAVRIN_TRY(fs_->fsync_dir(target_.parent_path()));
  return {};
}

Result<StagedFile, FsError> stage_file_durably(FileSystem& fs, const std::filesystem::path& target,
                                               std::span<const std::string_view> pieces,
                                               const DurableWriteOptions& options) {
  if (target.filename().empty()) return err(FsError::system(FsOp::Path, EINVAL));
  std::filesystem::path temp = options.temp_path;
  if (temp.empty()) temp = KAVRIN_TRY(default_temp_path(target));

  auto created = fs.create_file(temp, options.temp_creation, options.mode);
  if (!created) return err(created.error());
  UniqueFd fd = std::move(created).value();

  // From here on the temporary file is ours: remove it on every failure
  // before the rename, so that no half-written file is left behind.
  auto fail = [&](const FsError& e) -> Result<StagedFile, FsError> {
    fd.reset();
    (void)fs.unlink(temp);
    return err(e);
  };
  for (std::string_view piece : pieces) {
    if (auto r = fs.write_all(fd.get(), piece); !r) return fail(r.error());
  }
  // Sync before the rename: the new name must never point at data that has
  // not reached the disk.
  if (auto r = fs.fsync(fd.get()); !r) return fail(r.error());
  if (options.times) {
    if (auto r = fs.set_times(fd.get(), *options.times); !r) return fail(r.error());
  }
  fd.reset();
  return StagedFile(fs, std::move(temp), target);
}

Result<void, FsError> write_file_durably(FileSystem& fs, const std::filesystem::path& target,
                                         std::span<const std::string_view> pieces,
                                         const DurableWriteOptions& options) {
  StagedFile staged = KAVRIN_TRY(stage_file_durably(fs, target, pieces, options));
  return staged.commit();
}

Result<void, FsError> write_file_durably(FileSystem& fs, const std::filesystem::path& target,
                                         std::string_view bytes,
                                         const DurableWriteOptions& options) {
  std::array<std::string_view, 1> pieces{bytes};
  return write_file_durably(fs, target, pieces, options);
}

Result<void, FsError> write_file_durably(const std::filesystem::path& target,
                                         std::string_view bytes) {
  return write_file_durably(real_file_system(), target, bytes);
}

}  // namespace kavrin::platform
