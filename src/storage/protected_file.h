// Protected files of the per-user folder (saved sessions, the unzip cache):
// written tagged and protected for the current user by whole-file
// replacement, read back whether tagged or plain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/file_times.h"
#include "platform/fs_error.h"
#include "platform/result.h"

namespace kavrin::storage {

inline constexpr std::string_view kClinicalRefusalText = "clinical cache is unreadable or too large";
inline constexpr std::string_view kNotRegularFileText = "not a regular file";

// Either the system's error of a failed call, passed on unchanged (Io, with
// its errno), or the refusal of a check (InvalidData): a limit, a file that
// is not a plain file, content that cannot be protected or unprotected, a
// failed replacing move.
//
// A folder, FIFO, device, socket or link where a regular file is expected is
// a refusal too (callers that branch on the kind keep treating it as one),
// but says what it is: "not a regular file", never that the cache is
// unreadable or too large.
struct ProtectedFileError {
  enum class Kind : std::uint8_t { Io, InvalidData };
  Kind kind = Kind::InvalidData;
  int code = 0;  // errno when kind is Io
  bool not_regular_file = false;  // with InvalidData only

  static ProtectedFileError refused() { return {Kind::InvalidData, 0, false}; }
  static ProtectedFileError io(int code) { return {Kind::Io, code, false}; }
  static ProtectedFileError not_a_regular_file() { return {Kind::InvalidData, 0, true}; }
  // Io errors keep their system error; a file that is not a regular file
  // says so; everything else is the refusal.
  static ProtectedFileError from(const platform::FsError& e);

  // The refusal's text, "not a regular file", or the system's error text.
  std::string message() const;
  friend bool operator==(const ProtectedFileError&, const ProtectedFileError&) = default;
};

struct ProtectedContent {
  std::string bytes;
  // True when the file carried the tag and was unprotected; false for a
  // plain (older) file.
  bool was_protected = false;
};

// Creates the folder of `path` with its missing ancestors (0700), opens or
// creates ".clinical.lock" in it and waits for its exclusive lock. A path
// without a folder part is refused; system failures are passed on.
Result<platform::FileLock, ProtectedFileError> lock_protected_dir(const std::filesystem::path& path);

// Writes `content` (at most `limit` bytes) tagged and protected to `target`
// by durable replacement, with the given file times set on the new file. A
// folder, FIFO, device or socket standing at `target` is refused
// (not_a_regular_file) and left alone.
// Requires: the caller holds lock_protected_dir for the target's folder.
// On failure the target is unchanged and no temporary file is left.
Result<void, ProtectedFileError> write_protected_file(
    const std::filesystem::path& target, std::string_view content, std::uint64_t limit,
    const std::optional<platform::FileTimes>& times = std::nullopt,
    platform::FileSystem& fs = platform::real_file_system());

// The same for a text of the caller's that is not needed afterwards: it is
// sealed where it lies, so that no second buffer of its size is made, and
// holds no usable text when the call returns. The file's bytes are those
// write_protected_file writes.
Result<void, ProtectedFileError> write_protected_file_in_place(
    const std::filesystem::path& target, std::string& content, std::uint64_t limit,
    const std::optional<platform::FileTimes>& times = std::nullopt,
    platform::FileSystem& fs = platform::real_file_system());

// lock_protected_dir + write_protected_file (no file times) + unlock.
Result<void, ProtectedFileError> write_protected_file_locked(
    const std::filesystem::path& target, std::string_view content, std::uint64_t limit,
    platform::FileSystem& fs = platform::real_file_system());

// The content of a tagged or untagged file, at most `limit` bytes. Takes no
// lock: files are only ever replaced whole. Links, folders and other
// non-regular files are refused, as is any size over its cap (checked
// before anything is allocated) and tagged content that cannot be
// unprotected. Tagged content is opened in the buffer it was read into.
// `room_percent` is passed to read_capped: the content's buffer keeps that
// share of the file's size as capacity beyond it.
Result<ProtectedContent, ProtectedFileError> read_protected_file(const std::filesystem::path& path,
                                                                 std::uint64_t limit,
                                                                 unsigned room_percent = 0);

// Whether `path`, a tagged file that could not be opened, was last written
// before (or in the second of) the start that found the protection key
// replaced (recorded in the
// per-user folder, platform::read_key_record): written under the old key,
// it can never be read with this one, however sound it is.
bool written_under_replaced_key(const std::filesystem::path& path);

}  // namespace kavrin::storage
