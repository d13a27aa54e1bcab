// One line of the headless run's English progress on standard error.
#pragma once

#include <ostream>
#include <string_view>

#include "platform/log_text.h"

namespace kavrin::app::internal {

// Written at once and with the control characters of outside data (ANs,
// paths, table texts) escaped: see platform::write_log_line.
inline void say(std::ostream& err, std::string_view line) { platform::write_log_line(err, line); }

}  // namespace kavrin::app::internal
