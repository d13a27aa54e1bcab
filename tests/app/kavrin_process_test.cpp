// The kavrin program run as a process: the usage refusal, the whole mock
// gate run with export, results file and timing file, and an --out value
// that looks like an option.
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/run_command.h"
#include "platform/temp_env.h"

#ifdef KAVRIN_BIN

namespace kavrin::app {
namespace {

namespace fs = std::filesystem;

struct Output {
  int code = -1;
  std::string out;
  std::string err;
};

class KavrinProgram : public ::testing::Test {
 protected:
  // Runs kavrin with `args` (shell words) in the test's own folder.
  Output kavrin(const std::string& args) {
    const fs::path err = user_.root() / "stderr.txt";
    testenv::CommandOutput run = testenv::run_command("cd '" + user_.root().string() + "' && " + std::string(KAVRIN_BIN) + " " + args +
                                                      " 2>'" + err.string() + "'");
    return {run.status, std::move(run.output), testenv::read_file(err)};
  }

  testenv::TempUserEnv user_;
};

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(KavrinProgram, HeadlessWithoutAFolderPrintsTheUsage) {
  Output o = kavrin("--headless");
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "--headless requires a folder, or use --mock --headless for gate examples\n");
  EXPECT_EQ(o.out, "");
}

TEST_F(KavrinProgram, MockGateRunExportsAndWritesResultsAndTiming) {
  Output o = kavrin("--mock --headless --export --out r.json --startup-timing tm");
  ASSERT_EQ(o.code, 0) << o.err;
  for (const char* gate : {"C01", "C02", "C03", "C04", "C05", "C06", "S01", "S02", "S03", "S04", "S05", "S06", "E01"}) {
    EXPECT_TRUE(has_line(o.err, std::string("mock gate CLAIM-") + gate + ": detected")) << gate;
  }
  // The lasting outputs in their order, each on its own line.
  const std::regex order(
      "\nsession saved: [^\n]+\n(mock gate [^\n]+\n){13}mock gate coverage: 13/13\n"
      "exported [0-9]+ change\\(s\\)\nzip: [^\n]+\\.zip\nxlsx: [^\n]+/summary\\.xlsx\npdf: [^\n]+/chart_[0-9_]+\\.pdf\n"
      "tick-all: rows=[0-9]+ delta_adjrw=[-+][0-9]+\\.[0-9]{4} \\(lowering rows shown, not ticked: [0-9]+\\)\n"
      "complete: 21/21\n$");
  EXPECT_TRUE(std::regex_search(o.err, order)) << o.err;
  const std::string file = testenv::read_file(user_.root() / "r.json");
  EXPECT_EQ(o.out, file + "\n");
  std::size_t elements = 0;
  for (std::size_t at = 0; (at = file.find("\n  {\n", at)) != std::string::npos; ++at) ++elements;
  EXPECT_EQ(elements, 21u) << "array elements";
  const std::string timing = testenv::read_file(user_.root() / "tm");
  EXPECT_TRUE(std::regex_search(timing, std::regex("^[0-9]+\\.[0-9]{3} ms\tmain\n"))) << timing;
}

TEST_F(KavrinProgram, OutValueIsTakenUnchangedAndThreadsStillRead) {
  Output o = kavrin("--mock --headless --out --threads 8");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(has_line(o.err, "workers: build_default=30 requested=8 actual=8")) << o.err;
  EXPECT_EQ(testenv::read_file(user_.root() / "--threads") + "\n", o.out);
}

}  // namespace
}  // namespace kavrin::app

#endif  // KAVRIN_BIN
