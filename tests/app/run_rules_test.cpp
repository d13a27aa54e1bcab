// The run rules that the headless run and the window both call: the tally
// of a run's end with the admissions the record building refused, and the
// selection of a fresh paid run, refused with its size when no run can hold
// it, before anything is sent or written.
#include "app/run_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "platform/temp_env.h"

namespace kavrin::app {
namespace {

TEST(RunTally, RefusedAdmissionsCountInTheTotalAndLeaveOnlyTheResultsPartial) {
  struct Case {
    const char* name;
    std::uint64_t run_admissions, refused, results;
    bool cancelled;
    RunTally expected;
  };
  const Case cases[] = {
      {"every admission analysed", 12, 0, 12, false, {12, false, false}},
      {"one refused, the rest analysed", 11, 1, 11, false, {12, false, true}},
      {"a result missing", 12, 0, 11, false, {12, true, true}},
      {"cancelled with every result", 12, 0, 12, true, {12, true, true}},
      {"every admission refused, no run", 0, 1, 0, false, {1, false, true}},
      {"refused and cancelled", 11, 1, 4, true, {12, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tally_run(c.run_admissions, c.refused, c.results, c.cancelled), c.expected);
  }
}

TEST(RunSelection, AtMostTheLimitIsPreparedAndOneMoreIsRefusedWithItsNumberWithoutAWrite) {
  testenv::TempUserEnv user;
  auto loaded = grouper::load_grouper_pack_from(nullptr);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  const grouper::GrouperTables tables = std::move(loaded).value();
  const grouper::CodeTable codes = grouper::collect_pack_codes(tables);
  ingest::FileSet set{ingest::IngestLimits{}};
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(std::string(KAVRIN_SOURCE_DIR) + "/samples/demo-claims", budget);
  const ingest::RecordSet built = ingest::build_records(set, codes);
  ASSERT_FALSE(built.records.empty());

  auto all = prepare_run_selection(built.records, tables, codes, 100);
  ASSERT_TRUE(all);
  const std::uint64_t eligible = all->size();
  ASSERT_GT(eligible, 1u);
  EXPECT_TRUE(prepare_run_selection(built.records, tables, codes, eligible));
  auto refused = prepare_run_selection(built.records, tables, codes, eligible - 1);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<RunTooLarge>(refused.error()));
  EXPECT_EQ(std::get<RunTooLarge>(refused.error()), (RunTooLarge{eligible, eligible - 1}));
  // Nothing of a run exists: no journal folder, no marker.
  EXPECT_FALSE(std::filesystem::exists(user.data_dir() / "request-journals"));
}

}  // namespace
}  // namespace kavrin::app
