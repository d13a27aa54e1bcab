// The headless run in process on the built-in mock gate set: the worker
// count, the refusals before the analysis, the service stage outside mock
// mode, the fixed mock engine on another claim set and a results path that
// cannot be written; on copies of the demo claim set: admissions refused by
// the data limits, sets without admissions, results paths that name a file
// of the set, paths that are no file or folder, and options never read from
// the program's name.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/mock_cases.h"
#include "app/claim_sets_testutil.h"
#include "app/process_entry.h"
#include "ingest/file_set.h"
#include "ingest/zip_testutil.h"
#include "platform/temp_env.h"
#include "sessions/session_store.h"

namespace kavrin::app {
namespace {

namespace fs = std::filesystem;
using testing::inflate_admission;
using testing::kLargeAn;
using testing::rewrite_ipd;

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

  fs::path demo_copy(const std::string& name = "demo") { return testing::copy_demo_claims(user_.root() / name); }

  testenv::TempUserEnv user_;
  fs::path gates_;
};

// The session saved for the claim set in `claims`, if any.
std::optional<sessions::SavedSession> saved_session_of(const fs::path& claims) {
  ingest::FileSet set{ingest::IngestLimits{}};
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(claims, budget);
  return sessions::load_current_session(set.sources);
}

// Every file name under `folder`, recursively (none when it is missing).
std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) names.push_back(it->path().filename().string());
  }
  return names;
}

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
  HeadlessServiceStage own_line = [&](const ArgList& args, const ClaimSources&, std::vector<records::Record> records, std::uint64_t,
                                      std::shared_ptr<const grouper::GrouperTables>,
                                      std::shared_ptr<const grouper::CodeTable>,
                                      std::ostream& err) -> Result<ServiceRunStart, ServiceRefusal> {
    seen_args = args;
    seen_records = records.size();
    err << "No reservation made.\n";
    return Err{ServiceRefusal{}};
  };
  r = run({"kavrin", "--headless", gates_.string(), "--accept-charges"}, {}, own_line);
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(r.err.ends_with("\nNo reservation made.\n")) << r.err;
  EXPECT_EQ(seen_args, (ArgList{"--headless", gates_.string(), "--accept-charges"}));
  EXPECT_EQ(seen_records, 21u);
}

// A program can be started under any name: the name is never an option,
// for the entry, the window branch or the service stage.
TEST_F(HeadlessRun, TheProgramsNameIsNeverReadAsAnOption) {
  std::optional<ArgList> seen_args;
  HeadlessServiceStage refuse = [&](const ArgList& args, const ClaimSources&, std::vector<records::Record>, std::uint64_t,
                                    std::shared_ptr<const grouper::GrouperTables>,
                                    std::shared_ptr<const grouper::CodeTable>,
                                    std::ostream&) -> Result<ServiceRunStart, ServiceRefusal> {
    seen_args = args;
    return Err{ServiceRefusal{std::string("refused by the test")}};
  };
  for (const char* name : {"--accept-charges", "--mock", "--export"}) {
    SCOPED_TRACE(name);
    seen_args.reset();
    RunOutput r = run({name, "--headless", gates_.string()}, {}, refuse);
    // Not in mock mode: the service stage decides, and it was not told to
    // accept charges or to export.
    EXPECT_EQ(r.code, 4);
    EXPECT_TRUE(r.err.ends_with("\nservice: refused by the test\n")) << r.err;
    EXPECT_EQ(seen_args, (ArgList{"--headless", gates_.string()}));
  }
  // A name like --headless starts no headless run: the window is asked for.
  RunOutput r = run({"--headless", "--mock"}, {}, refuse);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: the window is not part of this build\n");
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

TEST_F(HeadlessRun, AdmissionsRefusedByTheDataLimitsLeaveTheRunIncomplete) {
  const std::string refused_line =
      "refused over the data limits: 1 admission(s); split the export into smaller sets";
  struct Case {
    const char* name;
    bool only_the_large_admission;
    const char* complete;
    std::size_t saved_results;  // 0: no session is saved
  };
  const Case cases[] = {
      {"one of twelve refused", false, "complete: 11/12", 11},
      {"the only admission refused", true, "complete: 0/1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path claims = demo_copy(c.name);
    inflate_admission(claims);
    if (c.only_the_large_admission) {
      rewrite_ipd(claims, [](std::size_t row) { return row == 2; }, [](std::vector<std::string>&) {});
    }
    RunOutput r = run({"kavrin", "--mock", "--headless", claims.string(), "--threads", "4"});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_TRUE(has_line(r.err, std::string("AN=") + kLargeAn + ": admission refused: ข้อมูลของผู้ป่วยรายนี้มากเกินกำหนด"))
        << r.err;
    // The complete line counts the refused admission, the next line says why.
    EXPECT_TRUE(r.err.ends_with(std::string("\n") + c.complete + "\n" + refused_line + "\n")) << r.err;
    EXPECT_EQ(r.out.find(kLargeAn), std::string::npos);
    const std::optional<sessions::SavedSession> saved = saved_session_of(claims);
    if (c.saved_results == 0) {
      EXPECT_FALSE(saved.has_value());
      EXPECT_EQ(r.out, "[]\n");
      continue;
    }
    ASSERT_TRUE(saved.has_value()) << r.err;
    EXPECT_EQ(saved->results.size(), c.saved_results);
    EXPECT_TRUE(saved->partial);
    EXPECT_EQ(saved->batch_total, 12u);
  }
}

TEST_F(HeadlessRun, ASetWithoutAdmissionsIsRefusedBeforeTheGrouper) {
  struct Case {
    const char* name;
    std::function<bool(std::size_t)> keep;
    std::function<void(std::vector<std::string>&)> edit;
  };
  const Case cases[] = {
      {"IPD with its header only", [](std::size_t) { return false; }, [](std::vector<std::string>&) {}},
      {"IPD without an AN column", [](std::size_t) { return true; },
       [](std::vector<std::string>& fields) { fields.erase(fields.begin() + 1); }},
      {"every AN blank", [](std::size_t) { return true; },
       [](std::vector<std::string>& fields) {
         if (fields[1] != "AN") fields[1] = fields[0] == "000100001" ? "" : " \t";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path claims = demo_copy(c.name);
    rewrite_ipd(claims, c.keep, c.edit);
    const fs::path out = user_.root() / "results.json";
    for (const bool mock : {true, false}) {
      ArgList args{"kavrin", "--headless", claims.string(), "--out", out.string()};
      if (mock) args.push_back("--mock");
      RunOutput r = run(args);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.err, "no in-patient admissions found in " + claims.string() + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(out));
      EXPECT_EQ(files_under(user_.data_dir() / "sessions"), std::vector<std::string>{});
    }
  }
}

TEST_F(HeadlessRun, ResultsPathNamingAFileOfTheSetIsRefusedBeforeAnythingIsWritten) {
  const fs::path claims = demo_copy();
  ASSERT_EQ(::symlink((claims / "IPD.txt").c_str(), (user_.root() / "ipd-link").c_str()), 0);
  ASSERT_EQ(::link((claims / "DRU.txt").c_str(), (user_.root() / "dru-hard-link").c_str()), 0);
  std::vector<ingest::testing::ZipEntrySpec> entries;
  for (const auto& entry : fs::directory_iterator(claims)) {
    entries.emplace_back("claims/" + entry.path().filename().string(), testenv::read_file(entry.path()));
  }
  const fs::path zip = user_.root() / "claims.zip";
  testenv::write_file(zip, ingest::testing::make_zip(entries));
  // The tables of the archive as the run reads them: unpacked in the cache.
  ingest::FileSet unpacked{ingest::IngestLimits{}};
  std::uint64_t budget = unpacked.limits.max_entries;
  unpacked.add_path(zip, budget);
  ASSERT_EQ(unpacked.sources.count("IPD"), 1u) << unpacked.error.value_or("");
  const fs::path unpacked_ipd = unpacked.sources.at("IPD");

  const struct {
    const char* name;
    fs::path read;
    fs::path out;
  } cases[] = {
      {"a table of the folder", claims, claims / "IPD.txt"},
      {"the table through a symbolic link", claims, user_.root() / "ipd-link"},
      {"the table through a hard link", claims, user_.root() / "dru-hard-link"},
      {"the archive being read", zip, zip},
      {"a table unpacked from the archive", zip, unpacked_ipd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = testenv::read_file(c.out);
    const std::set<std::string> names = testenv::list_names(c.out.parent_path());
    RunOutput r = run({"kavrin", "--mock", "--headless", c.read.string(), "--out", c.out.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "--out " + c.out.string() + " is a file of the claim set being read\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testenv::read_file(c.out), before);
    EXPECT_EQ(testenv::list_names(c.out.parent_path()), names);
    EXPECT_EQ(files_under(user_.data_dir() / "sessions"), std::vector<std::string>{});
  }

  // A results file beside the tables is no table of the set.
  RunOutput r = run({"kavrin", "--mock", "--headless", claims.string(), "--out", (claims / "results.json").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testenv::read_file(claims / "results.json") + "\n", r.out);
}

TEST_F(HeadlessRun, APathThatIsNoFolderOrFileIsRefusedWithoutWaiting) {
  const fs::path fifo = user_.root() / "IPD.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = user_.root() / "claims.sock";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), (user_.root() / "fifo-link").c_str()), 0);
  const fs::path paths[] = {fifo, "/dev/null", socket_path, user_.root() / "fifo-link"};
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    RunOutput r = run({"kavrin", "--mock", "--headless", path.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, path.string() + ": not a folder, ZIP archive or claim table\n");
    EXPECT_EQ(r.out, "");
  }
  ::close(sock);
}

}  // namespace
}  // namespace kavrin::app
