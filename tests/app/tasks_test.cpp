/*
 * Calls the background task functions directly and checks the one message each sends back through
 * a channel. The fixture writes small pipe-separated tables into a temporary folder, hands the
 * paths to a task and takes the outcome from the receiving end. Ingest outcomes are either a
 * loaded file set with its summary or a notice that no tables were found; the preparation and run
 * tasks answer with job events. The messages checked for a generation carry back the number given
 * to the task.
 */
#include "app/tasks.h"

#include <gtest/gtest.h>

#include "platform/temp_env.h"

namespace kavrin::app {
namespace {

class TasksTest : public ::testing::Test {
 protected:
  testenv::TempUserEnv env;

  // Writes each pair as kind.txt below the temporary root. An existing folder is reused with
  // whatever it already holds, so tests that need separate sets pass different names.
  std::filesystem::path folder(const std::vector<std::pair<std::string, std::string>>& tables,
                               const std::string& name = "claims") {
    const std::filesystem::path dir = env.root() / name;
    std::filesystem::create_directories(dir);
    for (const auto& [kind, text] : tables) testenv::write_file(dir / (kind + ".txt"), text);
    return dir;
  }

  // A null current set stands for nothing loaded yet. The sender is moved into the task, and one
  // message is then taken from the receiver.
  IngestOutcome ingest(std::vector<std::filesystem::path> paths, std::shared_ptr<const ingest::FileSet> current,
                       std::uint64_t generation = 5) {
    auto [tx, rx] = analysis::make_channel<IngestOutcome>();
    ingest_dropped_task(std::move(tx), nullptr, std::move(paths), std::move(current), generation);
    auto message = rx.recv();
    EXPECT_TRUE(message.has_value());
    return std::move(*message);
  }

  ingest::DatasetSummary summary_of(const std::vector<std::pair<std::string, std::string>>& tables) {
    // The counter gives every call a folder of its own (s1, s2 and so on), so tables from an
    // earlier summary can't leak into the next.
    IngestOutcome outcome = ingest({folder(tables, "s" + std::to_string(++sets_))},
                                   std::make_shared<const ingest::FileSet>());
    auto* loaded = std::get_if<IngestOutcome::Loaded>(&outcome.value);
    EXPECT_NE(loaded, nullptr);
    // An outcome other than Loaded is recorded as a failure and gives a default summary, so the
    // caller's checks still run.
    return loaded ? loaded->summary : ingest::DatasetSummary{};
  }

  int sets_ = 0;
};

TEST_F(TasksTest, DroppedSetSummaries) {
  // Four data rows: A twice in identical form, B, and one with a blank AN. The repeat counts as
  // one duplicate and the blank AN is no admission, which leaves A and B.
  auto s = summary_of({{"IPD", "AN|HN|DATEADM|DATEDSC\nA|H1|20260101|20260103\nA|H1|20260101|20260103\n"
                                "B|H2|20260105|20260104\n|H3|20260101|20260101\n"}});
  EXPECT_EQ(s.admissions, 2u);
  EXPECT_EQ(s.duplicate_rows, 1u);
  EXPECT_EQ(s.stay_days_total, 3 + 1);  // a discharge before the admission counts 1
  // Both end days count: the 1st to the 3rd is 3 days.
  EXPECT_EQ(s.longest_stay, 3);

  std::string ipd = "AN|HN\n", ins = "AN|HN|INSCL\n";
  // UCS is given before OFC with the same count, so the expected order shows that counts sort
  // downwards and ties sort by name.
  const std::vector<std::pair<std::string, int>> schemes{{"UCS", 5}, {"OFC", 5}, {"LGO", 2}};
  int n = 0;
  for (const auto& [scheme, count] : schemes) {
    // n runs on across the schemes, which gives twelve distinct admissions, A0 to A11. The INS
    // rows leave HN blank, so the scheme has to be found without it.
    for (int i = 0; i < count; ++i, ++n) {
      ipd += "A" + std::to_string(n) + "|H" + std::to_string(n) + "\n";
      ins += "A" + std::to_string(n) + "||" + scheme + "\n";
    }
  }
  s = summary_of({{"IPD", ipd}, {"INS", ins}});
  EXPECT_EQ(s.payer_counts,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"OFC", 5}, {"UCS", 5}, {"LGO", 2}}));
}

TEST_F(TasksTest, DropsThatGiveNoTablesOrTooManyPaths) {
  // The folder has a text file, but NOTES is not a table kind, so the outcome is NoTables and not
  // an empty loaded set.
  const auto none = folder({{"NOTES", "x\n"}}, "none");
  EXPECT_TRUE(std::holds_alternative<IngestOutcome::NoTables>(ingest({none}, nullptr).value));

  ingest::IngestLimits limits;
  // The limits reach the task only through the current file set, so a set that is otherwise empty
  // carries them. Three paths then exceed the limit of 2.
  limits.max_entries = 2;
  auto current = std::make_shared<const ingest::FileSet>(limits);
  IngestOutcome outcome = ingest({none, none, none}, current, 9);
  auto* loaded = std::get_if<IngestOutcome::Loaded>(&outcome.value);
  // Too many paths is still a Loaded outcome: the error sits in the file set, with no sources and
  // a default summary beside it.
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->generation, 9u);
  EXPECT_EQ(loaded->files->error, std::string("จำนวนไฟล์หรือโฟลเดอร์เกินกำหนด กรุณาแยกชุดไฟล์"));
  EXPECT_TRUE(loaded->files->sources.empty());
  EXPECT_EQ(loaded->summary, ingest::DatasetSummary{});
}

TEST_F(TasksTest, APartialDropMergesIntoACompleteSet) {
  // A complete set: every required table, read without error.
  IngestOutcome first = ingest({folder({{"IPD", "AN|HN\nA1|H1\n"}, {"PAT", "HN|SEX\nH1|1\n"},
                                        {"IDX", "AN|DIAG|DXTYPE\nA1|J189|1\n"}, {"IOP", "AN|OPER\n"},
                                        {"INS", "AN|INSCL\n"}, {"CHA", "AN|CHRGITEM|AMOUNT\n"},
                                        {"DRU", "AN|DID\n"}, {"ADP", "AN|TYPE|CODE\n"}, {"LVD", "AN|QTYDAY\n"}},
                                       "full")},
                               nullptr);
  auto full = std::get<IngestOutcome::Loaded>(first.value).files;
  // Tables with only a header line are enough for readiness; IOP, INS and others have no rows
  // here.
  ASSERT_TRUE(full->is_ready());
  const auto lvd = folder({{"LVD", "AN|QTYDAY\nA1|2\n"}}, "lvd");
  // The drop is a single file, not a folder, and replaces one table of the full set while the
  // other sources keep their paths.
  IngestOutcome merged = ingest({lvd / "LVD.txt"}, full);
  const auto& files = *std::get<IngestOutcome::Loaded>(merged.value).files;
  EXPECT_EQ(files.sources.size(), full->sources.size());
  EXPECT_EQ(files.sources.at("LVD"), lvd / "LVD.txt");  // the later file wins
  ASSERT_TRUE(files.tables.at("LVD"));
  // The full set's LVD had no rows, so one row shows that the new file's content was taken and not
  // just its path.
  EXPECT_EQ(files.table_rows("LVD").size(), 1u);
  EXPECT_EQ(files.sources.at("IPD"), full->sources.at("IPD"));

  // The same drop while the loaded set has an error of its own: no merge.
  auto broken = std::make_shared<ingest::FileSet>(*full);
  // The error is set on a copy, so the ready set used above stays unchanged. The result then holds
  // the dropped LVD alone.
  broken->error = "x";
  IngestOutcome alone = ingest({lvd / "LVD.txt"}, broken);
  EXPECT_EQ(std::get<IngestOutcome::Loaded>(alone.value).files->sources.size(), 1u);
}

TEST_F(TasksTest, RecordPreparationReportsItsFailures) {
  // The test keeps the sender, so one channel serves both calls below; the generations 4 and 5
  // differ between them.
  auto [tx, rx] = analysis::make_channel<JobEvent>();
  const SourceMap missing{{"IPD", env.root() / "gone.txt"}};
  prepare_records_task(tx, nullptr, missing, std::make_shared<const ingest::FileSet>(), nullptr,
                       std::make_shared<const grouper::CodeTable>(), 4, RecordsMode::Fresh);
  auto failed = rx.recv();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->generation(), 4u);
  EXPECT_EQ(std::get<JobEvent::Failed>(failed->value).text, "อ่านไฟล์ต้นทางไม่ได้");

  // Sources that read but give no admission.
  const auto dir = folder({{"IPD", "AN|HN\n"}}, "empty");
  // The set is ingested first because preparation needs both the sources and the file set. The
  // header-only IPD reads well, so the failure differs from that of the missing file.
  IngestOutcome outcome = ingest({dir}, nullptr);
  auto files = std::get<IngestOutcome::Loaded>(outcome.value).files;
  prepare_records_task(tx, nullptr, files->sources, files, nullptr, std::make_shared<const grouper::CodeTable>(), 5,
                       RecordsMode::Continue);
  auto none = rx.recv();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(std::get<JobEvent::Failed>(none->value).text, "ไม่พบเวชระเบียนผู้ป่วยในในไฟล์ที่วาง");
}

TEST_F(TasksTest, RunStartRefusesChangedSources) {
  const auto dir = folder({{"IPD", "AN|HN\nA1|H1\n"}}, "run");
  bool started = false;
  // The starter notes that it was called and would itself return an error. The flag is needed
  // because a failed run alone wouldn't show whether the task refused first or the starter failed.
  RunStarter starter = [&](auto&&...) -> Result<StartedRun, std::string> {
    started = true;
    return Err{std::string("not here")};
  };
  RunStartInputs inputs;
  inputs.sources = {{"IPD", dir / "IPD.txt"}};
  inputs.fingerprint = std::string(64, '0');
  inputs.generation = 8;
  auto [tx, rx] = analysis::make_channel<JobEvent>();
  start_run_task(tx, nullptr, inputs, starter);
  auto message = rx.recv();
  ASSERT_TRUE(message.has_value());
  // A refusal also arrives as RunStarted, with the generation set and an error in place of the
  // run, so a receiver must check run before using it.
  const auto& run_started = std::get<JobEvent::RunStarted>(message->value);
  EXPECT_EQ(run_started.generation, 8u);
  EXPECT_FALSE(run_started.run.has_value());
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace kavrin::app
