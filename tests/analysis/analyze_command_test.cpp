// kavrin-dev analyze: the pool over a generated claim export with a
// scripted engine, run as a process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/run_command.h"
#include "records/analysis_result.h"
#include "synth_claims.h"

#ifdef KAVRIN_DEV

namespace kavrin::analysis {
namespace {

namespace fs = std::filesystem;

struct Output {
  int code = -1;
  std::string out;
  std::string err;
};

// Gives each test its own temporary directory with a generated claim export, and runs the
// kavrin-dev binary on it as a separate process. The fixed seed keeps the six admissions the same
// from run to run.
class AnalyzeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kavrin-analyze-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so `pattern` is the directory's path
    // only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto tables = synth::generate_claim_tables({.admissions = 6, .seed = 7});
    ASSERT_TRUE(synth::write_claim_export(dir_ / "claims", "txt", tables).ok());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write_script(const std::string& text) {
    fs::path p = dir_ / "engine.json";
    std::ofstream(p) << text;
    return p;
  }

  Output dev(const std::string& args) {
    const fs::path err = dir_ / "stderr.txt";
    // Errors go to a file of their own, which leaves the captured output as pure JSON for the
    // tests to parse. The shell splits `args` at blanks, so paths passed in must not contain any.
    testenv::CommandOutput run = testenv::run_command(std::string(KAVRIN_DEV) + " " + args + " 2>" + err.string());
    Output o{run.status, std::move(run.output), {}};
    std::ifstream in(err);
    std::stringstream s;
    s << in.rdbuf();
    o.err = s.str();
    return o;
  }

  fs::path dir_;
};

// A line feed at the end adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(AnalyzeCommand, PrintsOneLinePerEventAndTheResultsAsJson) {
  // Both scripted passes fail, yet the command is expected to exit with 0: a failed review pass is
  // part of a result, not a failure of the run.
  fs::path script = write_script(R"({"other": {"passes": [{"error": "down"}, {"error": "down"}]}})");
  Output o = dev("analyze " + (dir_ / "claims").string() + " --script " + script.string() + " --threads 4");
  ASSERT_EQ(o.code, 0) << o.err;
  auto results = records::read_analysis_results(o.out);
  ASSERT_TRUE(results.ok()) << o.out;
  ASSERT_EQ(results->size(), 6u);
  std::vector<std::string> events;
  for (const std::string& line : lines_of(o.err)) {
    // Keeps the lines that end an admission or the run; others, such as "workers: 4", are left out
    // of the count.
    if (line.starts_with("done ") || line.starts_with("failed ") || line == "finished") events.push_back(line);
  }
  EXPECT_NE(o.err.find("workers: 4\n"), std::string::npos) << o.err;
  // Six admissions with one closing event each, plus "finished", make seven. Four threads may
  // close admissions in varying order, so only the position of the last event is checked.
  ASSERT_EQ(events.size(), 7u) << o.err;
  EXPECT_EQ(events.back(), "finished");
  for (const records::AnalysisResult& r : *results) {
    // Reviewed admissions fail their two scripted passes; the others were
    // never reviewed.
    if (r.llm_passes != 0) {
      EXPECT_EQ(r.llm_failed_passes, 2u) << r.record.an;
    }
  }
}

TEST_F(AnalyzeCommand, RefusesAMissingOrUnreadableScript) {
  struct Case {
    std::string args;
    std::string message;
  };
  // Well-formed JSON of the wrong shape: "passes" is a number where the other test has an array.
  const fs::path bad = write_script(R"({"other": {"passes": 3}})");
  // The cases are no script at all, a bad script, and a bad thread count on top of the bad script,
  // where the message must still name --threads.
  const std::vector<Case> cases = {
      {"analyze " + (dir_ / "claims").string(), "usage: analyze"},
      {"analyze " + (dir_ / "claims").string() + " --script " + bad.string(), "engine.json"},
      {"analyze " + (dir_ / "claims").string() + " --script " + bad.string() + " --threads x", "--threads"},
  };
  for (const Case& c : cases) {
    Output o = dev(c.args);
    EXPECT_EQ(o.code, 1) << c.args;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // A refused command must leave standard output empty, so that a reader of the results gets
    // nothing to mistake for them.
    EXPECT_TRUE(o.out.empty()) << c.args;
  }
}

}  // namespace
}  // namespace kavrin::analysis

#endif  // KAVRIN_DEV
