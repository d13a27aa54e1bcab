// The order in which a generated claim set's table texts are gathered.
#include "ingest/table_text_order.h"

#include <gtest/gtest.h>

#include "ingest/table_kinds.h"

namespace kavrin::ingest {
namespace {

// Each text repeats its own kind, so the check in the second loop shows that sorting moves a name
// and its text together.
TEST(SortTableTexts, SixteenKindsInByteOrderOfTheirNames) {
  std::vector<TableText> tables;
  for (std::string_view kind : TABLE_KINDS) tables.emplace_back(std::string(kind), "text of " + std::string(kind));
  sort_table_texts(tables);
  std::vector<std::string> names;
  for (const auto& t : tables) {
    EXPECT_EQ(t.second, "text of " + t.first);
    names.push_back(t.first);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ADP", "AER", "CHA", "CHT", "DRU", "IDX", "INS", "IOP", "IPD", "IRF",
                                             "LVD", "ODX", "OOP", "OPD", "ORF", "PAT"}));
}

TEST(SortTableTexts, StableForEqualNamesAndByteWise) {
  // The byte I (0x49) sorts before i (0x69) and a prefix before the longer name, giving IDX, IDX1,
  // idx. The two IDX entries keep their input order, first before second.
  std::vector<TableText> tables{{"idx", "small"}, {"IDX", "first"}, {"IDX1", "digit"}, {"IDX", "second"}};
  sort_table_texts(tables);
  EXPECT_EQ(tables, (std::vector<TableText>{{"IDX", "first"}, {"IDX", "second"}, {"IDX1", "digit"}, {"idx", "small"}}));
}

}  // namespace
}  // namespace kavrin::ingest
