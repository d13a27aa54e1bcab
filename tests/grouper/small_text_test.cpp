#include "grouper/small_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kavrin::grouper {
namespace {

// Texts on both sides of the in-place limit, with a zero byte and UTF-8.
const std::vector<std::string>& sample_texts() {
  static const std::vector<std::string> texts{
      "", "Y", "J189", std::string("A\0B", 3), "ผ", std::string(15, 'x'), std::string(16, 'y'),
      std::string(200, 'z') + "ก"};
  return texts;
}

TEST(SmallText, KeepsEveryByteOnBothSidesOfTheInPlaceLimit) {
  for (const std::string& s : sample_texts()) {
    SCOPED_TRACE(s.size());
    SmallText t(s);
    EXPECT_EQ(t.view(), s);
    EXPECT_EQ(t.size(), s.size());
    EXPECT_EQ(t.empty(), s.empty());
    EXPECT_EQ(t.str(), s);
    EXPECT_EQ(std::string(t.begin(), t.end()), s);
    if (!s.empty()) {
      EXPECT_EQ(t[s.size() - 1], s.back());
    }
  }
}

TEST(SmallText, CopiesMovesAndAssignmentsLeaveIndependentValues) {
  for (const std::string& a : sample_texts()) {
    for (const std::string& b : sample_texts()) {
      SmallText x(a), y(b);
      SmallText copy(x);
      y = copy;
      EXPECT_EQ(y, a);
      EXPECT_EQ(copy, a);
      copy = b;  // the copy changes, x and y keep their text
      EXPECT_EQ(copy, b);
      EXPECT_EQ(x, a);
      EXPECT_EQ(y, a);
      SmallText moved(std::move(copy));
      EXPECT_EQ(moved, b);
      EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is empty
      x = std::move(moved);
      EXPECT_EQ(x, b);
      x = x;  // self-assignment keeps the text
      EXPECT_EQ(x, b);
      x = x.view();  // assigning its own bytes too
      EXPECT_EQ(x, b);
    }
  }
}

TEST(SmallText, ComparesAndPrintsLikeItsText) {
  const SmallText code("J189");
  EXPECT_TRUE(code == "J189");
  EXPECT_TRUE(code != "J18");
  EXPECT_TRUE("J189" == code);
  EXPECT_TRUE(code == std::string("J189"));
  EXPECT_TRUE(code < SmallText("J19"));
  EXPECT_TRUE(code > "J18");
  EXPECT_TRUE(SmallText(std::string(20, 'a')) < SmallText(std::string(20, 'b')));
  EXPECT_EQ(code + "!", "J189!");
  std::ostringstream out;
  out << code << '|' << SmallText(std::string(16, 'q'));
  EXPECT_EQ(out.str(), "J189|" + std::string(16, 'q'));
}

}  // namespace
}  // namespace kavrin::grouper
