// The remote engine's progress table and the rule by which every pass of a
// run counts as settled.
#include "analysis/remote_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "service/service_testutil.h"

namespace kavrin::analysis {
namespace {

using protocol::SlotKind;

// Builds an engine whose transport has no scripted replies and whose sleep returns at once. The
// tests here work only on the progress table and the set of closed passes, so no reply is needed.
std::unique_ptr<RemoteEngine> idle_engine() {
  auto transport = std::make_shared<service::testing::ScriptedTransport>(std::vector<std::optional<service::HttpReply>>{});
  return std::make_unique<RemoteEngine>(service::ServiceClient::from_parts(
      service::testing::credentials(), std::move(transport), [](std::chrono::nanoseconds) {}));
}

PassProgress entry(std::string an, SlotKind kind, PassStatus status, std::optional<std::uint32_t> recoveries_remaining,
                   std::uint32_t index = 0) {
  // All entries share one operation key, which is harmless because the table tells slots apart by
  // admission, kind and index.
  return PassProgress{std::move(an), "idk_x", recoveries_remaining, index, kind, std::nullopt, status};
}

struct SettledCase {
  const char* name;
  // Written in this order before the question is asked.
  std::vector<PassProgress> entries;
  bool run_closed;  // A1's base slot 0 refused with run_closed
  // The number of failures the caller has counted. It must match the table exactly, as the
  // EmptyTableWithFailures and CountDiffers rows show.
  std::uint32_t expected_failures;
  bool settled;
};

class AllPassesSettled : public ::testing::TestWithParam<SettledCase> {};

TEST_P(AllPassesSettled, FollowsTheFinalStateOfEverySlot) {
  const SettledCase& c = GetParam();
  auto engine = idle_engine();
  for (const PassProgress& e : c.entries) upsert_pass_progress(*engine, e);
  // The refusal reason is not part of a progress entry. It is kept in this separate set under the
  // slot's key, where false selects the base kind.
  if (c.run_closed) engine->run_closed_passes.insert(pass_key("A1", 0, false));
  EXPECT_EQ(all_passes_settled(*engine, c.expected_failures), c.settled);
}

// A slot is settled when its result is stored, or when it failed or needs recovery with 0
// recoveries left. With 1 left the same failure is still open. A refused slot settles only through
// the run_closed set, even with a recovery remaining, and a cancelled one does not settle. The
// last row shows that an unfinished correction blocks the run although its base slot is stored and
// the failure count of 0 is right.
INSTANTIATE_TEST_SUITE_P(
    Tables, AllPassesSettled,
    ::testing::Values(
        SettledCase{"EmptyTable", {}, false, 0, true},
        SettledCase{"EmptyTableWithFailures", {}, false, 1, false},
        SettledCase{"AllStored", {entry("A1", SlotKind::base, PassStatus::ResultStored, 2)}, false, 0, true},
        SettledCase{"OpenWithRecoveryLeft", {entry("A1", SlotKind::base, PassStatus::Open, 1)}, false, 1, false},
        SettledCase{"OpenNeverPolled", {entry("A1", SlotKind::base, PassStatus::Open, std::nullopt)}, false, 1, false},
        SettledCase{"FailedWithoutRecoveries", {entry("A1", SlotKind::base, PassStatus::Failed, 0)}, false, 1, true},
        SettledCase{"FailedWithRecoveryLeft", {entry("A1", SlotKind::base, PassStatus::Failed, 1)}, false, 1, false},
        SettledCase{"RecoveryRequiredWithout",
                    {entry("A1", SlotKind::base, PassStatus::RecoveryRequired, 0)}, false, 1, true},
        SettledCase{"RefusedRunClosed", {entry("A1", SlotKind::base, PassStatus::Refused, 1)}, true, 1, true},
        SettledCase{"RefusedOtherwise", {entry("A1", SlotKind::base, PassStatus::Refused, 1)}, false, 1, false},
        SettledCase{"CountDiffers", {entry("A1", SlotKind::base, PassStatus::Failed, 0)}, false, 2, false},
        SettledCase{"CancelledCountsAsUnsettled", {entry("A1", SlotKind::base, PassStatus::Cancelled, 0)}, false, 1,
                    false},
        SettledCase{"CorrectionFailedWithRecoveryLeft",
                    {entry("A1", SlotKind::base, PassStatus::ResultStored, 2),
                     entry("A1", SlotKind::correction, PassStatus::Failed, 1)},
                    false, 0, false}),
    [](const auto& info) { return info.param.name; });

TEST(AllPassesSettledBookkeeping, ALostProgressWriteIsNeverSettled) {
  auto engine = idle_engine();
  ASSERT_TRUE(all_passes_settled(*engine, 0));
  // Losing a write cannot be undone. The table may lack a slot from then on, so a later
  // successful-looking update must not make the run count as settled.
  engine->progress.mark_lost();
  EXPECT_FALSE(all_passes_settled(*engine, 0));
  upsert_pass_progress(*engine, entry("A1", SlotKind::base, PassStatus::ResultStored, 2));
  EXPECT_FALSE(all_passes_settled(*engine, 0));
  // The entry written just above is not visible either: a lost table answers like one without the
  // slot.
  EXPECT_EQ(lookup_pass_progress(*engine, "A1", 0, false), PassFacts{});
}

// A missing slot is not an error. The facts come back in their default state and the status as
// nullopt, so callers can tell "never recorded" from any real status.
TEST(PassProgressTable, ASlotWithoutEntryHasNoFacts) {
  auto engine = idle_engine();
  EXPECT_EQ(lookup_pass_progress(*engine, "A1", 0, false), PassFacts{});
  EXPECT_EQ(pass_status_of(*engine, pass_key("A1", 0, false)), std::nullopt);
}

TEST(PassProgressTable, RecordingAStatusKeepsTheBillingFactsOfTheSlot) {
  auto engine = idle_engine();
  // Sets both billing facts, the flag and 2 remaining recoveries, which the following call has no
  // parameters for and so must carry over.
  store_pass_progress(*engine, "A1", 1, true, "idk_a", PassStatus::Open, 2, true);
  record_pass_status(*engine, "A1", 1, SlotKind::correction, "idk_b", PassStatus::Cancelled);
  EXPECT_EQ(lookup_pass_progress(*engine, "A1", 1, true), (PassFacts{true, 2}));
  EXPECT_EQ(pass_status_of(*engine, pass_key("A1", 1, true)), PassStatus::Cancelled);
  // The table holds a single entry here, which makes begin() valid. The key is copied out, so
  // nothing refers to the map once the read has ended.
  auto key = engine->progress.read([](const ProgressMap& m) noexcept { return m.begin()->second.operation_key; });
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, "idk_b");
  // The base slot of the same index is another slot.
  EXPECT_EQ(lookup_pass_progress(*engine, "A1", 1, false), PassFacts{});
  // With no earlier entry there is nothing to carry over, so a status recorded first leaves the
  // billing facts at their defaults.
  record_pass_status(*engine, "A2", 0, SlotKind::base, std::nullopt, PassStatus::Open);
  EXPECT_EQ(lookup_pass_progress(*engine, "A2", 0, false), PassFacts{});
}

TEST(PassProgressTable, KeysAreOrderedByAnThenKindThenIndex) {
  auto engine = idle_engine();
  // Inserted out of order in every part of the key: B before A, correction before base, and index
  // 4 before 1.
  for (const auto& [an, kind, index] : std::vector<std::tuple<std::string, SlotKind, std::uint32_t>>{
           {"B", SlotKind::base, 0}, {"A", SlotKind::correction, 0}, {"A", SlotKind::base, 4}, {"A", SlotKind::base, 1}}) {
    upsert_pass_progress(*engine, entry(an, kind, PassStatus::Open, 1, index));
  }
  auto order = engine->progress.read([](const ProgressMap& m) noexcept {
    std::vector<PassKey> keys;
    for (const auto& [k, e] : m) keys.push_back(k);
    return keys;
  });
  ASSERT_TRUE(order.has_value());
  // The kind is compared as text, where "base" sorts before "correction". Correction 0 therefore
  // follows base 4 in spite of its lower index.
  EXPECT_EQ(*order, (std::vector<PassKey>{{"A", "base", 1}, {"A", "base", 4}, {"A", "correction", 0}, {"B", "base", 0}}));
}

// A reader may keep a snapshot while other passes are added, because an insert leaves the sets
// already handed out as they were.
TEST(PassKeySet, SnapshotsDoNotChangeWithLaterInserts) {
  PassKeySet set;
  EXPECT_TRUE(set.insert({"A1", "base", 0}));
  auto before = set.snapshot();
  // A repeated key is reported by false and does not grow the set.
  EXPECT_FALSE(set.insert({"A1", "base", 0}));
  EXPECT_TRUE(set.insert({"A2", "base", 0}));
  EXPECT_EQ(before->size(), 1u);
  EXPECT_TRUE(set.contains({"A2", "base", 0}));
  EXPECT_EQ(set.snapshot()->size(), 2u);
}

}  // namespace
}  // namespace kavrin::analysis
