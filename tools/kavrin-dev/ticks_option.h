// The ticked proposals and the chosen stay fixes that subcommands take as
// option values.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "checks/approved_pairs.h"
#include "platform/result.h"

namespace kavrin::dev {

// "row:index,row:index,..." with both numbers decimal; the empty text gives
// no ticks. Anything else is an error naming the item that is no tick.
Result<checks::PairSet, std::string> parse_ticks(std::string_view text);

// "key,key,..." of the chosen stay fixes (kind|AN|reference); the empty text
// gives none.
std::set<std::string, std::less<>> parse_stay_fix_keys(std::string_view text);

}  // namespace kavrin::dev
