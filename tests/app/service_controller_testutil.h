// Fixtures of the service controller's tests: the fake analysis service in
// process, an App whose service tasks reach it through the client factory
// and run on the test's thread when the test says so, a scripted clock and
// a scripted view of the account panel and the sign-in window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_testutil.h"
#include "app/frame.h"
#include "app/service_frame.h"
#include "fake_service/fake_service.h"
#include "platform/temp_env.h"

namespace kavrin::app::testing {

// A token the fake accepts; its run of "z" bytes is easy to search for.
inline constexpr std::string_view kToken =
    "tok_7zzzzzzzzzzzzzzzzzzzzzzzzz.7zzzzzzzzzzzzzzzzzzzzzzzzz7zzzzzzzzzzzzzzzzzzzzzzzzz";

// The account panel and the sign-in window as a test scripts them: each
// drawing records what it was given and runs the next scripted click once.
class ScriptedView final : public ServiceView {
 public:
  void account_panel(bool busy, ServicePanel& panel, bool mock,
                     const std::unique_ptr<analysis::RunHandle>& run) override;
  bool connection_settings_panel(bool editable, ServicePanel& panel, bool managed_by_environment) override;

  std::function<void(ServicePanel&)> account_click;
  // Returns whether the window stays open.
  std::function<bool(ServicePanel&)> login_click;
  std::optional<bool> last_busy;
  std::optional<bool> last_editable;
  std::optional<bool> last_managed;
  int account_draws = 0;
};

// Client factories on the fake (plain HTTP on loopback): the stored
// credentials as the product reads them, clients that never sleep between
// attempts, the fake's endpoint for typed tokens.
ClientFactory fake_clients(const fake_service::FakeService& fake);

// A started run of `total` admissions that never ends (no worker, no
// event), so that the App shows it as Running.
StartedRun parked_run(std::uint64_t total);
// A run starter that starts such runs, counting its calls.
RunStarter parked_run_starter(int* calls);

class ServiceAppTest : public ::testing::Test {
 protected:
  // The App with its first frame done (the start-up sign-in found nothing
  // stored).
  void SetUp() override;
  // The fake's billing options for the fixture.
  virtual fake_service::BillingOptions billing() const { return {}; }

  fake_service::FakeService& fake() { return *fake_; }
  App& app() { return *app_; }
  ServicePanel& panel() { return app_->service; }

  // One logic step of the window at the current scripted time.
  FrameView frame(FrameInput input = {});
  // Runs the held tasks and frames until no task is left.
  void settle();
  // Frames (with the held tasks run) until `done` or the time limit.
  template <class Done>
  bool frames_until(Done done, std::chrono::seconds limit = std::chrono::seconds(180)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      tasks_.run_all();
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void advance(std::chrono::milliseconds by) { now_ += by; }
  std::chrono::steady_clock::time_point now() const { return now_; }

  // The sign-in window's button with kToken, then the sign-in task.
  void sign_in();
  // The mock claim set dropped and looked up.
  void drop_claims();
  // The start button on the Start screen.
  void press_start();
  std::vector<std::string> requests() const;
  std::size_t count(std::string_view method_and_path) const;

  testenv::TempUserEnv env_;
  std::unique_ptr<fake_service::FakeService> fake_;
  HeldTasks tasks_;
  std::unique_ptr<App> app_;
  std::shared_ptr<ScriptedView> view_ = std::make_shared<ScriptedView>();
  std::map<std::string, std::string> vars_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  double input_clock_ = 100.0;
};

}  // namespace kavrin::app::testing
