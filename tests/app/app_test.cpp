/*
 * Drives App from construction through ingest, mock analysis, ticking, manual recoding, saving and
 * export, with background tasks held back so that a test decides when they run. The fixture
 * supplies a temporary user environment and the task queue; its helpers build either a ready app
 * or one that has been taken through a run to the review screen. A review cell is a pair of result
 * row and proposal index, and the ticks, the review order and the combinations all refer to
 * results through such pairs. Several tests therefore edit the results in place and then call
 * App's rebuild methods, which must bring the kept views back in line.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "app/app_testutil.h"
#include "app/claim_sets_testutil.h"
#include "app/recode.h"
#include "app/review_view.h"
#include "app/saved_work.h"
#include "app/tasks.h"
#include "checks/approved_outcome.h"
#include "checks/best_combination.h"
#include "checks/grouper_regrouper.h"
#include "checks/proposal_conflicts.h"
#include "equipment/catalog_cache.h"
#include "sessions/session_store.h"
#include "ingest/table_kinds.h"
#include "records/suggestion.h"

namespace kavrin::app {
namespace {

using testing::HeldTasks;

LaunchSettings settings(bool mock, bool show_mock_label = true,
                        std::optional<std::filesystem::path> open_path = std::nullopt) {
  LaunchSettings s;
  s.mock = mock;
  s.show_mock_label = show_mock_label;
  s.open_path = std::move(open_path);
  return s;
}

// Both members outlive the apps made inside a test body, and the environment is set up before the
// first app is created, so app paths resolve to temporary folders.
class AppTest : public ::testing::Test {
 protected:
  testenv::TempUserEnv env;
  HeldTasks tasks;

  std::unique_ptr<App> mock_app() { return testing::ready_app(tasks, settings(true)); }

  // A mock app with the mock gate set loaded and analysed.
  std::unique_ptr<App> reviewed_app() {
    // The order is fixed: the drop must settle before the start is requested, and the run must be
    // finished before there are results to review. Tests built on this begin with 21 results and a
    // saved session.
    auto app = mock_app();
    testing::drop_and_settle(*app, tasks, {testing::mock_gate_folder(env.root())});
    app->request_start();
    EXPECT_EQ(app->screen.kind, ScreenKind::Running);
    testing::finish_run(*app);
    return app;
  }
};

// The banner needs both flags: the label setting without mock mode shows nothing, as the third row
// checks.
TEST_F(AppTest, ConstructionFollowsTheLaunchSettings) {
  struct Case {
    LaunchSettings settings;
    bool banner;
  };
  for (const Case& c : std::vector<Case>{{settings(true, true), true},
                                         {settings(true, false), false},
                                         {settings(false, true), false}}) {
    // A queue of its own for each row, so that the pending count below covers this app alone.
    HeldTasks held;
    auto app = create_app(c.settings, testing::held_seams(held));
    EXPECT_EQ(app->show_mock_banner, c.banner);
    EXPECT_EQ(app->mock, c.settings.mock);
    EXPECT_EQ(held.pending(), 1u);  // the grouper preparation only
    EXPECT_TRUE(app->grouper_rx.has_value());
    EXPECT_FALSE(app->pending_open.has_value());
    // Still null because the preparation task is held; grouper_rx is where its outcome will
    // arrive.
    EXPECT_EQ(app->grouper, nullptr);
    EXPECT_EQ(app->worker_count, 30u);
    EXPECT_EQ(app->screen.kind, ScreenKind::Start);
    EXPECT_EQ(app->sort_column, ReviewColumn::Delta);
    EXPECT_TRUE(app->sort_descending);
    EXPECT_EQ(app->service.stage, ServiceStage::None);
    EXPECT_EQ(app->service.sign_in_state, SignInState::SignedOut);
    EXPECT_EQ(app->service.catalog_cache_dir, env.data_dir() / "equipment-catalog");
  }
  HeldTasks held;
  auto app = create_app(settings(false, true, "/claims/here"), testing::held_seams(held));
  ASSERT_TRUE(app->pending_open.has_value());
  EXPECT_EQ(*app->pending_open, std::vector<std::filesystem::path>{"/claims/here"});
  // A drop made now replaces the waiting path instead of joining it or starting a read:
  // "/claims/here" gives way to "/claims/other", and no ingest channel is opened.
  app->start_ingest({"/claims/other"});  // the grouper is still being prepared
  EXPECT_EQ(*app->pending_open, std::vector<std::filesystem::path>{"/claims/other"});
  EXPECT_FALSE(app->ingest_rx.has_value());
}

// In the window an admission whose discharge is written in a Buddhist-era
// year is one more admission not grouped: the banner counts it with the
// demo set's three, and its card says which date to mend.
TEST_F(AppTest, AnAdmissionWithADateThatCannotBeRealIsCountedAndItsCauseShown) {
  // Works on a copy, since the next step rewrites a table.
  const std::filesystem::path claims = testing::copy_demo_claims(env.root() / "claims");
  testing::rewrite_ipd(
      claims, [](std::size_t) { return true; },
      [](std::vector<std::string>& f) {
        // 25671218 reads as 18 December 2567, which is 2024 in the Common Era (2567 - 543). Only
        // this admission is edited, so the count of ungrouped ones rises by exactly one, from 3 to
        // 4.
        if (f[1] == "670000001") f[4] = "25671218";
      });
  auto app = mock_app();
  testing::drop_and_settle(*app, tasks, {claims});
  app->request_start();
  ASSERT_EQ(app->screen.kind, ScreenKind::Running);
  testing::finish_run(*app);
  // The bad date does not drop the admission: all 12 still have a result, and this one only lacks
  // a valid baseline.
  ASSERT_EQ(app->results.size(), 12u);
  EXPECT_EQ(results_warning_items(*app), (std::vector<std::string>{"จัดกลุ่ม DRG ไม่สำเร็จ: 4 ราย"}));
  const records::AnalysisResult& first = app->results[0];
  ASSERT_EQ(first.record.an, "670000001");
  EXPECT_FALSE(first.baseline_valid);
  // The result keeps the English text of the grouper's refusal; the card below puts the same cause
  // into Thai when it is shown.
  EXPECT_EQ(first.grouper_error, "DATEDSC 25671218 looks like a Buddhist-era year");
  const DetailPanelView panel = detail_panel_view(*app);
  ASSERT_FALSE(panel.card.sections.empty());
  EXPECT_EQ(panel.card.sections.back().title, "คำเตือน");
  EXPECT_EQ(panel.card.sections.back().rows.at(0).value,
            "วันที่จำหน่าย (DATEDSC) 25671218 เป็นปีพุทธศักราช ต้องเป็นปีคริสต์ศักราช");
}

TEST_F(AppTest, WithoutAPerUserFolderNoCatalogueFolderIsUsed) {
  // All three are unset because the per-user data folder may be derived from different variables,
  // HOME among them. With none left, the cache folder must be absent rather than some relative
  // path.
  env.env().set("LOCALAPPDATA", std::nullopt);
  env.env().set("XDG_DATA_HOME", std::nullopt);
  env.env().set("HOME", std::nullopt);
  HeldTasks held;
  auto app = create_app(LaunchSettings{}, testing::held_seams(held));
  EXPECT_FALSE(app->service.catalog_cache_dir.has_value());
}

TEST_F(AppTest, MockGateSetSummary) {
  auto app = mock_app();
  ASSERT_NE(app->grouper, nullptr);
  testing::drop_and_settle(*app, tasks, {testing::mock_gate_folder(env.root())});
  const ingest::DatasetSummary& s = app->dataset_summary;
  EXPECT_EQ(s.patients, 21u);
  EXPECT_EQ(s.admissions, 21u);
  EXPECT_EQ(s.first_admission, "01/01/2026");
  EXPECT_EQ(s.last_discharge, "14/08/2026");
  EXPECT_EQ(s.male, 20u);
  EXPECT_EQ(s.female, 1u);
  ASSERT_TRUE(s.mean_age.has_value());
  // The mean is a fraction, so it is compared after rounding to whole years.
  EXPECT_EQ(std::lround(*s.mean_age), 47);
  EXPECT_EQ(s.stay_days_total, 105);
  // Shows that the search for saved work has been made for these very tables, so the "not found"
  // below is an answer and not merely a search that has yet to run.
  EXPECT_TRUE(app->looked_up_sources == app->file_set->sources);
  EXPECT_FALSE(app->saved_result_found);
}

TEST_F(AppTest, StaleMessagesAreDropped) {
  auto app = mock_app();
  testing::drop_and_settle(*app, tasks, {testing::mock_gate_folder(env.root())});
  // Kept for comparison: the stale message carries an empty file set, so accepting it would change
  // both this and the count of 21 admissions.
  const auto loaded = app->file_set;

  // An ingest outcome of an older drop.
  auto [itx, irx] = analysis::make_channel<IngestOutcome>();
  // The test puts in its own receiver and keeps the sending end, which lets it deliver a message
  // with whatever generation it likes.
  app->ingest_rx.emplace(std::move(irx));
  itx.send(IngestOutcome{IngestOutcome::Loaded{{}, std::make_shared<const ingest::FileSet>(), app->drop_generation - 1}});
  app->poll_ingest();
  EXPECT_EQ(app->file_set, loaded);
  EXPECT_EQ(app->dataset_summary.admissions, 21u);
  app->ingest_rx.reset();

  // A lookup report of an older lookup.
  auto [ltx, lrx] = analysis::make_channel<SavedWorkReport>();
  app->lookup_rx.emplace(std::move(lrx));
  SavedWorkReport stale;
  // The report is one generation behind and claims a saved session, so it would set both fields
  // checked below if its generation were ignored.
  stale.generation = app->lookup_generation - 1;
  stale.has_saved_session = true;
  stale.saved_at = "01/01/2026 10:00";
  ltx.send(stale);
  app->poll_lookup();
  EXPECT_FALSE(app->saved_result_found);
  EXPECT_FALSE(app->saved_work_time.has_value());

  // A job event of an older job step.
  auto [jtx, jrx] = analysis::make_channel<JobEvent>();
  app->job_rx.emplace(std::move(jrx));
  // With the current step at 4, the event marked 3 is taken off the channel and discarded, so it
  // does not stand in the way of the event marked 4 sent after it.
  app->job_generation = 4;
  jtx.send(JobEvent{JobEvent::Failed{3, "old"}});
  EXPECT_FALSE(app->take_job_event().has_value());
  jtx.send(JobEvent{JobEvent::Failed{4, "current"}});
  auto current = app->take_job_event();
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(std::get<JobEvent::Failed>(current->value).text, "current");
}

TEST_F(AppTest, ADropWhileBusyIsRefused) {
  auto app = mock_app();
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the setters capture nothing. Each row sets one of
    // three reasons to refuse: a job, a held quote or a running stage.
    void (*make_busy)(App&);
  };
  for (const Case& c : std::vector<Case>{
           {"job", [](App& a) { a.job_busy = true; }},
           {"quote", [](App& a) { a.service.quote = protocol::Quote{}; }},
           {"stage", [](App& a) { a.service.stage = ServiceStage::AccountRefresh; }},
       }) {
    auto busy = mock_app();
    c.make_busy(*busy);
    // An unchanged generation is the sign of a refusal: an accepted drop would make older ingest
    // messages stale.
    const auto generation = busy->drop_generation;
    busy->start_ingest({env.root()});
    EXPECT_EQ(busy->drop_generation, generation) << c.what;
    EXPECT_FALSE(busy->ingest_rx.has_value()) << c.what;
  }
  app->start_ingest({env.root()});
  const auto generation = app->drop_generation;
  // Nothing marks this app as busy except the read in progress, and that too refuses a second
  // drop.
  app->start_ingest({env.root()});  // the first drop is still being read
  EXPECT_EQ(app->drop_generation, generation);
  // The apps of this test share the fixture's queue, so a count of 1 also shows that the refused
  // drops queued no read.
  EXPECT_EQ(tasks.pending(), 1u);
}

TEST_F(AppTest, MockStartAnalysesAndSavesTheResults) {
  auto app = reviewed_app();
  EXPECT_EQ(app->screen.kind, ScreenKind::Review);
  EXPECT_EQ(app->results.size(), 21u);
  EXPECT_EQ(app->batch_total, 21u);
  EXPECT_FALSE(app->partial);
  EXPECT_FALSE(app->review_cells.empty());
  // The first review cell is selected without any action by the user.
  EXPECT_EQ(app->selected_cell, std::optional<std::uint64_t>(0));
  // The session is looked up by the source tables and not through the app, which proves that the
  // run really wrote its results to disk.
  auto session = sessions::load_current_session(app->file_set->sources);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->results.size(), 21u);
  // The mock mark is stored with the results, so a saved demonstration run can be told from a real
  // one.
  EXPECT_TRUE(session->mock);
}

TEST_F(AppTest, MockStartWithoutAdmissionsStaysOnStart) {
  auto app = mock_app();
  // Called with nothing dropped: the start is refused with a notice, and the running screen is not
  // entered.
  app->start_analysis();
  EXPECT_EQ(app->notice, std::string(kMsgNoAdmissions));
  EXPECT_EQ(app->screen.kind, ScreenKind::Start);
}

TEST_F(AppTest, OpeningASavedResultChecksTheSourceTables) {
  auto app = reviewed_app();
  // This check exists only in memory until the tick below writes the session. Finding it after the
  // reopening shows that it was stored and then carried over to the refreshed results.
  records::SavedTreatmentCheck check;
  check.version = 1;
  check.source_signature = "signature";
  app->results[0].record.treatment_checks.push_back(check);
  app->toggle_tick(app->review_cells[0].first, app->review_cells[0].second);  // saves

  // Unchanged tables: the refreshed results keep their treatment checks.
  app->open_saved_result();
  EXPECT_EQ(app->screen.kind, ScreenKind::Review);
  EXPECT_FALSE(app->read_only_reason.has_value());
  ASSERT_EQ(app->results[0].record.treatment_checks.size(), 1u);
  EXPECT_EQ(app->results[0].record.treatment_checks[0], check);
  EXPECT_EQ(app->tick_order.size(), 1u);

  // A saved admission that the unchanged tables no longer give (as when
  // the records were built otherwise than the tables build them now): the
  // tables still find their session, and opening it says the source
  // changed. The data-set key follows the tables' contents, so tables
  // edited after the analysis find no session at all.
  app->results[0].record.hn = "changed-" + app->results[0].record.hn.value_or("");
  ASSERT_TRUE(app->persist_session());
  // Drops the same folder again; the ADP table serves only to find where that folder is. The
  // lookup then runs anew against the session saved just above.
  testing::drop_and_settle(*app, tasks, {app->file_set->sources.at("ADP").parent_path()});
  EXPECT_TRUE(app->saved_result_found);
  const auto before = app->results;
  app->open_saved_result();
  // The results are still shown, but read-only, and the notice repeats the reason.
  EXPECT_EQ(app->read_only_reason, std::string("ข้อมูลต้นทางเปลี่ยนหลังวิเคราะห์ กรุณานำเข้าและวิเคราะห์ชุดข้อมูลใหม่"));
  EXPECT_EQ(app->notice, app->read_only_reason);
  EXPECT_EQ(app->results.size(), before.size());
  // Saving is refused while the app is read-only.
  EXPECT_FALSE(app->persist_session());
}

TEST_F(AppTest, TickOrderSurvivesUntickAndEveryChangeIsSaved) {
  auto app = reviewed_app();
  ASSERT_GE(app->review_cells.size(), 3u);
  // Copies, not references, because each toggle or untick may rebuild the review list.
  const CellRef a = app->review_cells[0], b = app->review_cells[1], c = app->review_cells[2];
  // Each save writes the file anew: its time moves off the old one set here.
  const auto saved_again = [&] {
    // Tells whether the session file was written since it was last aged, then ages it again so
    // that the next question starts afresh.
    const bool changed = testing::session_file_time(env) != testing::kOldFileTime;
    testing::age_session_files(env);
    return changed;
  };
  // Needed before the first tick: the analysis has just saved, and its recent file time would
  // otherwise pass for the tick's own save.
  testing::age_session_files(env);
  app->toggle_tick(a.first, a.second);
  EXPECT_TRUE(saved_again());
  EXPECT_EQ(app->approved_gain, app->compute_approved_gain());
  app->toggle_tick(b.first, b.second);
  app->toggle_tick(c.first, c.second);
  app->untick({b});
  EXPECT_TRUE(saved_again());
  EXPECT_EQ(app->tick_order, (std::vector<CellRef>{a, c}));
  // A cell ticked again goes to the end instead of back to its old place: a, b, c without b is a,
  // c, and then a, c, b.
  app->toggle_tick(b.first, b.second);
  EXPECT_EQ(app->tick_order, (std::vector<CellRef>{a, c, b}));
  EXPECT_EQ(app->tick_set, (std::set<CellRef>{a, b, c}));
  // Row 999 does not exist; unticking it is accepted and leaves the three ticks alone.
  app->untick({{999, 0}});
  EXPECT_TRUE(saved_again());
  EXPECT_EQ(app->tick_order.size(), 3u);
  // A tick whose proposal no review row shows survives a rebuild.
  app->results[a.first].suggestions[a.second].origin = "original_repair";
  // Rebuilds the review list from the edited results. The cell leaves the list because of its new
  // origin, while its tick stays.
  app->recompute_conflicts();
  EXPECT_TRUE(app->tick_set.contains(a));
  EXPECT_EQ(std::count(app->review_cells.begin(), app->review_cells.end(), a), 0);
}

TEST_F(AppTest, ManualRecodeRefusalsComeInStepOrder) {
  auto app = reviewed_app();
  const CellRef cell = app->review_cells[0];
  const std::string current = app->results[cell.first].suggestions[cell.second].proposed_code;
  struct Case {
    std::uint64_t row, proposal;
    std::string code;
    std::string message;
  };
  // Row and proposal are looked up before the code. The last row pads the current code with blanks
  // and is still found equal, so the text is normalised before it is compared.
  const std::vector<Case> cases{
      {999, 0, "E119", "ไม่พบ admission ที่เลือก"},
      {cell.first, 999, "E119", "ไม่พบข้อเสนอที่เลือก"},
      {cell.first, cell.second, "XX99.", "ไม่พบรหัส ICD-10 นี้ในตารางรหัส"},
      {cell.first, cell.second, "", "ไม่พบรหัส ICD-10 นี้ในตารางรหัส"},
      {cell.first, cell.second, " " + current + " ", "รหัสนี้ตรงกับข้อเสนอปัจจุบัน"},
  };
  const auto before = app->results;
  for (const Case& c : cases) {
    auto outcome = apply_manual_recode(*app, c.row, c.proposal, c.code);
    ASSERT_FALSE(outcome) << c.code;
    EXPECT_EQ(outcome.error(), c.message) << c.code;
  }
  app->results[cell.first].suggestions[cell.second].origin = "original_repair";
  // E119 is a code the recode test below gets accepted, so this refusal comes from the proposal's
  // origin and not from the text.
  auto repair = apply_manual_recode(*app, cell.first, cell.second, "E119");
  ASSERT_FALSE(repair);
  EXPECT_EQ(repair.error(), "แก้ไขได้เฉพาะข้อเสนอในหน้าหลัก");
  // Put back so that the whole results can be compared: none of the refusals may have changed
  // anything.
  app->results[cell.first].suggestions[cell.second].origin = before[cell.first].suggestions[cell.second].origin;
  EXPECT_EQ(app->results, before);

  // Moving the grouper out leaves the app without one. "XX" is no valid code either, yet the
  // grouper message is the one returned, so that test comes before the code lookup.
  auto no_grouper = std::move(app->grouper);
  auto refused = apply_manual_recode(*app, cell.first, cell.second, "XX");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ตัวจัดกลุ่มยังไม่พร้อม");
  app->grouper = std::move(no_grouper);
}

TEST_F(AppTest, RecodeStoresTheNormalisedCodeAndUndoRestoresTheAnalysis) {
  auto app = reviewed_app();
  // The first review cell whose admission accepts E119 as a recode.
  std::optional<CellRef> done;
  std::optional<records::Suggestion> analysed;
  // Loops over a copy, since ticking and recoding may rebuild review_cells and leave its iterators
  // dangling.
  for (const CellRef& cell : std::vector<CellRef>(app->review_cells)) {
    const records::Suggestion original = app->results[cell.first].suggestions[cell.second];
    if (original.kind != "add_sdx") continue;
    // Ticked before the recode so that the test can show the tick surviving both the recode and
    // the undo; where the admission refuses E119, the tick is taken off again.
    app->toggle_tick(cell.first, cell.second);
    // Typed with a small letter, a dot and a blank; it has to be stored as "E119".
    if (apply_manual_recode(*app, cell.first, cell.second, "e11. 9")) {
      done = cell;
      analysed = original;
      break;
    }
    app->toggle_tick(cell.first, cell.second);
  }
  ASSERT_TRUE(done.has_value());
  const records::Suggestion& recoded = app->results[done->first].suggestions[done->second];
  EXPECT_EQ(recoded.proposed_code, "E119");
  EXPECT_EQ(recoded.rationale, "ผู้ตรวจลงรหัสใหม่ด้วยมือ");
  ASSERT_TRUE(recoded.manual_original.has_value());
  EXPECT_EQ(*recoded.manual_original, *analysed);
  EXPECT_TRUE(app->tick_set.contains(*done));

  auto second = apply_manual_recode(*app, done->first, done->second, "E118");
  // This admission may refuse E118, so the check applies only if it was accepted. The kept
  // original must then still be the analysed proposal and not the first recode, which lets a
  // single undo go all the way back.
  if (second) {
    EXPECT_EQ(*app->results[done->first].suggestions[done->second].manual_original, *analysed);
  }
  undo_manual_recode(*app, done->first, done->second);
  EXPECT_EQ(app->results[done->first].suggestions[done->second], *analysed);
  EXPECT_TRUE(app->tick_set.contains(*done));
}

// The approvals' views worked out afresh from the results, for comparison
// with what App keeps between rebuilds.
void expect_fresh_views(const App& app, const std::string& when) {
  SCOPED_TRACE(when);
  std::optional<checks::GrouperRegrouper> regrouper;
  if (app.grouper) regrouper.emplace(*app.grouper);
  // Without a grouper the checks get a null regrouper, and the kept views are compared with what
  // they return for that.
  const checks::Regrouper* g = regrouper ? &*regrouper : nullptr;
  const checks::PairSet offered = checks::resolve_selection(app.results);
  // The size is compared as well as the set, because a cell listed twice would vanish in the set.
  // The order is left to the callers to check.
  EXPECT_EQ(app.review_cells.size(), offered.size());
  EXPECT_EQ(std::set<CellRef>(app.review_cells.begin(), app.review_cells.end()), offered);
  std::set<CellRef> combination;
  for (std::uint64_t row = 0; row < app.results.size(); ++row) {
    for (std::uint64_t i : checks::best_suggestion_combination(g, app.results[row])) combination.emplace(row, i);
  }
  EXPECT_EQ(app.combination_cells, combination);
  EXPECT_EQ(app.approved_gain, checks::approved_outcome(g, app.results, app.tick_set));
}

TEST_F(AppTest, KeptReviewAnswersFollowEveryChangeOfTheResults) {
  auto app = reviewed_app();
  // Ticking every offered cell makes the approved gain depend on many rows, so a stale answer for
  // one of them is more likely to show.
  for (const CellRef& cell : std::vector<CellRef>(app->review_cells)) app->toggle_tick(cell.first, cell.second);
  expect_fresh_views(*app, "all ticked");
  // The admission with two proposals: its first now proposes to add the
  // principal diagnosis, as a recode might, which changes nothing, so it is
  // no longer offered.
  const auto pair_row = std::find_if(app->results.begin(), app->results.end(),
                                     [](const records::AnalysisResult& r) { return r.suggestions.size() == 2; });
  ASSERT_NE(pair_row, app->results.end());
  const std::uint64_t row = static_cast<std::uint64_t>(pair_row - app->results.begin());
  const auto before = app->review_cells;
  // The scenario needs a proposal that adds a secondary diagnosis, because adding a code the
  // record already has is what makes it pointless.
  ASSERT_EQ(pair_row->suggestions[0].kind, "add_sdx");
  pair_row->suggestions[0].proposed_code = pair_row->record.diagnoses.front().code;
  pair_row->suggestions[0].delta_adjrw = 0.375;
  // After an edit in place, this one call has to bring the review list, the combinations and the
  // approved gain up to date.
  app->reconcile_ticks();
  expect_fresh_views(*app, "recoded in place");
  std::vector<CellRef> kept = before;
  std::erase(kept, CellRef{row, 0});
  EXPECT_EQ(app->review_cells, kept);  // the rest keeps its order
  // The cell is no longer offered, but its tick is kept: reconciling does not take back an
  // approval.
  EXPECT_TRUE(app->tick_set.contains(CellRef(row, 0)));

  // A proposal turned into a repair of the claimed coding, then a new delta.
  const CellRef first = app->review_cells.front();
  app->results[first.first].suggestions[first.second].origin = "original_repair";
  // Here the parts are refreshed one by one: the combinations, then the review list, then the
  // gain. The comparison below covers all three.
  app->refresh_combinations();
  app->recompute_conflicts();
  app->approved_gain = app->compute_approved_gain();
  expect_fresh_views(*app, "made a repair");
  const CellRef last = app->review_cells.back();
  app->results[last.first].suggestions[last.second].delta_adjrw = 0.125;
  app->refresh_combinations();
  // An empty list removes no tick; the views must agree with the results afterwards all the same.
  app->untick({});
  expect_fresh_views(*app, "new delta");

  // Results replaced as a whole (same length, new generation).
  auto replaced = app->results;
  // The length stays the same while two row numbers now mean other admissions, so an answer kept
  // by row number would be wrong without any visible sign.
  std::swap(replaced.front(), replaced.back());
  app->results = std::move(replaced);
  // Has to go with the replacement: it marks the rows as new ones even though their count is
  // unchanged.
  ++app->results_generation;
  app->reconcile_ticks();
  expect_fresh_views(*app, "replaced");
}

TEST_F(AppTest, ReconcileRemovesNothingButTheReviewKeepsItsOrder) {
  auto app = reviewed_app();
  // Sorting by another column than the initial Delta means that a rebuild falling back to the
  // default order could be noticed.
  app->choose_sort_column(ReviewColumn::An);
  const auto order = app->review_cells;
  // Not 0, the position selected after a run, so a selection that was reset would show.
  app->selected_cell = 1;
  app->reconcile_ticks();
  EXPECT_EQ(app->review_cells, order);
  EXPECT_EQ(app->selected_cell, std::optional<std::uint64_t>(1));
}

TEST_F(AppTest, RecodeActionKeepsTheTextAfterARefusalAndClearsItAfterSuccess) {
  auto app = reviewed_app();
  const auto [row, proposal] = selected_detail(*app);
  ASSERT_TRUE(proposal.has_value());
  // Typed text belongs to one proposal of one admission in one generation of the results. The key
  // must be built just as the action builds it, or the action would read another panel's empty
  // text.
  const std::uint64_t key = panel_key(app->results_generation, row, proposal, app->results[row].record.an);
  app->recode_panels[key].recode_text = "nothing-like-a-code";
  run_recode_action(*app, RecodeAction::Confirm);
  EXPECT_EQ(app->recode_panels[key].recode_text, "nothing-like-a-code");
  EXPECT_EQ(app->recode_panels[key].recode_message, std::string("ไม่พบรหัส ICD-10 นี้ในตารางรหัส"));
  // Set after a refusal too, so it does not mean that the recode succeeded; the message says what
  // happened.
  EXPECT_TRUE(app->recode_panels[key].recode_done);
  // Nothing has been recoded here, yet the undo still empties the text and removes the old
  // message.
  run_recode_action(*app, RecodeAction::Undo);
  EXPECT_EQ(app->recode_panels[key].recode_text, "");
  EXPECT_FALSE(app->recode_panels[key].recode_message.has_value());
}

// An export that a table refuses (here a proposed code holding a bar, which
// would split its IDX row) is said in the window in Thai, naming the table,
// the admission and the cell; the headless run says it in English.
TEST_F(AppTest, AnExportATableRefusesIsSaidInThai) {
  auto app = reviewed_app();
  std::optional<CellRef> cell;
  // Both loops also test `cell`, so the search ends at the first proposal that adds a secondary
  // diagnosis.
  for (std::size_t row = 0; row < app->results.size() && !cell; ++row)
    for (std::size_t i = 0; i < app->results[row].suggestions.size() && !cell; ++i)
      if (app->results[row].suggestions[i].kind == records::kAddSdx) cell = CellRef{row, i};
  ASSERT_TRUE(cell.has_value());
  app->results[cell->first].suggestions[cell->second].proposed_code = "A41|9";
  // Written straight into the set, so the broken proposal is the only approval and the export
  // cannot fail on another row first.
  app->tick_set = {*cell};
  EXPECT_FALSE(app->export_approved());
  EXPECT_EQ(app->notice, fmt::format("IDX.TXT: AN {} ช่อง DIAG: \"A41|9\" มีขีดตั้ง (|) หรือการขึ้นบรรทัดใหม่ ซึ่งจะแยกแถว",
                                     app->results[cell->first].record.an));
  // A failed export leaves the user on the review screen, where the named admission can be mended.
  EXPECT_EQ(app->screen.kind, ScreenKind::Review);
}

}  // namespace
}  // namespace kavrin::app
