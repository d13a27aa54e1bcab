// Every write, fsync and rename of each journal operation failed in turn
// through the file-system seam: the operation reports its kind, no
// temporary file is left, every record file is either its old or its
// complete new content, and repeating the operation completes it.
#include <gtest/gtest.h>

#include <functional>

#include "journal/control_index.h"
#include "journal/journal_testutil.h"
#include "journal/recovery_chain.h"
#include "journal/run_folders.h"
#include "journal/run_updates.h"
#include "journal/saved_operations.h"
#include "platform/faulty_file_system.h"

namespace kavrin::journal {
namespace {

using namespace testing;
using platform::FaultyFileSystem;
using storage::JournalError;
using Op = FaultyFileSystem::Op;

using Act = std::function<std::optional<JournalError>(const RunJournal&, platform::FileSystem&)>;

template <class R>
std::optional<JournalError> kind(const R& r) {
  if (r) return std::nullopt;
  return r.error();
}

struct FaultCase {
  const char* name;
  std::function<void(const RunJournal&)> setup;  // on a reserved run
  Act act;
  std::optional<JournalError> on_fault;  // none: the operation still succeeds
  bool single_write;                     // writes one file
};

void nothing(const RunJournal&) {}
void with_pass(const RunJournal& run) { ASSERT_TRUE(save_request_locked(run.folder, pass_request(10, 1))); }
void with_renew(const RunJournal& run) {
  ASSERT_TRUE(save_request_locked(run.folder, control_request(OperationKind::Renew, 11, id("run_", 1))));
}
void with_requests(const RunJournal& run) {
  with_pass(run);
  with_renew(run);
  ASSERT_TRUE(save_request_locked(run.folder, control_request(OperationKind::Close, 12, id("run_", 1))));
}
void created_only(const RunJournal& run) {
  // Undo the reservation: the run as create_run left it.
  auto meta = *read_run_metadata(run.folder);
  meta.run_id.reset();
  meta.analysis_ids.clear();
  meta.absolute_until.reset();
  meta.sources.clear();
  ASSERT_TRUE(write_run_metadata(run.folder, meta));
}

// The decoded files, the control index shown by its keys alone: its
// signatures hold file times, which differ from one folder to the next.
std::map<std::string, std::string> state(const std::filesystem::path& folder) {
  auto files = decoded(folder);
  if (auto it = files.find(std::string(kControlIndexName)); it != files.end()) {
    auto index = json::from_text<ControlIndexFile>(it->second);
    std::string keys;
    if (index) {
      for (const auto& e : index->non_controls) keys += e.first + " ";
    }
    it->second = keys;
  }
  return files;
}

class FaultInjection : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjection, FailedStepLeavesOldOrCompleteRecordsAndARetryCompletes) {
  const FaultCase& c = GetParam();
  // The state a successful run of the operation reaches.
  std::map<std::string, std::string> after_success;
  {
    JournalEnv env;
    RunJournal run = env.reserve();
    c.setup(run);
    ASSERT_EQ(c.act(run, platform::real_file_system()), std::nullopt);
    after_success = state(run.folder);
  }
  int faults = 0;
  for (Op op : {Op::Write, Op::Fsync, Op::Rename}) {
    for (int nth = 1;; ++nth) {
      JournalEnv env;
      RunJournal run = env.reserve();
      c.setup(run);
      const auto before = state(run.folder);
      const auto before_bytes = snapshot(run.folder);
      FaultyFileSystem fs;
      fs.fail_at(op, nth);
      auto result = c.act(run, fs);
      if (fs.count(op) < nth) {  // the fault did not fire: every step ran
        EXPECT_EQ(result, std::nullopt);
        break;
      }
      ++faults;
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << nth);
      EXPECT_EQ(result, c.on_fault);
      EXPECT_TRUE(temp_files(run.folder).empty());
      const auto now = state(run.folder);
      for (const auto& [name, text] : now) {
        if (name == "journal.lock") continue;
        const bool old = before.contains(name) && before.at(name) == text;
        const bool fresh = after_success.contains(name) && after_success.at(name) == text;
        EXPECT_TRUE(old || fresh) << name;
      }
      for (const auto& [name, text] : before) EXPECT_TRUE(now.contains(name)) << name;
      // Before its rename a single-file write has changed nothing at all.
      if (c.single_write && op != Op::Fsync) {
        EXPECT_EQ(snapshot(run.folder), before_bytes);
      }
      ASSERT_EQ(c.act(run, platform::real_file_system()), std::nullopt);
      EXPECT_EQ(state(run.folder), after_success);
    }
  }
  EXPECT_GT(faults, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultInjection,
    ::testing::Values(
        FaultCase{"SaveRequest", nothing,
                  [](const RunJournal& run, platform::FileSystem& fs) {
                    return kind(save_request_locked(run.folder, pass_request(10, 1), fs));
                  },
                  JournalError::SaveFailed, true},
        FaultCase{"RecordJobId", with_pass,
                  [](const RunJournal& run, platform::FileSystem& fs) {
                    return kind(record_job_id(run.folder, id("idk_", 10), id("job_", 1), fs));
                  },
                  JournalError::SaveFailed, true},
        FaultCase{"WriteAck", with_renew,
                  [](const RunJournal& run, platform::FileSystem& fs) {
                    return kind(write_ack(run.folder, id("idk_", 11), fs));
                  },
                  JournalError::SaveFailed, true},
        FaultCase{"SaveRecoveryRequest", with_pass,
                  [](const RunJournal& run, platform::FileSystem& fs) {
                    return kind(save_recovery_request(run.folder, id("idk_", 10), recovery_request(20, 1), fs));
                  },
                  JournalError::SaveFailed, false},
        FaultCase{"RecordReservedRun", created_only,
                  [](const RunJournal& run, platform::FileSystem& fs) {
                    return kind(record_reserved_run(run.folder, id("run_", 1), JournalEnv::analysis_ids(), kDeadline,
                                                    versions(), fs));
                  },
                  JournalError::SaveFailed, true},
        FaultCase{"UpdateRunRefs", created_only,
                  [](const RunJournal& run, platform::FileSystem& fs) {
                    return kind(update_run_refs(run.folder, JournalEnv::sources(), fs));
                  },
                  JournalError::SaveFailed, true},
        FaultCase{"SetRestartParent", nothing,
                  [](const RunJournal& run, platform::FileSystem& fs) {
                    return kind(set_restart_parent(run.folder, id("idk_", 2), kDeadline, fs));
                  },
                  JournalError::SaveFailed, true},
        FaultCase{"UpdateControlIndex", with_requests,
                  [](const RunJournal& run, platform::FileSystem& fs) {
                    return kind(update_control_index(run.folder, fs));
                  },
                  std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A run folder is created whole or not at all; a failed creation leaves at
// most an inert staging folder, which no listing takes for a run.
TEST(FaultInjectionCreateRun, TargetNeverExistsWithoutItsRecords) {
  int faults = 0;
  for (Op op : {Op::Write, Op::Fsync, Op::Rename}) {
    for (int nth = 1;; ++nth) {
      JournalEnv env;
      FaultyFileSystem fs;
      fs.fail_at(op, nth);
      auto run = create_run(env.journal_dir(), {id("ref_", 1)}, versions(), kCreatedAt, kGeneration, id("idk_", 1),
                            std::nullopt, fs);
      if (fs.count(op) < nth) {
        EXPECT_TRUE(run);
        break;
      }
      ++faults;
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << nth);
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error(), JournalError::SaveFailed);
      auto runs = list_runs(env.journal_dir());
      ASSERT_TRUE(runs);
      if (std::filesystem::exists(env.run_folder(1))) {
        // Only the durability of the final move was in doubt: the folder is whole.
        EXPECT_TRUE(open_run(env.journal_dir(), id("idk_", 1)));
        ASSERT_EQ(runs->size(), 1u);
        EXPECT_EQ(runs->front().created_at, kCreatedAt);
      } else {
        EXPECT_TRUE(runs->empty());
        auto again = create_run(env.journal_dir(), {id("ref_", 1)}, versions(), kCreatedAt, kGeneration,
                                id("idk_", 1), std::nullopt);
        EXPECT_TRUE(again);
      }
      for (const auto& e : std::filesystem::directory_iterator(env.journal_dir()))
        EXPECT_TRUE(temp_files(e.path()).empty());
    }
  }
  EXPECT_GT(faults, 0);
}

}  // namespace
}  // namespace kavrin::journal
