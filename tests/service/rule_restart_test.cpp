// The local preparation of a rule restart: the link written once, the
// restart's folder with its saved reservation and its parent, the deadline
// after which nothing new is prepared, and the repetition that continues
// the same restart.
#include "service/rule_restart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "journal/journal_testutil.h"
#include "journal/reservation_body.h"
#include "journal/rule_restart_link.h"
#include "journal/run_metadata.h"
#include "journal/run_updates.h"
#include "journal/saved_operations.h"
#include "protocol/service_error_code.h"

namespace kavrin::service {
namespace {

using journal::testing::id;
using journal::testing::kDeadline;
using storage::JournalError;

// Differs from the parent's versions in the rule alone, so a restart is asked for because of the
// rule and nothing else.
records::Versions newer() {
  records::Versions v = journal::testing::versions();
  v.rule = "rules-newer";
  return v;
}

// What every run folder under `dir` holds, decoded (a rewrite with the same
// content encrypts to other bytes), by "<folder>/<file>".
std::map<std::string, std::string> tree(const std::filesystem::path& dir) {
  // A sorted map makes two snapshots comparable whatever order the directory is listed in.
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& folder : std::filesystem::directory_iterator(dir)) {
    const std::string name = folder.path().filename().string();
    // The folder gets an entry of its own, so that even an empty new folder makes two snapshots
    // differ.
    out.emplace(name + "/", "");
    for (const auto& [file, text] : journal::testing::decoded(folder.path())) out.emplace(name + "/" + file, text);
  }
  return out;
}

// Tests share a parent that was really reserved, because a restart needs the parent's run id and
// deadline. Time is passed in as a number, so the deadline can be tested to the second without a
// clock.
class RuleRestart : public ::testing::Test {
 protected:
  // A reserved parent whose sources list the client references in another
  // order than their ANs: AN "A" has reference 2, AN "B" reference 1.
  void SetUp() override {
    parent_ = env_.create(1).folder;
    ASSERT_TRUE(journal::update_run_refs(
        parent_, {{"A", {id("ref_", 2), std::string(64, 'a')}}, {"B", {id("ref_", 1), std::string(64, 'b')}}}));
    // Gives the parent its run id, which the restart's reservation names, and the deadline that
    // the restart inherits.
    ASSERT_TRUE(journal::record_reserved_run(parent_, id("run_", 1), env_.analysis_ids(), kDeadline,
                                             journal::testing::versions()));
  }

  Result<journal::RunJournal, ServiceError> prepare(std::int64_t now, const records::Versions& v = newer()) {
    return prepare_rule_restart(env_.journal_dir(), parent_, v, now);
  }

  journal::testing::JournalEnv env_;
  std::filesystem::path parent_;
};

// The preparation is given no client, so this refusal is built locally, in the form of a service
// answer.
const ServiceError kTooLate = ServiceError::api(protocol::ServiceErrorCode::deadline_exceeded, 409, 0);

// The deadline itself is already too late. Comparing whole snapshots also shows that no link was
// left in the parent.
TEST_F(RuleRestart, AtTheDeadlineWithoutALinkNothingIsPreparedOrWritten) {
  const auto before = tree(env_.journal_dir());
  auto child = prepare(kDeadline);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), kTooLate);
  EXPECT_EQ(tree(env_.journal_dir()), before);
}

// The last second that is still accepted. The key in the parent's link names the child folder and
// is also the child's creation key.
TEST_F(RuleRestart, OneSecondBeforeTheDeadlineTheRestartIsPreparedAndLinked) {
  auto child = prepare(kDeadline - 1);
  ASSERT_TRUE(child.ok()) << describe_service_error(child.error());
  auto link = journal::load_rule_restart_link(parent_);
  ASSERT_TRUE(link.ok() && link->has_value());
  EXPECT_EQ((*link)->versions, newer());
  EXPECT_EQ(child->folder, env_.journal_dir() / (*link)->key);

  auto meta = journal::read_run_metadata(child->folder);
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->creation_key, (*link)->key);
  EXPECT_EQ(meta->restart_parent, id("idk_", 1));
  // The deadline is carried over from the parent, while created_at is the time of this call; a
  // restart gains no extra time.
  EXPECT_EQ(meta->absolute_until, kDeadline);
  EXPECT_EQ(meta->created_at, kDeadline - 1);
  EXPECT_EQ(meta->versions, newer());
  // Preparation only saves the reservation, so there is no run id yet.
  EXPECT_FALSE(meta->run_id);

  auto saved = journal::read_saved_operation(child->folder, meta->creation_key);
  ASSERT_TRUE(saved.ok());
  auto body = journal::ReservationBody::deserialize(saved->request.body);
  ASSERT_TRUE(body.ok());
  // The service is told the parent's run id, whereas the local metadata above names the parent by
  // its creation key.
  EXPECT_EQ(body->restart_from, id("run_", 1));
  // The references are sorted by their own value: following the ANs A and B would give 2 before 1.
  EXPECT_EQ(body->client_refs, (std::vector<std::string>{id("ref_", 1), id("ref_", 2)}));
  EXPECT_EQ(body->versions, newer());
  EXPECT_EQ(body->recovery_generation, journal::testing::kGeneration);
}

TEST_F(RuleRestart, APreparationAgainReachesTheSameRestartAndOtherVersionsAreRefused) {
  auto first = prepare(kDeadline - 100);
  ASSERT_TRUE(first.ok());
  const auto after_first = tree(env_.journal_dir());
  auto again = prepare(kDeadline - 50);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->folder, first->folder);
  // The second call comes 50 seconds later, so a rewritten creation time would show up here.
  EXPECT_EQ(tree(env_.journal_dir()), after_first);

  // The link already fixes the versions of the restart, so other versions are a mismatch and the
  // first restart stays as it was.
  records::Versions other = newer();
  other.rule = "rules-other";
  auto refused = prepare(kDeadline - 50, other);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), ServiceError::from_journal(JournalError::Mismatch));
  EXPECT_EQ(tree(env_.journal_dir()), after_first);
}

TEST_F(RuleRestart, AfterTheDeadlineOnlyARestartWhoseFolderExistsIsReopened) {
  auto child = prepare(kDeadline - 1);
  ASSERT_TRUE(child.ok());
  auto reopened = prepare(kDeadline + 10);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened->folder, child->folder);

  // Removes the child but leaves the link in the parent. After the deadline a link alone is not
  // enough, and the folder is not created again.
  std::filesystem::remove_all(child->folder);
  auto refused = prepare(kDeadline + 10);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kTooLate);
  EXPECT_FALSE(std::filesystem::exists(child->folder));
}

TEST_F(RuleRestart, ALinkWrittenBeforeACrashGivesTheRestartItsKey) {
  const std::string key = id("idk_", 42);
  // Stands for a crash after the link was written and before the child folder existed. The
  // preparation must adopt key 42 rather than make a new one, or the link would point to a run
  // that does not exist.
  ASSERT_TRUE(journal::write_rule_restart_link(parent_ / journal::kRuleRestartLinkName, {4, newer(), key}));
  auto child = prepare(kDeadline - 1);
  ASSERT_TRUE(child.ok()) << describe_service_error(child.error());
  EXPECT_EQ(child->folder, env_.journal_dir() / key);
}

// Uses its own environment because the fixture reserves its parent. The time is before the
// deadline, so the refusal comes from the missing reservation, and it must come before the link is
// written.
TEST(RuleRestartParent, AParentNeverReservedIsAMismatchAndGetsNoLink) {
  journal::testing::JournalEnv env;
  const std::filesystem::path parent = env.create(1).folder;
  auto child = prepare_rule_restart(env.journal_dir(), parent, newer(), kDeadline - 1);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), ServiceError::from_journal(JournalError::Mismatch));
  EXPECT_FALSE(std::filesystem::exists(parent / journal::kRuleRestartLinkName));
}

}  // namespace
}  // namespace kavrin::service
