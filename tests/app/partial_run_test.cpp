// A run whose analysis fills fewer result slots than it has admissions,
// with no cancel: the headless run ends incomplete, the saved session is
// marked partial, and every export of it carries the incomplete mark. A set
// whose data limits refuse an admission: the window's run is partial with
// the set's whole total and exported with the mark, as the headless run of
// the same set.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/channel.h"
#include "analysis/run_pool.h"
#include "analysis/worker_loop.h"
#include "app/app_testutil.h"
#include "app/claim_sets_testutil.h"
#include "app/frame.h"
#include "app/review_view.h"
#include "app/process_entry.h"
#include "equipment/embedded_catalog.h"
// The workbook is a ZIP archive; the archive import's bounded reader reads
// it back without an outside tool.
#include "ingest/file_set.h"
#include "ingest/internal/zip_reader.h"
#include "ingest/zip_meta.h"
#include "platform/run_command.h"
#include "platform/temp_env.h"
#include "platform/unique_fd.h"
#include "sessions/session_store.h"

namespace kavrin::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIncompleteMark = "ยกเลิกกลางคัน ผลนี้ไม่ครบทั้งชุด";

// A service stage whose run stores a result for every admission but the
// last, then finishes; its cancel flag is never set.
HeadlessServiceStage all_but_last_filled() {
  return [](const ArgList&, const ClaimSources&, std::vector<records::Record> records, std::uint64_t,
            std::shared_ptr<const grouper::GrouperTables>, std::shared_ptr<const grouper::CodeTable>,
            std::ostream&) -> Result<ServiceRunStart, ServiceRefusal> {
    ServiceRunStart start;
    auto [tx, rx] = analysis::make_channel<analysis::WorkerEvent>();
    start.run.events = std::move(rx);
    start.run.cancel = std::make_shared<std::atomic<bool>>(false);
    start.run.total = records.size();
    start.run.results = std::make_shared<analysis::ResultSlots>();
    start.run.results->slots.resize(records.size());
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
      start.run.results->slots[i] = analysis::blank_result(records[i]);
      tx.send(analysis::WorkerEvent{analysis::WorkerEvent::Done{records[i].an, 0, 0.0, std::nullopt, std::nullopt}});
    }
    tx.send(analysis::WorkerEvent{analysis::WorkerEvent::Finished{}});
    start.pin = equipment::embedded_catalog_pin();
    return start;
  };
}

// Every "xl/" part of a workbook file, inflated, one after the other.
std::string workbook_parts(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  const std::uint64_t size = fs::file_size(path);
  auto reader = ingest::internal::ZipReader::open(ingest::open_zip_view(platform::UniqueFd(fd), size));
  if (!reader) {
    ADD_FAILURE() << path << ": " << reader.error();
    return {};
  }
  std::string parts;
  for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
    const std::optional<std::string> name = reader->raw_name(i);
    const std::optional<std::uint64_t> declared = reader->declared_size(i);
    if (!name || !declared || !name->starts_with("xl/")) continue;
    auto data = reader->read_exact(i, *declared);
    if (!data) {
      ADD_FAILURE() << path << " " << *name << ": " << data.error();
      continue;
    }
    parts += *data;
  }
  return parts;
}

// The text of a PDF report as pdftotext reads it.
std::string pdf_text(const fs::path& path) {
  const testenv::CommandOutput read = testenv::run_command("pdftotext '" + path.string() + "' -");
  EXPECT_EQ(read.status, 0) << path;
  return read.output;
}

std::optional<fs::path> logged_path(const std::string& log, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex("(^|\n)" + label + ": ([^\n]+)\n"))) return std::nullopt;
  return fs::path(m[2].str());
}

TEST(PartialRun, FewerResultsThanAdmissionsWithoutCancelIsSavedAndExportedAsIncomplete) {
  testenv::TempUserEnv user;
  const fs::path claims = testing::mock_gate_folder(user.root());
  ASSERT_FALSE(claims.empty());

  std::ostringstream out, err;
  const ArgList args{"kavrin", "--headless", claims.string(), "--export"};
  const int code = run_main(args, [](std::string_view) { return std::optional<std::string>(); }, out, err,
                            {.start_window = window_not_built(), .service = all_but_last_filled()});
  const std::string log = err.str();
  EXPECT_EQ(code, 5) << log;
  EXPECT_NE(log.find("\ncomplete: 20/21\n"), std::string::npos) << log;
  // The admission that never started is counted and named, though it sent
  // no event.
  EXPECT_TRUE(std::regex_search(log, std::regex("\nincomplete: 1 admission\\(s\\) without a complete result: "
                                                "MOCK-[A-Z0-9-]+\n")))
      << log;
  ASSERT_TRUE(logged_path(log, "session saved")) << log;
  const std::optional<fs::path> headless_summary = logged_path(log, "xlsx");
  ASSERT_TRUE(headless_summary) << log;
  EXPECT_NE(workbook_parts(*headless_summary).find(kIncompleteMark), std::string::npos)
      << "the headless export lacks the incomplete mark";

  // The window finds the saved session of the same tables and reopens it
  // as it was saved: 20 results of a batch of 21, partial.
  testing::HeldTasks tasks;
  auto app = testing::ready_app(tasks, LaunchSettings{});
  testing::drop_and_settle(*app, tasks, {claims});
  ASSERT_TRUE(app->saved_result_found);
  app->open_saved_result();
  EXPECT_FALSE(app->read_only_reason.has_value()) << *app->read_only_reason;
  EXPECT_EQ(app->results.size(), 20u);
  EXPECT_EQ(app->batch_total, 21u);
  EXPECT_TRUE(app->partial);

  // Its export carries the mark too.
  ASSERT_TRUE(app->export_approved()) << app->notice.value_or("");
  ASSERT_TRUE(app->screen.exported.has_value());
  EXPECT_NE(workbook_parts(app->screen.exported->summary_path).find(kIncompleteMark), std::string::npos)
      << "the export of the reopened session lacks the incomplete mark";
}

// The same rule in both front ends: the mock set with one admission that
// the data limits refuse (21 admissions, 20 analysed), run headless with
// --export and in the window (the logic steps of its frames on a scripted
// clock, --open with --autorun), then exported from the window.
TEST(PartialRun, RefusedAdmissionsMarkTheWindowsRunAsTheyMarkTheHeadlessRun) {
  testenv::TempUserEnv user;
  const fs::path claims = testing::copy_mock_claims(user.root(), "refused");
  testing::inflate_mock_admission(claims);

  std::ostringstream out, err;
  const int code = run_main({"kavrin", "--mock", "--headless", claims.string(), "--export"},
                            [](std::string_view) { return std::optional<std::string>(); }, out, err,
                            {.start_window = window_not_built(), .service = service_not_built()});
  const std::string log = err.str();
  ASSERT_EQ(code, 5) << log;
  ASSERT_NE(log.find("\ncomplete: 20/21\n"), std::string::npos) << log;
  ingest::FileSet read{ingest::IngestLimits{}};
  std::uint64_t budget = read.limits.max_entries;
  read.add_path(claims, budget);
  std::optional<sessions::SavedSession> saved = sessions::load_current_session(read.sources);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->partial);
  EXPECT_EQ(saved->batch_total, 21u);
  const std::optional<fs::path> headless_summary = logged_path(log, "xlsx");
  const std::optional<fs::path> headless_report = logged_path(log, "pdf");
  ASSERT_TRUE(headless_summary && headless_report) << log;
  EXPECT_NE(workbook_parts(*headless_summary).find(kIncompleteMark), std::string::npos);
  EXPECT_NE(pdf_text(*headless_report).find(kIncompleteMark), std::string::npos);

  testing::HeldTasks tasks;
  LaunchSettings settings;
  settings.mock = true;
  settings.autorun = true;
  settings.open_path = claims;
  auto app = create_app(settings, testing::held_seams(tasks));
  double now = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (app->screen.kind != ScreenKind::Review && std::chrono::steady_clock::now() < deadline) {
    tasks.run_all();
    FrameInput input;
    input.now = now += 0.02;
    // The headless run's session is there: the coder confirms analysing
    // the set again.
    input.actions.confirm = app->reanalysis_confirm_open;
    (void)frame_step(*app, input);
  }
  ASSERT_EQ(app->screen.kind, ScreenKind::Review) << app->notice.value_or("");
  EXPECT_EQ(app->results.size(), 20u);
  EXPECT_EQ(app->expected_admissions, 21u);
  EXPECT_TRUE(results_summary_text(*app).starts_with("วิเคราะห์สมบูรณ์ 20/21 ราย")) << results_summary_text(*app);
  EXPECT_TRUE(app->partial);
  saved = sessions::load_current_session(app->analysed_sources);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->partial);
  EXPECT_EQ(saved->batch_total, 21u);

  ASSERT_TRUE(app->export_approved()) << app->notice.value_or("");
  ASSERT_TRUE(app->screen.exported.has_value());
  EXPECT_NE(workbook_parts(app->screen.exported->summary_path).find(kIncompleteMark), std::string::npos)
      << "the window's workbook lacks the incomplete mark";
  ASSERT_TRUE(app->screen.exported->report_path.has_value());
  EXPECT_NE(pdf_text(*app->screen.exported->report_path).find(kIncompleteMark), std::string::npos)
      << "the window's report lacks the incomplete mark";
}

}  // namespace
}  // namespace kavrin::app
