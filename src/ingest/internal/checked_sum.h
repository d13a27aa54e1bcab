// Small helpers shared by the readers of archives and claim sets.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kavrin::ingest::internal {

inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// a + b, or the largest value when the sum would not fit: sizes summed over
// a whole archive or set must never wrap round to a small number.
inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > kU64Max - a ? kU64Max : a + b;
}

// The error of a reader whose errors are plain messages.
inline Err<std::string> fail(std::string_view message) { return Err{std::string(message)}; }

}  // namespace kavrin::ingest::internal
