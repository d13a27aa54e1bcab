// The Retry-After header of a service reply, as a delay in milliseconds:
// a number of seconds, or an RFC 2822 date-time (which also covers the
// fixed HTTP date form).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kavrin::service {

// The instant of an RFC 2822 date-time ("Tue, 1 Jul 2003 10:52:37 +0200";
// the day name, the seconds and comments are optional, the day name must
// match the date; zones "+hhmm", "UT", "GMT", the North American names,
// and the military letters counted as "-0000"), as Unix seconds; none for
// any other text.
std::optional<std::int64_t> parse_rfc2822_seconds(std::string_view text);

// The header delay, given the current time in Unix milliseconds:
// - none when `value` holds a byte that is neither printable ASCII nor tab;
// - an unsigned decimal integer fitting 64 bits, with at most one leading
//   "+", is seconds: times 1000, saturating;
// - anything else is read as an RFC 2822 date: the time until then in
//   whole milliseconds, 0 when it is not in the future; none when it is no
//   date either.
// Surrounding spaces and tabs are not part of the value.
std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::int64_t now_ms);

}  // namespace kavrin::service
