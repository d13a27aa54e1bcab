/*
 * Turns an FsError into a readable message: the name of the failed step, then a reason chosen by
 * the error's kind.
 */
#include "platform/fs_error.h"

#include <cstring>

namespace kavrin::platform {

const char* fs_op_name(FsOp op) {
  switch (op) {
    case FsOp::Open: return "open";
    case FsOp::Stat: return "stat";
    case FsOp::Read: return "read";
    case FsOp::Write: return "write";
    case FsOp::Fsync: return "fsync";
    case FsOp::Rename: return "rename";
    case FsOp::FsyncDir: return "fsync folder";
    case FsOp::Unlink: return "unlink";
    case FsOp::MakeDir: return "mkdir";
    case FsOp::ListDir: return "list folder";
    case FsOp::Lock: return "lock";
    case FsOp::SetTimes: return "set file times";
    case FsOp::Random: return "getrandom";
    case FsOp::Path: return "path";
  }
  // Reached only by a value outside the enumerators; without a default, compilers can warn when a
  // new one lacks a case.
  return "?";
}

std::string FsError::to_string() const {
  std::string out = fs_op_name(op);
  out += ": ";
  switch (kind) {
    // Only this kind has an errno to describe; the others use fixed text, as in "open: not a
    // regular file".
    case Kind::System: out += std::strerror(code); break;
    case Kind::NotPlainFile: out += "not a regular file"; break;
    case Kind::TooLarge: out += "file too large"; break;
  }
  return out;
}

}  // namespace kavrin::platform
