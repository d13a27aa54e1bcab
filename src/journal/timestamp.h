// The service's times: RFC 3339 texts compared as whole Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kavrin::journal {

// "YYYY-MM-DDTHH:MM:SS", an optional fraction of seconds, then "Z" or a
// signed "HH:MM" offset ("T" and "Z" in either case); the date must exist.
// Gives the whole seconds since 1970-01-01T00:00:00Z with the offset
// applied and the fraction dropped (toward the earlier second); none for
// any other text, a time without offset included. A leap second (":60")
// counts as the second before it.
std::optional<std::int64_t> parse_timestamp_seconds(std::string_view text);

// The system clock now, in whole Unix seconds (toward the earlier second).
std::int64_t now_unix_seconds();

}  // namespace kavrin::journal
