/*
 * Stores content as a tag followed by a blob protected for the current user, and reads it back.
 * The two writers that take no lock check the limit, seal the content and pass the blob's pieces
 * to write_sealed, which prepares the folder, picks a temporary name and replaces the target. The
 * reader decides by the leading tag whether to unprotect, and holds the resulting content to the
 * limit either way.
 */
#include "storage/protected_file.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "platform/data_protection.h"
#include "platform/durable_file.h"
#include "platform/plain_file.h"
#include "platform/user_dirs.h"
#include "storage/dpapi_transform.h"
#include "storage/identifier.h"
#include "storage/protected_file_format.h"

namespace kavrin::storage {

ProtectedFileError ProtectedFileError::from(const platform::FsError& e) {
  if (e.kind == platform::FsError::Kind::System) return io(e.code);
  if (e.kind == platform::FsError::Kind::NotPlainFile) return not_a_regular_file();
  return refused();
}

std::string ProtectedFileError::message() const {
  // Both refusals share the kind InvalidData, so the flag must be tested before the general text.
  if (kind == Kind::InvalidData && not_regular_file) return std::string(kNotRegularFileText);
  if (kind == Kind::InvalidData) return std::string(kClinicalRefusalText);
  return std::strerror(code);
}

namespace {

// True when limit + kProtectedSlack cannot wrap around to a tiny cap. If the slack were 100, a
// limit of UINT64_MAX - 100 would still fit and UINT64_MAX - 99 would not.
bool limit_fits(std::uint64_t limit) { return limit <= UINT64_MAX - kProtectedSlack; }

}  // namespace

Result<platform::FileLock, ProtectedFileError> lock_protected_dir(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return err(ProtectedFileError::refused());
  if (auto r = platform::create_private_dirs(folder); !r) return err(ProtectedFileError::from(r.error()));
  // One lock serves the whole folder, so writers of different files in it also wait for each
  // other.
  auto lock = platform::lock_file_exclusive(folder / kClinicalLockName);
  if (!lock) return err(ProtectedFileError::from(lock.error()));
  return std::move(lock).value();
}

namespace {

// Writes the tag and then `sealed` (the pieces of a protection blob) to
// `target` by durable replacement.
Result<void, ProtectedFileError> write_sealed(const std::filesystem::path& target,
                                              std::span<const std::string_view> sealed,
                                              const std::optional<platform::FileTimes>& times,
                                              platform::FileSystem& fs) {
  std::filesystem::path folder = target.parent_path();
  // "a.bin" has no folder part and "cache/" has no file name; both are refused before a folder is
  // created.
  if (folder.empty() || target.filename().empty()) return err(ProtectedFileError::refused());
  if (auto r = platform::create_private_dirs(folder); !r) return err(ProtectedFileError::from(r.error()));
  // A rename would fail over a folder and silently replace a FIFO or device
  // node; neither is a file this store wrote. A link is replaced as a link.
  struct stat st;
  // lstat looks at a link itself, not at what it points to. When it fails, as for a target that
  // does not exist yet, the write simply goes on.
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return err(ProtectedFileError::not_a_regular_file());
  auto id = new_id("idk_");
  // A failed id is reported as a system error with the fixed errno EIO.
  if (!id) return err(ProtectedFileError::io(EIO));

  platform::DurableWriteOptions options;
  options.temp_path = folder / ("." + *id + std::string(kClinicalTempSuffix));
  options.times = times;
  // Slot 0 holds the tag, leaving room for four pieces; the callers here pass one or three. Only
  // the first `count` slots are written, so a three-piece blob uses 4 of the 5.
  std::array<std::string_view, 5> pieces{kProtectedTag};
  std::size_t count = 1;
  for (std::string_view piece : sealed) pieces[count++] = piece;
  if (auto r = platform::write_file_durably(fs, target, std::span(pieces.data(), count), options); !r) {
    // A failed replacing move is the refusal; earlier failures are the
    // system's own.
    platform::FsOp op = r.error().op;
    if (op == platform::FsOp::Rename || op == platform::FsOp::FsyncDir)
      return err(ProtectedFileError::refused());
    return err(ProtectedFileError::from(r.error()));
  }
  return {};
}

}  // namespace

Result<void, ProtectedFileError> write_protected_file(const std::filesystem::path& target,
                                                      std::string_view content, std::uint64_t limit,
                                                      const std::optional<platform::FileTimes>& times,
                                                      platform::FileSystem& fs) {
  if (!limit_fits(limit) || content.size() > limit) return err(ProtectedFileError::refused());
  // The cap applies to the blob, which outgrows the content by the protection's overhead, so the
  // slack is added to let content of exactly `limit` bytes through.
  auto blob = dpapi_transform(content, ProtectDirection::Protect, limit + kProtectedSlack);
  if (!blob) return err(ProtectedFileError::refused());
  const std::array<std::string_view, 1> sealed{*blob};
  return write_sealed(target, sealed, times, fs);
}

Result<void, ProtectedFileError> write_protected_file_in_place(const std::filesystem::path& target,
                                                               std::string& content, std::uint64_t limit,
                                                               const std::optional<platform::FileTimes>& times,
                                                               platform::FileSystem& fs) {
  // The limits of write_protected_file, whose blob is the content and the
  // protection's overhead.
  if (!limit_fits(limit) || content.size() > limit || content.size() > 0xFFFFFFFFull)
    return err(ProtectedFileError::refused());
  // From here on `content` no longer holds the plain text, so a caller whose write then fails
  // cannot retry with the same string.
  auto frame = platform::protect_in_place_for_user(content);
  if (!frame) return err(ProtectedFileError::refused());
  // The pieces must stay in the order head, content, tag. They are views, so `frame` and `content`
  // have to stay unchanged until write_sealed returns.
  const std::array<std::string_view, 3> sealed{std::string_view(frame->head.data(), frame->head.size()),
                                               content,
                                               std::string_view(frame->tag.data(), frame->tag.size())};
  return write_sealed(target, sealed, times, fs);
}

Result<void, ProtectedFileError> write_protected_file_locked(const std::filesystem::path& target,
                                                             std::string_view content,
                                                             std::uint64_t limit,
                                                             platform::FileSystem& fs) {
  // Checked before locking, so oversized content neither waits for the lock nor creates the
  // folder.
  if (!limit_fits(limit) || content.size() > limit) return err(ProtectedFileError::refused());
  platform::FileLock lock = KAVRIN_TRY(lock_protected_dir(target));
  return write_protected_file(target, content, limit, std::nullopt, fs);
}

Result<ProtectedContent, ProtectedFileError> read_protected_file(const std::filesystem::path& path,
                                                                 std::uint64_t limit, unsigned room_percent) {
  // Opening comes before the limit test, so a missing file reports its own system error whatever
  // the limit.
  auto fd = platform::open_plain_file(path, platform::FollowLinks::No);
  if (!fd) return err(ProtectedFileError::from(fd.error()));
  if (!limit_fits(limit)) return err(ProtectedFileError::refused());
  const std::uint64_t cap = limit + kProtectedSlack;
  auto bytes = platform::read_capped(fd->get(), cap, room_percent);
  if (!bytes) return err(ProtectedFileError::from(bytes.error()));
  fd->reset();

  ProtectedContent out;
  // A file shorter than the tag counts as plain; an empty one gives empty content with
  // was_protected false.
  if (bytes->size() < kProtectedTag.size() ||
      std::string_view(*bytes).substr(0, kProtectedTag.size()) != kProtectedTag) {
    // The read allowed for the slack, so plain content is measured again. With a limit of 1000 and
    // a slack of 100, a plain file of 1050 bytes passes the read and is refused here.
    if (bytes->size() > limit) return err(ProtectedFileError::refused());
    out.bytes = std::move(bytes).value();
    return out;
  }
  // Opened where it lies: the sealed and the opened text are never held
  // side by side. The limits are those of dpapi_transform.
  std::string buffer = std::move(bytes).value();
  // The subtraction cannot wrap, since the tag was matched above. The comparison with `limit` must
  // come after unprotecting, when the buffer holds the opened content instead of the larger sealed
  // form.
  if (buffer.size() - kProtectedTag.size() > 0xFFFFFFFFull ||
      !platform::unprotect_in_place_for_user(buffer, kProtectedTag.size()) || buffer.size() > limit)
    return err(ProtectedFileError::refused());
  out.bytes = std::move(buffer);
  out.was_protected = true;
  return out;
}

bool written_under_replaced_key(const std::filesystem::path& path) {
  const std::optional<platform::KeyRecord> record = platform::read_key_record();
  // Without a recorded replacement the key cannot explain why the file did not open.
  if (!record || !record->replaced_at) return false;
  // With replaced_at 1000, a file modified at 1000.9 counts as older and one at 1001.0 does not. A
  // file that lstat cannot examine gives false.
  struct stat st;
  // The record keeps whole seconds: a file of the same second counts as
  // older (callers ask only about files that did not open).
  return ::lstat(path.c_str(), &st) == 0 && static_cast<std::int64_t>(st.st_mtim.tv_sec) <= *record->replaced_at;
}

}  // namespace kavrin::storage
