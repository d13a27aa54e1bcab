// One process's claim on a run folder: held, it refuses every other
// opening (of this process too) without waiting; released, it can be taken
// again; it creates nothing in the folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "journal/journal_testutil.h"
#include "journal/run_claim.h"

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

}  // namespace
}  // namespace kavrin::journal
