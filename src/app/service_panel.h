// What the window remembers of its work with the analysis service: the
// service-task channel, the sign-in state, the account and quote views, the
// job waiting for its next step, status texts and the reconnection
// schedule. Only the state lives here; the controller that drives it runs
// once per frame elsewhere.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/remote_engine.h"
#include "analysis/channel.h"
#include "app/messages.h"
#include "app/seams.h"
#include "app/service_events.h"
#include "equipment/catalog_bundle.h"
#include "grouper/grouper_pack.h"
#include "protocol/account_replies.h"
#include "records/record.h"
#include "service/quote.h"
#include "service/saved_run.h"

namespace kavrin::app {

// The one stage task in flight.
enum class ServiceStage : std::uint8_t {
  CatalogRefresh = 0,
  Reservation = 1,
  RunPreparation = 2,
  SavedRunTask = 3,
  CredentialLoad = 4,
  AccountRefresh = 5,
  // How a collected run ended (run_stop_task).
  RunStopCheck = 6,
  None = 255,
};

enum class SignInState : std::uint8_t { SignedOut = 0, SigningIn = 1, SignedIn = 2 };

inline constexpr std::string_view kNotConfiguredText = "ยังไม่ได้ตั้งค่าการเชื่อมต่อกับเซิร์ฟเวอร์";
inline constexpr std::string_view kRejectedText = "การเชื่อมต่อถูกปฏิเสธ ต้องให้ผู้ดูแลระบบตรวจสอบการตั้งค่า";
inline constexpr std::string_view kGaveUpText =
    "ไม่สามารถเชื่อมต่อกับเซิร์ฟเวอร์ได้ กรุณาตรวจสอบเครือข่ายแล้วลองอีกครั้ง";
inline constexpr std::string_view kJobCodeLabel = "รหัสงาน";
inline constexpr std::string_view kSavedRunClosedText = "ปิดงานค้างแล้ว";
inline constexpr std::string_view kLoggedOutText = "ออกจากระบบแล้ว";
inline constexpr std::string_view kHaltPredatesText = "งานที่บันทึกไว้นี้ส่งซ้ำไม่ได้ เพราะสร้างก่อนเซิร์ฟเวอร์รุ่นนี้";
inline constexpr std::string_view kHaltRestoredText = "เซิร์ฟเวอร์ถูกกู้คืนแล้ว งานที่บันทึกไว้จะไม่ถูกส่งซ้ำ";
inline constexpr std::string_view kMarkerCleanupFailedText = "บันทึกสถานะงานที่เสร็จแล้วไม่สำเร็จ: {}";

// The failure titles by which a failed service task is classified.
inline constexpr std::string_view kTitleUnauthorized = "เซิร์ฟเวอร์ไม่รับโทเคนนี้";
inline constexpr std::string_view kTitleTokenRevoked = "โทเคนถูกยกเลิก";
bool is_credential_title(std::string_view title);
bool is_transient_title(std::string_view title);
bool is_ended_job_title(std::string_view title);
bool is_resend_refused_title(std::string_view title);

// The orange colour of the job line.
inline constexpr std::array<std::uint8_t, 3> kJobLineColour = {239, 108, 0};

// The job line of the account panel: its (unshaped) text, its hover text
// and whether it is drawn in the job-line colour.
struct JobLine {
  std::string text;
  std::string hover;
  bool orange = false;
};

struct ServicePanel {
  analysis::Sender<ServiceTaskEvent> task_tx;
  analysis::Receiver<ServiceTaskEvent> task_rx;
  std::string token_input;
  // The "equipment-catalog" folder of the per-user folder; none when there
  // is no per-user folder (nothing is then cached).
  std::optional<std::filesystem::path> catalog_cache_dir;
  std::optional<std::string> status_line;
  std::optional<protocol::Quote> quote;
  // A quote task is on its way (it holds no stage): the window counts as
  // busy until its reply or failure, so no new data set can be dropped
  // under it.
  bool quote_in_flight = false;
  std::optional<QuotedJob> pending_job;
  std::optional<PreparedJob> prepared_job;
  std::optional<equipment::CatalogPin> job_catalog;
  std::optional<std::string> resend_key;
  std::optional<ReadyRun> run_ready;
  std::optional<protocol::Account> account;
  // The creation key of the job whose failure is shown, and the failure.
  std::optional<std::string> job_code;
  std::optional<service::UserMessage> notice;
  // The information line shown when there is no notice.
  std::optional<std::string> job_note;
  std::optional<std::string> engine_run_key;
  // How the last collected run stopped, for the window's notice; taken by
  // the next frame.
  std::optional<RunStop> run_stop;
  std::optional<std::chrono::steady_clock::time_point> retry_at;
  std::shared_ptr<const analysis::RemoteEngine> remote_engine;
  // The title of the last connection failure (the sign-in window shows it).
  std::optional<std::string> connection_error;
  std::uint32_t retries = 0;
  bool login_open = false;
  bool refresh_pending = false;
  bool lookup_reset = false;
  bool sign_in_requested = false;
  // The user logged out: a failed automatic connection is not retried.
  bool signed_out = false;
  bool credentials_entered = false;
  bool discard_catalog = false;
  bool insufficient_credits = false;
  bool recovery_pending = false;
  SignInState sign_in_state = SignInState::SignedOut;
  // 1 closed, 0 failed and still open, 2 nothing new.
  std::uint8_t saved_run_outcome = 2;
  ServiceStage retry_stage = ServiceStage::None;
  ServiceStage stage = ServiceStage::None;
  // How the panel starts its tasks: the spawner, the clock and repaint of
  // the window, the environment, and the client factory of every task.
  Seams seams;
  ClientFactory clients;

  // A panel with both channel ends and the catalogue folder.
  static ServicePanel create(std::optional<std::filesystem::path> catalog_cache_dir);

  // The not-configured text as the status line, unless a status is shown.
  void note_not_configured();
  // Drops the engine of the last service run and its creation key.
  void forget_remote_engine();
  // From stage none: stage SavedRunTask and resume_saved_run_task started;
  // otherwise nothing.
  void spawn_saved_run_task(std::string creation_key, std::optional<std::string> fingerprint);
  // A credential title (unauthorized, token revoked) signs out and shows
  // the rejected status; any other title changes nothing.
  void handle_rejected_credentials(std::string_view title);
  // The job line: the notice's title and advice (hover: with the job code),
  // else the information line, else none.
  std::optional<JobLine> show_job_code() const;
  // Drops the job waiting for the service (quote, quoted and prepared job,
  // catalogue); a catalogue or quote on its way is dropped on arrival.
  void discard_pending_job();
  // Clears the account view; starts refresh_account_task from stage none,
  // else remembers the request for when the stage is free.
  void request_account_refresh();
  // From stage none: stage AccountRefresh and refresh_account_task started.
  void start_account_refresh();
  // From stage none: stage CredentialLoad and load_credentials_task started.
  void start_credential_load();
  // The reconnection schedule after a transient failure of `retry`
  // (CredentialLoad or AccountRefresh): 1, 2, 4, 8, 16 and 30 s, then it
  // gives up with a status line.
  void on_connect_failure(ServiceStage retry);
  void clear_session_views();
  // A retry reset: nothing scheduled.
  void reset_retries();
  // The sign-in window's button: validates the built-in endpoint with the
  // typed token, wipes the typed token, and starts save_credentials_task.
  // False when nothing started (busy, managed by the environment, or a
  // token of the wrong form, whose text is then the connection error).
  bool save_and_sign_in(bool idle);
  // The account panel's log out: removes the stored credentials file and
  // signs out; refused while the environment names the connection.
  void log_out();
  // The connection is named by KAVRIN_SERVICE_URL or KAVRIN_SERVICE_TOKEN
  // (present, even empty).
  bool managed_by_environment() const;
  // Wipes the typed token's bytes, then empties it.
  void wipe_token_input();
};

}  // namespace kavrin::app
