// kavrin-dev journal slots on a journal made here.
#include <gtest/gtest.h>

#include <string>

#include "journal/journal_testutil.h"
#include "journal/saved_operations.h"
#include "platform/run_command.h"
#include "platform/temp_env.h"

#ifdef KAVRIN_DEV

namespace kavrin::analysis {
namespace {

using journal::testing::id;

// Folds standard error into the captured output, so that the usage error can be compared like
// normal output.
testenv::CommandOutput dev(const std::string& args) {
  return testenv::run_command(std::string(KAVRIN_DEV) + " " + args + " 2>&1");
}

TEST(SlotsCommand, PrintsResumeKeysReviewSlotsAndUnreadableFiles) {
  journal::testing::JournalEnv env;
  const std::filesystem::path folder = env.reserve(1).folder;
  // Request 10, on analysis 1 with base 2, is listed with its operation key under resume_keys.
  // Requests 11 and 12 share analysis 2 and base 0, so they come out as a single review slot.
  ASSERT_TRUE(journal::save_request_locked(folder, journal::testing::pass_request(10, 1, 2)));
  ASSERT_TRUE(journal::save_request_locked(folder, journal::testing::pass_request(11, 2)));
  ASSERT_TRUE(journal::save_request_locked(folder, journal::testing::pass_request(12, 2, 0, "2")));

  testenv::CommandOutput out = dev("journal slots " + id("idk_", 1));
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_EQ(out.output, "resume_keys: 1\n" + id("anl_", 1) + " base 2\t" + id("idk_", 10) + "\nreview_slots: 1\n" +
                            id("anl_", 2) + " base 0\nsaw_unreadable: no\n");

  // An unreadable request file must not fail the command: the status stays 0 and the last line
  // turns to yes.
  testenv::write_file(journal::request_path(folder, id("idk_", 13)), "not a record");
  out = dev("journal slots " + id("idk_", 1));
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_TRUE(out.output.ends_with("saw_unreadable: yes\n")) << out.output;

  out = dev("journal slots");
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.output, "error: usage: journal slots <creation key>\n");
}

}  // namespace
}  // namespace kavrin::analysis

#endif
