// The ticked proposals that subcommands take as one option value.
#pragma once

#include <string>
#include <string_view>

#include "checks/approved_pairs.h"
#include "platform/result.h"

namespace kavrin::dev {

// "row:index,row:index,..." with both numbers decimal; the empty text gives
// no ticks. Anything else is an error naming the item that is no tick.
Result<checks::PairSet, std::string> parse_ticks(std::string_view text);

}  // namespace kavrin::dev
