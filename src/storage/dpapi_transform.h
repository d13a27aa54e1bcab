// Protection of byte strings for the current user, with the size caps of the
// journal: every length is checked before any key or cipher work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::storage {

enum class ProtectDirection : std::uint8_t { Protect, Unprotect };

// Input longer than `cap` or than 4,294,967,295 bytes: Invalid, before any
// other work. The protection refused (no usable key, not this user's data,
// damaged data): ProtectionUnavailable. Output longer than `cap`: Invalid.
Result<std::string, JournalError> dpapi_transform(std::string_view data, ProtectDirection direction,
                                                  std::uint64_t cap);

}  // namespace kavrin::storage
