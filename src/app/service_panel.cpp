/*
 * Changes the panel's state for the window and starts the service tasks that do not belong to a
 * job's normal path. The starters follow one pattern: return when a stage or quote is under way or
 * no spawner is set, mark the stage, then hand copies of the sender, repaint handle and client
 * factory to the task. Answers come back through task_rx and are applied by poll_service_tasks.
 * Failed connections are put on a schedule held in retries, retry_at and retry_stage, which the
 * frame's timer carries out.
 */
#include "app/service_panel.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <utility>

#include "app/account_view.h"
#include "app/service_tasks.h"
#include "records/unicode_text.h"

namespace kavrin::app {
namespace {

// Titles are compared as whole texts. Rewording one where the messages are made, but not here,
// would end the automatic retry or the clearing of an ended job.
constexpr std::array<std::string_view, 3> kTransientTitles = {"เชื่อมต่อเซิร์ฟเวอร์ไม่ได้", "ส่งคำขอถี่เกินไป",
                                                              "เซิร์ฟเวอร์ยังไม่พร้อม"};
constexpr std::array<std::string_view, 2> kEndedJobTitles = {"งานนี้ปิดแล้วไม่สามารถวิเคราะห์ต่อ",
                                                             "งานนี้หมดอายุแล้วไม่สามารถวิเคราะห์ต่อ"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& titles, std::string_view title) {
  return std::find(titles.begin(), titles.end(), title) != titles.end();
}

constexpr std::uint32_t kFirstRetryMs = 1000;
constexpr std::uint32_t kLongestRetryMs = 30'000;
constexpr std::uint32_t kMostRetries = 5;

}  // namespace

bool is_credential_title(std::string_view title) { return title == kTitleUnauthorized || title == kTitleTokenRevoked; }
bool is_transient_title(std::string_view title) { return one_of(kTransientTitles, title); }
bool is_ended_job_title(std::string_view title) { return one_of(kEndedJobTitles, title); }
bool is_resend_refused_title(std::string_view title) { return title == kHaltPredatesText || title == kHaltRestoredText; }

ServicePanel ServicePanel::create(std::optional<std::filesystem::path> catalog_cache_dir) {
  ServicePanel panel;
  auto [tx, rx] = analysis::make_channel<ServiceTaskEvent>();
  panel.task_tx = std::move(tx);
  panel.task_rx = std::move(rx);
  panel.catalog_cache_dir = std::move(catalog_cache_dir);
  // seams is not filled in here; while seams.spawn is empty the task starters return without
  // starting anything.
  panel.clients = product_client_factory();
  return panel;
}

void ServicePanel::note_not_configured() {
  if (!status_line) status_line = std::string(kNotConfiguredText);
}

void ServicePanel::forget_remote_engine() {
  remote_engine.reset();
  engine_run_key.reset();
}

void ServicePanel::spawn_saved_run_task(std::string creation_key, std::optional<std::string> fingerprint) {
  // A request made while something else runs is dropped, not queued.
  if (stage != ServiceStage::None || quote_in_flight || !seams.spawn) return;
  account.reset();
  stage = ServiceStage::SavedRunTask;
  seams.spawn([tx = task_tx, repaint = seams.repaint, clients = clients, key = std::move(creation_key),
               fingerprint = std::move(fingerprint)]() mutable {
    resume_saved_run_task(std::move(tx), std::move(repaint), std::move(clients), std::move(key),
                          std::move(fingerprint));
  });
}

void ServicePanel::handle_rejected_credentials(std::string_view title) {
  // Other titles change nothing, so callers can pass in the title of any failure.
  if (!is_credential_title(title)) return;
  sign_in_state = SignInState::SignedOut;
  account.reset();
  connection_error = std::string(title);
  reset_retries();
  status_line = std::string(kRejectedText);
}

std::optional<JobLine> ServicePanel::show_job_code() const {
  if (notice) {
    std::string text = fmt::format("{} {}", notice->title, notice->advice);
    // A notice wins over the job note. The job code appears only in the hover text, on a second
    // line.
    std::string hover = job_code ? fmt::format("{}\n{}: {}", text, kJobCodeLabel, *job_code) : text;
    return JobLine{std::move(text), std::move(hover), true};
  }
  if (job_note) return JobLine{*job_note, *job_note, false};
  return std::nullopt;
}

void ServicePanel::discard_pending_job() {
  // A running task is not stopped; the flag makes poll_service_tasks drop its reply. With nothing
  // in flight it must stay unset, or a later job's reply would be lost.
  if (stage == ServiceStage::CatalogRefresh || quote_in_flight) discard_catalog = true;
  quote.reset();
  pending_job.reset();
  prepared_job.reset();
  job_catalog.reset();
}

void ServicePanel::request_account_refresh() {
  insufficient_credits = false;
  account.reset();
  if (stage != ServiceStage::None || quote_in_flight) {
    // Remembered until the panel is free; run_service_frame then calls this method again.
    refresh_pending = true;
    return;
  }
  // A refresh that was asked for starts a new series of retries, unlike one started by the timer.
  reset_retries();
  status_line.reset();
  refresh_pending = false;
  start_account_refresh();
}

void ServicePanel::start_account_refresh() {
  if (stage != ServiceStage::None || quote_in_flight || !seams.spawn) return;
  stage = ServiceStage::AccountRefresh;
  seams.spawn([tx = task_tx, repaint = seams.repaint, clients = clients]() mutable {
    refresh_account_task(std::move(tx), std::move(repaint), std::move(clients));
  });
}

void ServicePanel::start_credential_load() {
  if (stage != ServiceStage::None || quote_in_flight || !seams.spawn) return;
  stage = ServiceStage::CredentialLoad;
  seams.spawn([tx = task_tx, repaint = seams.repaint, clients = clients]() mutable {
    load_credentials_task(std::move(tx), std::move(repaint), std::move(clients));
  });
}

void ServicePanel::reset_retries() {
  retries = 0;
  retry_at.reset();
  retry_stage = ServiceStage::None;
}

void ServicePanel::on_connect_failure(ServiceStage retry) {
  if (signed_out) {
    reset_retries();
    status_line = std::string(kNotConfiguredText);
    return;
  }
  // The waits are 1, 2, 4, 8 and 16 seconds, then 32 cut to 30. The seventh failure in a row finds
  // retries at 6 and gives up. This test also bounds the shift below to 5.
  if (retries > kMostRetries) {
    reset_retries();
    status_line = std::string(kGaveUpText);
    return;
  }
  const std::uint32_t delay_ms = std::min<std::uint32_t>(kFirstRetryMs << retries, kLongestRetryMs);
  ++retries;
  retry_stage = retry;
  const auto now = seams.now ? seams.now() : std::chrono::steady_clock::now();
  retry_at = now + std::chrono::milliseconds(delay_ms);
  status_line.reset();
  // The window needs a frame to notice retry_at and begin counting down.
  request_repaint(seams.repaint);
}

void ServicePanel::clear_session_views() {
  job_code.reset();
  notice.reset();
  account.reset();
  refresh_pending = false;
}

bool ServicePanel::managed_by_environment() const { return seams.env && service_env_locked(seams.env); }

void ServicePanel::wipe_token_input() { wipe_text(token_input); }

bool ServicePanel::save_and_sign_in(bool can_edit) {
  if (!can_edit || stage != ServiceStage::None || quote_in_flight || quote || pending_job || run_ready) return false;
  if (managed_by_environment()) return false;
  // Checked in place: the only copy of the token made here is the one in
  // the credentials handed to the task.
  auto credentials =
      service::validate_service_credentials(clients.default_endpoint, records::trim_white_space(token_input));
  // Wiped before the result is looked at, so neither a refusal nor a success leaves the token in
  // the field.
  wipe_token_input();
  if (!credentials) {
    connection_error = std::string(service::credentials_error_text(credentials.error()));
    return false;
  }
  discard_pending_job();
  account.reset();
  forget_remote_engine();
  reset_retries();
  // Lifts the block that log_out put on reconnecting.
  signed_out = false;
  status_line.reset();
  connection_error.reset();
  sign_in_state = SignInState::SigningIn;
  // Tells apply_sign_in that these credentials were typed, so a transient failure is reported and
  // not retried on the timer.
  credentials_entered = true;
  if (!seams.spawn) return false;
  stage = ServiceStage::CredentialLoad;
  seams.spawn([tx = task_tx, repaint = seams.repaint, clients = clients,
               credentials = std::move(credentials).value()]() mutable {
    save_credentials_task(std::move(tx), std::move(repaint), std::move(clients), std::move(credentials));
  });
  return true;
}

void ServicePanel::log_out() {
  // Set before the removal, so even when that fails on_connect_failure schedules no more retries.
  signed_out = true;
  reset_retries();
  // Without an environment lookup every variable counts as unset.
  const Env no_variables = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  if (std::optional<std::string> failure = remove_stored_credentials(seams.env ? seams.env : no_variables)) {
    // Copied before the next line moves the text. On failure the method ends here, with the
    // sign-in state and the account left as they were.
    connection_error = *failure;
    status_line = std::move(failure);
    return;
  }
  sign_in_state = SignInState::SignedOut;
  refresh_pending = false;
  account.reset();
  wipe_token_input();
  connection_error.reset();
  job_note.reset();
  notice.reset();
  forget_remote_engine();
  status_line = std::string(kLoggedOutText);
  // Also marks a catalogue or quote still in flight, so its reply cannot bring the job back after
  // logging out.
  discard_pending_job();
}

}  // namespace kavrin::app
