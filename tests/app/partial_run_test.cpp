// A run whose analysis fills fewer result slots than it has admissions,
// with no cancel: the headless run ends incomplete, the saved session is
// marked partial, and every export of it carries the incomplete mark.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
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
#include "app/process_entry.h"
#include "equipment/embedded_catalog.h"
// The workbook is a ZIP archive; the archive import's bounded reader reads
// it back without an outside tool.
#include "ingest/internal/zip_reader.h"
#include "ingest/zip_meta.h"
#include "platform/temp_env.h"
#include "platform/unique_fd.h"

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
      tx.send(analysis::WorkerEvent{analysis::WorkerEvent::Done{records[i].an, 0, 0.0, std::nullopt}});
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

}  // namespace
}  // namespace kavrin::app
