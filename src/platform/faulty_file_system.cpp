/*
 * Counts writes, syncs and renames and makes one chosen call of a kind fail. Each override first
 * asks tick, which counts the call and says whether it is the armed one; otherwise the call goes
 * on to the base FileSystem. File and folder syncs share one counter, as do both forms of rename.
 */
#include "platform/faulty_file_system.h"

namespace kavrin::platform {

void FaultyFileSystem::fail_at(Op op, int nth, int code) {
  std::lock_guard lock(mu_);
  auto i = static_cast<int>(op);
  // Kept as an absolute count: after 5 writes, nth = 2 arms the 7th.
  fail_nth_[i] = nth == 0 ? 0 : counts_[i] + nth;
  fail_code_ = code;
}

int FaultyFileSystem::count(Op op) const {
  std::lock_guard lock(mu_);
  return counts_[static_cast<int>(op)];
}

void FaultyFileSystem::reset() {
  std::lock_guard lock(mu_);
  // The bound is the number of Op values, so a new one needs larger arrays and a larger bound
  // here.
  for (int i = 0; i < 3; ++i) counts_[i] = fail_nth_[i] = 0;
}

bool FaultyFileSystem::tick(Op op) {
  std::lock_guard lock(mu_);
  auto i = static_cast<int>(op);
  ++counts_[i];
  // Equality makes the failure happen once; later calls pass through until fail_at arms again.
  return fail_nth_[i] != 0 && counts_[i] == fail_nth_[i];
}

Result<void, FsError> FaultyFileSystem::write_all(int fd, std::string_view bytes) {
  if (tick(Op::Write)) {
    // A failing write may still have put part of the bytes on disk.
    (void)FileSystem::write_all(fd, bytes.substr(0, bytes.size() / 2));
    return err(FsError::system(FsOp::Write, fail_code_));
  }
  return FileSystem::write_all(fd, bytes);
}

Result<void, FsError> FaultyFileSystem::fsync(int fd) {
  if (tick(Op::Fsync)) return err(FsError::system(FsOp::Fsync, fail_code_));
  return FileSystem::fsync(fd);
}

Result<void, FsError> FaultyFileSystem::fsync_dir(const std::filesystem::path& dir) {
  if (tick(Op::Fsync)) return err(FsError::system(FsOp::FsyncDir, fail_code_));
  return FileSystem::fsync_dir(dir);
}

Result<void, FsError> FaultyFileSystem::rename(const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
  // The base is not called, so both names stay as they were.
  if (tick(Op::Rename)) return err(FsError::system(FsOp::Rename, fail_code_));
  return FileSystem::rename(from, to);
}

Result<void, FsError> FaultyFileSystem::rename_no_replace(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) {
  if (tick(Op::Rename)) return err(FsError::system(FsOp::Rename, fail_code_));
  return FileSystem::rename_no_replace(from, to);
}

}  // namespace kavrin::platform
