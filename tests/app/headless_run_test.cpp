// The headless run in process on the built-in mock gate set: the worker
// count, the refusals before the analysis, the service stage outside mock
// mode, the fixed mock engine on another claim set and a results path that
// cannot be written.
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/mock_cases.h"
#include "app/process_entry.h"
#include "platform/temp_env.h"

namespace kavrin::app {
namespace {

namespace fs = std::filesystem;

struct RunOutput {
  int code = -1;
  std::string out;
  std::string err;
};

class HeadlessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder = analysis::write_mock_gate_set();
    ASSERT_TRUE(folder.ok()) << folder.error();
    gates_ = *folder;
  }

  RunOutput run(const ArgList& args, std::map<std::string, std::string> vars = {},
          const HeadlessServiceStage& service = service_not_built()) {
    EnvLookup env = [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    std::ostringstream out, err;
    RunOutput r;
    r.code = run_main(args, env, out, err, {.start_window = window_not_built(), .service = service});
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // The gate set copied without the given table files.
  fs::path gates_without(std::initializer_list<const char*> names) {
    const fs::path copy = user_.root() / "claims";
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(gates_)) fs::copy_file(entry.path(), copy / entry.path().filename());
    for (const char* name : names) fs::remove(copy / name);
    return copy;
  }

  testenv::TempUserEnv user_;
  fs::path gates_;
};

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(HeadlessRun, WorkerCountFromTheThreadsOption) {
  const std::pair<const char*, const char*> cases[] = {
      {"+12", "requested=12 actual=12"}, {"1000", "requested=1000 actual=21"}, {"12x", "requested=30 actual=21"},
      {"-1", "requested=30 actual=21"},  {"", "requested=30 actual=21"},       {"0", "requested=0 actual=1"},
  };
  for (const auto& [value, shown] : cases) {
    RunOutput r = run({"kavrin", "--mock", "--headless", "--threads", value});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, std::string("workers: build_default=30 ") + shown)) << value << "\n" << r.err;
    EXPECT_TRUE(has_line(r.err, "mock gate coverage: 13/13")) << r.err;
    EXPECT_TRUE(has_line(r.err, "complete: 21/21")) << r.err;
  }
}

TEST_F(HeadlessRun, MissingTableStopsBeforeTheGrouper) {
  RunOutput r = run({"kavrin", "--mock", "--headless", gates_without({"IDX.TXT"}).string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "missing files: IDX\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(HeadlessRun, UnusablePackStopsWithItsMessage) {
  RunOutput r = run({"kavrin", "--mock", "--headless"}, {{"KAVRIN_PACK", "/nonexistent"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "grouper: No such file or directory\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(HeadlessRun, PatientsMissingFromPatAreListedOnceAndTheRunGoesOn) {
  const fs::path claims = gates_without({});
  const std::string pat = testenv::read_file(claims / "PAT.TXT");
  testenv::write_file(claims / "PAT.TXT", pat.substr(0, pat.find('\n') + 1));  // the header alone
  RunOutput r = run({"kavrin", "--mock", "--headless", claims.string()});
  std::smatch m;
  const std::string log = "\n" + r.err;  // the line comes first
  ASSERT_TRUE(std::regex_search(log, m, std::regex("\nno PAT row for ([0-9]+) admission\\(s\\): ([^\n]*)\n"))) << r.err;
  EXPECT_EQ(m[1], "21");
  EXPECT_TRUE(m[2].str().starts_with("MOCK-C01, MOCK-C02, ")) << m[2];
  // The changed PAT table is no longer the built-in mock set: no gates.
  EXPECT_EQ(r.err.find("mock gate"), std::string::npos) << r.err;
}

TEST_F(HeadlessRun, OutsideMockModeTheServiceStageDecidesBeforeAnyAnalysis) {
  RunOutput r = run({"kavrin", "--headless", gates_.string()});
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(r.err.ends_with("\nservice: the analysis service is not part of this build\n")) << r.err;
  EXPECT_EQ(r.err.find("1/21"), std::string::npos);
  EXPECT_EQ(r.out, "");

  // A stage that printed its own line: nothing more is added.
  std::vector<std::string> seen_args;
  std::size_t seen_records = 0;
  HeadlessServiceStage own_line = [&](const ArgList& args, std::vector<records::Record> records, std::uint64_t,
                                      std::shared_ptr<const grouper::GrouperTables>,
                                      std::shared_ptr<const grouper::CodeTable>,
                                      std::ostream& err) -> Result<ServiceRunStart, ServiceRefusal> {
    seen_args = args;
    seen_records = records.size();
    err << "No reservation made.\n";
    return Err{ServiceRefusal{}};
  };
  const ArgList args{"kavrin", "--headless", gates_.string(), "--accept-charges"};
  r = run(args, {}, own_line);
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(r.err.ends_with("\nNo reservation made.\n")) << r.err;
  EXPECT_EQ(seen_args, args);
  EXPECT_EQ(seen_records, 21u);
}

TEST_F(HeadlessRun, AnotherClaimSetRunsOnTheFixedMockEngineWithoutGates) {
  const std::string demo = std::string(KAVRIN_SOURCE_DIR) + "/samples/demo-claims";
  RunOutput r = run({"kavrin", "--mock", "--headless", demo, "--threads", "4"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has_line(r.err, "loaded 12 records from " + demo)) << r.err;
  EXPECT_TRUE(has_line(r.err, "tick-all: rows=0 delta_adjrw=+0.0000 (lowering rows shown, not ticked: 0)")) << r.err;
  EXPECT_TRUE(has_line(r.err, "complete: 12/12")) << r.err;
  EXPECT_EQ(r.err.find("mock gate"), std::string::npos);
  EXPECT_NE(r.err.find("\nsession saved: "), std::string::npos) << r.err;
}

TEST_F(HeadlessRun, UnwritableResultsPathFailsWithNothingOnStandardOutput) {
  RunOutput r = run({"kavrin", "--mock", "--headless", "--out", "/nonexistent/x.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.ends_with("\nwriting /nonexistent/x.json: No such file or directory\n")) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kavrin::app
