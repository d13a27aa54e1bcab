/*
 * Carries the window's work from dropped files to exported results by changing one App value on
 * the window thread. Grouper preparation, file reading, the saved-work lookup, record preparation
 * and the audit's encounter check run as tasks started through `seams.spawn`; each gets its own
 * channel and copied or shared inputs, and a poll or take method picks the answer up later without
 * waiting. Generation counters tie an answer to the request that asked for it, so a late one is
 * dropped. A start passes the idle, lookup and readiness tests first. A collected run and a
 * reopened session both end on the Review screen, from which approvals are exported.
 */
#include "app/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <utility>

#include "analysis/mock_engines.h"
#include "app/paid_run.h"
#include "app/run_rules.h"
#include "app/saved_work.h"
#include "app/service_frame.h"
#include "app/service_tasks.h"
#include "app/startup_timing.h"
#include "app/tasks.h"
#include "equipment/catalog_cache.h"
#include "equipment/embedded_catalog.h"
#include "evidence/reader_text.h"
#include "exports/source_check.h"
#include "ingest/record_builder.h"
#include "ingest/zip_import.h"
#include "sessions/session_store.h"

namespace kavrin::app {
namespace {

// `current_sources` returns a reference, so the empty answer needs an object that outlives the
// call.
const SourceMap kNoSources;

// Which of the session's versions this program can save and export again.
constexpr std::string_view kRuleVersion = "client-v1";
// Compared for exact equality in `open_saved_result`, as is the rule version: a session with
// another value opens read-only.
constexpr std::string_view kSafeguardVersion = "local-v1";

}  // namespace

std::string_view screen_name(ScreenKind kind) {
  switch (kind) {
    case ScreenKind::Start: return "Start";
    case ScreenKind::Running: return "Running";
    case ScreenKind::Review: return "Review";
    case ScreenKind::Audit: return "Audit";
    case ScreenKind::Exported: return "Exported";
  }
  // Reached only by a value outside the enumerators. The switch has no default case, so a compiler
  // can warn when a new screen is missing here.
  return "";
}

std::unique_ptr<App> create_app(const LaunchSettings& settings, Seams seams) {
  auto app = std::make_unique<App>();
  // The parameter is moved from here, so the steps below read `app->seams` instead; the service
  // panel gets its own copy of it.
  app->seams = std::move(seams);
  startup_timing_mark("app construction");
  app->ui_context = app->seams.repaint;
  app->mock = settings.mock;
  app->show_mock_banner = settings.mock && settings.show_mock_label;
  app->autorun = settings.autorun;

  auto [tx, rx] = analysis::make_channel<GrouperReady>();
  // The receiver is stored before the task starts. While it is set, `start_ingest` holds paths
  // back instead of reading them, and `poll_grouper` clears it once the task has answered or
  // ended.
  app->grouper_rx.emplace(std::move(rx));
  app->seams.spawn([tx = std::move(tx), repaint = app->ui_context, env = app->seams.env]() mutable {
    prepare_grouper_task(std::move(tx), std::move(repaint), std::move(env));
  });

  // The path is only noted here, because the grouper preparation started above must report before
  // an ingest can begin.
  if (settings.open_path) app->pending_open = std::vector<std::filesystem::path>{*settings.open_path};
  // Never the shared temporary folder: without a per-user folder nothing is
  // cached.
  app->service = ServicePanel::create(equipment::default_catalog_cache_dir());
  app->service.seams = app->seams;
  app->service_view = std::make_shared<NoServiceView>();
  app->run_starter = service_run_starter();
  // An empty set rather than a null pointer, so that code which dereferences `file_set` works
  // before the first drop.
  app->file_set = std::make_shared<const ingest::FileSet>(ingest::IngestLimits{});
  app->catalog = equipment::embedded_catalog_pin();
  return app;
}

const SourceMap& App::current_sources() const { return file_set ? file_set->sources : kNoSources; }

// Writes the results with their ticks and fixes as the session of `analysed_sources`, which can
// differ from the set loaded now. Callers must have set `partial`, `batch_total`, `mock` and
// `catalog` beforehand, since these are written too.
bool App::persist_session() {
  if (read_only_reason) return false;
  const std::vector<std::string> fixes(stay_fixes.begin(), stay_fixes.end());
  sessions::SaveRequest request{analysed_sources,
                                sessions::SessionContent{results, tick_order, fixes, mock, partial, batch_total},
                                &catalog};
  const bool saved = sessions::save_session(request, std::cerr).has_value();
  // The last lookup describes the state before this save, so it is forgotten whether or not the
  // save worked, and the next `lookup_saved_work` asks again.
  reset_saved_work_lookup();
  if (!saved) {
    // With no sources or no results there is nothing to lose, so the failure is reported by the
    // return value alone.
    if (!analysed_sources.empty() && !results.empty()) notice = std::string(kSaveFailedText);
    return false;
  }
  // Clears only this method's own earlier warning; a notice from elsewhere stays.
  if (notice == kSaveFailedText) notice.reset();
  return true;
}

// Raising the generation makes a lookup still in flight stale, but its receiver is kept: a new
// lookup starts only after `poll_lookup` has taken the old answer. The found flags keep their
// values until then.
void App::reset_saved_work_lookup() {
  looked_up_sources.clear();
  lookup_sources.reset();
  ++lookup_generation;
}

// The grouper preparation and the saved-work lookup do not count as work here; callers test
// `grouper_rx` or `lookup_rx` where those matter.
bool App::idle() const {
  return !job_busy && !ingest_rx && service.stage == ServiceStage::None && !service.quote &&
         !service.quote_in_flight;
}

// An empty set counts as looked up. So does a set whose lookup failed, because `poll_lookup`
// records its sources in that case too.
bool App::looked_up() const {
  return !lookup_rx && (current_sources().empty() || looked_up_sources == current_sources());
}

// Adds to `can_request_start` that the lookup has settled for exactly the loaded set, so an
// automatic start cannot run ahead of the news that saved work exists.
bool App::can_autostart() const {
  if (lookup_rx) return false;
  if (!current_sources().empty() && looked_up_sources != current_sources()) return false;
  return can_request_start();
}

bool App::can_request_start() const {
  if (job_busy || ingest_rx) return false;
  if (service.stage != ServiceStage::None || service.quote || service.quote_in_flight) return false;
  if (!mock && service.sign_in_state != SignInState::SignedIn) return false;
  // Credits block a start only when the balance is known and current. A total of 0 blocks, but not
  // while a refresh is pending, not without account data and not in measurement billing mode. Mock
  // mode skips the sign-in and credit tests.
  if (!mock && service.account && !service.refresh_pending && service.account->available_total <= 0 &&
      service.account->billing_mode != protocol::BillingMode::measurement) {
    return false;
  }
  if (!file_set || !file_set->is_ready()) return false;
  return ready();
}

// Can be called repeatedly: it starts a task only when the set has neither been answered nor asked
// about, and otherwise returns the time already known. While an ingest runs the set is about to
// change, so nothing is started.
std::optional<std::string> App::lookup_saved_work() {
  if (ingest_rx) return saved_work_time;
  const SourceMap& sources = current_sources();
  if (!sources.empty() && file_set->errors().empty()) {
    if (!lookup_rx && sources != looked_up_sources && (!lookup_sources || sources != *lookup_sources)) {
      // Raised before the task copies it, so that the report carries the number `poll_lookup`
      // compares with.
      ++lookup_generation;
      lookup_sources = sources;
      auto [tx, rx] = analysis::make_channel<SavedWorkReport>();
      lookup_rx.emplace(std::move(rx));
      seams.spawn([tx = std::move(tx), repaint = ui_context, sources, generation = lookup_generation,
                   mock = mock]() mutable {
        find_saved_work_task(std::move(tx), std::move(repaint), std::move(sources), generation, mock);
      });
    }
  } else {
    reset_saved_work_lookup();
    // Must follow the reset, which empties this field. Marking an empty or faulty set as answered
    // keeps `request_start` from queueing behind a lookup that will not be started.
    looked_up_sources = sources;
    saved_work_time.reset();
    interrupted_key.reset();
    saved_result_found = false;
    interrupted_found = false;
  }
  return saved_work_time;
}

// Returns true both when an ingest starts and when the paths merely wait for the grouper. The
// loaded set stays in use until `poll_ingest` receives a new one.
bool App::start_ingest(const std::vector<std::filesystem::path>& paths) {
  if (paths.empty() || !idle()) return false;
  if (grouper_rx) {
    // Offering the same list again changes nothing, so a repeated call does not overwrite a newer
    // notice or claim that files were replaced.
    if (pending_open != paths) hold_open(paths);
    return true;
  }
  pending_open.reset();  // taken
  clear_pending_start();
  reset_saved_work_lookup();
  notice.reset();
  start_queued = false;
  // The task carries this number back. `start_new_job` raises it again, which turns the answer of
  // an ingest still running into a stale one.
  ++drop_generation;
  auto [tx, rx] = analysis::make_channel<IngestOutcome>();
  ingest_rx.emplace(std::move(rx));
  seams.spawn([tx = std::move(tx), repaint = ui_context, paths, current = file_set,
               generation = drop_generation]() mutable {
    ingest_dropped_task(std::move(tx), std::move(repaint), std::move(paths), std::move(current), generation);
  });
  return true;
}

void App::hold_open(const std::vector<std::filesystem::path>& paths) {
  // Worked out before the assignment below overwrites the older list. Holding A and then B counts
  // as a replacement; holding A twice does not.
  const bool replaces = pending_open.has_value() && *pending_open != paths;
  pending_open = paths;
  const bool start = screen.kind == ScreenKind::Start;
  notice = std::string(replaces ? (start ? kOpenReplacedText : kOpenReplacedStartText)
                                : (start ? kOpenWaitsText : kOpenWaitsStartText));
}

// Asks for the lookup first, then queues the start, starts at once or opens the confirmation,
// depending on what is known about the set.
void App::request_start() {
  (void)lookup_saved_work();
  const SourceMap& sources = current_sources();
  // Starting before the answer is in could redo work that is already saved, so the request is only
  // remembered.
  if (ingest_rx || lookup_rx || (!sources.empty() && looked_up_sources != sources)) {
    start_queued = true;
    return;
  }
  // Starts without a question only if no unsent key, interrupted run or saved result exists and
  // the results in memory are not from this same set. Results of another set do not cause a
  // question.
  if (!service.resend_key && !interrupted_found && !saved_result_found &&
      (results.empty() || analysed_sources != sources)) {
    start_analysis();
    return;
  }
  reanalysis_confirm_open = true;
  confirm_opening = true;
  // Records which set the question was asked about, so that it can be told apart from a set loaded
  // later.
  confirm_sources = sources;
}

void App::clear_pending_start() {
  reanalysis_confirm_open = false;
  confirm_opening = false;
  confirm_sources.reset();
}

void App::start_analysis() {
  if (!idle()) return;
  // A kept resend key goes before a new run and needs no grouper tables, hence its place ahead of
  // the `ready` test. `start_after_resend` is set only if the saved-run task really took the
  // stage.
  if (service.resend_key) {
    service.spawn_saved_run_task(*service.resend_key, std::nullopt);
    start_after_resend = service.stage == ServiceStage::SavedRunTask;
    return;
  }
  if (!ready()) return;
  // A service run only prepares its records here, in a task. The rest of this method is the mock
  // run, which builds its records on the window thread.
  if (!mock) {
    if (service.sign_in_state == SignInState::SignedIn) {
      spawn_prepare_records(false);
    } else {
      service.note_not_configured();
    }
    return;
  }
  ingest::RecordSet built = ingest::build_records(*file_set, *code_table);
  const std::optional<std::string> skipped = ingest::skipped_records_notice(built.skipped.size());
  if (built.records.empty()) {
    notice = skipped ? *skipped : std::string(kMsgNoAdmissions);
    return;
  }
  std::optional<std::string> new_notice;
  if (!built.duplicate_ans.empty()) new_notice = count_line(kLabelDuplicateAns, built.duplicate_ans.size());
  // Duplicate numbers come first, refused records second, on separate lines. Either line may be
  // missing.
  if (skipped) new_notice = new_notice ? *new_notice + "\n" + *skipped : *skipped;
  auto engine = analysis::select_mock_engine(*file_set);
  // Both counts are read before the records are moved into the workers.
  const std::uint64_t admissions = built.records.size();
  const std::uint64_t refused = built.skipped.size();
  auto started = analysis::run_analysis_workers(std::move(built.records),
                                                static_cast<std::uint32_t>(std::min<std::uint64_t>(worker_count, analysis::kMaxWorkers)),
                                                grouper, code_table, std::move(engine), ui_context);
  // The previous run, results and screen are still untouched here, so a failed start changes
  // nothing but the notice.
  if (!started) {
    notice = started.error();
    return;
  }
  if (new_notice) notice = std::move(new_notice);
  catalog = equipment::embedded_catalog_pin();
  catalog_mismatch.reset();
  service.forget_remote_engine();
  run.reset();
  run = std::make_unique<analysis::RunHandle>(std::move(*started));
  run_finished = false;
  read_only_reason.reset();
  result_slots = run->results;
  analysed_sources = current_sources();
  // The admissions the record building refused count in the run's total,
  // as in the headless run.
  run_refused = refused;
  // Only the total is wanted: the zero results and the false cancel flag stand for a run that has
  // just begun. `collect_run` works the tally out again with the real values.
  batch_total = tally_run(admissions, refused, 0, false).total;
  processed = 0;
  failed = 0;
  suggestion_count = 0;
  // A clock supplied through the seams takes precedence; without one the steady clock is used.
  run_started = seams.now ? seams.now() : std::chrono::steady_clock::now();
  cancelled = false;
  screen = Screen{ScreenKind::Running, std::nullopt, std::nullopt};
}

// Does nothing, without a notice, while a service stage, a quote or an earlier job's channel is
// open or the code table is missing. Otherwise the Running screen appears at once, before any
// record is built.
void App::spawn_prepare_records(bool continuing) {
  if (service.stage != ServiceStage::None || service.quote || service.quote_in_flight || job_rx || !code_table) {
    return;
  }
  // Events of an earlier job carry a lower number and are dropped by `take_job_event`.
  ++job_generation;
  if (continuing) notice.reset();
  job_busy = true;
  run_started.reset();
  cancelled = false;
  processed = 0;
  failed = 0;
  suggestion_count = 0;
  screen = Screen{ScreenKind::Running, std::nullopt, std::nullopt};
  auto [tx, rx] = analysis::make_channel<JobEvent>();
  job_rx.emplace(std::move(rx));
  seams.spawn([tx = std::move(tx), repaint = ui_context, sources = current_sources(), files = file_set,
               tables = grouper, codes = code_table, generation = job_generation, continuing]() mutable {
    prepare_records_task(std::move(tx), std::move(repaint), std::move(sources), std::move(files), std::move(tables),
                         std::move(codes), generation, continuing ? RecordsMode::Continue : RecordsMode::Fresh);
  });
}

void App::continue_analysis() {
  if (run || service.stage != ServiceStage::None || service.quote || service.quote_in_flight || job_busy ||
      ingest_rx) {
    return;
  }
  // `interrupted_key` belongs to the loaded set only once its lookup has settled, so both are
  // required before continuing.
  if (!looked_up() || !interrupted_key || !ready()) return;
  if (service.sign_in_state == SignInState::SignedIn) {
    spawn_prepare_records(true);
  } else {
    service.note_not_configured();
  }
}

void App::handle_job_failure() {
  if (!job_failure) return;
  // Taken out and cleared first, so one failure is followed up once even if this is called every
  // frame.
  const JobFailure failure = std::move(*job_failure);
  job_failure.reset();
  // The job ends here: what it claimed is let go, so that the close below
  // (a task of its own, which claims the run again) can take its run.
  paid_claims.reset();
  // A continued run already exists and can simply be continued again, so no recovery task is
  // needed.
  if (failure.continued) {
    notice = std::string(kRetryContinueText);
    return;
  }
  // Closing the half-created run needs both its creation key and the fingerprint of the records.
  // If the task does not take the stage, the user is told to continue rather than to start anew.
  if (failure.creation_key && records_fingerprint) {
    service.spawn_saved_run_task(*failure.creation_key, records_fingerprint);
    service.recovery_pending = service.stage == ServiceStage::SavedRunTask;
    notice = std::string(service.recovery_pending ? kRetryStartText : kRetryContinueText);
    return;
  }
  notice = std::string(kRetryContinueText);
}

// Replaces the results with the saved session of the loaded set. When no session is found, the
// results and screen shown before stay; problems found later still open it, but read-only.
void App::open_saved_result() {
  records_fingerprint.reset();
  run_key.reset();
  auto session = sessions::find_current_session(current_sources());
  if (!session) {
    notice = std::string(session.error() == sessions::SessionLookupFailure::OldKey ? kOldKeySessionText
                                                                                   : kNoSavedResultText);
    saved_work_time.reset();
    return;
  }
  service.forget_remote_engine();

  std::optional<std::string> reason;
  // Without a matching catalogue the current pin stays in place, and the mismatch text becomes the
  // read-only reason.
  if (auto pin = equipment::catalog_for_saved_result(session->catalog_info())) {
    catalog = std::move(*pin);
    catalog_mismatch.reset();
  } else {
    catalog_mismatch = std::string(kCatalogMismatchText);
    reason = catalog_mismatch;
  }
  // The catalogue reason takes precedence over the version reason, and a failed source check below
  // replaces either.
  if (!reason) {
    const bool versions_ok = session->version == sessions::kSessionVersion &&
                             session->analysis_rule_version == kRuleVersion &&
                             session->local_safeguard_version == kSafeguardVersion &&
                             (session->mock || exports::results_use_cloud_review(session->results));
    if (!versions_ok) reason = std::string(exports::kUnsupportedExportVersionText);
  }
  read_only_reason = std::move(reason);

  results = std::move(session->results);
  if (code_table) {
    auto checked = exports::check_source_unchanged(*file_set, results, *code_table);
    if (!checked) {
      read_only_reason = checked.error();
    } else {
      results = std::move(*checked);
    }
  }
  ++results_generation;
  batch_total = session->batch_total;
  // The banner's total and incomplete count are those of the saved run.
  expected_admissions = session->batch_total;
  partial = session->partial;
  // `persist_session` and `export_approved` pass this flag on, so results from a mock session stay
  // marked as mock. A session that is not mock leaves the mode unchanged.
  if (session->mock) mock = true;
  analysed_sources = current_sources();
  count_result_flags();
  tick_order.clear();
  for (const auto& [row, index] : session->ticks) {
    // Ticks pointing outside the results are dropped. With 3 results, a tick on row 3 goes, as
    // does one whose index equals the number of suggestions in its row.
    if (row < results.size() && index < results[row].suggestions.size()) tick_order.emplace_back(row, index);
  }
  // `tick_set` and `tick_order` must hold the same cells: the export reads the set, the session
  // save reads the order.
  tick_set = std::set<CellRef>(tick_order.begin(), tick_order.end());
  stay_fixes = std::set<std::string>(session->stay_fixes.begin(), session->stay_fixes.end());
  refresh_combinations();
  approved_gain = compute_approved_gain();
  recompute_conflicts();
  selected_cell = review_cells.empty() ? std::nullopt : std::optional<std::uint64_t>(0);
  // Shows why the result is read-only, or clears the old notice when it is not.
  notice = read_only_reason;
  screen = Screen{ScreenKind::Review, std::nullopt, std::nullopt};
}

bool App::export_approved() {
  if (read_only_reason) {
    notice = read_only_reason;
    return false;
  }
  if (!code_table) return false;
  // Copied because the export takes a set with a transparent comparator, a different type from
  // `stay_fixes`.
  const std::set<std::string, std::less<>> fixes(stay_fixes.begin(), stay_fixes.end());
  exports::ExportInputs inputs{.source_files = analysed_sources,
                               .results = results,
                               .ticks = tick_set,
                               .stay_fixes = fixes,
                               .codes = *code_table,
                               .mock = mock,
                               // Incomplete results are marked whether the run was cancelled or
                               // delivered fewer results, and also when reopened from a session.
                               .cancelled = partial,
                               .tables = grouper.get(),
                               .catalog = catalog,
                               .reader_text = {},
                               .limits = {}};
  auto outcome = exports::export_results(inputs);
  if (!outcome) {
    notice = outcome.error().thai_alternate();
    return false;
  }
  // The screen changes only after a successful export; a failure leaves the current screen up with
  // a notice.
  screen = Screen{ScreenKind::Exported, std::move(*outcome), std::nullopt};
  return true;
}

// --- background messages ---

void App::poll_grouper() {
  if (!grouper_rx) return;
  auto got = grouper_rx->try_recv();
  if (got.status == analysis::RecvStatus::Empty) return;
  // One answer is expected, so the receiver goes whether a message came or the task ended without
  // one. This also lets `start_ingest` stop holding paths back.
  grouper_rx.reset();
  if (!got.message) {
    grouper_error = std::string(kGrouperGoneText);
    return;
  }
  if (auto* ready_msg = std::get_if<GrouperReady::Ready>(&got.message->value)) {
    // Tables and codes arrive together, so `ready` turns true in one step.
    grouper = std::move(ready_msg->tables);
    code_table = std::move(ready_msg->codes);
    // Preparation notes give way to a notice already shown.
    if (!ready_msg->notes.empty() && !notice) {
      std::string joined;
      for (const std::string& note : ready_msg->notes) joined += (joined.empty() ? "" : "\n") + note;
      notice = std::move(joined);
    }
  } else {
    grouper_error = std::get<GrouperReady::Failed>(got.message->value).text;
  }
}

void App::poll_ingest() {
  if (!ingest_rx) return;
  auto got = ingest_rx->try_recv();
  if (got.status == analysis::RecvStatus::Empty) return;
  // Released before the generation test, because `idle` reads it: even a stale answer must free
  // the window for the next drop.
  ingest_rx.reset();
  if (!got.message) {
    notice = std::string(kIngestFailedText);
    return;
  }
  IngestOutcome& outcome = *got.message;
  if (outcome.generation() != drop_generation) return;  // a new job made this ingest stale
  if (auto* loaded = std::get_if<IngestOutcome::Loaded>(&outcome.value)) {
    clear_pending_start();
    reset_saved_work_lookup();
    service.insufficient_credits = false;
    dataset_summary = std::move(loaded->summary);
    file_set = std::move(loaded->files);
    start_queued = false;
    notice.reset();
    request_repaint(ui_context);
  } else if (std::holds_alternative<IngestOutcome::NoTables>(outcome.value)) {
    request_repaint(ui_context);
  } else {
    notice = std::string(kIngestFailedText);
  }
}

void App::poll_lookup() {
  if (!lookup_rx) return;
  auto got = lookup_rx->try_recv();
  if (got.status == analysis::RecvStatus::Empty) return;
  lookup_rx.reset();
  if (!got.message) {
    lookup_sources.reset();
    // A failed lookup counts as answered. Otherwise the same lookup would start again on the next
    // call and a start would stay queued behind it.
    looked_up_sources = current_sources();
    saved_result_found = false;
    interrupted_found = false;
    interrupted_key.reset();
    saved_work_time.reset();
    notice = std::string(kLookupFailedText);
    return;
  }
  SavedWorkReport& report = *got.message;
  // The set changed while the lookup ran: the new set is looked up afresh.
  if (report.generation != lookup_generation || !lookup_sources || *lookup_sources != current_sources()) return;
  lookup_sources.reset();
  looked_up_sources = current_sources();
  saved_result_found = report.has_saved_session;
  interrupted_found = report.interrupted.has_value();
  interrupted_key = report.interrupted ? std::optional(report.interrupted->second) : std::nullopt;
  // An interrupted run's time takes precedence over that of a saved session.
  saved_work_time = report.interrupted ? std::optional(report.interrupted->first) : report.saved_at;
  if (report.error) {
    notice = report.error;
  } else if (notice == kLookupFailedText) {
    notice.reset();
  }
}

// Hands over at most one event per job and then closes the channel. `job_busy` is left as it is,
// so the caller decides when the job is over.
std::optional<JobEvent> App::take_job_event() {
  if (!job_rx) return std::nullopt;
  auto got = job_rx->try_recv();
  if (got.status == analysis::RecvStatus::Closed) job_rx.reset();
  // A stale message is swallowed but the receiver stays, unless the channel is already closed.
  if (!got.message || got.message->generation() != job_generation) return std::nullopt;
  job_rx.reset();
  return std::move(got.message);
}

bool App::drain_run() {
  if (!run) return false;
  bool finished = false;
  for (;;) {
    auto got = run->events.try_recv();
    // Covers both an empty and a closed channel, so the loop takes whatever is waiting and never
    // blocks.
    if (!got.message) break;
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, analysis::WorkerEvent::Done>) {
            ++processed;
            suggestion_count += e.suggestions;
          } else if constexpr (std::is_same_v<E, analysis::WorkerEvent::Failed>) {
            // Failed admissions count as processed too: 8 done and 2 failed give `processed` 10
            // and `failed` 2.
            ++processed;
            ++failed;
          } else if constexpr (std::is_same_v<E, analysis::WorkerEvent::Status>) {
            notice = std::move(e.text);
            if (run->cancel && run->cancel->load()) cancelled = true;
          } else {
            // Whatever is not handled above lands here, so a new event kind needs its own branch
            // or it would end the run.
            finished = true;
          }
        },
        got.message->value);
  }
  // Stays set across calls until `collect_run` clears it, so a Finished event taken in one frame
  // still counts in the next.
  if (finished) run_finished = true;
  return run_finished;
}

bool App::poll_run() {
  if (!drain_run()) return false;
  collect_run();
  return true;
}

void App::collect_run() {
  run_finished = false;
  // Read before the handle is released below; without a run the total is 0 and the result list
  // empty.
  const std::uint64_t run_admissions = run ? run->total : 0;
  std::vector<records::AnalysisResult> collected = run ? run->collect_results() : std::vector<records::AnalysisResult>{};
  result_slots.reset();
  if (run) {
    if (run->cancel && run->cancel->load()) cancelled = true;
    // Every worker has sent its last event before Finished, so this waits
    // only for threads that are already returning.
    run->join();
    run.reset();
  }
  // These fields must be set before `apply_results`, which saves the session with `partial` and
  // `batch_total` in it.
  const RunTally tally = tally_run(run_admissions, run_refused, collected.size(), cancelled);
  expected_admissions = tally.total;
  batch_total = tally.total;
  partial = tally.partial;
  run_incomplete = tally.run_incomplete;
  // The exchange limits the flag to this run. The merge has to come before `apply_results`, whose
  // save would otherwise overwrite the better saved results.
  if (std::exchange(run_continued, false)) (void)keep_complete_results(collected, analysed_sources);
  collected_saved = apply_results(std::move(collected));
  screen = Screen{ScreenKind::Review, std::nullopt, std::nullopt};
}

namespace {

// `files` and `pin` are plain pointers into App's state, so a builder made from them must not
// outlive that state. `start_new_job` therefore drops the build before replacing the file set.
checks::AuditInputs audit_inputs(const App& app) {
  checks::AuditInputs inputs;
  inputs.results = app.results;
  inputs.files = app.file_set.get();
  inputs.snapshot = app.analysed_sources;
  inputs.pin = &app.catalog;
  inputs.saved_catalog_unusable = app.catalog_mismatch.has_value();
  inputs.reader_text = [](std::string_view text) { return evidence::to_reader_text(text); };
  return inputs;
}

}  // namespace

void App::open_audit() {
  drop_audit_build();
  ++audit_generation;
  audit_results_generation = results_generation;
  screen = Screen{ScreenKind::Audit, std::nullopt, std::nullopt};
  const checks::AuditInputs inputs = audit_inputs(*this);
  // Encounter findings describe the loaded files, so they are left out when the results came from
  // another set. With no results yet, the files are checked on their own.
  const bool encounters = inputs.files != nullptr && (results.empty() || inputs.snapshot == inputs.files->sources);
  if (!encounters) {
    audit_builder = std::make_unique<checks::ClaimFindingsBuilder>(inputs, std::vector<checks::EncounterFinding>{});
    return;
  }
  // The tables are shared and never changed, so the task reads them while
  // the window goes on; the results stay on the window thread.
  auto [tx, rx] = analysis::make_channel<AuditEncounters>();
  audit_rx.emplace(std::move(rx));
  seams.spawn([tx = std::move(tx), repaint = ui_context, files = file_set, generation = audit_generation]() mutable {
    audit_encounters_task(std::move(tx), std::move(repaint), std::move(files), generation);
  });
}

// Moves the build on by one step per call: start or restart, take the encounter answer, add a
// slice of admissions, and finally publish the rows. Once `screen.audit` is filled, the next call
// ends at the first test.
bool App::poll_audit() {
  if (screen.kind != ScreenKind::Audit || screen.audit) {
    drop_audit_build();
    return false;
  }
  // The results changed under the build (or no build is under way): the
  // rows are built again from the results as they are now.
  if (!audit_building() || results_generation != audit_results_generation) {
    open_audit();
    return true;
  }
  if (audit_rx) {
    auto got = audit_rx->try_recv();
    if (got.status == analysis::RecvStatus::Empty) return true;
    audit_rx.reset();
    if (got.message && got.message->generation != audit_generation) {
      open_audit();  // an older build's answer: this build starts over
      return true;
    }
    std::vector<checks::EncounterFinding> encounters;
    if (got.message && got.message->findings) {
      encounters = std::move(*got.message->findings);
    } else {
      // The claim rows are still built without the encounter findings; the notice tells the user
      // that part is missing.
      notice = std::string(kAuditEncountersFailedText);
    }
    audit_builder = std::make_unique<checks::ClaimFindingsBuilder>(audit_inputs(*this), std::move(encounters));
    return true;
  }
  // Spreads the work over frames to keep the window responsive: 2,500 admissions at 1,000 a slice
  // need at least three calls.
  if (!audit_builder->step(kAuditSliceAdmissions)) return true;
  screen.audit = audit_builder->take();
  audit_builder.reset();
  return false;
}

void App::drop_audit_build() {
  audit_rx.reset();
  audit_builder.reset();
}

// `pending_open` is deliberately absent from the fields cleared here: files held on another screen
// wait for exactly this return to Start.
void App::start_new_job() {
  clear_pending_start();
  service.forget_remote_engine();
  read_only_reason.reset();
  // An ingest still running is now stale, yet its receiver keeps `idle` false until `poll_ingest`
  // has taken the answer.
  ++drop_generation;
  start_queued = false;
  drop_audit_build();
  file_set = std::make_shared<const ingest::FileSet>(ingest::IngestLimits{});
  reset_saved_work_lookup();
  dataset_summary = ingest::DatasetSummary{};
  results.clear();
  // Raised even though the list is now empty, so that rows kept for the old results are recognised
  // as outdated.
  ++results_generation;
  selected_cell.reset();
  tick_set.clear();
  tick_order.clear();
  stay_fixes.clear();
  combination_cells.clear();
  review_cells.clear();
  approved_gain = 0.0;
  analysed_sources.clear();
  grouping_failed = 0;
  incomplete = 0;
  expected_admissions = 0;
  batch_total = 0;
  partial = false;
  run_incomplete = false;
  run_refused = 0;
  records_refused = 0;
  cancelled = false;
  processed = 0;
  failed = 0;
  suggestion_count = 0;
  result_slots.reset();
  notice.reset();
  run_started.reset();
  screen = Screen{};
}

App::~App() {
  // Closing the window mid-run: the workers stop at their next admission;
  // the handle then joins them, so no joinable thread is ever destroyed.
  if (run && run->cancel) run->cancel->store(true);
}

// One result can count in both numbers, so they must not be added up as a count of affected
// admissions.
void App::count_result_flags() {
  grouping_failed = 0;
  incomplete = 0;
  for (const auto& r : results) {
    if (!r.baseline_valid) ++grouping_failed;
    if (r.llm_failed_passes > 0) ++incomplete;
  }
}

bool App::apply_results(std::vector<records::AnalysisResult> new_results) {
  results = std::move(new_results);
  ++results_generation;
  count_result_flags();
  // Approvals point at rows by index and would land on the wrong proposals in a new list, so they
  // are cleared before the session is saved.
  tick_set.clear();
  tick_order.clear();
  stay_fixes.clear();
  approved_gain = 0.0;
  refresh_combinations();
  // A failed save does not stop the results from being shown; it only sets the return value and
  // the notice.
  const bool saved = persist_session();
  recompute_conflicts();
  selected_cell = review_cells.empty() ? std::nullopt : std::optional<std::uint64_t>(0);
  return saved;
}

}  // namespace kavrin::app
