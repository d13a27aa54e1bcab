// Grouping never crashes and never reports a valid result without a DRG,
// over random admissions. This unit test runs 20,000 records (about two
// seconds under the sanitizers); the benchmark program runs 1,000,000
// (BM_GroupingPropertyMillion in bench/grouper_bench.cpp).
#include <gtest/gtest.h>

#include <bit>

#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "random_admissions.h"

namespace kavrin::grouper {
namespace {

TEST(GroupingProperty, EveryRandomAdmissionGetsAConsistentOutcome) {
  auto tables = load_grouper_pack_from(nullptr);
  ASSERT_TRUE(tables.ok()) << tables.error().message;
  testing::RandomAdmissions gen(*tables, 20260701, false);
  int valid = 0;
  for (int i = 0; i < 20000; ++i) {
    records::Record rec = gen.next();
    GroupResult r = group(make_group_case(rec), *tables);
    ASSERT_EQ(r.warnings.size(), static_cast<std::size_t>(std::popcount(r.warning_mask)));
    if (r.valid) {
      ++valid;
      ASSERT_FALSE(r.drg.empty()) << json::to_compact(rec);
      ASSERT_TRUE(r.errors.empty());
      ASSERT_EQ(r.error_code, 0);
    } else {
      ASSERT_EQ(r.errors.size(), 1u) << json::to_compact(rec);
      ASSERT_EQ(r.rw, 0);
      ASSERT_EQ(r.adjrw, 0);
    }
    ASSERT_GE(r.los, 1);
  }
  // The generator must reach the grouping itself, not only the errors.
  EXPECT_GT(valid, 200);
}

}  // namespace
}  // namespace kavrin::grouper
