// What the window remembers of its work with the analysis service: the
// service-task channel, the sign-in state, the account and quote views, the
// job waiting for its next step, status texts and the reconnection
// schedule. Only the state lives here; the controller that drives it runs
// once per frame elsewhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_engine.h"
#include "analysis/channel.h"
#include "app/messages.h"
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
  None = 255,
};

enum class SignInState : std::uint8_t { SignedOut = 0, SigningIn = 1, SignedIn = 2 };

// What a job carries to prove that its source files did not change.
struct SourceSnapshot {
  std::string fingerprint;
  SourceMap sources;
};

// Records of a fresh job waiting for the equipment catalogue.
struct PreparedJob {
  std::vector<records::Record> records;
  std::shared_ptr<const grouper::GrouperTables> tables;
  std::shared_ptr<const grouper::CodeTable> codes;
  SourceSnapshot sources;
};

// A quoted job waiting for its reservation.
struct QuotedJob {
  std::vector<records::Record> records;
  SourceSnapshot sources;
  std::shared_ptr<service::QuotedSelection> quote;
};

// A run that can start: the opened service run, its records and whether it
// continues a saved one.
struct RunReady {
  std::shared_ptr<service::ServiceRun> run;
  std::vector<records::Record> records;
  bool continued = false;
};

// The message of a service task. Its variants belong to the service tasks;
// the panel only needs the channel.
struct ServiceTaskEvent {
  ServiceStage stage = ServiceStage::None;
};

inline constexpr std::string_view kNotConfiguredText = "ยังไม่ได้ตั้งค่าการเชื่อมต่อกับเซิร์ฟเวอร์";

// Starts the saved-run task of a creation key (with the sources'
// fingerprint, when known) on the panel's channel. The service tasks
// provide it; none means such a task cannot be started.
using SavedRunSpawner =
    std::function<void(analysis::Sender<ServiceTaskEvent> tx, std::string creation_key,
                       std::optional<std::string> fingerprint)>;

struct ServicePanel {
  analysis::Sender<ServiceTaskEvent> task_tx;
  analysis::Receiver<ServiceTaskEvent> task_rx;
  std::string token_input;
  // The "equipment-catalog" folder of the per-user folder; none when there
  // is no per-user folder (nothing is then cached).
  std::optional<std::filesystem::path> catalog_cache_dir;
  std::optional<std::string> status_line;
  std::optional<std::string> sign_in_error;
  std::optional<protocol::Quote> quote;
  std::optional<QuotedJob> pending_job;
  std::optional<PreparedJob> prepared_job;
  std::optional<equipment::CatalogPin> job_catalog;
  std::optional<std::string> resend_key;
  std::optional<RunReady> run_ready;
  std::optional<protocol::Account> account;
  std::optional<std::array<std::string, 3>> job_code;
  std::optional<std::string> job_note;
  std::optional<std::string> engine_run_key;
  std::optional<std::chrono::steady_clock::time_point> retry_at;
  std::shared_ptr<const analysis::AnalysisEngine> remote_engine;
  std::uint32_t retries = 0;
  bool login_open = false;
  bool refresh_pending = false;
  bool lookup_reset = false;
  bool sign_in_requested = false;
  bool credentials_entered = false;
  bool discard_catalog = false;
  bool insufficient_credits = false;
  bool recovery_pending = false;
  SignInState sign_in_state = SignInState::SignedOut;
  // 1 closed, 0 failed and still open, 2 nothing new.
  std::uint8_t saved_run_outcome = 2;
  ServiceStage retry_stage = ServiceStage::None;
  ServiceStage stage = ServiceStage::None;
  // Hook of the saved-run task.
  SavedRunSpawner saved_run_spawner;

  // A panel with both channel ends and the catalogue folder.
  static ServicePanel create(std::optional<std::filesystem::path> catalog_cache_dir);

  // The not-configured text as the status line, unless a status is shown.
  void note_not_configured();
  // Drops the engine of the last service run and its creation key.
  void forget_remote_engine();
  // From stage none and with a saved-run hook: stage SavedRunTask and the
  // task started; otherwise nothing.
  void spawn_saved_run_task(std::string creation_key, std::optional<std::string> fingerprint);
};

}  // namespace kavrin::app
