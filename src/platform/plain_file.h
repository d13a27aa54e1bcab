// Reading files that must be plain files: symbolic links (where refused),
// folders, FIFOs and devices are refused, and every read is bounded by the
// caller's cap before memory is taken.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/fs_error.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace kavrin::platform {

enum class FollowLinks : unsigned char { No, Yes };

// Opens an existing regular file for reading (close-on-exec). With
// FollowLinks::No a symbolic link in the last component is refused
// (NotPlainFile). The open never blocks on a FIFO; anything but a regular
// file is NotPlainFile. `st` receives the open file's status when given.
Result<UniqueFd, FsError> open_plain_file(const std::filesystem::path& path, FollowLinks follow,
                                          struct stat* st = nullptr);

// Reads an open file from its current offset to its end. The size from
// fstat is checked against `cap` first; the read itself stops after cap + 1
// bytes, so a file that grew after the check is TooLarge too.
// `room_percent` reserves that share of the reported size as capacity
// beyond it, never touched by the read: for a caller that will later write
// a somewhat longer text into the same memory instead of into fresh pages.
Result<std::string, FsError> read_capped(int fd, std::uint64_t cap, unsigned room_percent = 0);

// Reads at most `n` bytes from the start of an open file.
Result<std::string, FsError> read_prefix(int fd, std::size_t n);

// open_plain_file + read_capped, in fewer system calls: the same checks,
// contents and errors.
Result<std::string, FsError> read_plain_file(const std::filesystem::path& path, std::uint64_t cap,
                                             FollowLinks follow);

// Whether `st` (a status taken with links followed) is the null device,
// /dev/null by its device number: the one file that is no plain file and
// that a writer is still given, as a way to keep nothing.
bool is_null_device(const struct stat& st);

}  // namespace kavrin::platform
