// One line of the headless run's English progress on standard error.
#pragma once

#include <ostream>
#include <string_view>

namespace kavrin::app::internal {

// Every line is flushed at once, so the log shows each step as it happens,
// and a process killed a moment later has already shown it.
inline void say(std::ostream& err, std::string_view line) {
  err << line << '\n';
  err.flush();
}

}  // namespace kavrin::app::internal
