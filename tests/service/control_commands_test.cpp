// kavrin-dev service close / resume / reconcile / recover against the fake:
// what each prints and what it leaves in the journal and the ledger.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "journal/run_metadata.h"
#include "platform/run_command.h"
#include "platform/temp_env.h"
#include "run_control_testutil.h"

#if defined(KAVRIN_DEV) && defined(KAVRIN_HAVE_FAKE_SERVICE)

namespace kavrin::service {
namespace {

using namespace testing;

// Runs the real command-line program as a child process against the fake service, with one run
// already reserved for every test.
class ControlCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(flow_.ready());
    // The commands carry neither address nor token, so the child has to get both from its
    // environment. They must be set before the first dev() call.
    env_.set("KAVRIN_SERVICE_URL", flow_.fake().base_url());
    env_.set("KAVRIN_SERVICE_TOKEN", valid_token());
    run_ = reserved_run(flow_);
    ASSERT_TRUE(run_);
    // A copy from before any command runs; it supplies the creation key, run id and client
    // references used as arguments and expected values.
    meta_ = *journal::read_run_metadata(run_->journal.folder);
  }
  // Runs after every test, so each command is also held to leaving the fake's credit ledger
  // consistent.
  void TearDown() override { expect_ledger_sound(flow_.fake()); }

  // Standard error is merged into the output, which lets the tests look for error messages in the
  // same text as the results.
  testenv::CommandOutput dev(const std::string& args) {
    return testenv::run_command(std::string(KAVRIN_DEV) + " " + args + " 2>&1");
  }
  std::string creation_key() const { return meta_.creation_key; }

  ServiceFlow flow_;
  testenv::ScopedEnv env_;
  std::optional<ServiceRun> run_;
  journal::RunMetadata meta_;
};

// The second half shows that recovery treats an acknowledged close as finished: the number of
// closes sent stays at 1.
TEST_F(ControlCommandsTest, CloseSendsACompleteCloseAndRecoverFindsNothingLeft) {
  testenv::CommandOutput closed = dev("service close " + creation_key());
  ASSERT_EQ(closed.status, 0) << closed.output;
  EXPECT_TRUE(closed.output.starts_with("operation key: idk_")) << closed.output;
  EXPECT_NE(closed.output.find("\"state\": \"completed\""), std::string::npos) << closed.output;
  EXPECT_NE(closed.output.find("\"released_credits\": 2"), std::string::npos) << closed.output;
  EXPECT_EQ(closes_sent(flow_.fake()), 1u);

  testenv::CommandOutput recovered = dev("service recover");
  ASSERT_EQ(recovered.status, 0) << recovered.output;
  // The marks are compared as one block because their order matters: the account is authenticated
  // before recovery completes and refreshed only afterwards.
  EXPECT_TRUE(recovered.output.starts_with("mark: recovery start\nmark: account authenticated\n"
                                           "mark: recovery completed\nmark: account refreshed\n{"))
      << recovered.output;
  EXPECT_TRUE(recovered.output.ends_with("}\nmessage: none\n")) << recovered.output;
  EXPECT_EQ(closes_sent(flow_.fake()), 1u);
}

TEST_F(ControlCommandsTest, CancelAfterAFailedSendIsResentByRecover) {
  // The scripted 409 answers the first close, so the command fails while the intent to close
  // remains in the journal for recovery to pick up.
  flow_.fake().script("POST", "/v1/runs/*/close",
                      fake_service::ScriptedReply::error(409, "idempotency_key_conflict"));
  testenv::CommandOutput refused = dev("service close " + creation_key() + " --cancel");
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("error: "), std::string::npos) << refused.output;

  testenv::CommandOutput recovered = dev("service recover");
  ASSERT_EQ(recovered.status, 0) << recovered.output;
  EXPECT_TRUE(recovered.output.ends_with("message: none\n")) << recovered.output;
  // Two closes reached the fake, the refused one and the one resent by recovery, yet the ledger
  // below shows 2 credits released and not 4.
  EXPECT_EQ(closes_sent(flow_.fake()), 2u);
  EXPECT_EQ(flow_.fake().ledger().runs[0].released, 2u);
}

TEST_F(ControlCommandsTest, ResumeTakesBackTheAdmissionsReleasedWhenTheLeaseLapsed) {
  // Moves the fake's clock past the lease, so the admissions have been released by the time resume
  // asks for them again.
  flow_.fake().advance_clock(std::chrono::hours(2));
  // The first and last keys of the map are two different references as long as the run has at
  // least two admissions.
  const std::string refs = meta_.analysis_ids.begin()->first + " " + meta_.analysis_ids.rbegin()->first;
  testenv::CommandOutput resumed = dev("service resume " + creation_key() + " " + refs);
  ASSERT_EQ(resumed.status, 0) << resumed.output;
  EXPECT_NE(resumed.output.find("\"client_ref\": \"" + meta_.analysis_ids.begin()->first + "\""), std::string::npos)
      << resumed.output;
  EXPECT_NE(resumed.output.find("\"client_ref\": \"" + meta_.analysis_ids.rbegin()->first + "\""), std::string::npos)
      << resumed.output;

  // A reference that does not belong to this run must make the command fail and not be skipped
  // quietly.
  testenv::CommandOutput unknown = dev("service resume " + creation_key() + " ref_0000000000000000000000000z");
  EXPECT_EQ(unknown.status, 1) << unknown.output;
}

TEST_F(ControlCommandsTest, ReconcilePrintsTheSameDiscoveredFolderEachTime) {
  // Reconciling starts from the run id alone, as if the local folder were unknown.
  testenv::CommandOutput first = dev("service reconcile " + *meta_.run_id);
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_TRUE(first.output.starts_with("creation key: idk_")) << first.output;
  // The discovered folder gets a creation key of its own and does not reuse that of the run
  // reserved here.
  EXPECT_NE(first.output, "creation key: " + creation_key() + "\n");
  testenv::CommandOutput again = dev("service reconcile " + *meta_.run_id);
  EXPECT_EQ(again.output, first.output);
  // Still one GET after two commands: the second one found the existing folder and printed its key
  // without asking the service again.
  EXPECT_EQ(flow_.count("GET /v1/runs/" + *meta_.run_id), 1u);
}

}  // namespace
}  // namespace kavrin::service

#endif
