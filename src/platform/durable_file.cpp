/*
 * Writes new content to a temporary file beside the target and puts it in place with a rename.
 * write_file_unsynced creates and fills that file, WrittenFile::sync flushes and closes it, and
 * StagedFile renames it and syncs the folder; write_file_durably runs the whole chain. Ownership
 * of the temporary file passes from WrittenFile to StagedFile, marked by a valid fd_ in the first
 * and by pending_ in the second, and the owner unlinks it if the chain stops early.
 */
#include "platform/durable_file.h"

#include <array>
#include <cerrno>
#include <cstddef>

#include "platform/random.h"
#include "platform/unique_fd.h"

namespace kavrin::platform {

constexpr std::size_t kTempHexDigits = 16;

bool is_default_temp_name(const std::filesystem::path& target, std::string_view name) {
  const std::string base = target.filename().native();
  // Leading dot, target name and second dot. For a target "a.txt" this is 7, so a matching name
  // has 7 + 16 + 4 = 27 characters.
  const std::size_t fixed = 1 + base.size() + 1;
  // The length is tested before the slices and the index, which keeps them in range for short
  // names.
  if (base.empty() || name.size() != fixed + kTempHexDigits + 4 || !name.starts_with('.') ||
      name.substr(1, base.size()) != base || name[1 + base.size()] != '.' || !name.ends_with(".tmp"))
    return false;
  return name.substr(fixed, kTempHexDigits).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Result<std::filesystem::path, FsError> default_temp_path(const std::filesystem::path& target) {
  // Eight bytes give the 16 digits that is_default_temp_name expects; change this size and
  // kTempHexDigits together.
  std::array<std::byte, 8> r;
  KAVRIN_TRY(random_bytes(r));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".";
  name += target.filename().string();
  name += '.';
  for (std::byte b : r) {
    // High half first: the byte 0xa7 becomes "a7".
    name += kHex[std::to_integer<unsigned>(b) >> 4];
    name += kHex[std::to_integer<unsigned>(b) & 15];
  }
  name += ".tmp";
  return target.parent_path() / name;
}

Result<void, FsError> replace_durably(FileSystem& fs, const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  KAVRIN_TRY(fs.rename(from, to));
  // The rename is an entry in the folder, so it is the folder that must be synced to make it last.
  // If this fails, the rename has still happened.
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
  // Without this the moved-from object's destructor would unlink the temporary file that the new
  // owner has yet to rename.
  other.pending_ = false;
}

StagedFile::~StagedFile() {
  if (pending_) (void)fs_->unlink(temp_);
}

Result<void, FsError> StagedFile::rename_into_place() {
  if (!pending_) return err(FsError::system(FsOp::Path, EINVAL));
  // Cleared before the attempt, so that a second call gets EINVAL and the destructor stays out of
  // it whatever the outcome. A failed rename therefore has to unlink the file itself, just below.
  pending_ = false;
  if (auto r = fs_->rename(temp_, target_); !r) {
    (void)fs_->unlink(temp_);
    return err(r.error());
  }
  return {};
}

Result<void, FsError> StagedFile::commit() {
  KAVRIN_TRY(rename_into_place());
  KAVRIN_TRY(fs_->fsync_dir(target_.parent_path()));
  return {};
}

WrittenFile::~WrittenFile() {
  if (!fd_.valid()) return;  // synced, failed or moved from
  fd_.reset();
  (void)fs_->unlink(temp_);
}

Result<StagedFile, FsError> WrittenFile::sync() {
  if (!fd_.valid()) return err(FsError::system(FsOp::Path, EINVAL));
  // From here on every failure removes the temporary file, so that no
  // half-written file is left behind.
  auto fail = [&](const FsError& e) -> Result<StagedFile, FsError> {
    // Also marks this object as finished: the destructor then does nothing, and another sync()
    // gives EINVAL.
    fd_.reset();
    (void)fs_->unlink(temp_);
    return err(e);
  };
  // Sync before the rename: the new name must never point at data that has
  // not reached the disk.
  if (auto r = fs_->fsync(fd_.get()); !r) return fail(r.error());
  // The times are set after the last write, since a later write would move the modification time
  // again.
  if (times_) {
    if (auto r = fs_->set_times(fd_.get(), *times_); !r) return fail(r.error());
  }
  // Closing must come before the hand-over: a still valid fd_ would make this destructor unlink
  // the file that the StagedFile now owns.
  fd_.reset();
  return StagedFile(*fs_, std::move(temp_), std::move(target_));
}

Result<WrittenFile, FsError> write_file_unsynced(FileSystem& fs, const std::filesystem::path& target,
                                                 std::span<const std::string_view> pieces,
                                                 const DurableWriteOptions& options) {
  // A path such as "dir/" has no file name to replace.
  if (target.filename().empty()) return err(FsError::system(FsOp::Path, EINVAL));
  std::filesystem::path temp = options.temp_path;
  if (temp.empty()) temp = KAVRIN_TRY(default_temp_path(target));

  auto created = fs.create_file(temp, options.temp_creation, options.mode);
  // Nothing is unlinked here: with exclusive creation, a name that already exists may be someone
  // else's file.
  if (!created) return err(created.error());
  // From here on the temporary file is ours: the WrittenFile removes it on
  // every failure before the rename.
  WrittenFile file(fs, std::move(created).value(), std::move(temp), target, options.times);
  for (std::string_view piece : pieces) {
    if (auto r = fs.write_all(file.fd_.get(), piece); !r) return err(r.error());
  }
  return file;
}

Result<StagedFile, FsError> stage_file_durably(FileSystem& fs, const std::filesystem::path& target,
                                               std::span<const std::string_view> pieces,
                                               const DurableWriteOptions& options) {
  WrittenFile written = KAVRIN_TRY(write_file_unsynced(fs, target, pieces, options));
  return written.sync();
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
