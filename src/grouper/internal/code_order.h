// Byte order of short code texts without a library call: the built-in code
// lists are searched many times per grouping, and for texts of a few bytes
// an inline loop is several times cheaper than a call to memcmp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kavrin::grouper {

// a < b in the byte order of std::string_view (bytes compared unsigned,
// then the shorter first).
inline bool code_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

inline bool code_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// `code` is in the list sorted in byte order.
template <class It>
bool sorted_contains(It begin, It end, std::string_view code) {
  It it = std::lower_bound(begin, end, code,
                           [](std::string_view entry, std::string_view c) { return code_less(entry, c); });
  return it != end && code_equal(*it, code);
}

}  // namespace kavrin::grouper
