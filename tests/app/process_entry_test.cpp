// The process entry in process: the usage refusals, stray words, the timing
// file, and the window branch with stand-in starters.
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "analysis/mock_cases.h"
#include "app/process_entry.h"
#include "platform/temp_env.h"

namespace kavrin::app {
namespace {

// The map is moved into the closure, so the lookup owns its variables and stays valid after the
// caller's temporary map is gone. A name that is not in the map gives nullopt, which keeps an
// unset variable apart from one set to an empty text.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct RunOutput {
  // No case expects -1, so a result that was never filled in cannot pass for an exit code.
  int code = -1;
  std::string out;
  std::string err;
};

// A service stage that must never be reached by these cases.
HeadlessServiceStage unreachable_service() {
  return [](const ArgList&, const ClaimSources&, std::vector<records::Record>, std::uint64_t, std::shared_ptr<const grouper::GrouperTables>,
            std::shared_ptr<const grouper::CodeTable>, std::ostream&) -> Result<ServiceRunStart, ServiceRefusal> {
    // ADD_FAILURE marks the test as failed but does not leave the lambda, so a refusal still has
    // to be returned to the caller.
    ADD_FAILURE() << "the service stage was called";
    return Err{ServiceRefusal{}};
  };
}

// Each call has its own streams, so the texts compared belong to that one run even when a test
// runs the program several times.
RunOutput run(const ArgList& args, const EnvLookup& env, const WindowStarter& window) {
  std::ostringstream out, err;
  RunOutput r;
  r.code = run_main(args, env, out, err, {.start_window = window, .service = unreachable_service()});
  r.out = out.str();
  r.err = err.str();
  return r;
}

class ProcessEntry : public ::testing::Test {
 protected:
  testenv::TempUserEnv user_;
};

TEST_F(ProcessEntry, HeadlessWithoutAFolderIsRefusedBeforeAnyWork) {
  const std::string usage = std::string(kMsgHeadlessUsage) + "\n";
  // The last case sets the variable to a 1 with a blank before it, which does not turn the mock
  // on. Were it on, `--headless` alone would go on to write the gate set, as
  // GateSetThatCannotBeWrittenStopsWithItsCause relies on.
  const std::pair<ArgList, std::map<std::string, std::string>> cases[] = {
      {{"kavrin", "--headless"}, {}},
      {{"kavrin", "--headless", "--open", "x"}, {}},
      {{"kavrin", "--mock", "--headless", "--open", "x"}, {}},
      {{"kavrin", "--headless"}, {{"KAVRIN_MOCK", " 1"}}},
  };
  for (const auto& [args, vars] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunOutput r = run(args, env_of(vars), window_not_built());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");
    // This matters most for the case with `--mock`: the refusal has to come before the gate set is
    // created.
    EXPECT_FALSE(std::filesystem::exists(user_.data_dir() / analysis::kMockGateRootName));
  }
}

// A stray word stops the headless run before anything is written (the
// timing file, the mock gate set) or read; the window takes no notice of
// words it does not know (launchers pass their own).
TEST_F(ProcessEntry, AStrayWordStopsTheHeadlessRunFirstAndTheWindowIgnoresIt) {
  const std::filesystem::path t = user_.root() / "t";
  // Here `claims` follows `--export` and not `--headless`, so it is not taken as the claim set but
  // reported as a stray word.
  RunOutput r = run({"kavrin", "--startup-timing", t.string(), "--mock", "--headless", "--export", "claims"},
                    env_of({}), window_not_built());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "kavrin: claims is not an option (the claim set comes right after --headless)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(t));
  EXPECT_FALSE(std::filesystem::exists(user_.root() / "local"));

  // The starter copies the settings out, because its reference need not outlast the call. An empty
  // value afterwards means the window was never started.
  std::optional<LaunchSettings> seen;
  WindowStarter starter = [&](const WindowSettings&, const LaunchSettings& l) -> Result<void, std::string> {
    seen = l;
    return {};
  };
  // `claims` is the value of `--open`, while `-psn_0_1234` and `stray` are unknown. The
  // `--autorun` after them must still be read, so an unknown word may not end the parsing.
  r = run({"kavrin", "-psn_0_1234", "--open", "claims", "stray", "--autorun"}, env_of({}), starter);
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->open_path, std::filesystem::path("claims"));
  EXPECT_TRUE(seen->autorun);
}

TEST_F(ProcessEntry, AnExistingTimingFileStopsTheProgramAndStaysEmpty) {
  const std::filesystem::path t = user_.root() / "t";
  testenv::write_file(t, "");
  // This command line also lacks a claim folder, which alone would give the usage text. The exact
  // message below therefore shows that the timing file is opened before that check.
  RunOutput r = run({"kavrin", "--startup-timing", t.string(), "--headless"}, env_of({}), window_not_built());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "startup timing file: File exists\n");
  EXPECT_EQ(testenv::read_file(t), "");
}

TEST_F(ProcessEntry, GateSetThatCannotBeWrittenStopsWithItsCause) {
  // A file where the per-user folder should be: no folder can be made in it.
  std::filesystem::create_directories(user_.data_dir().parent_path());
  testenv::write_file(user_.data_dir(), "");
  RunOutput r = run({"kavrin", "--mock", "--headless"}, env_of({}), window_not_built());
  EXPECT_EQ(r.code, 2);
  // Only the start of the message is fixed, since the path it names may go on below the data
  // folder. The cause is looked for separately.
  EXPECT_TRUE(r.err.starts_with("creating mock gate examples: " + user_.data_dir().string())) << r.err;
  EXPECT_NE(r.err.find(": Not a directory"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  // The run has to end at the failed gate set, without a further complaint about the grouper.
  EXPECT_EQ(r.err.find("grouper"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(ProcessEntry, WindowFailureIsReportedAndSuccessExitsZero) {
  // The first member is the starter's failure text, with nullopt for a window that ran and closed
  // normally. The second holds the expected exit code and error output.
  const std::pair<std::optional<std::string>, std::pair<int, std::string>> cases[] = {
      {"x", {1, "Error: x\n"}},
      {std::nullopt, {0, ""}},
  };
  for (const auto& [failure, expected] : cases) {
    WindowStarter starter = [&](const WindowSettings&, const LaunchSettings&) -> Result<void, std::string> {
      if (failure) return Err{*failure};
      return {};
    };
    RunOutput r = run({"kavrin"}, env_of({}), starter);
    EXPECT_EQ(r.code, expected.first);
    EXPECT_EQ(r.err, expected.second);
  }
  // A build without a window takes the same path as a failing starter, so its text gets the same
  // prefix and line end.
  EXPECT_EQ(run({"kavrin"}, env_of({}), window_not_built()).err, "Error: the window is not part of this build\n");
}

TEST_F(ProcessEntry, WindowGetsItsSettingsAndTheLaunchSettings) {
  struct Case {
    ArgList args;
    std::map<std::string, std::string> env;
    LaunchSettings launch;
  };
  const std::filesystem::path gates =
      user_.data_dir() / analysis::kMockGateRootName / analysis::mock_gate_folder_name();
  // The launch values are, in order, the path to open, mock, autorun and the mock label. Mock
  // alone opens the gate folder and runs by itself; an explicit `--open` next to it replaces that
  // path and leaves autorun off.
  const Case cases[] = {
      {{"kavrin"}, {}, {std::nullopt, false, false, true}},
      {{"kavrin", "--open", "claims", "--autorun", "--no-mock-label"}, {}, {"claims", false, true, false}},
      {{"kavrin", "--mock"}, {}, {gates, true, true, true}},
      {{"kavrin"}, {{"KAVRIN_MOCK", "1"}}, {gates, true, true, true}},
      {{"kavrin", "--mock", "--open", "claims"}, {}, {"claims", true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::optional<WindowSettings> seen_window;
    std::optional<LaunchSettings> seen_launch;
    WindowStarter starter = [&](const WindowSettings& w, const LaunchSettings& l) -> Result<void, std::string> {
      seen_window = w;
      seen_launch = l;
      return {};
    };
    ASSERT_EQ(run(c.args, env_of(c.env), starter).code, 0);
    ASSERT_TRUE(seen_launch.has_value());
    // Turning a missing path into a word lets both sides be compared as text and makes a mismatch
    // readable.
    auto shown = [](const std::optional<std::filesystem::path>& p) { return p ? p->string() : "(none)"; };
    EXPECT_EQ(shown(seen_launch->open_path), shown(c.launch.open_path));
    EXPECT_EQ(seen_launch->mock, c.launch.mock);
    EXPECT_EQ(seen_launch->autorun, c.launch.autorun);
    EXPECT_EQ(seen_launch->show_mock_label, c.launch.show_mock_label);
    EXPECT_EQ(seen_window->title, "Kavrin ระบบตรวจสอบรหัสโรคผู้ป่วยใน");
    EXPECT_EQ(seen_window->width, 1500.0f);
    EXPECT_EQ(seen_window->height, 940.0f);
    EXPECT_EQ(seen_window->min_width, 1120.0f);
    EXPECT_EQ(seen_window->min_height, 720.0f);
    // The gate set must be on disk exactly when the launch opens it. `--mock --open claims` is the
    // case where mock is on and still nothing is written.
    EXPECT_EQ(std::filesystem::exists(gates / "MOCK-GATES.json"), c.launch.open_path == gates);
    // Clears what a mock case wrote. Otherwise the gate file of the fourth case would still be
    // there in the fifth, which expects none. Removing a folder that does not exist is no error.
    std::filesystem::remove_all(user_.data_dir());
  }
}

}  // namespace
}  // namespace kavrin::app
