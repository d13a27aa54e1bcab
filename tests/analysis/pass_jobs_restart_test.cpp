// A pass job across a crash: the process dies by SIGKILL right after the
// accepted job's id was journaled; the next run polls that job and never
// posts the pass again.
#include <gtest/gtest.h>

#include "analysis/pass_jobs.h"
#include "journal/saved_operations.h"
#include "pass_jobs_testutil.h"
#include "service/driver_child_testutil.h"
#include "service/pass_request.h"

#ifdef KAVRIN_PASS_JOB_DRIVER

namespace kavrin::analysis {
namespace {

using service::testing::outcome_name;

class PassJobRestart : public service::testing::ReservedPassRunTest {};

TEST_F(PassJobRestart, AJobJournaledBeforeACrashIsPolledAndNeverPostedAgain) {
  auto saved = service::prepare_pass_request(folder(), run_->analysis_id, 0, protocol::SlotKind::base,
                                             service::testing::proposal_of(*run_));
  ASSERT_TRUE(saved.ok()) << outcome_name(saved);
  const std::string& key = saved->operation_key;

  service::testing::Child child =
      service::testing::spawn(KAVRIN_PASS_JOB_DRIVER, {flow_.journal_dir().string(), flow_.fake().base_url(),
                                                       folder().filename().string(), key, "A1"});
  ASSERT_TRUE(service::testing::killed(child.wait()));
  auto journaled = journal::read_saved_operation(folder(), key);
  ASSERT_TRUE(journaled.ok());
  ASSERT_TRUE(journaled->job_id.has_value());
  EXPECT_FALSE(journaled->result.has_value());
  EXPECT_EQ(testing::pass_posts(flow_, key), 1u);
  EXPECT_EQ(testing::status_requests(flow_), 0u);

  auto engine = testing::engine_on(flow_, *run_);
  testing::TestTime time([this] { return testing::status_requests(flow_); });
  time.drive(*engine);
  auto result = run_pass_job(*engine, "A1", 0, protocol::SlotKind::base, key, false);
  ASSERT_TRUE(result.ok()) << pass_error_text(result.error());
  EXPECT_EQ(result->job_id, *journaled->job_id);
  EXPECT_EQ(testing::pass_posts(flow_, key), 1u);
  // The first status request came after a wait of 5000 ms.
  EXPECT_EQ(time.slept_at(0), 5000u);
  EXPECT_EQ(pass_status_of(*engine, pass_key("A1", 0, false)), PassStatus::ResultStored);
  auto invariants = flow_.fake().check_ledger_invariants();
  EXPECT_TRUE(invariants.ok()) << (invariants ? "" : invariants.error());
}

}  // namespace
}  // namespace kavrin::analysis

#endif
