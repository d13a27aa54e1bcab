/*
 * Builds the fixture that drives an App against the fake service, with clock, tasks, clicks and
 * environment lookups all supplied by the test. SetUp creates the App from seams that point back
 * into the fixture, then puts in the fake clients and the scripted view before the first frame is
 * drawn. From there settle() alternates frames and held tasks until both come to rest, and the
 * helpers change state or script a click before they let it run. The request log of the fake is
 * read back through requests() and count().
 */
#include "app/service_controller_testutil.h"

#include <utility>

#include "analysis/worker_loop.h"
#include "service/curl_transport.h"

namespace kavrin::app::testing {

void ScriptedView::account_panel(bool busy, ServicePanel& panel, bool, const std::unique_ptr<analysis::RunHandle>&) {
  ++account_draws;
  last_busy = busy;
  // The click is emptied before it runs, so a handler may script the next one without having it
  // wiped out.
  if (account_click) std::exchange(account_click, {})(panel);
}

bool ScriptedView::connection_settings_panel(bool editable, ServicePanel& panel, bool managed_by_environment) {
  last_editable = editable;
  last_managed = managed_by_environment;
  if (login_click) return std::exchange(login_click, {})(panel);
  return true;
}

ClientFactory fake_clients(const fake_service::FakeService& fake) {
  ClientFactory clients;
  clients.load = [] { return service::load_service_credentials(); };
  clients.create = [](service::ServiceCredentials credentials) {
    return service::create_test_client(std::move(credentials),
                                       {"", std::chrono::milliseconds(10'000), [](std::chrono::nanoseconds) {}});
  };
  clients.default_endpoint = fake.base_url();
  return clients;
}

StartedRun parked_run(std::uint64_t total) {
  auto [tx, rx] = analysis::make_channel<analysis::WorkerEvent>();
  auto handle = std::make_unique<analysis::RunHandle>();
  handle->events = std::move(rx);
  handle->cancel = std::make_shared<std::atomic<bool>>(false);
  handle->total = total;
  handle->results = std::make_shared<analysis::ResultSlots>();
  // The sender goes with this scope: the run never reports Finished.
  auto slots = handle->results;
  return StartedRun{std::move(handle), std::move(slots), nullptr};
}

RunStarter parked_run_starter(int* calls) {
  // Holds the raw pointer: the counter must outlive the starter. Null turns the counting off.
  return [calls](service::ServiceRun, std::vector<records::Record> records, std::uint32_t,
                 std::shared_ptr<const grouper::GrouperTables>, std::shared_ptr<const grouper::CodeTable>, Repaint,
                 bool) -> Result<StartedRun, std::string> {
    if (calls) ++*calls;
    return parked_run(records.size());
  };
}

void ServiceAppTest::SetUp() {
  env_.env().set("KAVRIN_SERVICE_URL", std::nullopt);
  env_.env().set("KAVRIN_SERVICE_TOKEN", std::nullopt);
  fake_service::Options options;
  options.transport = fake_service::Transport::kHttp;
  // billing() is virtual and is asked here, not in a constructor, so a derived fixture's override
  // takes effect.
  options.billing = billing();
  auto started = fake_service::FakeService::start(std::move(options));
  // After a fatal failure in SetUp gtest skips the test body, so tests may use fake_ and app_
  // unchecked.
  ASSERT_TRUE(started.ok()) << started.error();
  fake_ = std::move(started).value();
  // The lambdas read now_ and vars_ at each call, so advance() and later changes to vars_ reach
  // the running App.
  Seams seams{tasks_.spawner(), [this] { return now_; },
              [this](const std::string& name) -> std::optional<std::string> {
                auto it = vars_.find(name);
                if (it == vars_.end()) return std::nullopt;
                return it->second;
              },
              nullptr};
  app_ = create_app(LaunchSettings{}, std::move(seams));
  tasks_.run_all();
  app_->poll_grouper();
  ASSERT_TRUE(app_->code_table != nullptr) << app_->grouper_error.value_or("");
  // Clients and view must be in place before settle(), which draws the first frame.
  app_->service.clients = fake_clients(*fake_);
  app_->service_view = view_;
  settle();
}

FrameView ServiceAppTest::frame(FrameInput input) {
  input_clock_ += 1.0;
  input.now = input_clock_;
  return frame_step(*app_, input);
}

void ServiceAppTest::settle() {
  for (int i = 0; i < 100; ++i) {
    frame();
    // A frame may queue tasks and a later one may act on their results, so the queue must be empty
    // after two frames in a row.
    if (tasks_.pending() == 0) {
      frame();
      if (tasks_.pending() == 0) return;
    }
    tasks_.run_all();
  }
  ADD_FAILURE() << "the tasks never settled";
}

void ServiceAppTest::sign_in() {
  panel().login_open = true;
  panel().token_input = std::string(kToken);
  view_->login_click = [](ServicePanel& p) {
    EXPECT_TRUE(p.save_and_sign_in(true));
    return true;
  };
  settle();
  ASSERT_EQ(panel().sign_in_state, SignInState::SignedIn) << panel().status_line.value_or("");
}

void ServiceAppTest::drop_claims() {
  drop_and_settle(*app_, tasks_, {mock_gate_folder(env_.root())});
  ASSERT_TRUE(app_->file_set && app_->file_set->is_ready());
}

void ServiceAppTest::press_start() {
  FrameInput input;
  input.actions.start = true;
  // One frame only; the tasks it queues wait until the caller settles.
  frame(input);
}

std::vector<std::string> ServiceAppTest::requests() const {
  std::vector<std::string> out;
  for (const auto& r : fake_->request_log()) out.push_back(r.method + " " + r.path);
  return out;
}

std::size_t ServiceAppTest::count(std::string_view method_and_path) const {
  std::size_t n = 0;
  // The whole string must match: "POST /v1/runs" does not count a request to a longer path below
  // it.
  for (const auto& r : requests()) n += r == method_and_path ? 1 : 0;
  return n;
}

}  // namespace kavrin::app::testing
