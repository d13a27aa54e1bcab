// UTF-8 helpers of the catalogue: the Unicode White_Space set and trimming by
// it. Bytes that do not form valid UTF-8 are never white space.
#pragma once

#include <cstddef>
#include <string_view>

namespace kavrin::equipment::internal {

// Decodes the UTF-8 sequence starting at s[i]; returns its length (1 to 4)
// and sets `cp`, or returns 0 when the bytes there are not valid UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);

// The White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t cp);

// `s` without leading and trailing white space.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace kavrin::equipment::internal
