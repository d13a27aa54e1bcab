// Start-up timing lines: format, create-new and nothing after "startup ready".
#include <chrono>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "app/startup_timing.h"
#include "platform/temp_env.h"

namespace kavrin::app {
namespace {

// The figure is padded to three decimals (12.0 gives 12.000) and rounded, not cut: 1234.5678 gives
// 1234.568.
TEST(StartupTiming, LineHasThreeDecimalsATabAndTheLabel) {
  EXPECT_EQ(startup_timing_line(12.0, "main"), "12.000 ms\tmain\n");
  EXPECT_EQ(startup_timing_line(1234.5678, "grouper prepared"), "1234.568 ms\tgrouper prepared\n");
}

// The file is read while the timing object is still alive, so each line must reach the disk
// without waiting for its destructor.
TEST(StartupTiming, NothingIsWrittenAfterStartupReady) {
  testenv::TempUserEnv env;
  const std::filesystem::path path = env.root() / "timing.txt";
  auto timing = StartupTiming::create(path);
  ASSERT_TRUE(timing.ok()) << timing.error();
  timing->mark_at(std::chrono::milliseconds(12), "main");
  timing->ready();
  // regex_match has to match the whole text, so a line from this mark or from the second ready()
  // would fail the test.
  timing->mark("account authenticated");
  timing->ready();
  const std::string text = testenv::read_file(path);
  EXPECT_TRUE(std::regex_match(text, std::regex("12\\.000 ms\tmain\n[0-9]+\\.[0-9]{3} ms\tstartup ready\n"))) << text;
}

TEST(StartupTiming, AnExistingFileIsRefusedAndLeftAsItWas) {
  testenv::TempUserEnv env;
  const std::filesystem::path path = env.root() / "timing.txt";
  testenv::write_file(path, "kept");
  auto timing = StartupTiming::create(path);
  ASSERT_FALSE(timing.ok());
  EXPECT_EQ(timing.error(), "File exists");
  // Creation must fail without truncating: the old content has to survive the refused call.
  EXPECT_EQ(testenv::read_file(path), "kept");
}

}  // namespace
}  // namespace kavrin::app
