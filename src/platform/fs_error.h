// The error of a file-system or operating-system call of the platform layer.
#pragma once

#include <cstdint>
#include <string>

namespace kavrin::platform {

// Which step failed; callers that must report different kinds for different
// steps (a failed write versus a failed replacing move) branch on it.
enum class FsOp : std::uint8_t {
  Open,
  Stat,
  Read,
  Write,
  Fsync,
  Rename,
  FsyncDir,
  Unlink,
  MakeDir,
  ListDir,
  Lock,
  SetTimes,
  Random,
  Path,
};

struct FsError {
  enum class Kind : std::uint8_t {
    System,        // the call failed; `code` holds its errno value
    NotPlainFile,  // a symbolic link, folder, FIFO or device where a regular file is required
    TooLarge,      // the file is larger than the caller's cap
  };

  Kind kind = Kind::System;
  FsOp op = FsOp::Open;
  int code = 0;  // errno for Kind::System, else 0

  static FsError system(FsOp op, int code) { return {Kind::System, op, code}; }
  static FsError not_plain_file(FsOp op) { return {Kind::NotPlainFile, op, 0}; }
  static FsError too_large(FsOp op) { return {Kind::TooLarge, op, 0}; }

  // Requires nothing; e.g. "rename: No such file or directory".
  std::string to_string() const;

  friend bool operator==(const FsError&, const FsError&) = default;
};

const char* fs_op_name(FsOp op);

}  // namespace kavrin::platform
