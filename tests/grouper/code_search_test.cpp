// The code editor's search: codes match by their normalised beginning first,
// then by their name lower-cased over the whole Unicode range.
#include "grouper/code_search.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kavrin::grouper {
namespace {

// Every code goes into icd10_cc, the map the search walks, but an empty name adds no entry to
// icd10_desc. That is how a test gets a code without a name.
CodeTable table_of(const std::vector<std::pair<std::string, std::string>>& codes_and_names) {
  CodeTable t;
  for (const auto& [code, name] : codes_and_names) {
    t.icd10_cc.insert_or_assign(code, false);
    if (!name.empty()) t.icd10_desc.insert_or_assign(code, name);
  }
  return t;
}

// Every match, in the order the search hands them over.
std::vector<std::string> matches(const CodeTable& table, std::string_view text) {
  CodeSearch search(table, text);
  std::vector<std::string> out;
  while (auto code = search.next_code_match()) out.push_back(*code);
  // A search that has run out must keep answering with nothing when asked again.
  EXPECT_FALSE(search.next_code_match().has_value());
  return out;
}

// Comparing as a set leaves the order out, but would hide a repeated code, so the sizes are
// compared first.
std::set<std::string> match_set(const CodeTable& table, std::string_view text) {
  auto list = matches(table, text);
  std::set<std::string> set(list.begin(), list.end());
  EXPECT_EQ(set.size(), list.size()) << "a code was handed over twice";
  return set;
}

// A00 and B20 carry "e11" only in their names, in different cases, while K35 and R10 test letters
// outside ASCII.
const CodeTable kNamed = table_of({
    {"E11", "Type 2 diabetes mellitus"},
    {"E110", ""},  // no name: found by its beginning only
    {"E111", "with ketoacidosis"},
    {"A00", "Cholera (see e11 NOTES)"},
    {"B20", "HIV disease, E11-like"},
    {"J189", "Pneumonia, unspecified"},
    {"K35", "ÉCOLE appendicitis"},
    {"R10", "ปวดท้อง"},
});

// The beginning is compared after blanks and dots are dropped and letters raised, so "e1.1" finds
// E11, E110 and E111. The name test keeps the dot, hence A00 and B20 match "e11" but not "e1.1".
TEST(CodeSearch, CodesMatchByBeginningThenByName) {
  struct Case {
    const char* text;
    std::set<std::string> codes;
  };
  const Case cases[] = {
      {"e11", {"E11", "E110", "E111", "A00", "B20"}},
      {"e1.1", {"E11", "E110", "E111"}},  // the name test sees "e1.1" itself
      {" E 11", {"E11", "E110", "E111"}},
      {"E110", {"E110"}},
      {"DIABETES", {"E11"}},
      {"école", {"K35"}},
      {"ท้อง", {"R10"}},
      {"pneumonia, u", {"J189"}},
      {"Z99", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(match_set(kNamed, c.text), c.codes) << c.text;
}

TEST(CodeSearch, WithoutNamesOnlyBeginningsMatch) {
  CodeTable unnamed = table_of({{"E11", ""}, {"E110", ""}, {"A00", ""}, {"B20", ""}});
  EXPECT_EQ(match_set(unnamed, "e11"), (std::set<std::string>{"E11", "E110"}));
  EXPECT_TRUE(match_set(unnamed, "cholera").empty());
}

// Matches by beginning and by name come mixed, in one pass over the table. The expected list walks
// the same map object, so it holds whatever order that map has.
TEST(CodeSearch, MatchesComeInTheTableStorageOrder) {
  std::vector<std::string> expected;
  for (const auto& [code, cc] : kNamed.icd10_cc) {
    if (code.starts_with("E11") || code == "A00" || code == "B20") expected.push_back(code);
  }
  EXPECT_EQ(matches(kNamed, "e11"), expected);
  EXPECT_TRUE(matches(CodeTable{}, "e11").empty());
}

}  // namespace
}  // namespace kavrin::grouper
