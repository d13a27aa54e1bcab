// One paid run at a time on a claim set and on a run, whatever the front
// end: the claims of the run layer, the window refused while a headless run
// works on its set (and the reverse), a second kavrin process refused while
// a run is under way (not only at its start), and the window's Thai notice
// of a run whose lease lapsed, continued to the end with clean books.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_service.h"
#include "app/paid_run.h"
#include "app/process_entry.h"
#include "app/service_controller_testutil.h"
#include "fake_service/fake_service.h"
#include "ingest/source_fingerprint.h"
#include "platform/run_command.h"
#include "storage/journal_dir.h"

#ifdef KAVRIN_BIN

namespace kavrin::app {
namespace {

namespace fs = std::filesystem;
using fake_service::Arrival;
using fake_service::LoggedRequest;
using fake_service::RequestHooks;

// The token of the second kavrin process: another account's, of the same
// form as the window's.
constexpr std::string_view kSecondToken =
    "tok_7yyyyyyyyyyyyyyyyyyyyyyyyy.7yyyyyyyyyyyyyyyyyyyyyyyyy7yyyyyyyyyyyyyyyyyyyyyyyyy";

bool is_pass(const LoggedRequest& r) { return r.method == "POST" && r.path.ends_with("/passes"); }

// ---- the claims ----

TEST(PaidRunClaims, OneHolderPerClaimSetAndPerRunFolder) {
  testenv::TempUserEnv user;
  const fs::path data = user.data_dir();
  const std::string fingerprint(64, 'a');
  auto claimed = claim_paid_set(data, fingerprint);
  ASSERT_TRUE(claimed.ok());
  std::shared_ptr<PaidRunClaims> first = std::move(claimed).value();
  auto second = claim_paid_set(data, fingerprint);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, PaidRunRefusal::Kind::SetInUse);
  EXPECT_EQ(refusal_line(second.error()), "another kavrin process is analysing this claim set");
  EXPECT_TRUE(claim_paid_set(data, std::string(64, 'b')).ok()) << "another set is free";
  EXPECT_FALSE(claim_paid_set(data, "../x").ok()) << "only a fingerprint names a lock file";

  const fs::path run = data / "request-journals" / "idk_0123456789abcdefghjkmnpqrs";
  EXPECT_TRUE(first->add_run(run, "idk_0123456789abcdefghjkmnpqrs").ok()) << "a missing folder adds nothing";
  EXPECT_EQ(first->held(), 1u);
  fs::create_directories(run);
  ASSERT_TRUE(first->add_run(run, "idk_0123456789abcdefghjkmnpqrs").ok());
  PaidRunClaims other;
  auto refused = other.add_run(run, "idk_0123456789abcdefghjkmnpqrs");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refusal_line(refused.error()), "run idk_0123456789abcdefghjkmnpqrs is in use by another kavrin process");

  // Let go with the last holder.
  first.reset();
  EXPECT_TRUE(claim_paid_set(data, fingerprint).ok());
  EXPECT_TRUE(other.add_run(run, "idk_0123456789abcdefghjkmnpqrs").ok());
}

TEST(PaidRunStops, EachFrontEndSaysWhatHappenedAndHowToGoOn) {
  const std::string key = "idk_0123456789abcdefghjkmnpqrs";
  const fs::path folder = "/data/Kavrin/request-journals";
  EXPECT_EQ(stop_line({RunStop::Kind::DiskFull, key, folder / key}),
            "no space left on the disk of /data/Kavrin/request-journals/" + key + ": run " + key +
                " stopped where it was and keeps what it did; free some space, then continue it with --resume-run " +
                key + " --accept-charges");
  EXPECT_EQ(stop_line({RunStop::Kind::DiskFull, "", folder}),
            "no space left on the disk of /data/Kavrin/request-journals: nothing was reserved; free some space, then "
            "start the run again");
  EXPECT_EQ(stop_line({RunStop::Kind::Suspended, key, folder / key}),
            "run " + key +
                " is suspended: its lease lapsed, and the service released the credits it had not debited; continue "
                "it with --resume-run " +
                key + " --resume-released --accept-charges");
  const service::UserMessage lapsed = stop_message({RunStop::Kind::Suspended, key, folder / key});
  EXPECT_EQ(lapsed.title, "งานหยุดกลางคัน เพราะเวลาจองงานกับเซิร์ฟเวอร์หมดลง เซิร์ฟเวอร์คืนเครดิตที่ยังไม่ได้หักแล้ว");
  EXPECT_EQ(lapsed.advice, "กด วิเคราะห์ต่อ เพื่อจองเครดิตเหล่านั้นอีกครั้งและทำต่อ");
  EXPECT_EQ(lapsed.detail, key);
  const service::UserMessage full = stop_message({RunStop::Kind::DiskFull, key, folder / key});
  EXPECT_EQ(full.title, "พื้นที่ในเครื่องเต็ม งานหยุดที่ /data/Kavrin/request-journals/" + key + " ผลที่ทำแล้วยังอยู่ครบ");
  EXPECT_EQ(full.advice, "เพิ่มพื้นที่ว่าง แล้วกด วิเคราะห์ต่อ งานเดิมไม่ถูกหักเครดิตซ้ำ");
}

// ---- both front ends on one claim set ----

struct Output {
  int code = -1;
  std::string err;
};

// The window on the fake service beside headless runs of the same claim
// set: in this process (run_main) and as a second kavrin process.
class OneRunAtATime : public testing::ServiceAppTest {
 protected:
  // kavrin --headless on the window's claim set, in this process.
  Output headless_here(const std::vector<std::string>& options) {
    ArgList args{"kavrin", "--headless", set_folder()};
    args.insert(args.end(), options.begin(), options.end());
    const EnvLookup none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    std::ostringstream out, err;
    Output o;
    o.code = run_main(args, none, out, err,
                      {.start_window = window_not_built(), .service = headless_service_stage(testing::fake_clients(fake()))});
    o.err = err.str();
    return o;
  }

  // The product's kavrin --headless on the same set, as another process
  // (the per-user folder is this test's), signed in through the
  // environment with a token of its own, so that its requests, were there
  // any, are told from those of a held run that re-sends a pass whose
  // reply timed out.
  Output second_process(const std::vector<std::string>& options) {
    std::string command = "KAVRIN_SERVICE_URL='" + fake().base_url() + "' KAVRIN_SERVICE_TOKEN='" +
                          std::string(kSecondToken) + "' " + std::string(KAVRIN_BIN) + " --headless '" +
                          set_folder() + "'";
    for (const std::string& o : options) command += " " + o;
    const fs::path err = env_.root() / "second.err";
    testenv::CommandOutput run = testenv::run_command(command + " 2>'" + err.string() + "' </dev/null");
    return {run.status, testenv::read_file(err)};
  }

  std::string set_folder() const { return app_->file_set->sources.begin()->second.parent_path().string(); }

  static std::string last_line(const std::string& text) {
    std::string body = text;
    while (!body.empty() && body.back() == '\n') body.pop_back();
    const std::size_t start = body.rfind('\n');
    return start == std::string::npos ? body : body.substr(start + 1);
  }

  // Holds the reply to every pass request until resume_passes(), and waits
  // until the run's workers all wait on one (no request arrives for a
  // second); false when no pass came.
  bool hold_passes() {
    auto first = std::make_shared<std::promise<void>>();
    auto told = std::make_shared<std::atomic<bool>>(false);
    fake().set_request_hooks(RequestHooks{[first, told](std::size_t, const LoggedRequest& r) {
                                            if (!is_pass(r)) return Arrival::kServe;
                                            if (!told->exchange(true)) first->set_value();
                                            return Arrival::kServeThenHold;
                                          },
                                          {}});
    if (first->get_future().wait_for(std::chrono::seconds(120)) != std::future_status::ready) return false;
    std::size_t seen = 0;
    do {
      seen = fake().request_log().size();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } while (fake().request_log().size() != seen);
    return fake().wait_until_held(1, std::chrono::seconds(1));
  }
  // The requests the second process sent.
  std::string second_process_requests() const {
    std::string text;
    for (const LoggedRequest& r : fake_->request_log()) {
      if (r.header("authorization") == "Bearer " + std::string(kSecondToken)) text += r.method + " " + r.path + "\n";
    }
    return text;
  }
  void resume_passes() {
    fake().set_request_hooks({});
    fake().release_held();
  }

  void expect_clean_books() {
    const auto ledger = fake().ledger();
    EXPECT_TRUE(fake().check_ledger_invariants().ok());
    for (const auto& run : ledger.runs) {
      EXPECT_TRUE(run.closed) << run.creation_key;
      EXPECT_EQ(run.debited + run.released, run.reserved) << run.creation_key;
    }
  }
};

// While the window's run is under way, headless runs of its set stop
// before any request: a fresh one (the set is claimed) and a take-up of
// the window's run (the run is claimed), as other processes.
TEST_F(OneRunAtATime, AWindowRunKeepsOtherProcessesOffItsSetAndItsRun) {
  app().run_starter = testing::parked_run_starter(nullptr);
  sign_in();
  drop_claims();
  press_start();
  settle();
  ASSERT_EQ(app().screen.kind, ScreenKind::Running) << app().notice.value_or("");
  ASSERT_TRUE(app().run_key);
  const std::string key = *app().run_key;

  const std::size_t seen = fake().request_log().size();
  Output fresh = second_process({"--accept-charges"});
  EXPECT_EQ(fresh.code, 4) << fresh.err;
  EXPECT_EQ(last_line(fresh.err), "service: another kavrin process is analysing this claim set") << fresh.err;
  Output resumed = second_process({"--resume-run", key, "--accept-charges"});
  EXPECT_EQ(resumed.code, 4) << resumed.err;
  EXPECT_EQ(last_line(resumed.err), "service: run " + key + " is in use by another kavrin process") << resumed.err;
  EXPECT_EQ(second_process_requests(), "") << "a second process sent a request";
  // The window's parked run sends nothing itself.
  EXPECT_EQ(fake().request_log().size(), seen);
  EXPECT_EQ(fake().ledger().runs.size(), 1u);
}

// While a headless run of the set is working (held at its first pass), the
// window's start is refused in Thai before any request; once the headless
// run has finished, a start asks for the re-analysis confirmation first.
TEST_F(OneRunAtATime, AHeadlessRunKeepsTheWindowOffItsSetUntilItEnds) {
  sign_in();
  drop_claims();
  auto headless = std::async(std::launch::async, [&] { return headless_here({"--accept-charges"}); });
  ASSERT_TRUE(hold_passes());

  const std::size_t seen = fake().request_log().size();
  press_start();
  settle();
  EXPECT_EQ(app().screen.kind, ScreenKind::Start);
  EXPECT_EQ(app().notice, "มีโปรแกรม kavrin อีกตัวหนึ่งกำลังวิเคราะห์ข้อมูลชุดนี้อยู่ "
                          "รอให้งานนั้นเสร็จก่อน แล้วลองใหม่ ยังไม่ได้ส่งคำขอและยังไม่ได้ใช้เครดิต");
  // Only the held run's own passes may come meanwhile (re-sent when their
  // replies time out on a busy machine).
  std::vector<std::string> window_requests;
  const std::vector<LoggedRequest> log = fake().request_log();
  for (std::size_t i = seen; i < log.size(); ++i) {
    if (!is_pass(log[i])) window_requests.push_back(log[i].method + " " + log[i].path);
  }
  EXPECT_EQ(window_requests, std::vector<std::string>{}) << "the window sent a request";

  resume_passes();
  Output done = headless.get();
  EXPECT_EQ(done.code, 0) << done.err;
  expect_clean_books();

  // The finished run left a saved session of the set: a start asks first.
  drop_claims();
  press_start();
  settle();
  EXPECT_TRUE(app().reanalysis_confirm_open);
  EXPECT_EQ(fake().ledger().runs.size(), 1u);
}

// The claims last the whole run, fresh and resumed: a headless run held at
// a pass (the first run's lease lapses there, so the second one resumes
// it) keeps a second kavrin process off its set and its run midway; each
// run then goes on, and the resumed one finishes with clean books.
TEST_F(OneRunAtATime, AHeadlessRunHoldsItsClaimsMidwayFreshAndResumed) {
  sign_in();
  drop_claims();
  // The fresh run: its first passes are held; its lease lapses with them.
  auto first = std::async(std::launch::async, [&] { return headless_here({"--accept-charges"}); });
  ASSERT_TRUE(hold_passes());
  ASSERT_EQ(fake().ledger().runs.size(), 1u);
  const std::string key = fake().ledger().runs[0].creation_key;
  Output other = second_process({"--resume-run", key});
  EXPECT_EQ(last_line(other.err), "service: run " + key + " is in use by another kavrin process") << other.err;
  other = second_process({"--accept-charges"});
  EXPECT_EQ(last_line(other.err), "service: another kavrin process is analysing this claim set") << other.err;
  EXPECT_EQ(second_process_requests(), "") << "a second process sent a request";
  fake().let_leases_lapse();
  resume_passes();
  Output lapsed = first.get();
  EXPECT_EQ(lapsed.code, 4) << lapsed.err;
  EXPECT_EQ(last_line(lapsed.err), "service: " + stop_line({RunStop::Kind::Suspended, key, {}})) << lapsed.err;

  // The take-up: held at its first passes again.
  auto second = std::async(std::launch::async,
                           [&] { return headless_here({"--resume-run", key, "--resume-released", "--accept-charges"}); });
  ASSERT_TRUE(hold_passes());
  other = second_process({"--resume-run", key});
  EXPECT_EQ(last_line(other.err), "service: run " + key + " is in use by another kavrin process") << other.err;
  other = second_process({"--accept-charges"});
  EXPECT_EQ(last_line(other.err), "service: another kavrin process is analysing this claim set") << other.err;
  EXPECT_EQ(second_process_requests(), "") << "a second process sent a request";
  resume_passes();
  Output resumed = second.get();
  EXPECT_EQ(resumed.code, 0) << resumed.err;
  EXPECT_EQ(fake().ledger().runs.size(), 1u);
  expect_clean_books();
}

// The lease lapses during a window run: the Review screen says in Thai that
// the lease lapsed, that the service released the credits it had not
// debited and that "วิเคราะห์ต่อ" reserves them again; continuing finishes
// the run with clean books.
TEST_F(OneRunAtATime, AWindowRunWhoseLeaseLapsedSaysSoAndIsContinuedToTheEnd) {
  sign_in();
  drop_claims();
  // The lease lapses as the run's first pass arrives.
  fake_service::FakeService* service = &fake();
  auto lapsed_once = std::make_shared<std::atomic<bool>>(false);
  fake().set_request_hooks(RequestHooks{[service, lapsed_once](std::size_t, const LoggedRequest& r) {
                                          if (is_pass(r) && !lapsed_once->exchange(true)) service->let_leases_lapse();
                                          return Arrival::kServe;
                                        },
                                        {}});
  press_start();
  settle();
  ASSERT_EQ(app().screen.kind, ScreenKind::Running) << app().notice.value_or("");
  ASSERT_TRUE(app().run_key);
  const std::string key = *app().run_key;
  ASSERT_TRUE(frames_until([&] { return app().screen.kind == ScreenKind::Review; }));
  fake().set_request_hooks({});
  settle();
  EXPECT_TRUE(app().partial);
  const std::string lapsed = "งานหยุดกลางคัน เพราะเวลาจองงานกับเซิร์ฟเวอร์หมดลง เซิร์ฟเวอร์คืนเครดิตที่ยังไม่ได้หักแล้ว "
                             "กด วิเคราะห์ต่อ เพื่อจองเครดิตเหล่านั้นอีกครั้งและทำต่อ";
  EXPECT_EQ(app().notice, lapsed);
  EXPECT_FALSE(fake().ledger().runs.at(0).closed);

  // Back on the Start screen the saved run is offered to continue.
  FrameInput back;
  back.actions.review_back = true;
  frame(back);
  settle();
  ASSERT_EQ(app().interrupted_key, key);
  app().continue_analysis();
  settle();
  ASSERT_TRUE(frames_until([&] { return app().screen.kind == ScreenKind::Review && !app().run; }));
  settle();
  EXPECT_FALSE(app().partial) << app().notice.value_or("");
  ASSERT_TRUE(frames_until([&] { return fake().ledger().runs.at(0).closed; }));
  EXPECT_EQ(fake().ledger().runs.size(), 1u);
  expect_clean_books();
}

}  // namespace
}  // namespace kavrin::app

#endif  // KAVRIN_BIN
