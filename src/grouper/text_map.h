// Hash maps and sets keyed by texts or pairs of texts, looked up by
// std::string_view without building a key string.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kavrin::grouper {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Pair keys: (text, text) or (text, integer). Lookups may pass
// std::pair<std::string_view, ...>.
struct PairHash {
  using is_transparent = void;
  template <class A, class B>
  std::size_t operator()(const std::pair<A, B>& p) const noexcept {
    std::size_t h1 = hash_one(p.first), h2 = hash_one(p.second);
    return h1 ^ (h2 + 0x9E3779B97F4A7C15ull + (h1 << 6) + (h1 >> 2));
  }

 private:
  static std::size_t hash_one(std::string_view s) { return std::hash<std::string_view>{}(s); }
  static std::size_t hash_one(std::int64_t v) { return std::hash<std::int64_t>{}(v); }
};

struct PairEq {
  using is_transparent = void;
  template <class A1, class B1, class A2, class B2>
  bool operator()(const std::pair<A1, B1>& a, const std::pair<A2, B2>& b) const noexcept {
    return same(a.first, b.first) && same(a.second, b.second);
  }

 private:
  static bool same(std::string_view a, std::string_view b) { return a == b; }
  static bool same(std::int64_t a, std::int64_t b) { return a == b; }
};

using TextPair = std::pair<std::string, std::string>;
template <class V>
using TextPairMap = std::unordered_map<TextPair, V, PairHash, PairEq>;

}  // namespace kavrin::grouper
