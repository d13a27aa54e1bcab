// Capped reading of a file that must be a plain file. A folder, a symbolic
// link, a FIFO or a device in the file's place is refused without blocking
// (opened O_NONBLOCK|O_NOFOLLOW and checked with fstat before any read), and
// the size is checked against the cap before anything is allocated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/result.h"

namespace kavrin::ingest::internal {

struct PlainReadError {
  enum class Kind {
    // Not a plain file, or longer than the cap: the caller refuses the file
    // as too large / unusable.
    InvalidData,
    // The file cannot be opened or read; `cause` holds the system error.
    Io,
  };
  Kind kind;
  std::error_code cause;
};

// The whole content of the file at `path`, at most `cap` bytes.
Result<std::string, PlainReadError> read_plain_file(const std::filesystem::path& path,
                                                    std::uint64_t cap);

}  // namespace kavrin::ingest::internal
