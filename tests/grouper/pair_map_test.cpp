// PairMap: lookups by (text, text) and (text, number), replacement of a
// key's value, growth past many keys, texts longer than the inline size and
// iteration over every entry once.
#include "grouper/pair_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kavrin::grouper {
namespace {

TEST(PairMap, TextPairs) {
  TextPairMap<std::string> m;
  EXPECT_EQ(m.find({"01", "1A"}), m.end());
  m[{"01", "1A"}] = "0150";
  m.insert_or_assign(TextPair{"01", "1B"}, "0151");
  // Both parts count: the swapped pair and a pair sharing one part miss.
  EXPECT_EQ(m.find({"01", "1A"})->second, "0150");
  EXPECT_EQ(m.at({"01", "1B"}), "0151");
  EXPECT_EQ(m.find({"1A", "01"}), m.end());
  EXPECT_EQ(m.find({"01", ""}), m.end());
  EXPECT_THROW(m.at({"02", "1A"}), std::out_of_range);
  // A later value for a key replaces the earlier one.
  auto [it, added] = m.insert_or_assign(TextPair{"01", "1A"}, "0152");
  EXPECT_FALSE(added);
  EXPECT_EQ(it->second, "0152");
  EXPECT_EQ(m.size(), 2u);
}

TEST(PairMap, TextAndNumber) {
  PairMap<std::int64_t, std::vector<int>> m;
  m[{"0601", 7}].push_back(1);
  m[{"0601", 7}].push_back(2);
  m[{"0601", -7}].push_back(3);
  EXPECT_EQ(m.at({"0601", 7}), (std::vector<int>{1, 2}));
  EXPECT_EQ(m.at({"0601", -7}), (std::vector<int>{3}));
  EXPECT_FALSE(m.contains({"0601", 8}));
  EXPECT_FALSE(m.contains({"0602", 7}));
}

// Thousands of keys (the map grows many times), some with texts stored off
// the slot, checked against std::map; iteration visits each entry once.
TEST(PairMap, GrowsAndIteratesOverEveryEntry) {
  TextPairMap<int> m;
  std::map<std::pair<std::string, std::string>, int> expected;
  for (int i = 0; i < 5000; ++i) {
    std::string a = std::to_string(i % 97);
    std::string b = (i % 3 == 0 ? "a-text-longer-than-fifteen-bytes-" : "") + std::to_string(i);
    m[{a, b}] = i;
    expected[{a, b}] = i;
  }
  ASSERT_EQ(m.size(), expected.size());
  for (const auto& [key, value] : expected) {
    auto it = m.find(key);
    ASSERT_NE(it, m.end()) << key.first << "," << key.second;
    EXPECT_EQ(it->second, value);
  }
  std::map<std::pair<std::string, std::string>, int> seen;
  for (const auto& [key, value] : m) {
    EXPECT_TRUE(seen.emplace(std::pair{key.first.str(), key.second.str()}, value).second);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(m.find({"1", "a-text-longer-than-fifteen-bytes-"}), m.end());
}

}  // namespace
}  // namespace kavrin::grouper
