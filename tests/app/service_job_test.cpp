// A whole service job driven from the application state against the fake
// analysis service: sign-in, start, catalogue, quote, reservation, the run
// with its lease worker, collection, Review, and the credits on the fake's
// books afterwards; the same with an admission that the data limits refuse;
// and a set of more eligible admissions than one run holds, refused before
// any request.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/claim_sets_testutil.h"
#include "app/review_view.h"
#include "app/service_controller_testutil.h"
#include "app/tasks.h"
#include "sessions/session_store.h"

namespace kavrin::app {
namespace {

using ServiceJobTest = testing::ServiceAppTest;

TEST_F(ServiceJobTest, WholeServiceJobFromTheAppLayer) {
  sign_in();
  drop_claims();
  press_start();
  settle();
  ASSERT_EQ(app().screen.kind, ScreenKind::Running) << app().notice.value_or("");
  ASSERT_NE(app().run, nullptr);
  const std::uint64_t admissions = app().run->total;
  ASSERT_GT(admissions, 0u);
  {
    const auto ledger = fake().ledger();
    ASSERT_EQ(ledger.runs.size(), 1u);
    EXPECT_EQ(ledger.runs[0].reserved, admissions);
  }

  ASSERT_TRUE(frames_until([&] { return app().screen.kind == ScreenKind::Review; }));
  settle();
  EXPECT_EQ(app().results.size(), admissions);
  EXPECT_FALSE(app().partial);

  // The lease worker closes the run once the workers are done.
  ASSERT_TRUE(frames_until([&] {
    const auto ledger = fake().ledger();
    return !ledger.runs.empty() && ledger.runs[0].closed;
  }));
  const auto ledger = fake().ledger();
  EXPECT_EQ(ledger.runs[0].reserved, admissions);
  EXPECT_EQ(ledger.runs[0].debited + ledger.runs[0].released, admissions);
  EXPECT_TRUE(fake().check_ledger_invariants().ok());

  // Starting again on the same data asks first: nothing is reserved.
  FrameInput back;
  back.actions.review_back = true;
  frame(back);
  ASSERT_EQ(app().screen.kind, ScreenKind::Start);
  settle();
  press_start();
  settle();
  EXPECT_TRUE(app().reanalysis_confirm_open);
  EXPECT_EQ(count("POST /v1/runs"), 1u);
  EXPECT_EQ(fake().ledger().runs.size(), 1u);
}

// The refused admission counts in the window's total and leaves the
// session partial with the whole batch, as in the headless run; the run,
// which finished every admission it holds, leaves no run to continue.
TEST_F(ServiceJobTest, ARefusedAdmissionCountsInTheTotalAndLeavesNoRunToContinue) {
  namespace fs = std::filesystem;
  sign_in();
  const fs::path claims = testing::copy_mock_claims(env_.root(), "refused");
  testing::inflate_mock_admission(claims);
  testing::drop_and_settle(app(), tasks_, {claims});
  ASSERT_TRUE(app().file_set && app().file_set->is_ready());
  press_start();
  settle();
  ASSERT_EQ(app().screen.kind, ScreenKind::Running) << app().notice.value_or("");
  ASSERT_NE(app().run, nullptr);
  EXPECT_EQ(app().run->total, 20u);
  EXPECT_EQ(app().batch_total, 21u);

  ASSERT_TRUE(frames_until([&] { return app().screen.kind == ScreenKind::Review; }));
  settle();
  EXPECT_EQ(app().results.size(), 20u);
  EXPECT_EQ(app().expected_admissions, 21u);
  EXPECT_TRUE(results_summary_text(app()).starts_with("วิเคราะห์สมบูรณ์ 20/21 ราย")) << results_summary_text(app());
  EXPECT_TRUE(app().partial);
  const auto saved = sessions::load_current_session(app().analysed_sources);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->partial);
  EXPECT_EQ(saved->batch_total, 21u);

  // Its interrupted-run marker is gone: "วิเคราะห์ต่อ" is not offered.
  (void)app().lookup_saved_work();
  settle();
  EXPECT_TRUE(app().saved_result_found);
  EXPECT_FALSE(app().interrupted_found);
  ASSERT_TRUE(frames_until([&] {
    const auto ledger = fake().ledger();
    return !ledger.runs.empty() && ledger.runs[0].closed;
  }));
  EXPECT_EQ(fake().ledger().runs[0].reserved, 20u);
  EXPECT_TRUE(fake().check_ledger_invariants().ok());
}

// 10,001 eligible admissions: the window says how many there are and to
// split the set, before anything is asked of the service or written for a
// run.
TEST_F(ServiceJobTest, MoreEligibleAdmissionsThanOneRunHoldsAreRefusedBeforeAnyRequest) {
  namespace fs = std::filesystem;
  sign_in();
  const fs::path claims = testing::copy_mock_claims(env_.root(), "claims-10001");
  testing::replicate_admission(claims, "MOCK-ADD", 10'001);
  testing::drop_and_settle(app(), tasks_, {claims});
  ASSERT_TRUE(app().file_set && app().file_set->is_ready());
  settle();
  const std::vector<std::string> before = requests();
  press_start();
  settle();
  EXPECT_EQ(app().screen.kind, ScreenKind::Start);
  EXPECT_EQ(app().notice, run_too_large_text(10'001, 10'000));
  EXPECT_EQ(requests(), before);
  // Nothing of a run: no run folder, no interrupted-run marker.
  std::vector<std::string> written;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(env_.data_dir() / "request-journals", ec)) {
    if (entry.is_regular_file()) written.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(written, std::vector<std::string>{});
}

}  // namespace
}  // namespace kavrin::app
