// Identifiers: a four-character prefix ending in "_" followed by 26
// characters of a 32-character alphabet that encode a random 128-bit number,
// most significant digit first (so the first digit is "0" to "7").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/fs_error.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::storage {

inline constexpr std::string_view kIdAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
inline constexpr std::size_t kIdBodyLength = 26;

// Fills the buffer with random bytes or fails; the default is the kernel's
// random source.
using RandomFill = std::function<Result<void, platform::FsError>(std::span<std::byte>)>;

// The 26-character body of a 128-bit number given as 16 big-endian bytes.
std::string encode_id_body(const std::array<std::uint8_t, 16>& bytes);

// A new identifier with the prefix "idk_", "ref_" or "row_" (compared as
// bytes); any other prefix is Invalid and draws nothing. A failure of the
// random source is SaveFailed: an identifier is never made from bytes that
// were not filled.
Result<std::string, JournalError> new_id(std::string_view prefix);
Result<std::string, JournalError> new_id(std::string_view prefix, const RandomFill& fill);

// True when `text` is `prefix` (possibly empty) followed by a valid body.
// Allocates nothing.
bool is_valid_id(std::string_view text, std::string_view prefix);

}  // namespace kavrin::storage
