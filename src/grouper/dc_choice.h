// DcChoice: a DC and its base level, the result of the DC assignment and of
// every DC rule.
#pragma once

#include <cstdint>
#include <string>

namespace kavrin::grouper {

struct DcChoice {
  std::string dc;          // normally four characters; empty: no DC found
  std::int64_t level = 0;  // the base level that goes with dc

  friend bool operator==(const DcChoice&, const DcChoice&) = default;
};

}  // namespace kavrin::grouper
