// Durable whole-file replacement: a file either keeps its old content or holds
// the complete new one, whatever instant the process or the machine stops.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <string_view>

#include "platform/file_system.h"
#include "platform/file_times.h"
#include "platform/fs_error.h"
#include "platform/result.h"

namespace kavrin::platform {

// The temporary file of `target` when none is chosen: "." + target name +
// "." + 16 random lower-case hexadecimal digits + ".tmp", in its folder.
Result<std::filesystem::path, FsError> default_temp_path(const std::filesystem::path& target);
// Whether `name` (a file name) has that form for `target`.
bool is_default_temp_name(const std::filesystem::path& target, std::string_view name);

struct DurableWriteOptions {
  // The temporary file, which must lie in the target's folder. Empty: a new
  // name "." + target name + "." + 16 random hex digits + ".tmp".
  std::filesystem::path temp_path;
  // Exclusive: the temporary file must be new. Truncate: a leftover
  // temporary file of that name is reused.
  CreateMode temp_creation = CreateMode::Exclusive;
  // Times set on the new file before it replaces the target.
  std::optional<FileTimes> times;
  mode_t mode = 0600;
};

// Writes `bytes` to a temporary file beside `target` (created 0600), fsyncs
// it, renames it over `target` and fsyncs the folder. On a failure before the
// rename the temporary file is removed and `target` is untouched. A failure
// of the final folder fsync is reported (op FsyncDir) although the rename has
// already happened: the target then holds the complete old or new content.
// The target's folder must exist.
Result<void, FsError> write_file_durably(const std::filesystem::path& target,
                                         std::string_view bytes);

// The same through a file-system seam; the pieces are written one after the
// other as the file's content.
Result<void, FsError> write_file_durably(FileSystem& fs, const std::filesystem::path& target,
                                         std::span<const std::string_view> pieces,
                                         const DurableWriteOptions& options = {});
Result<void, FsError> write_file_durably(FileSystem& fs, const std::filesystem::path& target,
                                         std::string_view bytes,
                                         const DurableWriteOptions& options = {});

// A temporary file written and synced beside its target, not yet renamed
// over it: the first half of write_file_durably, so that a caller can do the
// slow part before it takes a lock and only the rename and the folder's sync
// under it. Dropped without commit(), it removes the temporary file. Not
// thread-safe; movable, not copyable.
class StagedFile {
 public:
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Renames the temporary file over the target and fsyncs the folder, as
  // write_file_durably ends (a failed rename removes the temporary file).
  // At most once (commit or rename_into_place).
  Result<void, FsError> commit();
  // The rename alone: the caller syncs the folder (fsync_dir) once after a
  // group of them, before anything that must follow them on disk.
  Result<void, FsError> rename_into_place();

 private:
  friend Result<StagedFile, FsError> stage_file_durably(FileSystem& fs, const std::filesystem::path& target,
                                                         std::span<const std::string_view> pieces,
                                                         const DurableWriteOptions& options);
  friend class WrittenFile;
  StagedFile(FileSystem& fs, std::filesystem::path temp, std::filesystem::path target)
      : fs_(&fs), temp_(std::move(temp)), target_(std::move(target)) {}

  FileSystem* fs_;
  std::filesystem::path temp_;
  std::filesystem::path target_;
  bool pending_ = true;  // the temporary file is still ours to rename or remove
};

// The steps of write_file_durably up to the rename: the temporary file
// created, written, synced (and given its times) and closed. On a failure the
// temporary file is removed.
Result<StagedFile, FsError> stage_file_durably(FileSystem& fs, const std::filesystem::path& target,
                                               std::span<const std::string_view> pieces,
                                               const DurableWriteOptions& options = {});

// A temporary file created and written beside its target and still open,
// not yet synced: the first step of stage_file_durably, for a writer of many
// files that writes them all before it syncs any (a journaling file system
// then carries most of them to the disk with the first sync). sync() is the
// rest of stage_file_durably. Dropped unsynced, it removes the temporary
// file. Not thread-safe; movable, not copyable.
class WrittenFile {
 public:
  WrittenFile(WrittenFile&& other) noexcept = default;
  WrittenFile& operator=(WrittenFile&&) = delete;
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;
  ~WrittenFile();

  // Syncs the file (and gives it its times) and closes it; on a failure the
  // temporary file is removed. At most once.
  Result<StagedFile, FsError> sync();

 private:
  friend Result<WrittenFile, FsError> write_file_unsynced(FileSystem& fs, const std::filesystem::path& target,
                                                           std::span<const std::string_view> pieces,
                                                           const DurableWriteOptions& options);
  WrittenFile(FileSystem& fs, UniqueFd fd, std::filesystem::path temp, std::filesystem::path target,
              std::optional<FileTimes> times)
      : fs_(&fs), fd_(std::move(fd)), temp_(std::move(temp)), target_(std::move(target)), times_(times) {}

  FileSystem* fs_;
  UniqueFd fd_;  // valid while the temporary file is ours and unsynced
  std::filesystem::path temp_;
  std::filesystem::path target_;
  std::optional<FileTimes> times_;
};

// The temporary file of `target` created and written (`options` as for
// stage_file_durably), left open and unsynced. On a failure the temporary
// file is removed.
Result<WrittenFile, FsError> write_file_unsynced(FileSystem& fs, const std::filesystem::path& target,
                                                 std::span<const std::string_view> pieces,
                                                 const DurableWriteOptions& options = {});

// Renames `from` over `to` and fsyncs the target's folder.
Result<void, FsError> replace_durably(FileSystem& fs, const std::filesystem::path& from,
                                      const std::filesystem::path& to);

// Moves `from` to `to` without ever replacing an existing `to` (EEXIST), then
// fsyncs the target's folder. Works for files and folders.
Result<void, FsError> move_no_replace(FileSystem& fs, const std::filesystem::path& from,
                                      const std::filesystem::path& to);

}  // namespace kavrin::platform
