// Plain JSON files changed by read-modify-write under a per-file lock (the
// audit history of a data set): concurrent updaters of one file run one
// after the other and never lose each other's change.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/result.h"

namespace kavrin::storage {

// The error of the audit-history store; one byte, three kinds in this order.
enum class AuditHistoryError : std::uint8_t { StoreUnavailable = 0, SaveFailed = 1, Damaged = 2 };

std::string_view audit_history_error_text(AuditHistoryError e);
inline std::ostream& operator<<(std::ostream& out, AuditHistoryError e) {
  return out << audit_history_error_text(e);
}

// True for 1 to 64 characters of A-Z, a-z, 0-9, "-" and "_".
bool is_valid_history_key(std::string_view key);

// Receives the stored bytes (none when the file does not exist yet) and
// returns the bytes to store, none to leave the file as it is, or an error
// (which leaves the file as it is).
using JsonFileUpdate =
    std::function<Result<std::optional<std::string>, AuditHistoryError>(const std::optional<std::string>& stored)>;

// The file is `folder`/<key>.json, its lock <key>.lock, its temporary file
// <key>.json.tmp (a leftover one is reused). In this order: a key that fails
// is_valid_history_key is Damaged with nothing touched; the folder is
// created (0700); the lock is taken and held until the file is replaced;
// the file is read (over `max_bytes`: Damaged, never allocated); `update`
// runs; its bytes replace the file durably. File-system failures:
// SaveFailed, the file unchanged.
Result<void, AuditHistoryError> update_json_file_locked(
    const std::filesystem::path& folder, std::string_view key, std::uint64_t max_bytes,
    const JsonFileUpdate& update, platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::storage

template <>
struct fmt::formatter<kavrin::storage::AuditHistoryError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(kavrin::storage::AuditHistoryError e, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(kavrin::storage::audit_history_error_text(e), ctx);
  }
};
