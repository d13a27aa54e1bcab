/*
 * Checks that a code is looked up without its dot, outer space or letter case, while the returned
 * text keeps the caller's own spelling and gains a description only when a non-empty one is found.
 */
#include "equipment/code_description.h"

#include <gtest/gtest.h>

namespace kavrin::equipment {
namespace {

TEST(CodeWithDescription, LooksUpTheNormalisedCode) {
  grouper::CodeTable table;
  table.icd10_desc.emplace("E119", "Type 2 diabetes mellitus without complications");
  table.icd10_desc.emplace("A00", "");
  EXPECT_EQ(code_with_description(table, "E11.9"), "E11.9 Type 2 diabetes mellitus without complications");
  EXPECT_EQ(code_with_description(table, " e11.9"), " e11.9 Type 2 diabetes mellitus without complications");
  EXPECT_EQ(code_with_description(table, "j18.9"), "j18.9");
  EXPECT_EQ(code_with_description(table, "A00"), "A00");
  EXPECT_EQ(code_with_description(grouper::CodeTable{}, "E11.9"), "E11.9");
}

}  // namespace
}  // namespace kavrin::equipment
