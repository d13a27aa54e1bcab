// Grouping never crashes and never reports a valid result without a DRG,
// over random admissions, and gives exactly the recorded results; the
// system's entry, group_record, gives exactly what grouping a fresh case
// gives, unless the admission's dates cannot be real, which it refuses
// with their fault alone. This unit
// test runs 5,000 malformed and 1,000 valid records (a few seconds under
// the sanitizers); the benchmark program runs 1,000,000 of each stream
// (BM_GroupingPropertyMillion in bench/grouper_bench.cpp).
#include <gtest/gtest.h>

#include <bit>

#include "grouper/admission_dates.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "random_admissions.h"
#include "recorded_outcomes.h"

namespace kavrin::grouper {
namespace {

// What group_record must give for `rec`, grouped as a fresh case into `r`.
GroupOutcome expected_outcome(const records::Record& rec, const GroupResult& r) {
  if (std::optional<DateFault> fault = admission_date_fault(rec, run_day())) {
    GroupOutcome refused;
    refused.errors = {date_fault_text(*fault, run_day())};
    return refused;
  }
  return to_outcome(r);
}

// The streams' dates lie in 2025 and 2026.
constexpr records::CalendarDate kStreamRunDay{2026, 12, 31};

TEST(GroupingProperty, EveryRandomAdmissionGetsAConsistentOutcome) {
  auto tables = load_grouper_pack_from(nullptr);
  ASSERT_TRUE(tables.ok()) << tables.error().message;
  FixedRunDay day(kStreamRunDay);
  int valid = 0, refused = 0;
  bool consistent = true;
  // Refilled by every record of the stream: valid outcomes, errors, and
  // more or fewer warnings follow one another in it.
  GroupOutcome reused;
  const std::string digest = testing::stream_digest(
      *tables, testing::Stream::kMalformed, 20260701, 5000,
      [&](const records::Record& rec, const GroupResult& r) {
        if (!consistent) return;
        consistent = false;
        // group_record reuses one case per thread from record to record; it
        // must give exactly what a fresh case gives.
        const GroupOutcome expected = expected_outcome(rec, r);
        refused += expected.errors.size() == 1 && !expected.errors[0].starts_with("Err ");
        ASSERT_TRUE(*group_record(*tables, rec) == expected) << json::to_compact(rec);
        // So must the form that overwrites the outcome of the record before.
        group_record(*tables, rec, reused);
        ASSERT_TRUE(reused == expected) << json::to_compact(rec);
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
        consistent = true;
      });
  ASSERT_TRUE(consistent);
  // The generator must reach the grouping itself, not only the errors, and
  // dates that cannot be real.
  EXPECT_GT(valid, 200);
  EXPECT_GT(refused, 200);
  if (auto recorded = testing::recorded_digest(testing::Stream::kMalformed, 20260701, 5000))
    EXPECT_EQ(digest, *recorded) << "grouping results differ from the recorded ones";
  else
    GTEST_SKIP() << "no recorded results for pack " << testing::builtin_pack_fingerprint()
                 << "; digest " << digest;
}

TEST(GroupingProperty, ValidAdmissionsGiveTheRecordedResults) {
  auto tables = load_grouper_pack_from(nullptr);
  ASSERT_TRUE(tables.ok()) << tables.error().message;
  FixedRunDay day(kStreamRunDay);
  int invalid = 0, differing = 0;
  const std::string digest = testing::stream_digest(
      *tables, testing::Stream::kValid, 20260702, 1000,
      [&](const records::Record& rec, const GroupResult& r) {
        invalid += r.valid ? 0 : 1;
        if (!(*group_record(*tables, rec) == to_outcome(r))) ++differing;
      });
  EXPECT_EQ(differing, 0) << "group_record differs from grouping a fresh case";
  EXPECT_EQ(invalid, 0);
  if (auto recorded = testing::recorded_digest(testing::Stream::kValid, 20260702, 1000))
    EXPECT_EQ(digest, *recorded) << "grouping results differ from the recorded ones";
  else
    GTEST_SKIP() << "no recorded results for pack " << testing::builtin_pack_fingerprint()
                 << "; digest " << digest;
}

}  // namespace
}  // namespace kavrin::grouper
