// Text rules shared by every reader of admission codes and claim cells:
// Unicode white-space trimming, full upper-casing and UTF-8 repair.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::records {

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

namespace detail {
std::string_view trim_white_space_scan(std::string_view text);
}  // namespace detail

// `text` without its leading and trailing White_Space characters; interior
// characters are untouched. Invalid UTF-8 bytes are never white space.
inline std::string_view trim_white_space(std::string_view text) {
  // Most cells start and end with a visible ASCII character: nothing to trim.
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return text;
  }
  return detail::trim_white_space_scan(text);
}

// Full Unicode upper-casing (one character may become several: ß -> SS).
std::string upper_case_full(std::string_view text);

// Full Unicode lower-casing, without regard to language (İ -> i̇).
std::string lower_case_full(std::string_view text);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` decoded as UTF-8, each maximal invalid byte sequence replaced by
// one U+FFFD.
std::string repair_utf8(std::string_view bytes);

// ASCII-case-insensitive equality (other bytes compare exactly).
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace kavrin::records
