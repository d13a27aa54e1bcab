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

// Upper-case ASCII letters and digits only: the form of nearly every code,
// which every cleaning of codes (strip_code, procedure_code,
// normalize_code) leaves as it is.
inline bool is_plain_code(std::string_view code) {
  for (char ch : code)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) return false;
  return true;
}

}  // namespace kavrin::grouper::internal
