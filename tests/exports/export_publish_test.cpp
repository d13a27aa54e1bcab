// An export appears whole or not at all: a failing file system (disk full,
// a failed sync or move) at every step, and a process killed before every
// step, leave either nothing under "exports" or the whole folder, and no
// staging folder once the next start has swept.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exports/archive_testutil.h"
#include "exports/export_archive.h"
#include "exports/staging_folder.h"
#include "exports/xlsx_testutil.h"
#include "platform/faulty_file_system.h"
#include "platform/temp_env.h"
#include "platform/user_dirs.h"

namespace kavrin::exports {
namespace {

using testing::ExportCase;
using testing::folder_names;
using testing::proposal_of;
using testing::quoted;
using testing::read_file;
using testing::run_command;
using testing::ScratchDir;

using testing::kStamp;
using testing::user_dir;
std::filesystem::path exports_dir() { return user_dir() / "exports"; }
std::filesystem::path staging_dir() { return user_dir() / "staging"; }

// The small claim with one approved change of the principal diagnosis:
// every file of an export, the PDF report included.
ExportCase reported_change(const std::filesystem::path& claim_dir) {
  testing::write_files(claim_dir, testing::small_claim());
  ExportCase c;
  c.claim = testing::analyse(claim_dir);
  c.claim.results.at(0).suggestions.push_back(proposal_of("1", "change_pdx", "J18.9", "A41.9", 0.25, "x"));
  c.ticks = {{0, 0}};
  return c;
}

std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What a clean run's folder holds, checked by outside readers: the archive
// passes `unzip -tq` and holds the bytes of the clean run's, the workbook
// opens, the report passes `qpdf --check`, the list is the clean run's.
struct WholeExport {
  std::string zip;
  std::string list;

  void expect_whole(const std::filesystem::path& folder) const {
    const std::string zip_name = fmt::format("export_{}.zip", kStamp);
    EXPECT_THAT(file_names(folder), ::testing::ElementsAre("applied_changes.txt", fmt::format("chart_{}.pdf", kStamp),
                                                           zip_name, "summary.xlsx"));
    EXPECT_EQ(run_command("unzip -tq " + quoted(folder / zip_name)).status, 0);
    EXPECT_EQ(read_file(folder / zip_name), zip);
    EXPECT_EQ(read_file(folder / "applied_changes.txt"), list);
    const std::string open_workbook = " -c 'import sys, openpyxl; openpyxl.load_workbook(sys.argv[1])' ";
    EXPECT_EQ(run_command(std::string(KAVRIN_PYTHON) + open_workbook + quoted(folder / "summary.xlsx")).status, 0);
    EXPECT_EQ(run_command("qpdf --check " + quoted(folder / fmt::format("chart_{}.pdf", kStamp)) + " >/dev/null").status,
              0);
  }
};

WholeExport clean_export(const ExportInputs& inputs) {
  auto outcome = export_results_stamped(inputs, kStamp);
  EXPECT_TRUE(outcome.ok()) << outcome.error().alternate();
  if (!outcome.ok()) return {};
  WholeExport whole{read_file(outcome->zip_path), read_file(outcome->zip_path.parent_path() / "applied_changes.txt")};
  std::filesystem::remove_all(exports_dir());
  return whole;
}

struct FaultCase {
  const char* name;
  platform::FaultyFileSystem::Op op;
  int code;
  // The context of the failure at each step, in step order without repeats.
  std::vector<std::string> contexts;
};

// The paths the contexts name, filled in per test (the per-user folder is
// the test's own).
std::string fill(std::string_view pattern, const std::filesystem::path& claim) {
  std::string out(pattern);
  auto replace = [&](std::string_view key, const std::string& value) {
    for (std::size_t at; (at = out.find(key)) != std::string::npos;) out.replace(at, key.size(), value);
  };
  replace("<staging>", (staging_dir() / kStamp).string());
  replace("<exports>", exports_dir().string());
  replace("<stamp>", std::string(kStamp));
  replace("<claim>", claim.string());
  return out;
}

class ExportFaults : public ::testing::TestWithParam<FaultCase> {};

// The Nth call of one kind fails, for every N until the export gets through:
// each failure ends the export with its step's context above the system's
// message, nothing under "exports", no staging folder; the run that gets
// through writes the whole folder.
TEST_P(ExportFaults, EveryFailingStepLeavesNoExportAndNoStaging) {
  const FaultCase& fault = GetParam();
  testenv::TempUserEnv env;
  ScratchDir claim;
  const ExportCase c = reported_change(claim.path());
  const WholeExport whole = clean_export(c.inputs());

  std::vector<std::string> contexts;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 200) << "the export never got through";
    platform::FaultyFileSystem fs;
    fs.fail_at(fault.op, n, fault.code);
    ExportInputs inputs = c.inputs();
    inputs.fs = &fs;
    auto outcome = export_results_stamped(inputs, kStamp);
    if (outcome.ok()) {
      whole.expect_whole(outcome->zip_path.parent_path());
      break;
    }
    SCOPED_TRACE(outcome.error().alternate());
    EXPECT_EQ(folder_names(exports_dir()), std::vector<std::string>{});
    EXPECT_EQ(folder_names(staging_dir()), std::vector<std::string>{});
    EXPECT_THAT(outcome.error().alternate(), ::testing::EndsWith(std::strerror(fault.code)));
    const std::string& context = outcome.error().chain.front();
    if (contexts.empty() || contexts.back() != context) contexts.push_back(context);
  }
  std::vector<std::string> expected;
  for (const std::string& pattern : fault.contexts) expected.push_back(fill(pattern, claim.path()));
  EXPECT_EQ(contexts, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ExportFaults,
    ::testing::Values(
        // Disk full while each file is written: the staged tables, the IDX
        // table, each pass of the list, the archive, the copies beside it
        // and the report (the workbook's own bytes are the writer's; its
        // sync fails below).
        FaultCase{"DiskFullAtEveryWrite",
                  platform::FaultyFileSystem::Op::Write,
                  ENOSPC,
                  {"staging <claim>/CHA.txt as <staging>/CHA.txt", "staging <claim>/IDX.TXT as <staging>/IDX.TXT",
                   "staging <claim>/IPD.txt as <staging>/IPD.txt", "staging <claim>/PAT.txt as <staging>/PAT.txt",
                   "writing <staging>/IDX.TXT", "writing <staging>/applied_changes.txt",
                   "writing <staging>/export/export_<stamp>.zip",
                   "copying <staging>/applied_changes.txt beside the zip",
                   "copying <staging>/summary.xlsx beside the zip", "writing <staging>/export/chart_<stamp>.pdf"}},
        FaultCase{"FailedSyncAtEveryStep",
                  platform::FaultyFileSystem::Op::Fsync,
                  ENOSPC,
                  {"writing <staging>/IDX.TXT", "writing <staging>/summary.xlsx",
                   "writing <staging>/export/export_<stamp>.zip",
                   "copying <staging>/applied_changes.txt beside the zip",
                   "copying <staging>/summary.xlsx beside the zip", "writing <staging>/export/chart_<stamp>.pdf",
                   "writing <staging>/export", "creating <exports>/export_<stamp>"}},
        FaultCase{"FailedMoveAtEveryStep",
                  platform::FaultyFileSystem::Op::Rename,
                  EIO,
                  {"writing <staging>/IDX.TXT", "writing <staging>/summary.xlsx", "creating <exports>/export_<stamp>"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Passes every call to the real file system; just before its Nth call
// (none for 0) the process kills itself with SIGKILL. Records each call.
class KillingFileSystem final : public platform::FileSystem {
 public:
  explicit KillingFileSystem(std::size_t kill_at) : kill_at_(kill_at) {}
  std::vector<std::string> steps;

  Result<platform::UniqueFd, platform::FsError> create_file(const std::filesystem::path& path,
                                                            platform::CreateMode how, mode_t mode) override {
    step("create " + path.filename().string());
    return FileSystem::create_file(path, how, mode);
  }
  Result<void, platform::FsError> write_all(int fd, std::string_view bytes) override {
    step("write");
    return FileSystem::write_all(fd, bytes);
  }
  Result<void, platform::FsError> fsync(int fd) override {
    step("sync");
    return FileSystem::fsync(fd);
  }
  Result<void, platform::FsError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    step("rename " + to.filename().string());
    return FileSystem::rename(from, to);
  }
  Result<void, platform::FsError> rename_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override {
    step("move " + to.filename().string());
    return FileSystem::rename_no_replace(from, to);
  }
  Result<void, platform::FsError> fsync_dir(const std::filesystem::path& dir) override {
    step("sync folder " + dir.filename().string());
    return FileSystem::fsync_dir(dir);
  }
  Result<void, platform::FsError> unlink(const std::filesystem::path& path) override {
    step("unlink " + path.filename().string());
    return FileSystem::unlink(path);
  }

 private:
  void step(std::string name) {
    steps.push_back(std::move(name));
    if (steps.size() == kill_at_) ::raise(SIGKILL);
  }
  std::size_t kill_at_;
};

// Every entry under `dir` (links not followed) whose permissions let
// anyone but the user in: folders must be 0700, files 0600 (the staged
// tables name patients).
std::vector<std::string> entries_open_to_others(const std::filesystem::path& dir) {
  std::vector<std::string> open;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if ((st.st_mode & 0777) != wanted) open.push_back(fmt::format("{} {:o}", it->path().string(), st.st_mode & 0777));
  }
  return open;
}

// A child process runs the export and is killed just before each of its
// file-system steps in turn (creating, writing and syncing each file,
// syncing the folder, the move into "exports", the sync of "exports").
// Until the move nothing is under "exports"; after it the whole folder is.
// The dead export's staging folder, private to the user, stays until the
// next start's sweep, which removes it and nothing else.
TEST(ExportKills, AKillBeforeEveryStepLeavesNoExportOrAWholeOne) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  const ExportCase c = reported_change(claim.path());
  const WholeExport whole = clean_export(c.inputs());

  KillingFileSystem counting(0);
  ExportInputs counted = c.inputs();
  counted.fs = &counting;
  ASSERT_TRUE(export_results_stamped(counted, kStamp).ok());
  std::filesystem::remove_all(exports_dir());
  const std::vector<std::string>& steps = counting.steps;
  const std::string move = fmt::format("move export_{}", kStamp);
  ASSERT_EQ(std::count(steps.begin(), steps.end(), move), 1);
  const std::size_t moved_at = static_cast<std::size_t>(std::find(steps.begin(), steps.end(), move) - steps.begin());
  // Every file of the folder is synced before the move, then "exports".
  ASSERT_EQ(steps.size(), moved_at + 2);
  EXPECT_EQ(steps.back(), "sync folder exports");
  EXPECT_EQ(steps[moved_at - 1], "sync folder export");

  for (std::size_t n = 1; n <= steps.size(); ++n) {
    SCOPED_TRACE(fmt::format("killed before step {} ({})", n, steps[n - 1]));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillingFileSystem fs(n);
      ExportInputs inputs = c.inputs();
      inputs.fs = &fs;
      (void)export_results_stamped(inputs, kStamp);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    if (n <= moved_at + 1) {
      EXPECT_EQ(folder_names(exports_dir()), std::vector<std::string>{});
    } else {
      ASSERT_EQ(folder_names(exports_dir()), std::vector<std::string>{fmt::format("export_{}", kStamp)});
      whole.expect_whole(exports_dir() / fmt::format("export_{}", kStamp));
    }
    EXPECT_EQ(folder_names(staging_dir()), std::vector<std::string>{std::string(kStamp)});
    // Until the sweep, what the dead export left is the user's alone.
    EXPECT_EQ(entries_open_to_others(staging_dir()), std::vector<std::string>{});
    EXPECT_EQ(remove_dead_staging(), 1u);
    EXPECT_EQ(folder_names(staging_dir()), std::vector<std::string>{});
    std::filesystem::remove_all(exports_dir());
  }
}

}  // namespace
}  // namespace kavrin::exports
