/*
 * Runs one protect or unprotect call for the current user between two length checks and maps each
 * failure to a journal error.
 */
#include "storage/dpapi_transform.h"

#include "platform/data_protection.h"

namespace kavrin::storage {

Result<std::string, JournalError> dpapi_transform(std::string_view data, ProtectDirection direction,
                                                  std::uint64_t cap) {
  if (data.size() > cap || data.size() > 0xFFFFFFFFull) return err(JournalError::Invalid);
  auto out = direction == ProtectDirection::Protect ? platform::protect_for_user(data)
                                                    : platform::unprotect_for_user(data);
  if (!out) return err(JournalError::ProtectionUnavailable);
  // The result can be longer than its input, so it is checked on its own.
  if (out->size() > cap) return err(JournalError::Invalid);
  return std::move(out).value();
}

}  // namespace kavrin::storage
