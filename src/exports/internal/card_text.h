// Texts shared by the patient card and the report's case pages.
#pragma once

#include <string>
#include <string_view>

#include "records/unicode_text.h"

namespace kavrin::exports::internal {

// The text without surrounding white space, or "-" when nothing is left.
inline std::string trimmed_or_dash(std::string_view text) {
  const std::string_view t = records::trim_white_space(text);
  return t.empty() ? std::string("-") : std::string(t);
}

}  // namespace kavrin::exports::internal
