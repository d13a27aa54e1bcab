// Approved pairs and ticks: (row, suggestion index), the row being the
// position of an analysis result in the session's result list. Sets of pairs
// are ordered by row, then index.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

namespace kavrin::checks {

using ApprovedPair = std::pair<std::uint64_t, std::uint64_t>;
using PairSet = std::set<ApprovedPair>;

}  // namespace kavrin::checks
