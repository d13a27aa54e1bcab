// Text helpers private to the grouper.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::grouper::internal {

// True when `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: each maximal invalid subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` without leading and trailing Unicode White_Space characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace kavrin::grouper::internal
