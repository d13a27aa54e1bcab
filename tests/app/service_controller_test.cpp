// The window's service controller against the fake analysis service: the
// task bodies, the task events, the reconnection schedule, the job stages
// from records to a started run, and what becomes of the typed token.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/account_view.h"
#include "app/service_controller_testutil.h"
#include "app/service_tasks.h"
#include "equipment/catalog_cache.h"
#include "equipment/catalog_seal.h"
#include "equipment/embedded_catalog.h"
#include "service/account_scope.h"
#include "service/curl_transport.h"
#include "service/equipment_download.h"
#include "storage/interrupted_marker.h"
#include "storage/journal_dir.h"

namespace kavrin::app {
namespace {

using namespace std::chrono_literals;
using fake_service::ScriptedReply;
using service::ServiceError;
using testing::kToken;
using Event = ServiceTaskEvent;
using Code = protocol::ServiceErrorCode;

// Reads raw bytes, whitespace included. A file that cannot be opened gives an empty string, so a
// comparison of two reads means something only if the first is known to be filled.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Expected messages come from the service's own mapping, so a change of wording does not break
// these tests.
service::UserMessage message_of(ServiceError::Kind kind) {
  return service::service_error_message(ServiceError::of(kind));
}

service::UserMessage api_message(Code code) {
  return service::service_error_message(ServiceError::Kind::Api, static_cast<std::uint32_t>(code));
}

// Built from the journal folder. The function returns a value, so it can use EXPECT but not
// ASSERT, and it falls back to an empty path after the failure is recorded.
std::filesystem::path credentials_file() {
  auto journals = storage::request_journals_dir();
  EXPECT_TRUE(journals.ok());
  return service::service_credentials_path(journals ? *journals : std::filesystem::path{});
}

// The one event a task body sent.
Event only_event(analysis::Receiver<Event>& rx) {
  // The task bodies are called directly on the test's thread, so their event is already in the
  // channel and no waiting is needed.
  auto first = rx.try_recv();
  EXPECT_TRUE(first.message.has_value());
  EXPECT_FALSE(rx.try_recv().message.has_value()) << "a task sent more than one event";
  return first.message ? std::move(*first.message) : Event{Event::TaskFailed{}};
}

// A sealed copy of the built-in catalogue under another version (and,
// with `tolerance`, other contents).
equipment::CatalogPin catalogue_as(std::string version, std::optional<double> tolerance = std::nullopt) {
  // The pin is shared, so a clone is edited. Both edits come before sealing, which makes the new
  // pin from the bundle as it then stands.
  equipment::CatalogBundle bundle = equipment::embedded_catalog_pin().bundle.clone();
  bundle.version = std::move(version);
  if (tolerance) bundle.price_tolerance = *tolerance;
  auto pin = equipment::seal_catalog(std::move(bundle), equipment::CatalogOrigin::proxy_current);
  EXPECT_TRUE(pin.ok());
  return pin ? std::move(*pin) : equipment::CatalogPin{};
}

class ServiceControllerTest : public testing::ServiceAppTest {
 protected:
  // The stored credentials of the fake, as a successful sign-in leaves them.
  void store_credentials(std::string_view endpoint) {
    // Only validated credentials can be stored, so a malformed endpoint or token would stop the
    // helper here.
    auto credentials = service::validate_service_credentials(endpoint, kToken);
    ASSERT_TRUE(credentials.ok());
    ASSERT_TRUE(service::store_service_credentials(*credentials).ok());
  }
  // A fresh job from the start button until nothing is left to run.
  void start_fresh_job() {
    drop_claims();
    press_start();
    settle();
  }
  // The window closed and opened again on the same per-user folder, the
  // stored credentials signed in and the claims dropped again.
  void reopen() {
    // The old app is destroyed before the new one is created. References and keys read from it are
    // invalid afterwards, so callers copy what they need first.
    app_.reset();
    Seams seams{tasks_.spawner(), [this] { return now_; },
                [](const std::string&) -> std::optional<std::string> { return std::nullopt; }, nullptr};
    // The environment seam finds no variable, so the new app takes its connection from the stored
    // file. The clock seam reads now_ through the fixture, so moving the test's time still reaches
    // this app.
    app_ = create_app(LaunchSettings{}, std::move(seams));
    tasks_.run_all();
    app_->poll_grouper();
    // The new app does not inherit the fake clients or the view. They must be set before settle()
    // so that the sign-in reaches the fake service.
    app_->service.clients = testing::fake_clients(*fake_);
    app_->service_view = view_;
    settle();
    ASSERT_EQ(panel().sign_in_state, SignInState::SignedIn);
    // The records went with the old app, so the same claims are loaded again before a run can be
    // continued.
    drop_claims();
  }
};

// --- Task bodies ---

TEST_F(ServiceControllerTest, UnauthorizedSignInKeepsTheStoredFileAndSignsOut) {
  // A first, successful sign-in proves that the stored file works, so the later rejection concerns
  // the newly typed token alone.
  store_credentials(fake().base_url());
  begin_automatic_sign_in(app());
  settle();
  ASSERT_EQ(panel().sign_in_state, SignInState::SignedIn);
  const std::string before = file_bytes(credentials_file());
  ASSERT_FALSE(before.empty());
  // The scripted reply is used up by the next account request, which is the one that checks the
  // typed token.
  fake().script("GET", "/v1/account", ScriptedReply::error(401, "unauthorized"));

  panel().login_open = true;
  panel().token_input = "tok_3aaaaaaaaaaaaaaaaaaaaaaaaa.3aaaaaaaaaaaaaaaaaaaaaaaaa3aaaaaaaaaaaaaaaaaaaaaaaaa";
  // The handler runs while a frame is drawn. Returning true keeps the login window open; returning
  // false closes it.
  view_->login_click = [](ServicePanel& p) {
    EXPECT_TRUE(p.save_and_sign_in(true));
    return true;
  };
  settle();

  // A rejected token must not replace credentials that worked before, so the file has to be
  // unchanged byte for byte.
  EXPECT_EQ(file_bytes(credentials_file()), before);
  EXPECT_EQ(panel().sign_in_state, SignInState::SignedOut);
  EXPECT_EQ(panel().connection_error, std::string(kTitleUnauthorized));
  EXPECT_EQ(panel().status_line, std::string(kRejectedText));
  // A rejection is not a passing fault, so no reconnection is scheduled.
  EXPECT_FALSE(panel().retry_at.has_value());
}

TEST_F(ServiceControllerTest, EquipmentFallsBackToTheNewestCachedCatalogueByBytes) {
  store_credentials(fake().base_url());
  const auto cache = env_.root() / "catalogues";
  struct Case {
    std::vector<std::string> cached;
    std::optional<std::string> chosen;
  };
  // Versions compare as bytes, so "v9" beats "v10" because '9' is greater than '1'. The empty case
  // must come first, since the cache folder is shared by both cases and is not cleared between
  // them.
  for (const Case& c : {Case{{}, std::nullopt}, Case{{"v10", "v9"}, "v9"}}) {
    for (const auto& version : c.cached) {
      ASSERT_TRUE(equipment::store_cached_catalog(cache, catalogue_as(version)).ok());
    }
    // Scripted three times, so that a request repeated within the one refresh meets the same
    // failure instead of the fake's normal catalogue.
    for (int i = 0; i < 3; ++i) {
      fake().script("GET", "/v1/equipment/current", ScriptedReply::error(503, "equipment_unavailable"));
    }
    auto [tx, rx] = analysis::make_channel<Event>();
    refresh_equipment_task(tx, nullptr, testing::fake_clients(fake()), cache);
    Event event = only_event(rx);
    if (c.chosen) {
      const auto* ready = std::get_if<Event::CatalogReady>(&event.value);
      ASSERT_NE(ready, nullptr);
      EXPECT_EQ(ready->pin.version, *c.chosen);
      // The catalogue was sealed as proxy_current; reading it back from the cache is what gives it
      // the local origin.
      EXPECT_EQ(ready->pin.origin, equipment::CatalogOrigin::local_cached);
    } else {
      const auto* failed = std::get_if<Event::TaskFailed>(&event.value);
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->message, api_message(Code::equipment_unavailable));
    }
  }
}

TEST_F(ServiceControllerTest, EveryTaskBodySendsExactlyOneEvent) {
  // Without stored credentials every task that connects fails in its one
  // event.
  const auto not_saved = service::credentials_error_message(service::CredentialsError::NotSaved);
  // One channel serves all the calls. only_event() must empty it after each task, or an extra
  // event would be counted against the next one.
  auto [tx, rx] = analysis::make_channel<Event>();
  const ClientFactory clients = testing::fake_clients(fake());
  load_credentials_task(tx, nullptr, clients);
  // Having nothing stored is a normal outcome at start-up, so the sign-in finishes without an
  // account and without a message.
  EXPECT_FALSE(std::get<Event::SignInFinished>(only_event(rx).value).message.has_value());
  refresh_account_task(tx, nullptr, clients);
  const auto refresh = std::get<Event::AccountRefreshFailed>(only_event(rx).value);
  EXPECT_EQ(refresh.message, not_saved);
  // Missing credentials count as rejected here, which separates this failure from one that is
  // worth a retry.
  EXPECT_TRUE(refresh.credentials_rejected);
  refresh_equipment_task(tx, nullptr, clients, std::nullopt);
  EXPECT_EQ(std::get<Event::TaskFailed>(only_event(rx).value).message, not_saved);
  resume_saved_run_task(tx, nullptr, clients, "idk_0000000000000000000000000a", std::nullopt);
  EXPECT_EQ(std::get<Event::TaskFailed>(only_event(rx).value).message, not_saved);
  // The snapshot's fingerprint of 64 zeros does not belong to its empty source map, so the task
  // reports changed inputs rather than missing credentials.
  reserve_run_task(tx, nullptr, QuotedJob{{}, SourceSnapshot{std::string(64, '0'), {}}, nullptr});
  EXPECT_EQ(std::get<Event::TaskFailed>(only_event(rx).value).message, message_of(ServiceError::Kind::InputsChanged));
}

// --- Job stages through the App ---

TEST_F(ServiceControllerTest, FreshJobGoesFromRecordsThroughCatalogueQuoteAndReservationToRunning) {
  int starts = 0;
  // The parked starter counts its calls and stands in for the real engine, so the job stops at a
  // started run and analyses nothing.
  app().run_starter = testing::parked_run_starter(&starts);
  sign_in();
  start_fresh_job();

  EXPECT_EQ(starts, 1);
  EXPECT_EQ(app().screen.kind, ScreenKind::Running);
  ASSERT_NE(app().run, nullptr);
  EXPECT_FALSE(app().job_busy);
  // settle() runs until nothing is left, so a request sent twice at any stage would show in these
  // counts.
  EXPECT_EQ(count("GET /v1/equipment/current"), 1u);
  EXPECT_EQ(count("POST /v1/quote"), 1u);
  EXPECT_EQ(count("POST /v1/runs"), 1u);
  const auto ledger = fake().ledger();
  ASSERT_EQ(ledger.runs.size(), 1u);
  // The service must hold credits for exactly the admissions the run will analyse.
  EXPECT_EQ(ledger.runs[0].reserved, app().run->total);
  ASSERT_TRUE(app().run_key.has_value());
  // The same key on both sides is what lets a later continuation find this reservation.
  EXPECT_EQ(ledger.runs[0].creation_key, *app().run_key);
  // The run's catalogue is the one fetched for the job, and it was cached.
  EXPECT_EQ(app().catalog.origin, equipment::CatalogOrigin::proxy_current);
  ASSERT_TRUE(panel().catalog_cache_dir.has_value());
  // The lookup uses the version of the catalogue in use, so it fails if the job went on without
  // caching what it fetched.
  EXPECT_TRUE(equipment::find_cached_catalog(*panel().catalog_cache_dir, app().catalog.version).ok());
}

TEST_F(ServiceControllerTest, ACatalogueCachedWithOtherContentsStaysAndTheJobUsesTheFetchedOne) {
  store_credentials(fake().base_url());
  auto client = testing::fake_clients(fake()).create(*service::load_service_credentials());
  ASSERT_TRUE(client.ok());
  // Fetched outside the app first, to learn which version and digest the fake will serve to the
  // job.
  auto fetched = service::fetch_equipment_catalog(*client);
  ASSERT_TRUE(fetched.ok());
  ASSERT_TRUE(panel().catalog_cache_dir.has_value());
  const auto& cache = *panel().catalog_cache_dir;
  // Same version but a price tolerance of 0.5, so the cache already holds other contents under the
  // name that the job will want to write.
  ASSERT_TRUE(equipment::store_cached_catalog(cache, catalogue_as(fetched->version, 0.5)).ok());
  auto path = equipment::catalog_file_path(cache, fetched->version);
  ASSERT_TRUE(path.ok());
  const std::string before = file_bytes(*path);

  int starts = 0;
  app().run_starter = testing::parked_run_starter(&starts);
  sign_in();
  start_fresh_job();

  // A cached version is not overwritten. The conflict costs the job nothing, because it goes on
  // with the fetched pin, as the digest below shows.
  EXPECT_EQ(file_bytes(*path), before);
  EXPECT_EQ(app().catalog.digest, fetched->digest);
  EXPECT_EQ(count("POST /v1/quote"), 1u);
  EXPECT_EQ(starts, 1);
}

TEST_F(ServiceControllerTest, ContinuedJobGoesFromRecordsThroughRunPreparationToRunning) {
  // The first window only has to leave a reserved run behind, so its starts are not counted.
  app().run_starter = testing::parked_run_starter(nullptr);
  sign_in();
  start_fresh_job();
  ASSERT_TRUE(app().run_key.has_value());
  // Copied by value, because reopen() destroys the app that owns the key.
  const std::string key = *app().run_key;

  reopen();
  // The new window has no memory of the run, so this key can come only from what the first one
  // left on disk.
  ASSERT_EQ(app().interrupted_key, key);
  int starts = 0;
  // The starter belongs to the app, so the new app needs its own. The count begins at zero for the
  // continuation.
  app().run_starter = testing::parked_run_starter(&starts);
  app().continue_analysis();
  // The running screen must appear in the first frame, before any task has run.
  frame();
  EXPECT_EQ(app().screen.kind, ScreenKind::Running);
  // The stages are taken one at a time: this runs the record building, and the next frame picks up
  // its result and moves on to preparing the run. Calling settle() here would pass over the stage
  // checked below.
  tasks_.run_all();  // the records
  frame();
  EXPECT_EQ(panel().stage, ServiceStage::RunPreparation);
  settle();

  EXPECT_EQ(starts, 1);
  EXPECT_EQ(app().screen.kind, ScreenKind::Running);
  EXPECT_NE(app().run, nullptr);
  EXPECT_EQ(app().run_key, key);
  // Still one run in the ledger: continuing reuses the reservation and does not make a second one.
  EXPECT_EQ(fake().ledger().runs.size(), 1u);
}

TEST_F(ServiceControllerTest, AContinuedRunTheServiceClosedLosesItsMarker) {
  app().run_starter = testing::parked_run_starter(nullptr);
  sign_in();
  start_fresh_job();
  // Both values form the marker's path and are copied before the reopening destroys the app.
  ASSERT_TRUE(app().run_key && app().records_fingerprint);
  const std::string key = *app().run_key;
  const std::string fingerprint = *app().records_fingerprint;
  auto markers = storage::interrupted_markers_dir();
  ASSERT_TRUE(markers.ok());
  auto marker = storage::interrupted_marker_path(*markers, fingerprint, key);
  ASSERT_TRUE(marker.ok());
  // Checked while the run is still open; otherwise the missing file at the end would prove
  // nothing.
  ASSERT_TRUE(std::filesystem::exists(*marker));

  reopen();
  // The continuation asks for a quote again, and every one of the three scripted answers says the
  // run is closed, so a repeated request cannot succeed.
  for (int i = 0; i < 3; ++i) fake().script("POST", "/v1/quote", ScriptedReply::error(409, "run_closed"));
  app().continue_analysis();
  settle();

  // A marker kept for a closed run would offer the same hopeless continuation at each start.
  EXPECT_FALSE(std::filesystem::exists(*marker));
  ASSERT_TRUE(panel().notice.has_value());
  EXPECT_EQ(panel().notice->title, api_message(Code::run_closed).title);
  // The key is shown as the detail, so the user can still name the run after its marker is gone.
  EXPECT_EQ(panel().notice->detail, key);
  EXPECT_EQ(app().screen.kind, ScreenKind::Start);
  EXPECT_EQ(app().run, nullptr);
}

TEST_F(ServiceControllerTest, ARunThatCannotStartIsClosedOnTheServiceAndLosesItsMarker) {
  // Fails only at the last step, when the credits are already reserved and the marker is written,
  // so both have to be undone.
  app().run_starter = [](auto&&...) -> Result<StartedRun, std::string> { return Err{std::string("no run")}; };
  sign_in();
  start_fresh_job();

  EXPECT_EQ(app().screen.kind, ScreenKind::Start);
  EXPECT_EQ(app().run, nullptr);
  EXPECT_EQ(app().notice, std::string(kRetryStartText));
  EXPECT_EQ(panel().job_note, std::string(kSavedRunClosedText));
  const auto ledger = fake().ledger();
  ASSERT_EQ(ledger.runs.size(), 1u);
  EXPECT_TRUE(ledger.runs[0].closed);
  EXPECT_EQ(ledger.runs[0].debited, 0u);
  // Closing gives back the whole reservation: nothing was analysed, so nothing is debited.
  EXPECT_EQ(ledger.runs[0].released, ledger.runs[0].reserved);
  // The failed start leaves the key and the fingerprint in the app, and the marker's path is
  // rebuilt from them here.
  ASSERT_TRUE(app().run_key && app().records_fingerprint);
  auto markers = storage::interrupted_markers_dir();
  ASSERT_TRUE(markers.ok());
  auto marker = storage::interrupted_marker_path(*markers, *app().records_fingerprint, *app().run_key);
  ASSERT_TRUE(marker.ok());
  EXPECT_FALSE(std::filesystem::exists(*marker));
  // The closed run's credits show again.
  ASSERT_TRUE(panel().account.has_value());
  // The panel must show the account as it is after the closing, not the one read while the credits
  // were held.
  EXPECT_EQ(panel().account->held_total, 0);
}

TEST_F(ServiceControllerTest, StartingWithoutASignInSaysTheConnectionIsNotConfigured) {
  drop_claims();
  // Cleared so that the text checked below can come only from pressing start.
  panel().status_line.reset();
  press_start();
  settle();
  EXPECT_EQ(panel().status_line, std::string(kNotConfiguredText));
  EXPECT_FALSE(app().job_busy);
  EXPECT_EQ(app().screen.kind, ScreenKind::Start);
  // The refusal is decided locally; not even a sign-in attempt reaches the service.
  EXPECT_TRUE(requests().empty());
}

// --- The quote on its way ---

TEST_F(ServiceControllerTest, ADropWhileTheQuoteIsOnItsWayIsRefusedAsBusy) {
  sign_in();
  drop_claims();
  press_start();
  // Runs tasks and frames in turn and stops as soon as the quote is queued, before that task runs.
  // The limit of ten rounds makes a job that never gets there fail instead of hanging.
  for (int i = 0; i < 10 && !panel().quote_in_flight; ++i) {
    tasks_.run_all();
    frame();
  }
  ASSERT_TRUE(panel().quote_in_flight);
  ASSERT_EQ(tasks_.pending(), 1u);  // the quote task, held

  FrameInput drop;
  drop.dropped = {env_.root() / "elsewhere"};
  frame(drop);
  EXPECT_TRUE(app().job_busy);
  EXPECT_EQ(app().screen.kind, ScreenKind::Running);
  EXPECT_TRUE(view_->last_busy.value_or(false));
  // Both ways in are tried: files dropped on the window, and a direct call to start_ingest().
  // Neither may replace the records that the quote is for.
  EXPECT_FALSE(app().ingest_rx.has_value());
  app().start_ingest({env_.root() / "elsewhere"});
  EXPECT_FALSE(app().ingest_rx.has_value());
}

TEST_F(ServiceControllerTest, AQuoteOfSourcesNoLongerLoadedReservesNothing) {
  app().run_starter = testing::parked_run_starter(nullptr);
  sign_in();
  drop_claims();
  press_start();
  for (int i = 0; i < 10 && !panel().quote_in_flight; ++i) {
    tasks_.run_all();
    frame();
  }
  ASSERT_TRUE(panel().quote_in_flight);
  // Running the task puts its event in the channel without any frame reading it, so the next line
  // decides which sources the event is compared with.
  tasks_.run_all();  // the quote arrives for sources that are no longer the loaded ones
  // Polled with another source map, as if other files had been loaded meanwhile. A quote for the
  // old files must not lead to a reservation.
  poll_service_tasks(panel(), SourceMap{{"IPD", env_.root() / "IPD.txt"}});
  settle();

  EXPECT_FALSE(panel().quote.has_value());
  EXPECT_FALSE(panel().pending_job.has_value());
  EXPECT_FALSE(panel().quote_in_flight);
  EXPECT_EQ(count("POST /v1/runs"), 0u);
  EXPECT_TRUE(fake().ledger().runs.empty());
  // With the quote dropped nothing is left in flight, so the window has to return to the start
  // screen.
  EXPECT_EQ(app().screen.kind, ScreenKind::Start);
}

// --- Events ---

TEST_F(ServiceControllerTest, EverySignInResultLandsInItsState) {
  struct Case {
    std::string name;
    std::optional<service::UserMessage> message;
    bool account = false;
    bool manual = false;
    SignInState state;
    std::optional<std::string_view> status;
    std::optional<std::chrono::milliseconds> retry;
  };
  // The same failure is used in two cases. Only whether the credentials were typed in decides
  // between a scheduled retry and an immediate "not configured".
  const auto unreachable = message_of(ServiceError::Kind::Unreachable);
  const std::vector<Case> cases = {
      {"signed in", std::nullopt, true, false, SignInState::SignedIn, std::nullopt, std::nullopt},
      {"nothing stored", std::nullopt, false, false, SignInState::SignedOut, kNotConfiguredText, std::nullopt},
      {"token rejected", api_message(Code::unauthorized), false, false, SignInState::SignedOut, kRejectedText,
       std::nullopt},
      {"token revoked", api_message(Code::token_revoked), false, true, SignInState::SignedOut, kRejectedText,
       std::nullopt},
      {"unreachable at start-up", unreachable, false, false, SignInState::SignedOut, std::nullopt, 1000ms},
      {"unreachable after the button", unreachable, false, true, SignInState::SignedOut, kNotConfiguredText,
       std::nullopt},
      {"other failure", message_of(ServiceError::Kind::Malformed), false, false, SignInState::SignedOut,
       kNotConfiguredText, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same panel state. The retry counter matters most: without the
    // reset, the delay after a transient failure would depend on the cases before it.
    panel().reset_retries();
    // A leftover text, so that a case expecting no status line proves that the line was cleared.
    panel().status_line = "old";
    panel().login_open = true;
    panel().stage = ServiceStage::CredentialLoad;
    panel().credentials_entered = c.manual;
    std::optional<protocol::Account> account;
    if (c.account) account = protocol::Account{};
    // The event is sent straight into the panel's channel, so the handling is tested without
    // running a sign-in.
    panel().task_tx.send(Event{Event::SignInFinished{c.message, account}});
    poll_service_tasks(panel(), {});
    EXPECT_EQ(panel().sign_in_state, c.state);
    EXPECT_EQ(panel().status_line, c.status ? std::optional<std::string>(*c.status) : std::nullopt);
    EXPECT_EQ(panel().stage, ServiceStage::None);
    EXPECT_FALSE(panel().credentials_entered);
    if (c.retry) {
      ASSERT_TRUE(panel().retry_at.has_value());
      // The clock stands still between the poll and this check, so the first delay can be compared
      // exactly.
      EXPECT_EQ(*panel().retry_at - now(), *c.retry);
      EXPECT_EQ(panel().retry_stage, ServiceStage::CredentialLoad);
    } else {
      EXPECT_FALSE(panel().retry_at.has_value());
    }
    // Only a sign-in that brings an account closes the login window; after any other result the
    // user can correct the entry.
    EXPECT_EQ(panel().login_open, !c.account);
    if (c.message) {
      EXPECT_EQ(panel().connection_error, c.message->title);
    }
  }
}

TEST_F(ServiceControllerTest, SevenTransientFailuresAtStartUpBackOffThenGiveUp) {
  store_credentials(fake().base_url());
  // Stopped after its address was stored, so the credentials are readable but each attempt fails
  // to connect.
  fake().stop();
  begin_automatic_sign_in(app());
  tasks_.run_all();
  frame();
  // The delay doubles from one second to sixteen, and the next is held at 30 seconds instead of
  // 32. The first attempt and these six retries make the seven failures.
  for (const auto delay : {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms}) {
    ASSERT_TRUE(panel().retry_at.has_value());
    EXPECT_EQ(*panel().retry_at - now(), delay);
    // One millisecond short of the time nothing may be queued; the remaining millisecond must
    // start the attempt.
    advance(delay - 1ms);
    frame();
    EXPECT_EQ(tasks_.pending(), 0u) << "retried before its time";
    advance(1ms);
    frame();
    EXPECT_EQ(panel().sign_in_state, SignInState::SigningIn);
    tasks_.run_all();
    frame();
  }
  EXPECT_EQ(panel().status_line, std::string(kGaveUpText));
  // Giving up resets the counter, so a later connection problem starts again from the shortest
  // delay.
  EXPECT_EQ(panel().retries, 0u);
  EXPECT_FALSE(panel().retry_at.has_value());
  EXPECT_EQ(panel().retry_stage, ServiceStage::None);
}

TEST_F(ServiceControllerTest, AfterLogOutATransientFailureSaysNotConfigured) {
  sign_in();
  ASSERT_TRUE(std::filesystem::exists(credentials_file()));
  // The click goes through the view, so the logout happens inside a frame, as it does in the
  // window.
  view_->account_click = [](ServicePanel& p) { p.log_out(); };
  frame();
  EXPECT_FALSE(std::filesystem::exists(credentials_file()));
  EXPECT_EQ(panel().sign_in_state, SignInState::SignedOut);
  EXPECT_EQ(panel().status_line, std::string(kLoggedOutText));

  panel().stage = ServiceStage::AccountRefresh;
  // Stands for a refresh that was under way at logout and fails afterwards. At start-up this kind
  // of failure is retried, but here there is nothing left to reconnect with.
  panel().task_tx.send(Event{Event::AccountRefreshFailed{message_of(ServiceError::Kind::Unreachable), false}});
  frame();
  EXPECT_EQ(panel().status_line, std::string(kNotConfiguredText));
  EXPECT_FALSE(panel().retry_at.has_value());
}

TEST_F(ServiceControllerTest, LogOutIsRefusedWhileTheEnvironmentNamesTheConnection) {
  // An empty value is enough: the variable only has to be present for the connection to count as
  // managed.
  vars_["KAVRIN_SERVICE_TOKEN"] = "";
  panel().sign_in_state = SignInState::SignedIn;
  panel().log_out();
  EXPECT_EQ(panel().sign_in_state, SignInState::SignedIn);
  EXPECT_EQ(panel().status_line, std::string(kEnvLockedSignOutText));
  panel().login_open = true;
  frame();
  // The login window is told as well, so it can show the connection as managed and refuse edits.
  EXPECT_EQ(view_->last_managed, true);
  EXPECT_EQ(view_->last_editable, false);
}

TEST_F(ServiceControllerTest, ADiscardDuringTheCatalogueDropsTheCatalogue) {
  // The state is set by hand to the moment when the catalogue is being fetched for a prepared job.
  panel().stage = ServiceStage::CatalogRefresh;
  panel().prepared_job = PreparedJob{};
  panel().discard_pending_job();
  // The running fetch is not stopped. The flag makes the panel throw its result away on arrival.
  EXPECT_TRUE(panel().discard_catalog);
  panel().task_tx.send(Event{Event::CatalogReady{equipment::embedded_catalog_pin()}});
  poll_service_tasks(panel(), {});
  EXPECT_FALSE(panel().job_catalog.has_value());
  // The flag is used up by the one catalogue it was set for; if it stayed, the next job would lose
  // its catalogue too.
  EXPECT_FALSE(panel().discard_catalog);
  EXPECT_FALSE(panel().quote_in_flight);
  EXPECT_EQ(tasks_.pending(), 0u);
}

TEST_F(ServiceControllerTest, ACatalogueThatFailsVerificationEndsTheJobWithoutAQuote) {
  // Stored so that a quote could really be sent; otherwise its absence below would say nothing
  // about the verification.
  store_credentials(fake().base_url());
  panel().stage = ServiceStage::CatalogRefresh;
  panel().prepared_job = PreparedJob{};
  equipment::CatalogPin broken = equipment::embedded_catalog_pin();
  // The contents stay intact and only the digest is wrong, so the pin no longer matches its own
  // bundle.
  broken.digest = std::string(64, '0');
  panel().task_tx.send(Event{Event::CatalogReady{broken}});
  poll_service_tasks(panel(), {});
  // Anything the first poll queued is run and its result taken in, so a quote started by mistake
  // would be seen.
  tasks_.run_all();
  poll_service_tasks(panel(), {});

  EXPECT_EQ(panel().notice, message_of(ServiceError::Kind::Malformed));
  EXPECT_FALSE(panel().job_catalog.has_value());
  EXPECT_FALSE(panel().prepared_job.has_value());
  EXPECT_FALSE(panel().quote_in_flight);
  EXPECT_EQ(count("POST /v1/quote"), 0u);
}

TEST_F(ServiceControllerTest, ARunFailureShowsItsJobCodeUnlessTheServiceWasReset) {
  const auto failure = message_of(ServiceError::Kind::Unreachable);
  panel().stage = ServiceStage::Reservation;
  panel().task_tx.send(Event{Event::RunFailed{"idk_key1", failure, false}});
  poll_service_tasks(panel(), {});
  // The job code is kept after an ordinary failure, so the user can refer to the run.
  EXPECT_EQ(panel().job_code, "idk_key1");
  EXPECT_EQ(panel().notice, failure);
  EXPECT_TRUE(panel().lookup_reset);
  const auto line = panel().show_job_code();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->text, failure.title + " " + failure.advice);
  // The visible line holds only the message; the code is added on a second line of the hover text.
  EXPECT_EQ(line->hover, failure.title + " " + failure.advice + "\nรหัสงาน: idk_key1");

  const auto reset = message_of(ServiceError::Kind::JournalPredatesServer);
  // Filled in so that its disappearance below is visible. After a reset of the service, both the
  // account figures and the old job code are out of date.
  panel().account = protocol::Account{};
  panel().stage = ServiceStage::RunPreparation;
  panel().task_tx.send(Event{Event::RunFailed{"idk_key1", reset, true}});
  poll_service_tasks(panel(), {});
  EXPECT_FALSE(panel().job_code.has_value());
  EXPECT_FALSE(panel().account.has_value());
  EXPECT_EQ(panel().notice, reset);
}

TEST_F(ServiceControllerTest, AStaleRunStartedIsDroppedWithItsRun) {
  auto [tx, rx] = analysis::make_channel<JobEvent>();
  app().job_rx.emplace(std::move(rx));
  // The app expects generation 5 and the event carries 4, so it belongs to a job that has been
  // superseded.
  app().job_generation = 5;
  app().job_busy = true;
  tx.send(JobEvent{JobEvent::RunStarted{4, testing::parked_run(3)}});
  frame();
  EXPECT_EQ(app().run, nullptr);
  // The channel is closed along with the stale event, and the parked run is released rather than
  // adopted.
  EXPECT_FALSE(app().job_rx.has_value());
  EXPECT_EQ(app().screen.kind, ScreenKind::Start);  // nothing of the job is left in flight
}

TEST_F(ServiceControllerTest, TheRetryNoticeIsUpgradedOnlyForItsExactText) {
  struct Case {
    std::string notice;
    std::string expected;
  };
  const std::string start(kRetryStartText);
  // One added space is enough to prevent the change. The comparison is exact, so a notice from
  // elsewhere is not overwritten.
  for (const Case& c : {Case{start, std::string(kRetryContinueText)}, Case{start + " ", start + " "},
                        Case{"อื่น", "อื่น"}}) {
    app().notice = c.notice;
    panel().recovery_pending = true;
    panel().stage = ServiceStage::SavedRunTask;
    panel().task_tx.send(Event{Event::TaskFailed{message_of(ServiceError::Kind::Unreachable)}});
    frame();
    EXPECT_EQ(app().notice, c.expected);
    EXPECT_EQ(panel().saved_run_outcome, 2);
  }
}

TEST_F(ServiceControllerTest, TheQuoteCheckReservesOnlyWhatIsAffordable) {
  drop_claims();
  struct Case {
    protocol::BillingMode mode;
    std::uint32_t eligible;
    std::uint32_t affordable;
    bool reserves;
    bool insufficient;
  };
  using protocol::BillingMode;
  // Measurement reserves 3 even though 0 are affordable. Billable reserves with 3 of 3, and with 2
  // of 3 it reports too few credits and reserves nothing, not even the 2. With nothing eligible it
  // does neither.
  for (const Case& c : {Case{BillingMode::measurement, 3, 0, true, false}, Case{BillingMode::billable, 3, 3, true, false},
                        Case{BillingMode::billable, 3, 2, false, true}, Case{BillingMode::billable, 0, 0, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.eligible << "/" << c.affordable);
    panel().stage = ServiceStage::None;
    panel().sign_in_state = SignInState::SignedIn;
    panel().insufficient_credits = false;
    protocol::Quote quote;
    quote.billing_mode = c.mode;
    quote.eligible_count = c.eligible;
    quote.affordable_count = c.affordable;
    panel().quote = quote;
    panel().pending_job = QuotedJob{};
    frame();
    EXPECT_EQ(panel().stage, c.reserves ? ServiceStage::Reservation : ServiceStage::None);
    EXPECT_EQ(tasks_.pending(), c.reserves ? 1u : 0u);
    EXPECT_EQ(panel().insufficient_credits, c.insufficient);
    // The quote and its job are consumed when the check reserves or refuses. With zero eligible
    // both stay in the panel.
    EXPECT_EQ(panel().quote.has_value(), !c.reserves && !c.insufficient);
    EXPECT_EQ(panel().pending_job.has_value(), !c.reserves && !c.insufficient);
    // Discards a queued reservation without running it, so it cannot reach the fake or be counted
    // in the next case.
    tasks_ = {};
    panel().quote.reset();
    panel().pending_job.reset();
  }
}

// --- The typed token ---

TEST_F(ServiceControllerTest, TheTypedTokenIsWipedAndAppearsInNoText) {
  panel().login_open = true;
  panel().token_input = std::string(kToken);
  // The address and length are noted before the wipe, because the string will report itself empty
  // and could not show what its buffer still holds.
  const char* typed = panel().token_input.data();
  const std::size_t length = panel().token_input.size();
  view_->login_click = [](ServicePanel& p) { return p.save_and_sign_in(true), true; };
  frame();
  EXPECT_TRUE(panel().token_input.empty());
  // Must hold before the old characters are read: a moved or reallocated string would leave the
  // pointer dangling.
  EXPECT_EQ(panel().token_input.data(), typed);  // the same buffer, still owned
  EXPECT_TRUE(std::all_of(typed, typed + length, [](char ch) { return ch == '\0'; }));
  settle();
  ASSERT_EQ(panel().sign_in_state, SignInState::SignedIn);

  // A failing refresh and a closed window add their texts too.
  for (int i = 0; i < 2; ++i) fake().script("GET", "/v1/account", ScriptedReply::error(401, "token_revoked"));
  // The refresh meets a revoked token, which puts the rejection texts into the panel before they
  // are gathered below.
  panel().request_account_refresh();
  settle();
  EXPECT_EQ(panel().sign_in_state, SignInState::SignedOut);
  // Text that was never submitted has to go as well when the window is closed.
  panel().token_input = "half-typed";
  view_->login_click = [](ServicePanel&) { return false; };
  panel().login_open = true;
  frame();
  EXPECT_FALSE(panel().login_open);
  EXPECT_TRUE(panel().token_input.empty());

  // Gathers the texts the panel and app can show, after both a successful and a rejected use of
  // the token, so a leak on either path is found.
  std::vector<std::string> texts = {panel().token_input};
  for (const auto* text : {&panel().status_line, &panel().connection_error, &panel().job_code, &panel().job_note,
                           &panel().engine_run_key, &app().notice}) {
    if (*text) texts.push_back(**text);
  }
  if (panel().notice) {
    texts.push_back(panel().notice->title);
    texts.push_back(panel().notice->advice);
    texts.push_back(panel().notice->detail.value_or(""));
  }
  if (auto line = panel().show_job_code()) {
    texts.push_back(line->text);
    texts.push_back(line->hover);
  }
  // Searching for a 26-character piece instead of the whole token also finds a text that quotes
  // only part of it.
  const std::string secret = std::string(kToken).substr(4, 26);
  for (const auto& text : texts) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_EQ(panel().status_line, std::string(kRejectedText));
}

}  // namespace
}  // namespace kavrin::app
