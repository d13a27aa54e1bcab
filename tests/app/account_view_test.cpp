// The account strip's and the sign-in form's texts, colours and rules,
// without a display.
#include "app/account_view.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/app.h"
#include "app/service_panel.h"
#include "platform/temp_env.h"
#include "storage/journal_dir.h"

namespace kavrin::app {
namespace {

// Looks names up in a fixed map, so no test depends on the variables of the machine it runs on. An
// absent name gives nullopt while a name mapped to "" gives an empty string; the lock rules need
// that difference. The map is moved into the closure, so the returned Env owns its values and can
// be stored in a panel's seams.
Env env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// A well-formed token: "tok_" identifier, ".", two identifier bodies.
std::string good_token() {
  // The text is fixed so that the save test can compare it byte for byte with what reaches the
  // client.
  return "tok_3vx8k2mq9t7wz4c6n1p5r0hjbd.5hgfedcba987654321srqpnmkj2z9y8x7w6v5t4s3r2q1p0nmkjh";
}

// Being set is what locks, whatever the value. The last line shows that the name must match in
// full: KAVRIN_SERVICE, a mere prefix of both names, locks nothing.
TEST(ServiceEnv, EitherVariableLocksEvenWhenEmpty) {
  EXPECT_FALSE(service_env_locked(env_of({})));
  EXPECT_TRUE(service_env_locked(env_of({{"KAVRIN_SERVICE_URL", ""}})));
  EXPECT_TRUE(service_env_locked(env_of({{"KAVRIN_SERVICE_TOKEN", "x"}})));
  EXPECT_FALSE(service_env_locked(env_of({{"KAVRIN_SERVICE", "x"}})));
}

TEST(ConnectionPanel, LockedBusyAndErrorStates) {
  App app;
  struct Case {
    const char* what;
    // Passed to the view by hand, so these rows read no environment; the last expectation of the
    // test ties an empty variable to this flag.
    bool locked;
    std::function<void(App&)> set;
    // In these rows the two flags move together: both true when idle or showing an error, both
    // false when locked or busy. A busy row carries no text, so the disabled state alone tells the
    // user.
    ConnectionPanelView view;
  };
  const std::vector<Case> cases{
      {"idle", false, [](App&) {}, {true, true, std::nullopt}},
      {"locked by an empty KAVRIN_SERVICE_URL", true, [](App&) {}, {false, false, std::string(kEnvLockedEditText)}},
      {"locked wins over an error", true, [](App& a) { a.service.connection_error = "e"; },
       {false, false, std::string(kEnvLockedEditText)}},
      {"last error", false, [](App& a) { a.service.connection_error = "รูปแบบโทเคนไม่ถูกต้อง"; },
       {true, true, std::string("รูปแบบโทเคนไม่ถูกต้อง")}},
      {"job being prepared", false, [](App& a) { a.job_busy = true; }, {false, false, std::nullopt}},
      {"task running", false, [](App& a) { a.service.stage = ServiceStage::CredentialLoad; },
       {false, false, std::nullopt}},
      {"quote held", false, [](App& a) { a.service.quote = protocol::Quote{}; }, {false, false, std::nullopt}},
  };
  for (const Case& c : cases) {
    // A new App for each row keeps one row's error, stage or quote from reaching the next.
    App a;
    c.set(a);
    EXPECT_EQ(connection_panel_view(a, c.locked), c.view) << c.what;
  }
  EXPECT_TRUE(service_env_locked(env_of({{"KAVRIN_SERVICE_URL", ""}})));
}

// The sign-in window's save checks the typed token with its surrounding
// blanks trimmed and wipes the field whatever the outcome.
TEST(TokenInput, IsEmptiedWhateverTheOutcome) {
  struct Case {
    std::string typed;
    // Doubles as the expected outcome: nullopt means the save is accepted, a text means it is
    // refused and that text becomes the panel's connection error.
    std::optional<std::string> error;
  };
  // The last row leads with U+3000, the ideographic space, so trimming has to cover more than
  // ASCII blanks.
  const std::vector<Case> cases{
      {"abc", "รูปแบบโทเคนไม่ถูกต้อง"},
      {"", "รูปแบบโทเคนไม่ถูกต้อง"},
      {good_token(), std::nullopt},
      {"  \u3000" + good_token() + "\t ", std::nullopt},  // surrounding blanks are trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ServicePanel panel = ServicePanel::create(std::nullopt);
    std::vector<TaskBody> tasks;
    // Holds the sign-in task back instead of running it, so the return value, the emptied field
    // and the error are checked as the save itself left them.
    panel.seams.spawn = [&](TaskBody body) { tasks.push_back(std::move(body)); };
    // The sign-in task's client gets the checked credentials, and goes no
    // further.
    std::optional<service::ServiceCredentials> handed;
    panel.clients.create = [&](service::ServiceCredentials given)
        -> Result<service::ServiceClient, service::ServiceError> {
      handed = std::move(given);
      return err(service::ServiceError::of(service::ServiceError::Kind::Unreachable));
    };
    panel.token_input = c.typed;
    EXPECT_EQ(panel.save_and_sign_in(true), !c.error);
    EXPECT_TRUE(panel.token_input.empty());
    EXPECT_EQ(panel.connection_error, c.error);
    // Runs only after the checks on the panel. The client seam writes to `handed` by reference, so
    // the tasks must run while this iteration's locals are alive. A refused token leaves `handed`
    // empty.
    for (TaskBody& task : tasks) task();
    if (c.error) {
      EXPECT_FALSE(handed);
    } else {
      ASSERT_TRUE(handed);
      // For the padded row this proves that the trimmed token is handed on, not the text as typed.
      EXPECT_EQ(handed->token, good_token());
      EXPECT_EQ(handed->endpoint.text(), service::default_service_url());
    }
  }
}

TEST(TokenInput, WipeOverwritesEveryByteUpToTheCapacity) {
  // After the shrink to 3 characters, byte 3 is the terminator and bytes 4 to 63 still hold 'S'. A
  // wipe that stopped at size() would leave those 60 bytes readable.
  std::string field(64, 'S');
  field.resize(3);  // an edit that shortened the text keeps the old bytes
  // Address and capacity are taken before the wipe, because afterwards the string no longer tells
  // which bytes held the old text.
  const char* storage = field.data();
  const std::size_t capacity = field.capacity();
  wipe_text(field);
  EXPECT_TRUE(field.empty());
  // An ASSERT, since the loop below reads through `storage`, which would dangle if the string had
  // moved to another buffer.
  ASSERT_EQ(field.data(), storage);  // wiped in place, not reallocated
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_NE(storage[i], 'S') << i;
}

TEST(CreditButton, RunsColoursAndTooltipByState) {
  struct Case {
    const char* what;
    std::function<void(App&)> set;
    // The expected button is a list of text runs, each with an optional colour of its own,
    // followed by an optional tooltip.
    CreditButton button;
  };
  // Builds a setter for one table row. The inner lambda copies the two amounts because it runs
  // long after this call has returned.
  auto signed_in = [](std::int64_t available, std::int64_t held) {
    return [=](App& a) {
      a.service.sign_in_state = SignInState::SignedIn;
      a.service.account = protocol::Account{};
      a.service.account->available_total = available;
      a.service.account->held_total = held;
    };
  };
  // Amounts show only when an account is known and nothing is under way. With 0 available and 5
  // held, "0" is red, "+5" is orange and the tooltip appears; with 12 and 0 there is no held run,
  // colour or tooltip. Signing in with no task, quote or retry gives the "unknown" text rather
  // than the "updating" one.
  const std::vector<Case> cases{
      {"0 available, 5 held", signed_in(0, 5),
       {{{"เครดิตคงเหลือ ", std::nullopt}, {"0", Rgba{255, 0, 0, 255}}, {"+5", Rgba{239, 108, 0, 255}}},
        std::string(kReservedCreditTooltip)}},
      {"12 available, none held", signed_in(12, 0), {{{"เครดิตคงเหลือ ", std::nullopt}, {"12", std::nullopt}}, {}}},
      {"refresh pending while idle",
       [&](App& a) {
         // The 3 credits are known here, yet the pending refresh replaces the number with the
         // updating text.
         signed_in(3, 0)(a);
         a.service.refresh_pending = true;
       },
       {{{"กำลังอัปเดตเครดิต", std::nullopt}}, {}}},
      {"signing in, nothing running", [](App& a) { a.service.sign_in_state = SignInState::SigningIn; },
       {{{"เครดิตคงเหลือไม่ทราบ", std::nullopt}}, {}}},
      {"signing in, task running",
       [](App& a) {
         a.service.sign_in_state = SignInState::SigningIn;
         a.service.stage = ServiceStage::CredentialLoad;
       },
       {{{"กำลังอัปเดตเครดิต", std::nullopt}}, {}}},
      {"signed in, the job's quote on its way",
       [](App& a) {
         a.service.sign_in_state = SignInState::SignedIn;
         a.service.quote_in_flight = true;
       },
       {{{"กำลังอัปเดตเครดิต", std::nullopt}}, {}}},
      {"reconnection scheduled",
       [](App& a) {
         a.service.sign_in_state = SignInState::SigningIn;
         // Having a retry time is enough, even one already due; no stage needs to be running.
         a.service.retry_at = std::chrono::steady_clock::now();
       },
       {{{"กำลังอัปเดตเครดิต", std::nullopt}}, {}}},
  };
  for (const Case& c : cases) {
    App a;
    c.set(a);
    EXPECT_EQ(credit_button(a), c.button) << c.what;
  }
}

TEST(AccountStrip, ReconnectLabelAndClickRules) {
  ServicePanel p;
  EXPECT_FALSE(reconnect_label_shown(p));
  p.retries = 2;
  EXPECT_FALSE(reconnect_label_shown(p));  // a failed count alone, nothing running
  p.stage = ServiceStage::AccountRefresh;
  EXPECT_TRUE(reconnect_label_shown(p));
  // Starts from a clean panel so that the earlier retries and stage cannot be what shows the
  // label: a scheduled retry is enough by itself.
  p = ServicePanel{};
  p.retry_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(reconnect_label_shown(p));

  App a;
  EXPECT_FALSE(service_busy(a));
  EXPECT_TRUE(service_click_allowed(a));
  a.job_busy = true;  // preparing disables the buttons, but is not re-tested at the click
  EXPECT_TRUE(service_busy(a));
  EXPECT_TRUE(service_click_allowed(a));
  a.service.run_ready = ReadyRun{};
  EXPECT_FALSE(service_click_allowed(a));
  // Cleared so that the quote in flight is tested by itself. job_busy stays true to the end, which
  // the checks above showed does not block a click.
  a.service.run_ready.reset();
  a.service.quote_in_flight = true;  // the catalogue step's quote on its way
  EXPECT_FALSE(service_click_allowed(a));
  // A quote in flight counts as something running, just as a stage does, so one failed try now
  // shows the label.
  p = ServicePanel{};
  p.retries = 1;
  p.quote_in_flight = true;
  EXPECT_TRUE(reconnect_label_shown(p));
}

TEST(SignOut, EnvironmentRefusesMissingFileSucceedsStoredFileIsDeleted) {
  // Has to exist before any path is asked for, so that the file written and deleted below lies in
  // the temporary user folders.
  testenv::TempUserEnv env;
  EXPECT_EQ(remove_stored_credentials(env_of({{"KAVRIN_SERVICE_TOKEN", "t"}})),
            std::optional<std::string>(std::string(kEnvLockedSignOutText)));
  EXPECT_EQ(remove_stored_credentials(env_of({})), std::nullopt);  // no file: signed out

  auto journals = storage::request_journals_dir();
  ASSERT_TRUE(journals);
  const std::filesystem::path file = service::service_credentials_path(*journals);
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the file is written out and no
  // longer open when the removal is tried.
  std::ofstream(file) << "stored";
  // The lock is tested before the file is touched: the refusal leaves the stored file in place,
  // and the same call without the variable then deletes it.
  EXPECT_EQ(remove_stored_credentials(env_of({{"KAVRIN_SERVICE_URL", ""}})),
            std::optional<std::string>(std::string(kEnvLockedSignOutText)));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(remove_stored_credentials(env_of({})), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A missing file counts as signed out, but one that is there and stays there must be reported, or
// the user would believe the credentials were gone.
TEST(SignOut, AFileThatCannotBeDeletedGivesTheLocalStoreText) {
  testenv::TempUserEnv env;
  auto journals = storage::request_journals_dir();
  ASSERT_TRUE(journals);
  // A non-empty folder in the file's place cannot be removed.
  const std::filesystem::path file = service::service_credentials_path(*journals);
  std::filesystem::create_directories(file / "inside");
  EXPECT_EQ(remove_stored_credentials(env_of({})),
            std::optional<std::string>("บันทึกข้อมูลเข้าสู่ระบบในเครื่องไม่ได้"));
}

// The panel's log-out acts on the file side's answer: signed out only when
// the file is gone, else the failure text in both places and still signed in.
TEST(SignOut, ThePanelSignsOutOnlyWhenTheFileSideSucceeds) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;  // none: the panel reads no environment
    bool undeletable_file = false;
    SignInState state;
    std::string status;
  };
  const std::vector<Case> cases{
      {"no file", {}, false, SignInState::SignedOut, std::string(kLoggedOutText)},
      {"environment", {{"KAVRIN_SERVICE_TOKEN", ""}}, false, SignInState::SignedIn,
       std::string(kEnvLockedSignOutText)},
      {"undeletable file", {}, true, SignInState::SignedIn, "บันทึกข้อมูลเข้าสู่ระบบในเครื่องไม่ได้"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testenv::TempUserEnv env;
    // The environment is new for each row, so the blocking folder of one row cannot spoil another.
    // It has to be in place before log_out tries the removal.
    if (c.undeletable_file) {
      auto journals = storage::request_journals_dir();
      ASSERT_TRUE(journals);
      std::filesystem::create_directories(service::service_credentials_path(*journals) / "inside");
    }
    ServicePanel panel = ServicePanel::create(std::nullopt);
    if (!c.vars.empty()) panel.seams.env = env_of(c.vars);
    // Set by hand, with no sign-in task, so that a change to SignedOut can only come from log_out.
    panel.sign_in_state = SignInState::SignedIn;
    panel.log_out();
    EXPECT_EQ(panel.sign_in_state, c.state);
    EXPECT_EQ(panel.status_line, c.status);
    // True in all three rows, including the two where log-out fails, so this flag does not tell
    // whether the user is still signed in; sign_in_state does.
    EXPECT_TRUE(panel.signed_out);
    if (c.state == SignInState::SignedIn) {
      EXPECT_EQ(panel.connection_error, c.status);
    } else {
      EXPECT_FALSE(panel.connection_error);
    }
  }
}

}  // namespace
}  // namespace kavrin::app
