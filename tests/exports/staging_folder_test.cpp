#include "exports/staging_folder.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exports/archive_testutil.h"
#include "exports/xlsx_testutil.h"

namespace kavrin::exports {
namespace {

using testing::folder_names;
using testing::ScratchDir;
using testing::write_file;

// Every entry of `dir` by name, files and folders alike.
std::set<std::string> entry_names(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// A folder held by a live export stays through every sweep and goes with
// its holder; it is made 0700 under a name of its own.
TEST(StagingFolder, AHeldFolderOutlivesSweepsAndGoesWithItsHolder) {
  ScratchDir dir;
  const std::filesystem::path root = dir / "staging";
  std::optional<std::filesystem::path> path;
  {
    auto first = StagingFolder::create(root, "20240131_093000");
    auto second = StagingFolder::create(root, "20240131_093000");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first->path(), root / "20240131_093000");
    EXPECT_EQ(second->path(), root / "20240131_093000_1");
    struct stat st{};
    ASSERT_EQ(::stat(first->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    write_file(first->path() / "IPD.txt", "copy");
    EXPECT_EQ(remove_dead_staging(root), 0u);
    EXPECT_EQ(folder_names(root), (std::vector<std::string>{"20240131_093000", "20240131_093000_1"}));
    path = first->path();
  }
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_EQ(entry_names(root), std::set<std::string>{".lock"});
}

// Only folders no live process holds go: folders left by dead exports (with
// their copies; one whose lock file nobody holds, one without a lock file),
// not one another process holds until that one dies; a link to a folder
// elsewhere and other entries are left alone, and what the link points at
// is never touched.
TEST(StagingFolder, ASweepRemovesOnlyFoldersOfDeadProcesses) {
  ScratchDir dir;
  const std::filesystem::path root = dir / "staging";
  std::filesystem::create_directories(root / "dead" / "inner");
  std::filesystem::create_directories(root / "unlocked");
  std::filesystem::create_directories(dir / "elsewhere");
  write_file(root / "unlocked.lock", "");
  write_file(root / "unlocked" / "IPD.txt", "copy");
  write_file(root / "dead" / "IDX.txt", "copy");
  write_file(root / "dead" / "inner" / "CHA.txt", "copy");
  write_file(dir / "elsewhere" / "keep.txt", "keep");
  std::filesystem::create_directory_symlink(dir / "elsewhere", root / "link");
  write_file(root / "stray.txt", "stray");

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto held = StagingFolder::create(root, "live");
    const char c = held.ok() ? 'y' : 'n';
    (void)::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  EXPECT_EQ(remove_dead_staging(root), 2u);
  EXPECT_EQ(entry_names(root), (std::set<std::string>{".lock", "link", "live", "live.lock", "stray.txt"}));
  EXPECT_EQ(testing::read_file(dir / "elsewhere" / "keep.txt"), "keep");
  EXPECT_EQ(testing::read_file(root / "stray.txt"), "stray");

  ::kill(holder, SIGKILL);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  EXPECT_EQ(remove_dead_staging(root), 1u);
  EXPECT_EQ(entry_names(root), (std::set<std::string>{".lock", "link", "stray.txt"}));
  EXPECT_EQ(testing::read_file(dir / "elsewhere" / "keep.txt"), "keep");
  ::close(ready[0]);
  ::close(ready[1]);
}

// Threads that create, fill and drop folders while others sweep: a sweep
// never takes a folder that is held, not even in the instant between its
// creation and its lock.
TEST(StagingFolder, SweepsNeverTakeAFolderBeingCreated) {
  ScratchDir dir;
  const std::filesystem::path root = dir / "staging";
  std::atomic<int> lost{0};
  std::atomic<bool> stop{false};
  std::thread sweeper([&] {
    while (!stop.load()) remove_dead_staging(root);
  });
  std::vector<std::thread> exporters;
  for (int t = 0; t < 4; ++t) {
    exporters.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        auto held = StagingFolder::create(root, "t" + std::to_string(t));
        if (!held.ok()) {
          ++lost;
          continue;
        }
        std::error_code ec;
        if (!std::filesystem::is_directory(held->path(), ec)) ++lost;
      }
    });
  }
  for (std::thread& t : exporters) t.join();
  stop = true;
  sweeper.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(entry_names(root), std::set<std::string>{".lock"});
}

TEST(StagingFolder, NoRootNoSweep) {
  ScratchDir dir;
  EXPECT_EQ(remove_dead_staging(dir / "missing"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace kavrin::exports
