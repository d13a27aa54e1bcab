// The failure of loading or building a grouper pack: one message text, shown
// to the user inside "... is not a usable pack: {}" or
// "embedded pack unusable: {}".
#pragma once

#include <string>

namespace kavrin::grouper {

struct PackError {
  std::string message;
};

}  // namespace kavrin::grouper
