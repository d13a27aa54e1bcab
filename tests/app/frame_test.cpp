// The window's logic step, frame by frame, with held tasks and a scripted
// input clock: no display.
#include "app/frame.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "app/app_testutil.h"
#include "app/claim_sets_testutil.h"
#include "app/progress_view.h"
#include "app/run_controls_view.h"
#include "app/start_view.h"
#include "checks/claim_findings.h"
#include "evidence/reader_text.h"
#include "ingest/table_writer.h"
#include "sessions/session_store.h"

namespace kavrin::app {
namespace {

using testing::HeldTasks;

LaunchSettings mock_settings(std::optional<std::filesystem::path> open = std::nullopt, bool autorun = false) {
  LaunchSettings s;
  s.mock = true;
  s.open_path = std::move(open);
  s.autorun = autorun;
  return s;
}

// The folder of the loaded set's tables ("" without any).
std::filesystem::path frame_loaded_folder(const App& app) {
  // The first table's folder stands for the whole set, which works for sets whose tables lie in
  // one folder.
  const SourceMap& sources = app.current_sources();
  return sources.empty() ? std::filesystem::path() : sources.begin()->second.parent_path();
}

// Drives frame_step with a scripted time and holds back the App's tasks. The App is a local of
// each test, so it is destroyed before the fixture's `tasks`, which its spawner points to.
class FrameTest : public ::testing::Test {
 protected:
  testenv::TempUserEnv env;
  HeldTasks tasks;
  // The time of the latest step. Tests add to it after step_until, whose number of frames is not
  // fixed, so that time keeps moving forward.
  double clock = 0.0;

  // One logic step at `at` seconds with `actions` from the last draw.
  FrameView step(App& app, double at, FrameActions actions = {}, std::vector<std::filesystem::path> dropped = {}) {
    clock = at;
    FrameInput input;
    input.now = at;
    input.actions = std::move(actions);
    input.dropped = std::move(dropped);
    return frame_step(app, input);
  }

  // Steps (running the held tasks in between) until `done` or 120 s.
  template <class Done>
  void step_until(App& app, Done done) {
    // The limit is in real time, while the App sees its scripted clock advance by 0.01 s per
    // frame. Reaching the limit is not reported here, so callers check the condition again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // Tasks run ahead of the step so that their messages are there for it to take in.
      tasks.run_all();
      step(app, clock + 0.01);
      // The analysis run does not go through the held tasks, so it needs real time to get on.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // A mock app that opened the mock gate set and ran it to the Review screen.
  std::unique_ptr<App> reviewed_app() {
    // The second setting turns autorun on: the run starts without a start action from the test.
    auto app = create_app(mock_settings(testing::mock_gate_folder(env.root()), true), testing::held_seams(tasks));
    step_until(*app, [&] { return app->screen.kind == ScreenKind::Review; });
    EXPECT_EQ(app->screen.kind, ScreenKind::Review);
    return app;
  }
};

TEST_F(FrameTest, MockAutorunOpensRunsCollectsAndSaves) {
  auto app = reviewed_app();
  EXPECT_EQ(app->results.size(), 21u);
  EXPECT_EQ(app->expected_admissions, 21u);
  EXPECT_EQ(app->processed, 21u);
  EXPECT_FALSE(app->partial);
  // Once the results are collected, both the run handle and the shared slots are let go.
  EXPECT_FALSE(app->run);
  EXPECT_FALSE(app->result_slots);
  // The flag is used up by the run it started.
  EXPECT_FALSE(app->autorun);
  EXPECT_TRUE(sessions::load_current_session(app->analysed_sources).has_value());
  // Mock mode never talks to the service: no sign-in, no account refresh.
  EXPECT_EQ(app->service.stage, ServiceStage::None);
  EXPECT_FALSE(app->service.refresh_pending);
  EXPECT_FALSE(app->service.status_line.has_value());
  EXPECT_EQ(app->service.sign_in_state, SignInState::SignedOut);
}

TEST_F(FrameTest, LeavingActsOnlyFromTheGuardAfterTheScreenChange) {
  auto app = reviewed_app();
  const double changed = app->screen_entered_at;
  struct Case {
    double after;
    ScreenKind expected;
  };
  // The guard lasts 0.6 s. The same action is sent twice: at 0.5 s it is ignored and the screen
  // keeps its date, so the second attempt is still measured from `changed`.
  for (const Case& c : {Case{0.5, ScreenKind::Review}, Case{0.6, ScreenKind::Start}}) {
    FrameActions back;
    back.review_back = true;
    step(*app, changed + c.after, back);
    EXPECT_EQ(app->screen.kind, c.expected) << c.after;
  }
  // The change back to Start is dated at the end of the frame that made it.
  EXPECT_DOUBLE_EQ(app->screen_entered_at, changed + 0.6);
  // 0 is the number of the Start screen.
  EXPECT_EQ(app->shown_screen, 0u);
}

TEST_F(FrameTest, AScreenChangeIsDatedAtTheEndOfItsFrame) {
  auto app = create_app(mock_settings(), testing::held_seams(tasks));
  step(*app, 3.0);
  // The first frame dates the Start screen as well, although no other screen came before it.
  EXPECT_EQ(app->shown_screen, 0u);
  EXPECT_DOUBLE_EQ(app->screen_entered_at, 3.0);
  step(*app, 4.0);  // same screen: no new date
  EXPECT_DOUBLE_EQ(app->screen_entered_at, 3.0);
}

TEST_F(FrameTest, StaleMessagesChangeNothing) {
  auto app = testing::ready_app(tasks, mock_settings());
  testing::drop_and_settle(*app, tasks, {testing::mock_gate_folder(env.root())});
  step(*app, 1.0);
  // Kept to compare later. These are shared pointers, so an equal file_set means the very same
  // object and not merely an equal one.
  const auto loaded = app->file_set;
  const auto looked_up = app->looked_up_sources;

  // An ingest that a new job made stale.
  auto [itx, irx] = analysis::make_channel<IngestOutcome>();
  app->ingest_rx.emplace(std::move(irx));
  // The message carries a generation one below the current one. The frame must still take it and
  // close the receiver, but must neither replace the loaded set nor show a failure text.
  itx.send(IngestOutcome{IngestOutcome::Failed{app->drop_generation - 1}});
  step(*app, 1.1);
  EXPECT_FALSE(app->ingest_rx);
  EXPECT_EQ(app->file_set, loaded);
  EXPECT_FALSE(app->notice.has_value());

  // A saved-work report of an older lookup.
  auto [ltx, lrx] = analysis::make_channel<SavedWorkReport>();
  app->lookup_rx.emplace(std::move(lrx));
  // The sources match the current ones, which leaves the old generation as the only thing that
  // makes this report stale.
  app->lookup_sources = app->current_sources();
  SavedWorkReport stale;
  stale.generation = app->lookup_generation - 1;
  // Both a saved session and an error are reported, so applying either part by mistake would show
  // in the checks below.
  stale.has_saved_session = true;
  stale.error = "old error";
  ltx.send(stale);
  step(*app, 1.2);
  EXPECT_FALSE(app->lookup_rx);
  EXPECT_FALSE(app->saved_result_found);
  EXPECT_FALSE(app->notice.has_value());
  EXPECT_EQ(app->looked_up_sources, looked_up);

}

TEST_F(FrameTest, ATaskEndingWithoutItsMessageLeavesItsFailureText) {
  // `arm` gives the App a receiver whose sender is already gone, and `field` points to the App
  // member in which the failure text must then appear.
  struct Case {
    const char* what;
    void (*arm)(App&);
    std::optional<std::string> App::*field;
    std::string_view text;
  };
  // Only the receiver is taken from each new channel. The sender dies with the temporary pair, so
  // the frame finds a closed channel without a message, as after a task that ended early.
  for (const Case& c : std::vector<Case>{
           {"grouper",
            [](App& a) { a.grouper_rx.emplace(analysis::make_channel<GrouperReady>().second); },
            &App::grouper_error, kGrouperGoneText},
           {"ingest", [](App& a) { a.ingest_rx.emplace(analysis::make_channel<IngestOutcome>().second); },
            &App::notice, kIngestFailedText},
           {"lookup",
            [](App& a) {
              a.lookup_rx.emplace(analysis::make_channel<SavedWorkReport>().second);
              a.lookup_sources = a.current_sources();
            },
            &App::notice, kLookupFailedText},
       }) {
    // Each case has its own queue, in place of the fixture's, so no task of one App is left for
    // the next.
    HeldTasks held;
    auto app = testing::ready_app(held, mock_settings());
    c.arm(*app);
    step(*app, 1.0);
    EXPECT_EQ((*app).*(c.field), std::optional<std::string>(std::string(c.text))) << c.what;
    // The receivers are gone as well, so later frames do not wait for a task that has ended.
    EXPECT_FALSE(app->grouper_rx || app->ingest_rx || app->lookup_rx) << c.what;
  }
}

TEST_F(FrameTest, ADropThatCannotBeReadYetWaitsAndIsReadOnceItCan) {
  const auto first = testing::mock_gate_folder(env.root());
  const auto second = testing::copy_demo_claims(env.root() / "second set");
  struct Case {
    const char* what;
    // `busy` brings the App into a state in which a drop cannot be read, and `idle` ends that
    // state.
    std::function<void(App&)> busy, idle;
    std::string_view waiting_notice;
  };
  const std::vector<Case> cases{
      {"a quote held", [](App& a) { a.service.quote = protocol::Quote{}; }, [](App& a) { a.service.quote.reset(); },
       kOpenWaitsText},
      {"another drop being read", [&](App& a) { step(a, clock + 0.1, {}, {first}); }, [&](App&) { tasks.run_all(); },
       kOpenWaitsText},
      {"the Review screen shown", [](App& a) { a.screen = Screen{ScreenKind::Review, std::nullopt, std::nullopt}; },
       [](App& a) { a.screen = Screen{}; }, kOpenWaitsStartText},
  };
  for (const Case& c : cases) {
    auto app = testing::ready_app(tasks, mock_settings());
    step(*app, clock + 1.0);
    c.busy(*app);
    // Taken after `busy`, because in the second case `busy` itself begins reading a drop.
    const auto generation = app->drop_generation;
    step(*app, clock + 0.1, {}, {second});
    EXPECT_EQ(app->notice, std::optional<std::string>(std::string(c.waiting_notice))) << c.what;
    EXPECT_EQ(app->pending_open, std::optional<std::vector<std::filesystem::path>>({second})) << c.what;
    // A frame without a new drop, to show that the waiting paths are not picked up while the App
    // is still busy.
    step(*app, clock + 0.1);
    EXPECT_EQ(app->drop_generation, generation) << c.what;  // nothing read while it waits
    c.idle(*app);
    // Waiting for the folder alone is not enough: the receiver has to be gone too. In the second
    // case the first set is finished before the waiting one is read.
    step_until(*app, [&] { return frame_loaded_folder(*app) == second && !app->ingest_rx; });
    EXPECT_EQ(frame_loaded_folder(*app), second) << c.what;
    EXPECT_FALSE(app->pending_open.has_value()) << c.what;
    EXPECT_FALSE(app->notice.has_value()) << c.what;  // the waiting line goes with the wait
  }
}

TEST_F(FrameTest, ANewerDropReplacesAnOlderWaitingOneAndSaysSo) {
  auto app = testing::ready_app(tasks, mock_settings());
  step(*app, 1.0);
  // A held quote keeps both drops waiting, so the second one meets a drop that has not been read.
  app->service.quote = protocol::Quote{};
  const auto first = testing::mock_gate_folder(env.root());
  const auto second = testing::copy_demo_claims(env.root() / "second set");
  step(*app, 1.1, {}, {first});
  EXPECT_EQ(app->notice, std::optional<std::string>(std::string(kOpenWaitsText)));
  step(*app, 1.2, {}, {second});
  EXPECT_EQ(app->notice, std::optional<std::string>(std::string(kOpenReplacedText)));
  EXPECT_EQ(app->pending_open, std::optional<std::vector<std::filesystem::path>>({second}));
  app->service.quote.reset();
  step_until(*app, [&] { return !frame_loaded_folder(*app).empty() && !app->ingest_rx; });
  EXPECT_EQ(frame_loaded_folder(*app), second);
  // Each drop that is read raises the counter, so reading both would have made it 2.
  EXPECT_EQ(app->drop_generation, 1u);  // the replaced drop was never read
}

// --open while the start-up sign-in waits on its endpoint: the paths stay
// until the sign-in has ended, whenever the grouper gets ready.
TEST_F(FrameTest, OpenedPathsWaitForTheStartUpSignIn) {
  // Held task positions after the first frame: 0 the grouper, 1 the
  // sign-in (when the grouper ran first, 0 is the ingest of the paths).
  struct Case {
    const char* what;
    bool grouper_first;
    std::vector<std::size_t> during_wait;  // tasks run while the endpoint has not answered
    std::vector<std::size_t> at_answer;    // tasks run when it answers
  };
  const std::vector<Case> cases{
      {"grouper ready before the sign-in starts", true, {}, {1}},
      {"grouper ready while the sign-in waits", false, {0}, {0}},
      {"grouper ready after the sign-in ended", false, {}, {1, 0}},
  };
  for (const Case& c : cases) {
    HeldTasks held;
    // Mock mode stays off here, since a mock App does not sign in.
    LaunchSettings settings;
    settings.open_path = testing::mock_gate_folder(env.root());
    auto app = create_app(settings, testing::held_seams(held));
    double t = 0.0;
    auto frames = [&](double seconds) {
      // Steps at 60 frames a second. `end` is fixed at the start, so frames(0.1) is about six
      // frames, and `t` carries on from one call to the next.
      for (const double end = t + seconds; t < end; t += 1.0 / 60) {
        FrameInput input;
        input.now = t;
        (void)frame_step(*app, input);
      }
    };
    // Run before any frame, the grouper is ready when the first frame comes, so that frame can
    // begin reading the paths ahead of the sign-in.
    if (c.grouper_first) held.run_one(0);
    frames(0.1);  // the first frame starts the sign-in
    ASSERT_EQ(app->service.stage, ServiceStage::CredentialLoad) << c.what;
    // In the second case this takes the grouper from position 0, and the sign-in moves up from 1
    // to 0. That is why the same case lists 0 again for the answer.
    for (std::size_t i : c.during_wait) held.run_one(i);
    frames(2.0);  // the endpoint answers after 2 s
    EXPECT_EQ(app->service.stage, ServiceStage::CredentialLoad) << c.what;
    // In the first case the paths were already being read before the sign-in began, so the check
    // is for the two others.
    if (!c.grouper_first) {
      EXPECT_TRUE(app->pending_open.has_value()) << c.what;
      EXPECT_FALSE(app->ingest_rx.has_value()) << c.what;
    }
    // The third case runs position 1, the sign-in, and then 0, the grouper, which has waited in
    // the queue since the start. The frames after each task apply its message before the next one
    // runs.
    for (std::size_t i : c.at_answer) {
      held.run_one(i);  // the sign-in ends: nothing is stored, so signed out
      frames(0.1);
    }
    EXPECT_EQ(app->service.stage, ServiceStage::None) << c.what;
    // Reading the paths may have been queued only by the last frames, so the queue is emptied once
    // more and the result applied.
    held.run_all();
    frames(0.1);
    EXPECT_EQ(frame_loaded_folder(*app), *settings.open_path) << c.what;
    EXPECT_EQ(app->dataset_summary.admissions, 21u) << c.what;
    EXPECT_FALSE(app->pending_open.has_value()) << c.what;
  }
}

TEST_F(FrameTest, ABrokenPackStillIngestsTheOpenedTablesAndShowsTheGrouperError) {
  Seams seams = testing::held_seams(tasks);
  const auto broken = env.root() / "broken.pack";
  { std::ofstream(broken) << "not a pack"; }
  // Replaces the lookup of held_seams, which finds nothing, with one that answers for the pack's
  // path alone.
  seams.env = [broken](const std::string& name) -> std::optional<std::string> {
    if (name == "KAVRIN_PACK") return broken.string();
    return std::nullopt;
  };
  auto app = create_app(mock_settings(testing::mock_gate_folder(env.root()), true), std::move(seams));
  tasks.run_all();
  step(*app, 1.0);
  ASSERT_TRUE(app->grouper_error.has_value());
  // The failed grouper ends the wait of the opened paths just as a ready one would: the same frame
  // that shows the error starts reading them.
  EXPECT_FALSE(app->pending_open.has_value());
  EXPECT_TRUE(app->ingest_rx.has_value());
  // The first run_all ran the grouper task. The reading was queued by the step after it, so it
  // needs this second one.
  tasks.run_all();
  step(*app, 1.1);
  EXPECT_EQ(app->dataset_summary.admissions, 21u);
  EXPECT_TRUE(app->grouper_error.has_value());
  EXPECT_EQ(app->screen.kind, ScreenKind::Start);  // no autorun without a grouper
  EXPECT_FALSE(app->code_table);
}

// The window holds the per-user folder to the rules of the headless run:
// one of another user's is refused with a Thai line naming it, instead of
// a ready grouper; a stray link inside is said in the notice, and the
// grouper is ready all the same.
TEST_F(FrameTest, TheStartUpCheckOfTheLocalFilesIsSaidInThai) {
  const std::filesystem::path sessions = env.data_dir() / "sessions";
  std::filesystem::create_directories(sessions);
  // The link itself is what the check has to report, whatever it points to.
  ASSERT_EQ(::symlink("/etc/passwd", (sessions / "x").c_str()), 0);
  auto app = create_app(mock_settings(), testing::held_seams(tasks));
  tasks.run_all();
  step(*app, 1.0);
  // The streamed text is evaluated only if the expectation fails, and then the optional holds a
  // value.
  EXPECT_FALSE(app->grouper_error.has_value()) << *app->grouper_error;
  EXPECT_TRUE(app->code_table);
  EXPECT_EQ(app->notice, (sessions / "x").string() + " เป็นลิงก์สัญลักษณ์ กรุณาย้ายออกจากโฟลเดอร์");

  // Everything above has been checked by now, so without root only the case of the foreign owner
  // is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ASSERT_EQ(::chmod(env.data_dir().c_str(), 0777), 0);
  ASSERT_EQ(::chown(env.data_dir().c_str(), 54321, 54321), 0);
  // A second App over the same folder, because the check belongs to start-up and the first App has
  // passed it.
  auto refused = create_app(mock_settings(), testing::held_seams(tasks));
  tasks.run_all();
  step(*refused, 1.0);
  EXPECT_EQ(refused->grouper_error, env.data_dir().string() +
                                        " เป็นของบัญชีผู้ใช้อื่น (uid 54321) โปรแกรมใช้เฉพาะโฟลเดอร์ของท่านเอง กรุณาย้ายออก");
  EXPECT_FALSE(refused->code_table);
  // The EXPECT lines above do not leave the test, so the folder is given back even when one of
  // them fails.
  ASSERT_EQ(::chown(env.data_dir().c_str(), ::geteuid(), ::getegid()), 0);
}

TEST_F(FrameTest, ARunWhoseEveryAdmissionFailedIsComplete) {
  auto app = testing::ready_app(tasks, mock_settings());
  constexpr std::uint64_t kAdmissions = 3;
  // The run is put together by hand, with the test holding the sender, so the events and the frame
  // in which they arrive are fixed.
  auto run = std::make_unique<analysis::RunHandle>();
  auto [tx, rx] = analysis::make_channel<analysis::WorkerEvent>();
  run->events = std::move(rx);
  run->cancel = std::make_shared<std::atomic<bool>>(false);
  run->total = kAdmissions;
  run->results = std::make_shared<analysis::ResultSlots>();
  // Each failed admission fills a slot and sends a Failed event. All three slots are therefore
  // occupied and the count reaches the total, although nothing succeeded.
  for (std::uint64_t i = 0; i < kAdmissions; ++i) {
    records::AnalysisResult blank;  // what a failed admission stores
    blank.record.an = "AN" + std::to_string(i);
    blank.grouper_failed = true;
    run->results->slots.emplace_back(std::move(blank));
    tx.send(analysis::WorkerEvent{analysis::WorkerEvent::Failed{"AN" + std::to_string(i), "boom"}});
  }
  tx.send(analysis::WorkerEvent{analysis::WorkerEvent::Finished{}});
  tx.send(analysis::WorkerEvent{analysis::WorkerEvent::Status{"late status"}});  // after Finished: still applied
  // The App and the run handle share the same slots.
  app->result_slots = run->results;
  app->run = std::move(run);
  app->screen = Screen{ScreenKind::Running, std::nullopt, std::nullopt};
  // The frame that takes in Finished still shows the run's final count;
  // the next one collects it.
  const FrameView last = step(*app, 1.0);
  EXPECT_EQ(app->screen.kind, ScreenKind::Running);
  EXPECT_EQ(last.processed, kAdmissions);
  EXPECT_EQ(last.total, kAdmissions);
  step(*app, 1.1);
  EXPECT_EQ(app->screen.kind, ScreenKind::Review);
  EXPECT_EQ(app->processed, kAdmissions);
  EXPECT_EQ(app->failed, kAdmissions);
  EXPECT_EQ(app->results.size(), kAdmissions);
  // Failed admissions count as processed: 3 of 3 were dealt with, so the result is complete.
  EXPECT_FALSE(app->partial);
  EXPECT_EQ(app->notice, std::optional<std::string>("late status"));
}

TEST_F(FrameTest, ACancelSeenInAStatusMakesTheRunIncomplete) {
  auto app = testing::ready_app(tasks, mock_settings());
  auto run = std::make_unique<analysis::RunHandle>();
  auto [tx, rx] = analysis::make_channel<analysis::WorkerEvent>();
  run->events = std::move(rx);
  run->cancel = std::make_shared<std::atomic<bool>>(false);
  run->total = 1;
  run->results = std::make_shared<analysis::ResultSlots>();
  // One slot for a total of one. The run thus has its full number of results, and the cancel alone
  // must mark it incomplete.
  run->results->slots.emplace_back(records::AnalysisResult{});
  app->run = std::move(run);
  app->screen = Screen{ScreenKind::Running, std::nullopt, std::nullopt};
  FrameActions cancel;
  cancel.cancel_run = true;
  // The cancel is asked for in a frame before any event arrives. The next frame takes in the
  // status and Finished, and the one after it collects the run.
  step(*app, 1.0, cancel);
  tx.send(analysis::WorkerEvent{analysis::WorkerEvent::Status{"stopping"}});
  tx.send(analysis::WorkerEvent{analysis::WorkerEvent::Finished{}});
  step(*app, 1.1);
  step(*app, 1.2);
  EXPECT_EQ(app->screen.kind, ScreenKind::Review);
  EXPECT_EQ(app->results.size(), 1u);
  EXPECT_TRUE(app->cancelled);
  EXPECT_TRUE(app->partial);
}

TEST_F(FrameTest, ExportThenNewJobLeavesAnEmptyStart) {
  auto app = reviewed_app();
  // One second after the screen change is past the 0.6 s guard.
  double t = app->screen_entered_at + 1.0;
  FrameActions next;
  next.review_next = true;
  step(*app, t, next);
  ASSERT_EQ(app->screen.kind, ScreenKind::Audit);
  // The Audit screen appears before its content is there, and the export needs the finished
  // content.
  step_until(*app, [&] { return app->screen.audit.has_value(); });
  ASSERT_TRUE(app->screen.audit.has_value());
  // Counted from the last frame of step_until, which leaves the guard behind whenever the screen
  // changed.
  t = clock + 1.0;
  FrameActions export_it;
  export_it.audit_export = true;
  step(*app, t, export_it);
  ASSERT_EQ(app->screen.kind, ScreenKind::Exported) << app->notice.value_or("-");
  EXPECT_TRUE(std::filesystem::exists(app->screen.exported->zip_path));
  FrameActions new_job;
  new_job.exported = ExportedAction::NewJob;
  // The Exported screen is dated `t`, so 0.5 s later the action is still ignored and 0.6 s later
  // it works.
  step(*app, t + 0.5, new_job);  // within the guard
  EXPECT_EQ(app->screen.kind, ScreenKind::Exported);
  step(*app, t + 0.6, new_job);
  EXPECT_EQ(app->screen.kind, ScreenKind::Start);
  EXPECT_TRUE(app->results.empty());
  // A new job clears the loaded files as well as the results, so Start offers nothing to run.
  EXPECT_TRUE(app->current_sources().empty());
  EXPECT_FALSE(app->notice.has_value());
  EXPECT_EQ(app->dataset_summary.admissions, 0u);
}

// The start frame already draws the progress view of the new run, and
// the run's final count is drawn before the Review screen replaces it.
TEST_F(FrameTest, TheProgressViewCountsTheRunFromItsFirstFrameToItsTotal) {
  auto app = testing::app_with_mock_set(tasks, env.root(), mock_settings());
  step(*app, 1.0);
  FrameActions start;
  start.start = true;
  // The view returned by the very frame that carries the start action is checked, as the window
  // draws it at once.
  const FrameView first = step(*app, 1.1, start);
  ASSERT_EQ(app->screen.kind, ScreenKind::Running);
  EXPECT_FALSE(first.preparing);
  EXPECT_EQ(first.total, 21u);
  EXPECT_EQ(first.processed, 0u);
  EXPECT_TRUE(first.repaint_within_second);
  std::vector<FrameView> running{first};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // No held task is run in this loop: the run moves on by itself while the frames only read its
  // events.
  while (app->screen.kind == ScreenKind::Running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const FrameView view = step(*app, clock + 0.016);
    // The frame that changes to Review is left out, so the last view kept is the last one drawn as
    // progress.
    if (app->screen.kind == ScreenKind::Running) running.push_back(view);
  }
  ASSERT_EQ(app->screen.kind, ScreenKind::Review);
  for (std::size_t i = 1; i < running.size(); ++i) {
    EXPECT_EQ(running[i].total, 21u);
    // The count may stand still between two frames but must not fall.
    EXPECT_GE(running[i].processed, running[i - 1].processed);
  }
  const FrameView& last = running.back();
  EXPECT_EQ(last.processed, 21u);
  EXPECT_EQ(progress_bar_text(last.fraction), "100%");
  EXPECT_EQ(progress_counters(last.processed, last.total, 0, 0, 0)[0].value, "21/21 ราย");
}

// A large set: the Audit screen appears at once with a busy line, its
// rows come a slice of admissions per frame, each frame asks for the next
// at once, and the rows are those of the one-piece build.
TEST_F(FrameTest, TheAuditScreenOfALargeSetIsBuiltOverSeveralFrames) {
  auto app = reviewed_app();
  constexpr std::size_t kAdmissions = 5000;
  // A copy with a fixed size of 21, since app->results grows in the loop. Entry 21 repeats mock[0]
  // under the AN "L21", entry 22 repeats mock[1], and so on up to 5,000.
  const std::vector<records::AnalysisResult> mock = app->results;
  for (std::size_t i = mock.size(); i < kAdmissions; ++i) {
    records::AnalysisResult r = mock[i % mock.size()];
    r.record.an = "L" + std::to_string(i);
    app->results.push_back(std::move(r));
  }
  // The results were changed directly, so the test raises their generation number itself.
  ++app->results_generation;
  // The same inputs the App has, given to the build in one piece, to get the rows to compare with.
  checks::AuditInputs inputs;
  inputs.results = app->results;
  inputs.files = app->file_set.get();
  inputs.snapshot = app->analysed_sources;
  inputs.pin = &app->catalog;
  inputs.reader_text = [](std::string_view text) { return evidence::to_reader_text(text); };
  const checks::AuditRows whole = checks::claim_verification_findings(inputs);
  // Guards the comparison at the end, which two empty lists would pass as well.
  ASSERT_FALSE(whole.rows.empty());

  FrameActions next;
  next.review_next = true;
  FrameView view = step(*app, app->screen_entered_at + 1.0, next);
  ASSERT_EQ(app->screen.kind, ScreenKind::Audit);
  EXPECT_FALSE(app->screen.audit.has_value());
  // The first frame already asks for the next one, otherwise the build would stand still until
  // some input arrives.
  EXPECT_TRUE(view.next_frame_at_once);
  view = step(*app, clock + 0.016);  // the encounter check still runs
  EXPECT_TRUE(app->audit_building());
  EXPECT_TRUE(view.next_frame_at_once);
  // Lets the encounter check finish, which the slices have been waiting for.
  tasks.run_all();
  std::size_t frames = 0;
  // The limit of 100 ends the loop if the build does not finish; the check for the audit below
  // then fails.
  while (app->audit_building() && frames < 100) {
    view = step(*app, clock + 0.016);
    ++frames;
    // The request must end with the build: the frame that completes it no longer asks for another.
    EXPECT_EQ(view.next_frame_at_once, app->audit_building());
  }
  // Fewer frames would mean that one of them took more admissions than a slice holds.
  EXPECT_GE(frames, kAdmissions / kAuditSliceAdmissions);
  ASSERT_TRUE(app->screen.audit.has_value());
  EXPECT_EQ(app->screen.audit->rows, whole.rows);
  EXPECT_EQ(app->screen.kind, ScreenKind::Audit);
}

TEST_F(FrameTest, LeavingTheAuditScreenWhileItIsBuiltDropsTheBuild) {
  auto app = reviewed_app();
  FrameActions next;
  next.review_next = true;
  step(*app, app->screen_entered_at + 1.0, next);
  // Without a build in progress the rest of the test would prove nothing.
  ASSERT_TRUE(app->audit_building());
  FrameActions back;
  back.audit_back = true;
  // A full second later, so that the guard after the screen change does not swallow the action.
  step(*app, clock + 1.0, back);
  EXPECT_EQ(app->screen.kind, ScreenKind::Review);
  EXPECT_FALSE(app->audit_building());
  tasks.run_all();  // the encounter check reports into a closed channel
  step(*app, clock + 0.1);
  EXPECT_EQ(app->screen.kind, ScreenKind::Review);
  // Entered again, the screen is built afresh.
  step(*app, clock + 1.0, next);
  step_until(*app, [&] { return app->screen.audit.has_value(); });
  ASSERT_TRUE(app->screen.audit.has_value());
  EXPECT_FALSE(app->screen.audit->rows.empty());
}

TEST_F(FrameTest, StartWarningsComeInTheirOrder) {
  auto app = testing::ready_app(tasks, mock_settings());
  // A set made by hand, without reading any file. Its two tables lie in /a and /b, which gives the
  // count of 2 in the first warning.
  auto set = std::make_shared<ingest::FileSet>(ingest::IngestLimits{});
  set->sources = {{"IPD", "/a/IPD.dbf"}, {"PAT", "/b/PAT.dbf"}};
  set->error = "set error";
  app->file_set = set;
  app->dataset_summary.without_patient_row = 4;
  // Set like the other conditions before the single call, so that all four lines compete for their
  // place and the notice has to come last.
  app->notice = "a notice";
  const std::vector<StartWarning> expected{
      {WarningTone::Orange, "ไฟล์มาจากหลายโฟลเดอร์ ตรวจสอบว่าเป็นชุดเดียวกัน (2)"},
      {WarningTone::Orange, "ไม่พบข้อมูลผู้ป่วยใน PAT: 4 ราย"},
      {WarningTone::Error, "ชุดไฟล์: อ่านไฟล์ไม่ได้ (set error)"},
      {WarningTone::Error, "a notice"},
  };
  EXPECT_EQ(start_warnings(*app, std::nullopt), expected);
}

// What ingest finds wrong in a dropped set is said in Thai: a refused table
// in the error colour (and its checklist row red, never "พร้อม"), a table
// read in the code page, its bytes the code page leaves undefined and
// unreadable values in orange, once per table;
// two exports under the dropped folder as the set's error.
TEST_F(FrameTest, ADamagedOrThaiEncodedDropIsSaidInThai) {
  const std::filesystem::path claims = testing::copy_demo_claims(env.root() / "claims");
  // Reads the whole file and writes back what `change` makes of it. The inner block closes the
  // input before the same file is truncated, and binary mode keeps the bytes as they are.
  const auto rewrite = [&](const char* name, const std::function<std::string(std::string)>& change) {
    std::string text;
    {
      std::ifstream in(claims / name, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(claims / name, std::ios::binary | std::ios::trunc) << change(text);
  };
  rewrite("IDX.txt", [](std::string t) { return "X" + t; });  // AN becomes XAN
  rewrite("IPD.txt", [](std::string t) {
    // The text is encoded first and the two bytes are put in afterwards, so they reach the file
    // without passing through the encoder. If "|09|" were not found, insert would throw.
    std::string thai = ingest::encode_thai_single_byte(t);
    return thai.insert(thai.find("|09|"), "\xFC\xDB");  // two bytes the code page leaves undefined
  });
  rewrite("CHA.txt", [](std::string t) {
    // Both texts have eight characters, so the rest of the table does not shift. All three amounts
    // become the same unreadable value, and the warning names the first, in row 1. An amount
    // missing from the file would make replace throw.
    for (const char* amount : {"15643.00", "33509.00", "40690.00"}) t.replace(t.find(amount), 8, "15,643.0");
    return t;
  });
  auto app = create_app(mock_settings(claims), testing::held_seams(tasks));
  step_until(*app, [&] { return app->file_set && !app->file_set->sources.empty(); });
  ASSERT_TRUE(app->file_set);
  const std::vector<StartWarning> warnings = start_warnings(*app, std::nullopt);
  const std::vector<StartWarning> expected{
      {WarningTone::Error, "IDX: อ่านไฟล์ไม่ได้ (ไม่มีคอลัมน์ AN)"},
      {WarningTone::Orange, "IPD: ไฟล์ไม่ใช่ UTF-8 อ่านเป็นรหัสภาษาไทย TIS-620"},
      {WarningTone::Orange, "IPD: มี 2 ไบต์ที่ TIS-620 ไม่ได้กำหนดไว้ เก็บไว้ตามเดิม"},
      {WarningTone::Orange, "CHA: จำนวนเงิน 3 ค่าอ่านไม่ได้และนับเป็น 0 (ค่าแรก: แถว 1, \"15,643.0\")"},
  };
  EXPECT_EQ(warnings, expected);
  // The size lookup is replaced by one that answers 2048 for any file, which gives the fixed "2.0
  // KB" in the row below.
  const std::vector<ChecklistRow> rows = checklist_rows(app->file_set.get(), [](const auto&) { return 2048; });
  const auto idx = std::find_if(rows.begin(), rows.end(), [](const ChecklistRow& r) { return r.table == "IDX"; });
  ASSERT_NE(idx, rows.end());
  EXPECT_EQ(*idx, (ChecklistRow{"IDX", ChecklistState::Unreadable, "อ่านไฟล์ไม่ได้ .TXT (2.0 KB)", kMissingRed}));
  EXPECT_FALSE(app->file_set->is_ready());

  const std::filesystem::path two = env.root() / "two";
  testing::copy_demo_claims(two / "jan");
  testing::copy_demo_claims(two / "feb");
  // Adds an admission to one of the two exports, so that their IPD tables are not identical.
  std::ofstream(two / "feb" / "IPD.txt", std::ios::app) << "000100099|679999999|20240101|0000|20240102|0000|1|1|w|01||1|1\n";
  // The parent folder is dropped, so both exports are found in one drop.
  step(*app, clock + 0.01, {}, {two});
  const StartWarning two_exports{WarningTone::Error,
                                 "ชุดไฟล์: อ่านไฟล์ไม่ได้ (IPD มีอยู่ทั้งใน jan/IPD.txt และ feb/IPD.txt "
                                 "กรุณาเลือกข้อมูลส่งออกทีละชุด)"};
  // Works out the warnings anew at each call, since they change as the frames go on.
  const auto shows = [&](const StartWarning& line) {
    const std::vector<StartWarning> now = start_warnings(*app, std::nullopt);
    return std::find(now.begin(), now.end(), line) != now.end();
  };
  step_until(*app, [&] { return shows(two_exports); });
  EXPECT_TRUE(shows(two_exports));
}

// Claim data cut short, split, mixed or orphaned, each opened on its own:
// a refused table or set is a line in the error colour (the table's
// checklist row red), rows that join no admission an orange one, in Thai.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  // Each line keeps its line break, and a '\r' before it, so write can put the lines back as they
  // were. A last line without a break gains one.
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

void write(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line;
}

TEST_F(FrameTest, ASetCutShortSplitMixedOrOrphanedIsSaidInThai) {
  struct Case {
    std::string name;
    // A plain function pointer, so the damage can depend on nothing but the folder it is given.
    void (*damage)(const std::filesystem::path&);
    WarningTone tone;
    std::string text;
    std::string red_row;  // the table whose checklist row is red, if any
  };
  const Case cases[] = {
      {"a row of DRU in TIS-620",
       [](const std::filesystem::path& c) {
         std::vector<std::string> dru = lines_of(c / "DRU.txt");
         dru[6] = ingest::encode_thai_single_byte(dru[6]);
         write(c / "DRU.txt", dru);
       },
       WarningTone::Error,
       "DRU: อ่านไฟล์ไม่ได้ (DRU มีข้อความรหัส UTF-8 ปนกับ TIS-620 (บรรทัด 7) กรุณาบันทึกทั้งไฟล์เป็นรหัสเดียว)",
       "DRU"},
      {"IPD in two parts",
       [](const std::filesystem::path& c) {
         const std::vector<std::string> ipd = lines_of(c / "IPD.txt");
         write(c / "IPD1.txt", {ipd[0], ipd[1]});
         // Leaves out the last line of the table. Both parts have the header, and each also has
         // the first row.
         write(c / "IPD2.txt", std::vector<std::string>(ipd.begin(), ipd.end() - 1));
         // The whole table has to go, or it would be a third source of IPD beside the two parts.
         std::filesystem::remove(c / "IPD.txt");
       },
       WarningTone::Error, "ชุดไฟล์: อ่านไฟล์ไม่ได้ (IPD มีอยู่ทั้งใน IPD2.txt และ IPD1.txt กรุณาเลือกข้อมูลส่งออกทีละชุด)", ""},
      {"two IDX rows of an admission IPD does not have",
       [](const std::filesystem::path& c) {
         std::vector<std::string> idx = lines_of(c / "IDX.txt");
         // AN is the first column, so a digit put before the line changes the AN alone. Two rows
         // are altered, which gives the 2 in the message.
         idx[1] = "0" + idx[1];
         idx[2] = "0" + idx[2];
         write(c / "IDX.txt", idx);
       },
       WarningTone::Orange, "IDX: 2 แถวระบุ AN ที่ไม่มีใน IPD จึงไม่ได้นำมาใช้", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a folder of its own, named after it, so the damage of one does not reach the
    // next.
    const std::filesystem::path claims = testing::copy_demo_claims(env.root() / c.name);
    c.damage(claims);
    auto app = create_app(mock_settings(claims), testing::held_seams(tasks));
    const auto shows = [&](const StartWarning& line) {
      const std::vector<StartWarning> now = start_warnings(*app, std::nullopt);
      return std::find(now.begin(), now.end(), line) != now.end();
    };
    const StartWarning line{c.tone, c.text};
    // Waits for the line itself and not just for a loaded set, because some of these sets are
    // refused.
    step_until(*app, [&] { return shows(line); });
    EXPECT_TRUE(shows(line));
    ASSERT_TRUE(app->file_set);
    // Rows that join no admission are merely left out and the set can still be run; an error line
    // keeps it from being ready.
    EXPECT_EQ(app->file_set->is_ready(), c.tone != WarningTone::Error);
    // An error of the whole set belongs to no single table, so those cases name no row.
    if (!c.red_row.empty()) {
      const std::vector<ChecklistRow> rows = checklist_rows(app->file_set.get());
      const auto row = std::find_if(rows.begin(), rows.end(), [&](const ChecklistRow& r) { return r.table == c.red_row; });
      ASSERT_NE(row, rows.end());
      EXPECT_EQ(row->state, ChecklistState::Unreadable);
      EXPECT_EQ(row->colour, kMissingRed);
    }
  }
}

// A FIFO or device opened or dropped is named in the set's error line, and
// nothing is read from it.
TEST_F(FrameTest, OpenedOrDroppedPathsThatAreNoFileOrFolderAreNamed) {
  // The name is that of a claim table, so the name alone cannot tell it from one. Opening a FIFO
  // to read normally blocks until there is a writer, and here there is none.
  const std::filesystem::path fifo = env.root() / "IPD.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto app = create_app(mock_settings(fifo), testing::held_seams(tasks));
  const auto error_line = [&](const std::string& path) {
    return StartWarning{WarningTone::Error,
                        "ชุดไฟล์: อ่านไฟล์ไม่ได้ (" + path + " ไม่ใช่โฟลเดอร์ ไฟล์ .ZIP หรือแฟ้มข้อมูลส่งเบิก)"};
  };
  const auto shows = [&](const StartWarning& line) {
    const std::vector<StartWarning> warnings = start_warnings(*app, std::nullopt);
    return std::find(warnings.begin(), warnings.end(), line) != warnings.end();
  };
  step_until(*app, [&] { return shows(error_line(fifo.string())); });
  EXPECT_TRUE(shows(error_line(fifo.string())));
  EXPECT_TRUE(app->current_sources().empty());

  // A second path that is no regular file, this time dropped on the running App instead of given
  // at its start.
  step(*app, clock + 0.01, {}, {"/dev/null"});
  step_until(*app, [&] { return shows(error_line("/dev/null")); });
  EXPECT_TRUE(shows(error_line("/dev/null")));
  // The error belongs to the latest drop, so the line about the earlier path has to be gone.
  EXPECT_FALSE(shows(error_line(fifo.string())));
}

}  // namespace
}  // namespace kavrin::app
