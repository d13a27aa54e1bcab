/*
 * Derives from the app state what the account controls show and allow: whether the connection
 * fields can be edited, the text runs of the credit button and the reconnect label. These
 * functions only read the state, and the busy checks share service_holds_job. The remaining two
 * act: one wipes a text from memory, the other deletes the stored credentials unless the
 * environment supplies the connection.
 */
#include "app/account_view.h"

#include <openssl/crypto.h>

#include <system_error>

#include "app/app.h"
#include "storage/journal_dir.h"

namespace kavrin::app {

bool service_env_locked(const Env& env) {
  return env(std::string(service::kServiceUrlVariable)).has_value() ||
         env(std::string(service::kServiceTokenVariable)).has_value();
}

namespace {

// A service task runs. The quote task holds no stage but is the second half
// of the job's catalogue task, so it counts.
bool task_running(const ServicePanel& s) { return s.stage != ServiceStage::None || s.quote_in_flight; }

// A job is also held between tasks, while a quote, a pending job or a ready run waits.
bool service_holds_job(const App& app) {
  const ServicePanel& s = app.service;
  return task_running(s) || s.quote.has_value() || s.pending_job.has_value() || s.run_ready.has_value();
}

}  // namespace

bool service_busy(const App& app) { return app.run != nullptr || app.job_busy || service_holds_job(app); }

// Unlike service_busy this ignores `job_busy`, which alone disables the connection fields but not
// a click.
bool service_click_allowed(const App& app) { return app.run == nullptr && !service_holds_job(app); }

ConnectionPanelView connection_panel_view(const App& app, bool locked) {
  ConnectionPanelView view;
  const bool can_edit = !locked && !service_busy(app);
  view.field_enabled = can_edit;
  view.button_enabled = can_edit && !task_running(app.service);
  if (locked) {
    view.message = std::string(kEnvLockedEditText);
  } else if (app.service.connection_error) {
    view.message = app.service.connection_error;
  }
  return view;
}

void wipe_text(std::string& text) {
  // Growing to the capacity zeroes what lies past the end (an earlier,
  // longer entry); then every byte is overwritten.
  text.resize(text.capacity());
  // A plain fill just before clear() could be optimised away; OPENSSL_cleanse is not. The resize
  // stays within the capacity, so no old buffer is freed unwiped.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

CreditButton credit_button(const App& app) {
  const ServicePanel& s = app.service;
  CreditButton button;
  if (s.sign_in_state == SignInState::SignedIn && s.account && !s.refresh_pending) {
    button.runs.push_back({std::string(kCreditsPrefix), std::nullopt});
    const std::int64_t available = s.account->available_total;
    // With 0 available and 3 held the runs are the prefix, a red "0" and an orange "+3".
    button.runs.push_back({std::to_string(available), available == 0 ? std::optional(kCreditRed) : std::nullopt});
    if (s.account->held_total > 0) {
      button.runs.push_back({"+" + std::to_string(s.account->held_total), kCreditOrange});
      button.tooltip = std::string(kReservedCreditTooltip);
    }
    return button;
  }
  const bool quiet = (app.run == nullptr || app.mock) && !task_running(s) && !s.refresh_pending &&
                     !s.retry_at.has_value();
  button.runs.push_back({std::string(quiet ? kCreditsUnknownText : kCreditsUpdatingText), std::nullopt});
  return button;
}

bool reconnect_label_shown(const ServicePanel& panel) {
  // Past retries count only while a task still runs; a scheduled retry is enough alone.
  return panel.retry_at.has_value() || (panel.retries > 0 && task_running(panel));
}

std::optional<std::string> remove_stored_credentials(const Env& env) {
  if (service_env_locked(env)) return std::string(kEnvLockedSignOutText);
  auto journals = storage::request_journals_dir();
  if (!journals) return std::string(service::credentials_error_text(service::CredentialsError::LocalStoreUnavailable));
  std::error_code ec;
  std::filesystem::remove(service::service_credentials_path(*journals), ec);
  // A file that is already gone counts as removed.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::string(service::credentials_error_text(service::CredentialsError::LocalStoreUnavailable));
  }
  return std::nullopt;
}

}  // namespace kavrin::app
