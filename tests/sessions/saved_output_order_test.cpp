// The orders of saved output: source files by table name then path, session
// files oldest first with equal times by name; both stable.
#include "sessions/saved_output_order.h"

#include <gtest/gtest.h>

namespace kavrin::sessions {
namespace {

// Keeps the table names and drops the paths, in the order given, for the check where the names
// alone decide.
std::vector<std::string> names(const std::vector<SourceFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.first);
  return out;
}

TEST(SortSourceFiles, ByNameBytesThenPath) {
  struct Case {
    const char* name;
    std::vector<SourceFile> input;
    std::vector<SourceFile> sorted;
  };
  // In the path case a plain text sort would put "/a-b/c" first, since '-' (0x2d) is below '/'
  // (0x2f). Compared component by component, "a" comes before "a-b" and "b" before "b-c", which
  // gives the order listed.
  const Case cases[] = {
      {"map order does not matter",
       {{"PAT", "/p"}, {"ADP", "/a"}, {"IPD", "/i"}},
       {{"ADP", "/a"}, {"IPD", "/i"}, {"PAT", "/p"}}},
      {"prefix first, capitals first",
       {{"IPD1", "/x"}, {"ipd", "/y"}, {"IPD", "/z"}},
       {{"IPD", "/z"}, {"IPD1", "/x"}, {"ipd", "/y"}}},
      {"equal names by path components",
       {{"IDX", "/a/b-c"}, {"IDX", "/a/b/c"}, {"IDX", "/a-b/c"}},
       {{"IDX", "/a/b/c"}, {"IDX", "/a/b-c"}, {"IDX", "/a-b/c"}}},
      {"empty", {}, {}},
      {"one", {{"IDX", "/i"}}, {{"IDX", "/i"}}},
  };
  for (const Case& c : cases) {
    auto files = c.input;
    sort_source_files(files);
    EXPECT_EQ(files, c.sorted) << c.name;
    // A list already in order must come out unchanged.
    sort_source_files(files);
    EXPECT_EQ(files, c.sorted) << c.name << " (sorted again)";
  }
  // The first byte 0xc3 is 195 and 'Z' is 90. Read as a signed char it would be -61, and the
  // accented name would sort first.
  std::vector<SourceFile> high{{"\xc3\x89", "/e"}, {"Z", "/z"}};
  sort_source_files(high);
  EXPECT_EQ(names(high), (std::vector<std::string>{"Z", "\xc3\x89"})) << "bytes compare unsigned";
}

TEST(SortSessionFilesByAge, OldestFirstThenByName) {
  // Times above 2^32 and one below zero need a signed 64-bit value. Equal times fall back to the
  // name, so "c" precedes "z" and "a" precedes "b".
  std::vector<SessionFileAge> files{{5'000'000'001, "/s/b.json"},
                                    {5'000'000'000, "/s/z.json"},
                                    {5'000'000'001, "/s/a.json"},
                                    {-1, "/s/y.json"},
                                    {5'000'000'000, "/s/c.json"}};
  sort_session_files_by_age(files);
  EXPECT_EQ(files, (std::vector<SessionFileAge>{{-1, "/s/y.json"},
                                                {5'000'000'000, "/s/c.json"},
                                                {5'000'000'000, "/s/z.json"},
                                                {5'000'000'001, "/s/a.json"},
                                                {5'000'000'001, "/s/b.json"}}));
}

}  // namespace
}  // namespace kavrin::sessions
