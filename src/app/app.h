// The application state of the window: one value, owned by the window
// thread, holding the loaded data set, the background tasks in flight, the
// running analysis, the results with their approvals and the screen shown.
// Every change of it is an operation here; the window only draws it and
// calls these operations, so nearly all of the window is tested without a
// display.
//
// Thread-safety: none; only the window thread touches App. Background tasks
// get owned or shared copies of what they read and answer over channels.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/channel.h"
#include "analysis/run_pool.h"
#include "app/launch_settings.h"
#include "app/messages.h"
#include "app/recode.h"
#include "app/review_order.h"
#include "app/saved_work.h"
#include "app/seams.h"
#include "app/service_panel.h"
#include "app/tasks.h"
#include "checks/claim_findings.h"
#include "equipment/catalog_bundle.h"
#include "exports/export_archive.h"
#include "ingest/dataset_summary.h"
#include "ingest/file_set.h"
#include "records/analysis_result.h"

namespace kavrin::app {

class ServiceView;

enum class ScreenKind : std::uint8_t { Start = 0, Running = 1, Review = 2, Audit = 3, Exported = 4 };

// The screen shown; Audit carries its findings, Exported what the export
// wrote and where.
struct Screen {
  ScreenKind kind = ScreenKind::Start;
  std::optional<exports::ExportOutcome> exported;
  std::optional<checks::AuditRows> audit;
};
std::string_view screen_name(ScreenKind kind);

// The failed job step that App::handle_job_failure follows up.
struct JobFailure {
  std::optional<std::string> creation_key;
  bool continued = false;
};

inline constexpr std::string_view kSaveFailedText =
    "บันทึกงานไม่สำเร็จ การเลือกและการแก้ไขอาจสูญหายเมื่อปิดโปรแกรม กรุณาส่งออกงานและแจ้งผู้ดูแล";
inline constexpr std::string_view kNoSavedResultText = "ไม่พบผลที่บันทึกไว้แล้ว";
inline constexpr std::string_view kCatalogMismatchText =
    "เปิดดูผลที่บันทึกไว้ได้ แต่บัญชีอุปกรณ์ที่ใช้ตรวจครั้งนั้นไม่ตรงกับข้อมูลที่บันทึกไว้ จึงยังส่งออกไม่ได้ "
    "กรุณาใช้โปรแกรมรุ่นที่รองรับหรือเปิดจากเครื่องที่บันทึกงานนี้";
inline constexpr std::string_view kRetryContinueText = "เกิดข้อผิดพลาด กรุณากดวิเคราะห์ต่อ";
inline constexpr std::string_view kRetryStartText = "เกิดข้อผิดพลาด กรุณากดเริ่มวิเคราะห์ใหม่";
inline constexpr std::string_view kGrouperGoneText = "การเตรียมระบบจัดกลุ่มล้มเหลว";
inline constexpr std::string_view kIngestFailedText = "อ่านไฟล์ที่วางไม่สำเร็จ กรุณาลองวางไฟล์ใหม่";
inline constexpr std::string_view kMockBannerText = "ข้อเสนอทั้งหมดมาจากโหมดทดสอบ ไม่ใช่ AI จริง";
// Files dropped while they cannot be read yet: on the Start screen they
// wait for the task in progress, elsewhere for the Start screen.
inline constexpr std::string_view kOpenWaitsText = "จะอ่านไฟล์ที่วางเมื่องานที่ทำอยู่เสร็จ";
inline constexpr std::string_view kOpenWaitsStartText = "จะอ่านไฟล์ที่วางเมื่อกลับไปที่หน้าแรก";
inline constexpr std::string_view kOpenReplacedText =
    "จะอ่านไฟล์ที่วางล่าสุดแทนไฟล์ที่วางไว้ก่อนหน้า เมื่องานที่ทำอยู่เสร็จ";
inline constexpr std::string_view kOpenReplacedStartText =
    "จะอ่านไฟล์ที่วางล่าสุดแทนไฟล์ที่วางไว้ก่อนหน้า เมื่อกลับไปที่หน้าแรก";
inline constexpr std::string_view kAuditEncountersFailedText =
    "ตรวจสอบการมารับบริการและการนอนโรงพยาบาลซ้อนกันไม่สำเร็จ กรุณากลับไปแล้วเปิดหน้านี้ใหม่";

// The admissions whose Audit rows one frame adds while the screen is built.
inline constexpr std::uint64_t kAuditSliceAdmissions = 1000;

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Sets the cancel flag of a run still going (the window closed mid-run).
  ~App();

  // Start-up options and the repaint handle.
  bool mock = false;
  bool show_mock_banner = false;
  bool autorun = false;
  // Paths the coder asked to open (--open, a drop) that wait for an
  // ingest: while the grouper is prepared, another task runs or another
  // screen is shown. Taken once start_ingest accepts them.
  std::optional<std::vector<std::filesystem::path>> pending_open;
  std::uint64_t worker_count = 30;
  std::shared_ptr<analysis::RepaintHandle> ui_context;
  bool first_frame_done = false;

  // Loaded data and reference data.
  std::shared_ptr<const ingest::FileSet> file_set;
  ingest::DatasetSummary dataset_summary;
  std::shared_ptr<const grouper::GrouperTables> grouper;  // null until prepared
  std::shared_ptr<const grouper::CodeTable> code_table;   // null until prepared
  std::optional<std::string> grouper_error;
  equipment::CatalogPin catalog;

  // Background channels and generation counters.
  std::optional<analysis::Receiver<GrouperReady>> grouper_rx;
  std::optional<analysis::Receiver<IngestOutcome>> ingest_rx;
  std::optional<analysis::Receiver<SavedWorkReport>> lookup_rx;
  std::optional<analysis::Receiver<JobEvent>> job_rx;
  std::uint64_t drop_generation = 0;
  std::uint64_t lookup_generation = 0;
  std::uint64_t job_generation = 0;

  // Saved-work lookup.
  SourceMap looked_up_sources;
  std::optional<SourceMap> lookup_sources;
  bool saved_result_found = false;
  bool interrupted_found = false;
  std::optional<std::string> interrupted_key;
  std::optional<std::string> saved_work_time;

  // Start requests and job preparation.
  bool start_queued = false;
  bool start_after_resend = false;
  bool reanalysis_confirm_open = false;
  bool confirm_opening = false;
  std::optional<SourceMap> confirm_sources;
  bool job_busy = false;
  std::optional<std::string> records_fingerprint;
  // The admissions the record building refused in the last prepared
  // records (data limits); they count in the total of the run started
  // from them.
  std::uint64_t records_refused = 0;
  std::optional<std::string> run_key;
  std::optional<JobFailure> job_failure;
  // The claims of the paid job in progress (its claim set, then its run
  // folders), held until its run has ended and been collected, or the job
  // ended without a run.
  std::shared_ptr<PaidRunClaims> paid_claims;

  // Running analysis.
  std::unique_ptr<analysis::RunHandle> run;
  std::shared_ptr<analysis::ResultSlots> result_slots;
  std::uint64_t processed = 0;
  std::uint64_t failed = 0;
  std::uint64_t suggestion_count = 0;
  std::optional<std::chrono::steady_clock::time_point> run_started;
  bool cancelled = false;
  // The run's Finished has come; the run is collected in the next frame.
  bool run_finished = false;
  // The running service run continues a saved one (its complete results
  // in the set's saved session are never replaced by worse ones).
  bool run_continued = false;
  // The admissions of the running analysis's set that the record building
  // refused: no result of theirs can come, and they are in batch_total.
  std::uint64_t run_refused = 0;

  // Results and review.
  std::vector<records::AnalysisResult> results;
  std::uint64_t results_generation = 0;
  SourceMap analysed_sources;
  std::uint64_t batch_total = 0;
  // The admission count of the last collected run, the refused ones
  // included (its set's whole count).
  std::uint64_t expected_admissions = 0;
  // The results do not cover the set (run_tally's partial).
  bool partial = false;
  // The last collected run stopped short of its own admissions (cancelled,
  // or fewer results): only then is it left to continue.
  bool run_incomplete = false;
  // The last collected run's session was saved.
  bool collected_saved = false;
  std::uint64_t grouping_failed = 0;
  std::uint64_t incomplete = 0;
  std::set<std::string> stay_fixes;
  std::set<CellRef> tick_set;
  std::vector<CellRef> tick_order;
  double approved_gain = 0.0;
  std::set<CellRef> combination_cells;
  std::vector<CellRef> review_cells;
  std::optional<std::uint64_t> selected_cell;
  ReviewColumn sort_column = ReviewColumn::Delta;
  bool sort_descending = true;

  // The Audit screen's rows while they are built (the screen shows a busy
  // line meanwhile): the encounter findings, which read the claim tables,
  // come from a task; the admissions' rows are added a slice per frame.
  std::optional<analysis::Receiver<AuditEncounters>> audit_rx;
  std::unique_ptr<checks::ClaimFindingsBuilder> audit_builder;
  std::uint64_t audit_generation = 0;
  // The results the rows are built from.
  std::uint64_t audit_results_generation = 0;

  // Opened saved result.
  std::optional<std::string> read_only_reason;
  std::optional<std::string> catalog_mismatch;

  // Screen and messages.
  Screen screen;
  std::optional<std::string> notice;
  std::optional<std::size_t> shown_screen;
  double screen_entered_at = 0.0;

  ServicePanel service;
  // Draws the account panel and the sign-in window; draws nothing until the
  // window provides its own.
  std::shared_ptr<ServiceView> service_view;
  // Starts the workers of a service run (the engine, workers and lease
  // worker); tests give their own.
  RunStarter run_starter;

  // The recode panels' memory, per panel key; never saved.
  std::map<std::uint64_t, RecodePanelState> recode_panels;

  // The seams every task is started through.
  Seams seams;

  // --- Session and lookup state (application state) ---
  // Saves the session unless the results are read-only; false when nothing
  // was saved.
  bool persist_session();
  void reset_saved_work_lookup();

  // --- Operations ---
  bool can_autostart() const;
  // The start button takes a click: as can_autostart, except that the
  // saved-work lookup of the loaded set (in flight or still to start) does
  // not block it, since request_start queues the start behind the lookup.
  bool can_request_start() const;
  std::optional<std::string> lookup_saved_work();
  // True when the paths were taken: an ingest started, or the paths wait
  // in pending_open for the grouper. False (nothing changed) when the list
  // is empty or another task runs.
  bool start_ingest(const std::vector<std::filesystem::path>& paths);
  // Keeps `paths` in pending_open until an ingest can take them, in place
  // of any older waiting list; the notice says that they wait, or that
  // they replaced the older list.
  void hold_open(const std::vector<std::filesystem::path>& paths);
  void request_start();
  void clear_pending_start();
  void start_analysis();
  void spawn_prepare_records(bool continuing);
  void continue_analysis();
  void handle_job_failure();
  void open_saved_result();

  // --- Approvals ---
  void toggle_tick(std::uint64_t row, std::uint64_t suggestion);
  void untick(const std::vector<CellRef>& cells);
  void refresh_combinations();
  void recompute_conflicts();
  void reconcile_ticks();
  // A sortable header picked: new order, then recompute_conflicts.
  void choose_sort_column(ReviewColumn column);

  // Exports the approved proposals of the results; on success the
  // Exported screen shows what was written, otherwise `notice` says why.
  // Read-only results are not exported.
  bool export_approved();

  // --- Background messages (drained once per frame by the window) ---
  // Each takes at most one message without waiting; a message of an older
  // generation is dropped and changes nothing; a task that ended without
  // its message leaves its failure text.
  void poll_grouper();
  void poll_ingest();
  void poll_lookup();
  // The next current job event, for the service controller; stale ones are
  // dropped.
  std::optional<JobEvent> take_job_event();
  // Counts the run's events; true once its Finished has arrived
  // (run_finished).
  bool drain_run();
  // drain_run, then, once Finished has arrived, collects the results and
  // shows the Review screen. True when the run was collected.
  bool poll_run();

  // Collects a finished run: its results in admission order, the workers
  // joined, approvals reset, counts, the session saved, the Review screen.
  void collect_run();
  // The Audit screen, its claim findings being built from the results:
  // poll_audit adds them frame by frame.
  void open_audit();
  // One step of the Audit screen's build: the encounter findings taken in
  // when they have come, else the next slice of admissions; the rows are
  // shown once every admission is done. True while the build goes on.
  // Off the Audit screen it forgets any build.
  bool poll_audit();
  // Forgets a build in progress (the screen was left); a task still
  // running is ignored when it reports.
  void drop_audit_build();
  bool audit_building() const { return audit_rx.has_value() || audit_builder != nullptr; }
  // Back to an empty Start screen: no tables, no results, no notice; an
  // ingest still running is ignored when it reports.
  void start_new_job();

  // The current source map (empty without a set).
  const SourceMap& current_sources() const;

  // The approved gain of tick_set now.
  double compute_approved_gain() const;

 private:
  // One row's offered proposals and best combination, kept across rebuilds
  // while the row's selection inputs (its code lists, baseline and
  // proposals, summed up in `signature`) stay the same, so that a rebuild
  // or a reconcile after one recode redoes only the changed row. Memory
  // only; see approvals.cpp.
  struct RowUpkeep {
    std::uint64_t signature = 0;
    std::optional<std::vector<std::uint64_t>> offered;
    std::optional<std::vector<std::uint64_t>> combination;
    const grouper::GrouperTables* combination_tables = nullptr;
    // The gain of the row's approved (ticked and offered) proposals
    // `gain_ticks`, made with `gain_tables`.
    std::optional<std::vector<std::uint64_t>> gain_ticks;
    const grouper::GrouperTables* gain_tables = nullptr;
    double gain = 0.0;
  };
  // Drops what is stale: everything when the results were replaced (a new
  // results_generation or length), else the rows whose signature changed.
  void sync_row_upkeep() const;
  // Require: sync_row_upkeep ran since the results last changed.
  const std::vector<std::uint64_t>& offered_of(std::uint64_t row) const;
  const std::vector<std::uint64_t>& combination_of(std::uint64_t row) const;
  const std::vector<std::uint32_t>& an_ranks() const;
  double approved_gain_synced() const;
  // The offered cells in (row, index) order with their membership of
  // combination_cells.
  void build_offered_cells(std::vector<CellRef>& cells, std::vector<bool>& in_combination) const;
  void sort_in_review_order(std::vector<CellRef>& cells, const std::vector<bool>& in_combination) const;
  void refresh_combinations_synced();
  void recompute_conflicts_synced();

  mutable std::vector<RowUpkeep> row_upkeep_;
  mutable std::uint64_t upkeep_generation_ = 0;
  // Rows whose signature changed since combination_cells was last built,
  // and whether it was built from the kept answers of this generation with
  // these tables (then only those rows are redone).
  mutable std::vector<std::uint64_t> changed_rows_;
  mutable bool combination_cells_kept_ = false;
  const grouper::GrouperTables* combination_cells_tables_ = nullptr;
  // Dense ranks of the rows' admission numbers, empty when stale.
  mutable std::vector<std::uint32_t> an_ranks_;

  bool idle() const;
  bool looked_up() const;
  bool ready() const { return grouper && code_table; }
  // True when the session was saved.
  bool apply_results(std::vector<records::AnalysisResult> new_results);
  // grouping_failed and incomplete from the results.
  void count_result_flags();
};

// Builds the App (its logic half): the grouper preparation task started,
// pending open, the mock banner flag, the catalogue folder, the empty set
// and the built-in catalogue.
std::unique_ptr<App> create_app(const LaunchSettings& settings, Seams seams);

}  // namespace kavrin::app
