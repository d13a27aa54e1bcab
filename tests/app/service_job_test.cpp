// A whole service job driven from the application state against the fake
// analysis service: sign-in, start, catalogue, quote, reservation, the run
// with its lease worker, collection, Review, and the credits on the fake's
// books afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/service_controller_testutil.h"

namespace kavrin::app {
namespace {

class ServiceJobTest : public testing::ServiceAppTest {
 protected:
  // Frames (with the held tasks run) until `done` or the time limit.
  template <class Done>
  bool frames_until(Done done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      tasks_.run_all();
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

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

}  // namespace
}  // namespace kavrin::app
