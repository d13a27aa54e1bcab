// The Start and Running screens' view models as pure functions: the texts,
// the enable rules, the colours and the layout formulas.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

#include "app/app_testutil.h"
#include "app/frame.h"
#include "app/progress_view.h"
#include "app/run_controls_view.h"
#include "app/start_view.h"

namespace kavrin::app {
namespace {

TEST(ProgressView, BarAndCounterTextsFollowTheCounts) {
  struct Case {
    std::uint64_t processed, total;
    const char* bar;
    const char* counter;
  };
  // The 999/1000 row tells cutting from rounding: 99.9 would round to 100% while one admission is
  // still open.
  const Case cases[] = {
      {37, 120, "30%", "37/120 ราย"},   // 0.3083 cut to 30
      {0, 0, "0%", "0/0 ราย"},          // nothing divides by zero
      {120, 120, "100%", "120/120 ราย"},  // all done, not yet collected
      {999, 1000, "99%", "999/1000 ราย"},
      {0, 5, "0%", "0/5 ราย"},
  };
  for (const Case& c : cases) {
    // The bar text sees only the fraction, while the counter is made from the two counts
    // themselves, so 37 of 120 gives 0.3083 and "30%" but keeps "37/120".
    const float fraction = progress_fraction(c.processed, c.total);
    EXPECT_EQ(progress_bar_text(fraction), c.bar) << c.processed << "/" << c.total;
    EXPECT_EQ(progress_counters(c.processed, c.total, 0, 0, 0)[0].value, c.counter);
  }
  EXPECT_FLOAT_EQ(progress_fraction(0, 0), 0.0f);
  // A fraction outside 0 to 1 is held at the nearer end before it is drawn.
  EXPECT_FLOAT_EQ(progress_bar_value(1.5f), 1.0f);
  EXPECT_FLOAT_EQ(progress_bar_value(-0.5f), 0.0f);
}

TEST(ProgressView, TheFourCountersInTheirOrder) {
  // The third argument (2 failures) and the fourth (15 findings) come out in the opposite order:
  // findings are the second row, failures the third. The last argument is in seconds: 11109 = 3 *
  // 3600 + 5 * 60 + 9, shown as 03:05:09.
  const auto rows = progress_counters(37, 120, 2, 15, 11109);
  const std::array<CounterRow, 4> expected{{{"ประมวลผลแล้ว", "37/120 ราย"},
                                            {"พบข้อเสนอ", "15 รายการ"},
                                            {"ล้มเหลว", "2 ราย"},
                                            {"เวลาที่ใช้", "03:05:09"}}};
  EXPECT_EQ(rows, expected);
}

TEST(ProgressView, ElapsedTimeIsWholeSecondsWithUnwrappedHours) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  // Hours never roll over into days: 360001 seconds are 100 hours and 1 second, and the hours
  // field simply grows to three digits. Shorter times are padded to two.
  for (const Case& c : {Case{11109, "03:05:09"}, Case{360001, "100:00:01"}, Case{0, "00:00:00"},
                        Case{59, "00:00:59"}, Case{3600, "01:00:00"}}) {
    EXPECT_EQ(elapsed_text(c.seconds), c.text) << c.seconds;
  }
  using std::chrono::milliseconds;
  const std::chrono::steady_clock::time_point start{std::chrono::hours(10)};
  EXPECT_EQ(elapsed_seconds(start, start + milliseconds(2999)), 2u);  // cut, not rounded
  // Without the floor at zero, a start later than now would give a negative span, which turns into
  // a huge number in unsigned seconds.
  EXPECT_EQ(elapsed_seconds(start + milliseconds(1), start), 0u);     // a start after now
  // A run with no start time yet also shows zero.
  EXPECT_EQ(elapsed_seconds(std::nullopt, start), 0u);
}

TEST(StartView, ReadyTextNamesTheExtensionAndTheSize) {
  struct Case {
    const char* path;
    std::optional<std::uint64_t> bytes;
    const char* text;
  };
  // Sizes are in units of 1024 bytes with one decimal: 12800 / 1024 = 12.5, and 10 bytes come out
  // as 0.0. The extension is what follows the last dot, in capitals, so a.b.dbf gives .DBF. A name
  // without a usable extension keeps the bare dot, and an unknown size reads as 0.0 KB instead of
  // hiding the text.
  const Case cases[] = {
      {"/claims/INS.DBF", 12800, "พร้อม .DBF (12.5 KB)"},
      {"/claims/ipd.txt", 0, "พร้อม .TXT (0.0 KB)"},
      {"/claims/a.b.dbf", 1024, "พร้อม .DBF (1.0 KB)"},
      {"/claims/IPD", 2048, "พร้อม . (2.0 KB)"},         // no extension
      {"/claims/.txt", 2048, "พร้อม . (2.0 KB)"},        // a leading dot only
      {"/claims/IPD.", 2048, "พร้อม . (2.0 KB)"},        // an empty extension
      {"/claims/..", 10, "พร้อม . (0.0 KB)"},
      {"/claims/\xff.txt", 10, "พร้อม . (0.0 KB)"},      // not valid text
      {"/claims/gone.txt", std::nullopt, "พร้อม .TXT (0.0 KB)"},  // cannot be inspected
  };
  for (const Case& c : cases) EXPECT_EQ(ready_text(c.path, c.bytes), c.text) << c.path;
}

TEST(StartView, AnEmptyChecklistShowsEveryTableMissingByItsRequiredFlag) {
  // A null set means that nothing has been dropped yet; the list still has a row for each of the
  // sixteen tables.
  const std::vector<ChecklistRow> rows = checklist_rows(nullptr);
  ASSERT_EQ(rows.size(), 16u);
  // The names are joined into two strings, so that one comparison each checks both the members and
  // their order, and a failure prints the whole list.
  std::string order, required;
  for (const ChecklistRow& row : rows) {
    order += std::string(row.table) + " ";
    if (row.state == ChecklistState::MissingRequired) {
      required += std::string(row.table) + " ";
      EXPECT_EQ(row.text, "ยังขาด (จำเป็น)");
      EXPECT_EQ(row.colour, kMissingRed);
    } else {
      EXPECT_EQ(row.state, ChecklistState::MissingOptional);
      EXPECT_EQ(row.text, "ยังขาด (ไม่บังคับ)");
      EXPECT_FALSE(row.colour.has_value());  // weak text
    }
  }
  EXPECT_EQ(order, "INS PAT OPD ORF ODX OOP IPD IRF IDX IOP CHT CHA AER ADP LVD DRU ");
  // Nine of the sixteen are required; the other seven took the optional branch in the loop above.
  EXPECT_EQ(required, "INS PAT IPD IDX IOP CHA ADP LVD DRU ");
  EXPECT_EQ(kMissingRed, (Rgba{0xC6, 0x28, 0x28, 255}));
  EXPECT_EQ(kReadyGreen, (Rgba{0x2E, 0x7D, 0x32, 255}));
}

TEST(StartView, FoundTablesAreGreenWithTheirSizeNow) {
  ingest::FileSet set;
  set.sources["PAT"] = "/claims/PAT.dbf";
  set.sources["OPD"] = "/claims/opd.txt";
  std::vector<std::filesystem::path> asked;
  // The probe replaces the file system, so neither path needs to exist, and it notes each path it
  // is asked about. It knows a size for PAT only.
  const FileSizeProbe probe = [&](const std::filesystem::path& p) -> std::optional<std::uint64_t> {
    asked.push_back(p);
    if (p.filename() == "PAT.dbf") return 12800;
    return std::nullopt;
  };
  const std::vector<ChecklistRow> rows = checklist_rows(&set, probe);
  EXPECT_EQ(rows[1], (ChecklistRow{"PAT", ChecklistState::Ready, "พร้อม .DBF (12.5 KB)", kReadyGreen}));
  // Being listed in the set makes a table Ready, not the probe's answer: OPD has no size here and
  // still shows green with 0.0 KB.
  EXPECT_EQ(rows[2], (ChecklistRow{"OPD", ChecklistState::Ready, "พร้อม .TXT (0.0 KB)", kReadyGreen}));
  EXPECT_EQ(rows[0].state, ChecklistState::MissingRequired);
  EXPECT_EQ(asked.size(), 2u);  // one query per found table
}

TEST(StartView, TheRealProbeReadsTheFileSystem) {
  testenv::TempUserEnv env;
  const auto path = env.root() / "IPD.txt";
  { std::ofstream(path) << std::string(2560, 'x'); }
  // The stream above is a temporary that closes at the end of its statement, so all 2560 bytes are
  // written before the size is read.
  EXPECT_EQ(file_size_now(path), 2560u);
  EXPECT_EQ(file_size_now(env.root() / "missing.txt"), std::nullopt);
}

// The base that the summary tests start from: every row applies, and each test then changes only
// what it is about. The sexes (9 + 11 + 1) and the payers (15 + 6) both add up to the 21
// admissions, not to the 18 patients.
ingest::DatasetSummary full_summary() {
  ingest::DatasetSummary s;
  s.patients = 18;
  s.admissions = 21;
  s.first_admission = "01/01/2024";
  s.last_discharge = "31/03/2024";
  s.male = 9;
  s.female = 11;
  s.sex_unspecified = 1;
  s.mean_age = 47.5;
  s.stay_days_total = 100;
  s.longest_stay = 12;
  s.leave_days_total = 3;
  s.payer_counts = {{"UCS", 15}, {"OFC", 6}};
  s.diagnosis_rows = 80;
  s.procedure_rows = 30;
  s.drug_rows = 250;
  s.charge_total = 1234567.891;
  s.charge_rows = 5;
  return s;
}

TEST(StartView, TheSummaryRowsOfAFullSet) {
  // The derived values: a mean age of 47.5 shows as 48, 100 days over 21 admissions are 4.76 and
  // show as 4.8, and the charge total is rounded to two decimals with commas between thousands.
  const std::vector<SummaryRow> expected{
      {"ผู้ป่วย", "18 ราย"},
      {"การ Admit", "21 ครั้ง"},
      {"ช่วงวันที่", "01/01/2024 - 31/03/2024"},
      {"เพศ", "ชาย 9 / หญิง 11 / ไม่ระบุ 1"},
      {"อายุเฉลี่ย", "48 ปี"},
      {"วันนอนรวม", "100 วัน (เฉลี่ย 4.8)"},
      {"นอนนานสุด", "12 วัน"},
      {"วันลากลับบ้าน", "3 วัน"},
      {"สิทธิ", "UCS 15 / OFC 6"},
      {"รหัสวินิจฉัย (IDX)", "80 รายการ"},
      {"หัตถการ (IOP)", "30 รายการ"},
      {"รายการยา (DRU)", "250 รายการ"},
      {"ค่ารักษารวม", "1,234,567.89 บาท (5 รายการ)"},
  };
  EXPECT_EQ(dataset_summary_rows(full_summary()), expected);
  EXPECT_TRUE(shows_summary(full_summary()));
  // A summary with nothing filled in is not shown at all, rather than as a table of zeros.
  EXPECT_FALSE(shows_summary(ingest::DatasetSummary{}));
}

// The value of the row `label`, or none when the row is hidden.
std::optional<std::string> row_value(const ingest::DatasetSummary& s, std::string_view label) {
  for (const SummaryRow& row : dataset_summary_rows(s)) {
    if (row.label == label) return row.value;
  }
  return std::nullopt;
}

TEST(StartView, SummaryRowsShowOnlyWhatApplies) {
  struct Case {
    const char* what;
    std::function<void(ingest::DatasetSummary&)> change;
    const char* label;
    std::optional<std::string> value;
  };
  // A value of nullopt means that the row must be hidden. Sexes with a count of zero drop out of
  // their row, and the row goes when none is left. Of six payers only the first four are listed.
  // The date range needs both its ends. A charge total of 0.004 keeps its row although it prints
  // as 0.00, and 7 days over 2 admissions give a mean of 3.5.
  const std::vector<Case> cases{
      {"female only", [](auto& s) { s.male = 0; s.sex_unspecified = 0; s.female = 12; }, "เพศ", "หญิง 12"},
      {"no sex counts", [](auto& s) { s.male = s.female = s.sex_unspecified = 0; }, "เพศ", std::nullopt},
      {"six payers",
       [](auto& s) { s.payer_counts = {{"UCS", 9}, {"OFC", 5}, {"LGO", 3}, {"SSS", 2}, {"BKK", 1}, {"PTY", 1}}; },
       "สิทธิ", "UCS 9 / OFC 5 / LGO 3 / SSS 2"},
      {"no payers", [](auto& s) { s.payer_counts.clear(); }, "สิทธิ", std::nullopt},
      {"no leave days", [](auto& s) { s.leave_days_total = 0; }, "วันลากลับบ้าน", std::nullopt},
      {"negative leave days", [](auto& s) { s.leave_days_total = -4; }, "วันลากลับบ้าน", std::nullopt},
      {"no mean age", [](auto& s) { s.mean_age.reset(); }, "อายุเฉลี่ย", std::nullopt},
      {"no last date", [](auto& s) { s.last_discharge.reset(); }, "ช่วงวันที่", std::nullopt},
      {"no first date", [](auto& s) { s.first_admission.reset(); }, "ช่วงวันที่", std::nullopt},
      {"charges", [](auto& s) { s.charge_total = 0.004; s.charge_rows = 0; }, "ค่ารักษารวม",
       "0.00 บาท (0 รายการ)"},
      {"mean stay", [](auto& s) { s.stay_days_total = 7; s.admissions = 2; }, "วันนอนรวม", "7 วัน (เฉลี่ย 3.5)"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one change does not leak into the next.
    ingest::DatasetSummary s = full_summary();
    c.change(s);
    EXPECT_EQ(row_value(s, c.label), c.value) << c.what;
  }
}

TEST(StartView, DuplicateAnLineOnlyWithDuplicates) {
  ingest::DatasetSummary s = full_summary();
  // The base leaves duplicate_rows at its default, which must give no line at all instead of a
  // count of zero.
  EXPECT_EQ(duplicate_an_line(s), std::nullopt);
  s.duplicate_rows = 3;
  EXPECT_EQ(duplicate_an_line(s), "AN ซ้ำ: 3 ราย");
}

TEST(StartView, LayoutFormulasClampToTheirRanges) {
  // Kept for the rest of the screen: 2 * (1 + 6) + 24 + (16 * 20 + 105) + 18 = 481.
  EXPECT_FLOAT_EQ(drop_zone_min_height(400, 20, 1), 48);   // a short window
  // 561 - 481 = 80 lies inside the range and passes through. A height of 400 would leave -81 and
  // is raised to 48, and 900 would leave 419 and is cut to 120.
  EXPECT_FLOAT_EQ(drop_zone_min_height(561, 20, 1), 80);
  EXPECT_FLOAT_EQ(drop_zone_min_height(900, 20, 1), 120);  // a tall window
  // Sixteen rows of 20 leave (column - 18 - 320) for fifteen gaps.
  EXPECT_FLOAT_EQ(checklist_row_spacing(300, 20), 0);
  // (488 - 18 - 320) / 15 = 10. A column of 300 is too short for its rows and gets no gap, and one
  // of 2000 would get about 110 and is held at 18.
  EXPECT_FLOAT_EQ(checklist_row_spacing(488, 20), 10);
  EXPECT_FLOAT_EQ(checklist_row_spacing(2000, 20), 18);
  EXPECT_FLOAT_EQ(summary_column_width(600), 293);
  // 110 is the least width, even where that makes the column wider than the space given.
  EXPECT_FLOAT_EQ(summary_column_width(100), 110);
  // All four channels are cut to a fifth, alpha included: 66 / 5 = 13.2 becomes 13, and 255 / 5 =
  // 51.
  EXPECT_EQ(hovering_fill(Rgba{66, 150, 250, 255}), (Rgba{13, 30, 50, 51}));
}

// --- Run controls ---

class RunControlsTest : public ::testing::Test {
 protected:
  // Each test keeps its App in a local variable, so the App is destroyed before the folder and the
  // task queue it was built on.
  testenv::TempUserEnv env;
  testing::HeldTasks tasks;

  // In mock mode the start needs no sign-in, which is why most tests keep the default; with false
  // the service rules apply.
  std::unique_ptr<App> loaded_app(bool mock = true) {
    LaunchSettings s;
    s.mock = mock;
    return testing::app_with_mock_set(tasks, env.root(), s);
  }
};

TEST_F(RunControlsTest, AFreshSetOffersOnlyTheStart) {
  auto app = loaded_app();
  const RunControlsView view = run_controls_view(*app, app->lookup_saved_work());
  // Only two fields are set, so the comparison also checks that no busy sign, error or saved-work
  // button appears.
  RunControlsView expected;
  expected.start_text = "เริ่มวิเคราะห์";
  expected.start_enabled = true;
  EXPECT_EQ(view, expected);
  EXPECT_FALSE(has_history(*app));
}

TEST_F(RunControlsTest, EarlierWorkGivesItsButtons) {
  struct Case {
    const char* what;
    bool interrupted, saved;
    std::optional<SavedWorkButton> first, second;
  };
  // The first button continues the interrupted run if there is one, otherwise it opens the saved
  // result. Only this first button carries the time; when both exist, the second goes without. The
  // last flag is true for the button that continues and false for the one that opens.
  const std::vector<Case> cases{
      {"interrupted run", true, false, SavedWorkButton{"วิเคราะห์ต่อ (17/12/2026 09:30)", true, true}, std::nullopt},
      {"interrupted and saved", true, true, SavedWorkButton{"วิเคราะห์ต่อ (17/12/2026 09:30)", true, true},
       SavedWorkButton{"เปิดผลที่บันทึกไว้", true, false}},
      {"saved only", false, true, SavedWorkButton{"เปิดผลที่บันทึกไว้ (17/12/2026 09:30)", true, false},
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto app = loaded_app();
    app->interrupted_found = c.interrupted;
    app->saved_result_found = c.saved;
    const RunControlsView view = run_controls_view(*app, std::string("17/12/2026 09:30"));
    // Any earlier work changes the start button's text, since pressing it now means analysing
    // anew.
    EXPECT_EQ(view.start_text, "วิเคราะห์ใหม่") << c.what;
    EXPECT_EQ(view.saved_work, c.first) << c.what;
    EXPECT_EQ(view.open_saved, c.second) << c.what;
  }
}

TEST_F(RunControlsTest, HistoryAlsoComesFromAJobToResendOrResultsOfTheseFiles) {
  auto app = loaded_app();
  app->service.resend_key = "ck_1";
  EXPECT_TRUE(has_history(*app));
  // Cleared so that the next check rests on the results alone.
  app->service.resend_key.reset();
  app->results.emplace_back();
  // Results count as history only while the files they came from are the current ones; a single
  // empty result is enough.
  app->analysed_sources = app->current_sources();
  EXPECT_TRUE(has_history(*app));
  app->analysed_sources.clear();  // results of other files
  EXPECT_FALSE(has_history(*app));
}

// The start button stays pressable while only the saved-work lookup runs:
// request_start queues the start behind it, so the click is never lost.
TEST_F(RunControlsTest, BusyIndicatorAndDisabledButtonsWhileWorkIsInFlight) {
  struct Case {
    const char* what;
    std::function<void(App&)> change;
    BusyIndicator busy;
    bool start_enabled;
  };
  // A service stage or a held quote shows the service text and blocks the start. In the drop case
  // the sender is already gone, yet holding the receiver is enough to count as reading files. An
  // emptied looked_up_sources no longer matches the current files, so the lookup counts as
  // outstanding even before a receiver exists.
  const std::vector<Case> cases{
      {"service task", [](App& a) { a.service.stage = ServiceStage::CatalogRefresh; }, BusyIndicator::Service, false},
      {"quote held", [](App& a) { a.service.quote.emplace(); }, BusyIndicator::Service, false},
      {"drop being read", [](App& a) { a.ingest_rx.emplace(analysis::make_channel<IngestOutcome>().second); },
       BusyIndicator::ReadingFiles, false},
      {"lookup not current", [](App& a) { a.looked_up_sources.clear(); }, BusyIndicator::ReadingFiles, true},
      {"lookup in flight",
       [](App& a) {
         a.looked_up_sources.clear();
         a.lookup_rx.emplace(analysis::make_channel<SavedWorkReport>().second);
       },
       BusyIndicator::ReadingFiles, true},
  };
  for (const Case& c : cases) {
    auto app = loaded_app();
    // Gives every case a saved-work button, so that there is one to find disabled below.
    app->saved_result_found = true;
    c.change(*app);
    const RunControlsView view = run_controls_view(*app, std::string("label"));
    EXPECT_EQ(view.busy, c.busy) << c.what;
    EXPECT_EQ(view.start_enabled, c.start_enabled) << c.what;
    EXPECT_FALSE(app->can_autostart()) << c.what;  // autorun still waits for the lookup
    // Stops here if the button is absent, because the next line dereferences it.
    ASSERT_TRUE(view.saved_work.has_value()) << c.what;
    EXPECT_FALSE(view.saved_work->enabled) << c.what;
    EXPECT_EQ(busy_text(c.busy), c.busy == BusyIndicator::Service ? "กำลังทำงาน โปรดรอสักครู่" : "กำลังอ่านไฟล์…");
  }
}

TEST_F(RunControlsTest, GrouperIndicatorUntilTheCodeTableIsThere) {
  auto app = loaded_app();
  EXPECT_FALSE(run_controls_view(*app, std::nullopt).grouper_pending);
  // A missing code table is enough to bring back the waiting state: the indicator shows and the
  // start is disabled, with no error text until grouper_error is set.
  app->code_table.reset();
  RunControlsView view = run_controls_view(*app, std::nullopt);
  EXPECT_TRUE(view.grouper_pending);
  EXPECT_FALSE(view.grouper_error.has_value());
  EXPECT_FALSE(view.start_enabled);
  app->grouper_error = "pack unreadable";
  view = run_controls_view(*app, std::nullopt);
  EXPECT_EQ(view.grouper_error, "pack unreadable");
}

TEST_F(RunControlsTest, WithoutSignInTheServiceStartIsDisabledAndCreditsWarn) {
  // Mock mode is off and nothing signs in, so the start stays disabled. The credit warning is
  // passed on to the view all the same.
  auto app = loaded_app(false);
  app->service.insufficient_credits = true;
  const RunControlsView view = run_controls_view(*app, std::nullopt);
  EXPECT_FALSE(view.start_enabled);
  EXPECT_TRUE(view.insufficient_credits);
}

// --- The Running screen's cancel, applied by the next logic step ---

TEST_F(RunControlsTest, ACancelClickSetsTheSharedFlagOnlyWhileARunIsHeld) {
  auto app = loaded_app();
  // The flag is shared with the run handle, so the test can still read it after the App has let go
  // of the run.
  const auto flag = testing::park_running(*app, 120);
  // Set by hand, since a parked run has no worker to count.
  app->processed = 37;

  FrameInput input;
  input.now = 1.0;
  FrameView view = frame_step(*app, input);
  EXPECT_EQ(view.total, 120u);
  EXPECT_FLOAT_EQ(view.fraction, 37.0f / 120.0f);
  EXPECT_FALSE(app->cancelled);

  input.actions.cancel_run = true;
  view = frame_step(*app, input);
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(app->cancelled);  // the cancelling row shows from the next draw
  // A cancel is only a request: the flag is raised at once, but the same step does not leave the
  // Running screen.
  EXPECT_EQ(app->screen.kind, ScreenKind::Running);

  // The run handle already taken: the click has no effect.
  app->run.reset();
  // Reset by hand so that the check below sees only what the next step does. The input still
  // carries cancel_run = true, so that step is a second click.
  app->cancelled = false;
  view = frame_step(*app, input);
  EXPECT_FALSE(app->cancelled);
  EXPECT_EQ(view.total, 0u);  // the results' count without a handle
  // With a total of zero the fraction falls back to zero instead of dividing.
  EXPECT_FLOAT_EQ(view.fraction, 0.0f);
}

}  // namespace
}  // namespace kavrin::app
