// The one error of the local journal. Only the kind travels with a failure;
// the text is chosen where the failure is shown. The numeric values are
// fixed: tables of other subsystems are indexed by them.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <ostream>
#include <string_view>

#include "platform/fs_error.h"

namespace kavrin::storage {

enum class JournalError : std::uint8_t {
  NotFound = 0,
  Damaged = 1,
  UnsupportedVersion = 2,
  StoreUnavailable = 3,
  SaveFailed = 4,
  ProtectionUnavailable = 5,
  // The same kind under the name that the service-error tables use.
  ProtectedStoreUnavailable = ProtectionUnavailable,
  Mismatch = 6,
  Invalid = 7,
  RecoveryMismatch = 8,
  // A write failed because the disk (or the user's quota) has no room left:
  // the work stays where it was and goes on once there is room.
  NoSpace = 9,
};

inline constexpr int kJournalErrorKinds = 10;

// The kind's Thai display text.
std::string_view journal_error_text(JournalError e);
// The kind's name ("SaveFailed"), for logs and the developer tool only.
std::string_view journal_error_name(JournalError e);

// The kind of a failed write, create or sync: NoSpace when the file system
// had no room (ENOSPC, EDQUOT), else SaveFailed.
JournalError write_failure(const platform::FsError& e);
JournalError write_failure_errno(int code);

// Formatting a JournalError (fmt or a stream) writes its display text only.
inline std::ostream& operator<<(std::ostream& out, JournalError e) {
  return out << journal_error_text(e);
}

}  // namespace kavrin::storage

template <>
struct fmt::formatter<kavrin::storage::JournalError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(kavrin::storage::JournalError e, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(kavrin::storage::journal_error_text(e), ctx);
  }
};
