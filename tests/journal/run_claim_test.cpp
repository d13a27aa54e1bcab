// One process's claim on a run folder: held, it refuses every other
// opening (of this process too) without waiting; released, it can be taken
// again; it creates nothing in the folder.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal_testutil.h"
#include "journal/run_claim.h"
#include "journal/run_folders.h"
#include "journal/run_updates.h"
#include "platform/file_lock.h"
#include "platform/temp_env.h"

namespace kavrin::journal {
namespace {

using namespace testing;

TEST(RunClaim, HeldItRefusesAnotherAtOnceAndTouchesNothing) {
  JournalEnv env;
  RunJournal run = env.create();
  const auto before = snapshot(run.folder);
  auto first = try_claim_run(run.folder);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  auto second = try_claim_run(run.folder);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  (*first)->release();
  auto again = try_claim_run(run.folder);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  EXPECT_EQ(snapshot(run.folder), before);
}

TEST(RunClaim, AMissingFolderOrALinkIsNoClaim) {
  JournalEnv env;
  RunJournal run = env.create();
  EXPECT_EQ(kind_of(try_claim_run(env.run_folder(2))), "NotFound");
  const std::filesystem::path link = env.journal_dir() / id("idk_", 3);
  std::filesystem::create_directory_symlink(run.folder, link);
  EXPECT_EQ(kind_of(try_claim_run(link)), "SaveFailed");
}

// What a store killed or failed before its reservation left is swept at the
// next start: a run folder that never sent its reservation (no run id, no
// evidence index), held by no one and old enough, and an abandoned staging
// folder; a reserved run, a run whose index was written, a rule restart, a
// claimed folder, a young one and a staging folder still being written stay.
TEST(UnreservedSweep, RemovesOnlyWhatNeverSentItsReservationAndNoOneHolds) {
  JournalEnv env;
  const std::int64_t now = kCreatedAt + kUnreservedSweepAge;
  const RunJournal lost = env.create(1);
  const RunJournal reserved = env.reserve(2);
  const RunJournal indexed = env.create(3);
  testenv::write_file(indexed.folder / "evidence.index", "x");
  const RunJournal restart = env.create(4);
  ASSERT_TRUE(set_restart_parent(restart.folder, id("idk_", 2), kDeadline));
  const RunJournal claimed = env.create(5);
  auto claim = try_claim_run(claimed.folder);
  ASSERT_TRUE(claim && *claim);
  const std::filesystem::path staging = env.journal_dir() / (".creating-" + id("idk_", 6));
  const std::filesystem::path writing = env.journal_dir() / (".creating-" + id("idk_", 7));
  std::filesystem::create_directories(staging);
  std::filesystem::create_directories(writing);
  auto writer = platform::lock_file_exclusive(writing / "journal.lock");
  ASSERT_TRUE(writer);

  // Too young: nothing goes (a staging folder is as old as its last change).
  EXPECT_EQ(sweep_unreserved_runs(env.journal_dir(), now - 1, kUnreservedSweepAge), std::vector<std::string>{});
  const std::int64_t later = std::max<std::int64_t>(now, ::time(nullptr) + kUnreservedSweepAge);
  const std::vector<std::string> removed = sweep_unreserved_runs(env.journal_dir(), later, kUnreservedSweepAge);
  EXPECT_EQ(removed, (std::vector<std::string>{".creating-" + id("idk_", 6), id("idk_", 1)}));
  EXPECT_FALSE(std::filesystem::exists(lost.folder));
  EXPECT_FALSE(std::filesystem::exists(staging));
  for (const auto& kept : {reserved.folder, indexed.folder, restart.folder, claimed.folder, writing}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
}

}  // namespace
}  // namespace kavrin::journal
