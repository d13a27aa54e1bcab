// Shared readers of the ticks and stay-fix options (ticks_option.h).
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "ticks_option.h"

namespace kavrin::dev {
namespace {

// Turns comma-separated option text into sets: row:index pairs for the ticks, plain keys for the
// stay fixes. Both readers cut off one item per pass and stop when no text is left, so empty text
// gives an empty set and one trailing comma is accepted. A malformed tick fails the whole list,
// while keys are taken as they stand.
bool parse_index(std::string_view digits, std::uint64_t& out) {
  // from_chars stops at the first character that is no digit, so the end is compared too: "12"
  // passes, "12x", "-1" and an overflowing number do not.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

Result<checks::PairSet, std::string> parse_ticks(std::string_view text) {
  checks::PairSet ticks;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // "3:0,3:2" yields (3, 0), then (3, 2); in "3:0,,3:2" the empty middle item has no colon and
    // is an error.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t colon = item.find(':');
    std::uint64_t row = 0, index = 0;
    if (colon == std::string_view::npos || !parse_index(item.substr(0, colon), row) ||
        !parse_index(item.substr(colon + 1), index))
      return Err{fmt::format("not a tick (row:index): \"{}\"", item)};
    ticks.emplace(row, index);
  }
  return ticks;
}

std::set<std::string, std::less<>> parse_stay_fix_keys(std::string_view text) {
  std::set<std::string, std::less<>> keys;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    // Empty items are kept here: "a,,b" stores a, b and an empty key.
    keys.emplace(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return keys;
}

}  // namespace kavrin::dev
