// The headless run in process on the built-in mock gate set: the worker
// count, the refusals before the analysis, the service stage outside mock
// mode, the fixed mock engine on another claim set and a results path that
// cannot be written; on copies of the demo claim set: admissions refused by
// the data limits, sets without admissions, results paths that name a file
// of the set, paths that are no file or folder, and options never read from
// the program's name; results paths refused before any work, results that
// survive a per-user folder that cannot be written, a replaced protection
// key, stray links, another user's per-user folder, loose modes, and
// outside texts escaped on standard error.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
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
#include "grouper/admission_dates.h"
#include "ingest/file_set.h"
#include "ingest/table_reader.h"
#include "ingest/table_writer.h"
#include "ingest/zip_import.h"
#include "ingest/zip_testutil.h"
#include "platform/file_system.h"
#include "platform/temp_env.h"
#include "records/analysis_result.h"
#include "sessions/session_store.h"
#include "storage/protected_file.h"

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

// The session files in `folder` (its lock file and subfolders left out).
std::vector<std::string> session_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.ends_with(".json")) names.push_back(name);
  }
  return names;
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Rewrites `file` a line at a time (0 the header), each without its line
// feed.
void edit_lines(const fs::path& file, const std::function<void(std::size_t line, std::string& text)>& edit) {
  std::istringstream in(testenv::read_file(file));
  std::string line, text;
  for (std::size_t n = 0; std::getline(in, line); ++n) {
    edit(n, line);
    text += line + "\n";
  }
  testenv::write_file(file, text);
}

// IPD.txt of the set in `claims` split into IPD1.txt ... IPD<parts>.txt,
// each with the header and a share of the rows.
void split_ipd(const fs::path& claims, std::size_t parts) {
  std::istringstream in(testenv::read_file(claims / "IPD.txt"));
  std::string header, line;
  std::getline(in, header);
  std::vector<std::string> texts(parts, header + "\n");
  for (std::size_t n = 0; std::getline(in, line); ++n) texts[n % parts] += line + "\n";
  fs::remove(claims / "IPD.txt");
  for (std::size_t p = 0; p < parts; ++p) testenv::write_file(claims / ("IPD" + std::to_string(p + 1) + ".txt"), texts[p]);
}

// ASCII and UTF-8 `text` with a NUL after each byte: ASCII in UTF-16 LE.
std::string utf16le(std::string_view text) {
  std::string out;
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

// Rewrites the pipe-delimited table `file`: each line (0 the header) split
// at "|", edited, and joined again.
void edit_table(const fs::path& file, const std::function<void(std::size_t line, std::vector<std::string>& cells)>& edit) {
  std::istringstream in(testenv::read_file(file));
  std::string line, text;
  for (std::size_t n = 0; std::getline(in, line); ++n) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
      cells.push_back(line.substr(start, bar - start));
    cells.push_back(line.substr(start));
    edit(n, cells);
    for (std::size_t i = 0; i < cells.size(); ++i) text += (i ? "|" : "") + cells[i];
    text += '\n';
  }
  testenv::write_file(file, text);
}

// The file `name` of the archive `zip`, unpacked into a cache of its own.
std::string zip_member(const fs::path& zip, const fs::path& cache, const std::string& name) {
  auto unpacked = ingest::import_zip_into(cache, zip, ingest::IngestLimits{}.max_file_bytes,
                                          ingest::IngestLimits{}.max_set_bytes);
  if (!unpacked) return "(" + unpacked.error() + ")";
  auto read = storage::read_protected_file(unpacked->folder / name, ingest::IngestLimits{}.max_file_bytes);
  return read ? read->bytes : "(unreadable)";
}

// The path after "zip: " in the run's log.
fs::path exported_zip(const std::string& err) {
  const std::size_t at = ("\n" + err).find("\nzip: ");
  if (at == std::string::npos) return {};
  return err.substr(at + 5, err.find('\n', at + 5) - (at + 5));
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

// Dates that cannot be real keep an admission from a grouping, as the
// demo set's three admissions the grouper cannot group are kept: each
// admission's line and the end of the run say why, the results carry it,
// and the run is still complete. The day of the run is fixed at 20 December
// 2024, two days after the set's last discharge.
TEST_F(HeadlessRun, AdmissionsNotGroupedAreNamedWithTheirCauses) {
  const fs::path claims = demo_copy();
  struct Case {
    std::string an;
    int column;  // 2 DATEADM, 4 DATEDSC
    std::string date;
    std::string cause;  // empty: grouped
  };
  const std::vector<Case> cases = {
      {"670000001", 4, "25671218", "DATEDSC 25671218 looks like a Buddhist-era year"},
      {"670000002", 2, "20240230", "DATEADM 20240230 cannot be read"},
      {"670000004", 4, "20241221", ""},
      {"670000005", 4, "20241222", "DATEDSC 20241222 lies after the day of the run (20241220)"},
      {"670000006", 4, "29990101", "DATEDSC 29990101 looks like a Buddhist-era year"},
      {"670000007", 2, "18000101", "DATEADM 18000101 lies before 1900"},
  };
  testing::rewrite_ipd(
      claims, [](std::size_t) { return true; },
      [&](std::vector<std::string>& f) {
        for (const Case& c : cases)
          if (f[1] == c.an) f[static_cast<std::size_t>(c.column)] = c.date;
      });
  const grouper::FixedRunDay day({2024, 12, 20});
  const RunOutput r = run({"kavrin", "--mock", "--headless", claims.string(), "--threads", "3"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const Case& c : cases) {
    if (c.cause.empty()) {
      EXPECT_TRUE(std::regex_search(r.err, std::regex("\n[0-9]+/12 AN=" + c.an + " suggestions=0 "))) << c.an << r.err;
    } else {
      EXPECT_NE(r.err.find("/12 AN=" + c.an + " not grouped: " + c.cause + "\n"), std::string::npos) << c.an << r.err;
    }
  }
  EXPECT_TRUE(has_line(r.err, "not grouped: 8 admission(s): 670000001 (DATEDSC 25671218 looks like a Buddhist-era "
                              "year), 670000002 (DATEADM 20240230 cannot be read), 670000003 (Err 2: invalid principal diagnosis), "
                              "670000005 (DATEDSC 20241222 lies after the day of the run (20241220)), 670000006 "
                              "(DATEDSC 29990101 looks like a Buddhist-era year), 670000007 (DATEADM 18000101 lies "
                              "before 1900), 670000008 (Err 4: pdx not valid for age), 670000011 (Err 4: pdx not valid for age)"))
      << r.err;
  EXPECT_TRUE(has_line(r.err, "complete: 12/12")) << r.err;
  auto results = records::read_analysis_results(r.out);
  ASSERT_TRUE(results.ok()) << results.error().to_string();
  for (const records::AnalysisResult& result : *results) {
    for (const Case& c : cases) {
      if (result.record.an != c.an) continue;
      EXPECT_EQ(result.baseline_valid, c.cause.empty()) << c.an;
      EXPECT_EQ(result.grouper_error, c.cause) << c.an;
      EXPECT_EQ(result.baseline_drg.has_value(), c.cause.empty()) << c.an;
    }
  }
}

// Everything under `folders`, each file with its mode and bytes and each
// folder with its mode: what a refused run must leave as it was.
std::map<std::string, std::string> snapshot(std::initializer_list<fs::path> folders) {
  std::map<std::string, std::string> seen;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string mode = std::to_string(testenv::mode_of(it->path()));
      seen[it->path().string()] = it->is_regular_file() ? mode + ":" + testenv::read_file(it->path()) : mode;
    }
  }
  return seen;
}

// A results file that the run could not write is refused before any work
// (before the local files are looked at, the tables read and the grouper
// loaded), so that no run, paid or not, ends without it; one that would
// replace a file of Kavrin's own (a session, the protection key) is
// refused whatever it names there. Nothing changes anywhere.
TEST_F(HeadlessRun, AResultsFileThatCannotOrMustNotBeWrittenIsRefusedBeforeAnyWork) {
  const fs::path claims = demo_copy();
  ASSERT_EQ(run({"kavrin", "--mock", "--headless", claims.string(), "--threads", "4"}).code, 0);
  const fs::path config = user_.root() / "config" / "kavrin";
  const fs::path key = config / "data-protection.key";
  const std::vector<std::string> sessions = session_files(user_.data_dir() / "sessions");
  ASSERT_EQ(sessions.size(), 1u);
  const fs::path session = user_.data_dir() / "sessions" / sessions.front();
  ASSERT_EQ(::symlink(key.c_str(), (user_.root() / "key-link").c_str()), 0);
  const std::string data = user_.data_dir().string();
  const struct {
    const char* name;
    fs::path out;
    std::string refusal;
  } cases[] = {
      {"the protection key", key,
       "--out " + key.string() + " is inside Kavrin's own folder " + config.string() + "; choose a file outside it"},
      {"a link to the key", user_.root() / "key-link",
       "--out " + (user_.root() / "key-link").string() + " is inside Kavrin's own folder " + config.string() +
           "; choose a file outside it"},
      {"a saved session", session,
       "--out " + session.string() + " is inside Kavrin's own folder " + data + "; choose a file outside it"},
      {"a new file in the per-user folder", user_.data_dir() / "r.json",
       "--out " + data + "/r.json is inside Kavrin's own folder " + data + "; choose a file outside it"},
      {"a missing folder", user_.root() / "missing" / "r.json",
       "--out " + (user_.root() / "missing" / "r.json").string() + ": cannot write into " +
           (user_.root() / "missing").string() + ": No such file or directory"},
      {"a folder", user_.root(), "--out " + user_.root().string() + " is a folder; name a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot({user_.root()});
    for (const bool mock : {true, false}) {
      ArgList args{"kavrin", "--headless", claims.string(), "--export", "--out", c.out.string()};
      if (mock) args.push_back("--mock");
      RunOutput r = run(args);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.err, c.refusal + "\n");
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(snapshot({user_.root()}), before);
  }
}

// Passes every call to the real file system, except for files under one
// folder: with EROFS they cannot be created (a read-only per-user folder),
// with ENOSPC they take no bytes (a full one).
class FailingUnder final : public platform::FileSystem {
 public:
  FailingUnder(fs::path folder, int code) : folder_(std::move(folder)), code_(code) {}

  Result<platform::UniqueFd, platform::FsError> create_file(const fs::path& path, platform::CreateMode how,
                                                            mode_t mode) override {
    const bool under = path.native().starts_with(folder_.native() + "/");
    if (under && code_ == EROFS) return Err{platform::FsError::system(platform::FsOp::Open, EROFS)};
    auto created = FileSystem::create_file(path, how, mode);
    std::lock_guard lock(mu_);
    if (created && under) full_.insert(created->get());
    if (created && !under) full_.erase(created->get());
    return created;
  }
  Result<void, platform::FsError> write_all(int fd, std::string_view bytes) override {
    {
      std::lock_guard lock(mu_);
      if (full_.contains(fd)) return Err{platform::FsError::system(platform::FsOp::Write, code_)};
    }
    return FileSystem::write_all(fd, bytes);
  }

 private:
  fs::path folder_;
  int code_;
  std::mutex mu_;
  std::set<int> full_;
};

// A per-user folder that is read-only or full costs the session and the
// export, never the results: standard output and --out carry the very
// document of a clean run, and the run ends with 1 after the export's line,
// which names the file it could not write.
TEST_F(HeadlessRun, ResultsSurviveAPerUserFolderThatCannotBeWritten) {
  const fs::path claims = demo_copy();
  auto headless = [&](const fs::path& out, platform::FileSystem* fs) {
    HeadlessOptions options{.folder = claims.string(), .mock = true, .requested_workers = 4, .out_path = out.string(),
                            .fs = fs};
    EnvLookup env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    std::ostringstream out_stream, err_stream;
    RunOutput r;
    r.code = run_headless(options, {"--export"}, env, out_stream, err_stream, service_not_built());
    r.out = out_stream.str();
    r.err = err_stream.str();
    return r;
  };
  const RunOutput clean = headless(user_.root() / "clean.json", nullptr);
  ASSERT_EQ(clean.code, 0) << clean.err;
  const std::string document = testenv::read_file(user_.root() / "clean.json");
  ASSERT_EQ(clean.out, document + "\n");

  const struct {
    const char* name;
    int code;
    const char* step;
  } cases[] = {{"read-only", EROFS, "open: Read-only file system"}, {"full", ENOSPC, "write: No space left on device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailingUnder failing(user_.data_dir(), c.code);
    const fs::path out = user_.root() / (std::string(c.name) + ".json");
    RunOutput r = headless(out, &failing);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, clean.out);
    EXPECT_EQ(testenv::read_file(out), document);
    EXPECT_TRUE(has_line(r.err, "session not saved")) << r.err;
    // The staged copy of the first table, named with the file it could not
    // write and why: the last line of the run.
    const std::regex line("\nexport: staging " + claims.string() + "/[A-Z]+\\.txt as " + user_.data_dir().string() +
                          "/staging/[0-9_]+/[A-Z]+\\.txt: " + c.step + "\n$");
    EXPECT_TRUE(std::regex_search(r.err, line)) << r.err;
  }
}

// A protection key that is removed or replaced is said as such, with the
// number of saved files that cannot be read any more, and only then is a
// new key made; the runs go on, and the next start says nothing more.
TEST_F(HeadlessRun, AReplacedProtectionKeyIsSaidBeforeANewOneIsMade) {
  const fs::path key = user_.root() / "config" / "kavrin" / "data-protection.key";
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"removed", [&] { fs::remove(key); }},
      {"replaced", [&] {
         const fs::path other = key.parent_path() / "other";
         testenv::write_file(other, std::string(32, 'k'));
         ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
         fs::rename(other, key);
       }},
  };
  int set = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run({"kavrin", "--mock", "--headless", demo_copy("a" + std::to_string(set)).string(), "--threads", "4"})
                  .code,
              0);
    const std::size_t saved = session_files(user_.data_dir() / "sessions").size();
    c.change();
    const fs::path other_set = demo_copy("b" + std::to_string(set++));
    testing::rewrite_ipd(other_set, [](std::size_t row) { return row != 1; }, [](std::vector<std::string>&) {});
    RunOutput r = run({"kavrin", "--mock", "--headless", other_set.string(), "--threads", "4"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("the protection key was replaced; " + std::to_string(saved) +
                                  " saved file(s) written under the old key cannot be read\n"))
        << r.err;
    EXPECT_TRUE(fs::exists(key));
    EXPECT_NE(r.err.find("\nsession saved: "), std::string::npos) << r.err;
    RunOutput next = run({"kavrin", "--mock", "--headless", other_set.string(), "--threads", "4"});
    EXPECT_EQ(next.err.find("protection key"), std::string::npos) << next.err;
  }
  // The first set's session of the old key can never be read or archived:
  // moved aside, it stops no save of its set.
  RunOutput again = run({"kavrin", "--mock", "--headless", (user_.root() / "a1").string(), "--threads", "4"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(std::regex_search(again.err, std::regex("\nsession [^\n]+ was written under the replaced protection key; "
                                                      "moved to [^\n]+/sessions/replaced-key/[^\n]+\\.json\n"
                                                      "session saved: ")))
      << again.err;
}

// A key that others may read is refused (it may be known to them), named
// with what it must be; the run goes on without saving its session.
TEST_F(HeadlessRun, AProtectionKeyOthersCanReadIsNamedAndNothingIsSavedUnderIt) {
  const fs::path claims = demo_copy();
  ASSERT_EQ(run({"kavrin", "--mock", "--headless", claims.string(), "--threads", "4"}).code, 0);
  const fs::path key = user_.root() / "config" / "kavrin" / "data-protection.key";
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  RunOutput r = run({"kavrin", "--mock", "--headless", claims.string(), "--threads", "4"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("the protection key " + key.string() +
                                " is refused: it must be a file of 32 bytes of yours that no one else can read or "
                                "write; nothing can be saved protected until then\n"))
      << r.err;
  EXPECT_TRUE(has_line(r.err, "session not saved")) << r.err;
  EXPECT_EQ(testenv::mode_of(key), 0644u);
}

// A stray link in the sessions folder is named with what to do at every
// start and stops nothing: runs of any set go on and save their sessions.
// A sessions folder that is itself a link is not written through.
TEST_F(HeadlessRun, AStrayLinkInTheSessionsFolderIsNamedAndRunsGoOn) {
  const fs::path sessions = user_.data_dir() / "sessions";
  fs::create_directories(sessions);
  ASSERT_EQ(::symlink("/etc/passwd", (sessions / "x").c_str()), 0);
  const std::string named = (sessions / "x").string() + " is a symbolic link; move it out of the folder";
  for (const char* name : {"one", "two"}) {
    RunOutput r = run({"kavrin", "--mock", "--headless", demo_copy(name).string(), "--threads", "4"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with(named + "\n")) << r.err;
    EXPECT_NE(r.err.find("\nsession saved: "), std::string::npos) << r.err;
  }

  fs::remove_all(sessions);
  const fs::path elsewhere = user_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, sessions);
  RunOutput r = run({"kavrin", "--mock", "--headless", demo_copy("three").string(), "--threads", "4"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string folder_named = sessions.string() + " is a symbolic link, not a folder of your own; move it away";
  EXPECT_TRUE(r.err.starts_with(folder_named + "\n")) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\nsession save failed \\([^\n]+\\): " + folder_named +
                                                  "\nsession not saved\n")))
      << r.err;
  EXPECT_EQ(files_under(elsewhere), std::vector<std::string>{});
}

// The per-user folder is the user's own, as ssh holds its own folder: one
// of another user's, open to everyone, is refused before anything is read;
// in the user's own folder loose modes are tightened.
TEST_F(HeadlessRun, APerUserFolderOfAnotherUserIsRefusedAndOwnLooseModesTightened) {
  const fs::path claims = demo_copy();
  ASSERT_EQ(run({"kavrin", "--mock", "--headless", claims.string(), "--threads", "4"}).code, 0);
  const std::vector<std::string> saved = session_files(user_.data_dir() / "sessions");
  ASSERT_EQ(saved.size(), 1u);
  const fs::path session = user_.data_dir() / "sessions" / saved.front();
  ASSERT_EQ(::chmod(session.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(user_.data_dir().c_str(), 0777), 0);
  // A run of another set: the first set's session is not written again.
  const fs::path other = demo_copy("other");
  testing::rewrite_ipd(other, [](std::size_t row) { return row != 1; }, [](std::vector<std::string>&) {});
  RunOutput r = run({"kavrin", "--mock", "--headless", other.string(), "--threads", "4"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testenv::mode_of(user_.data_dir()), 0700u);
  EXPECT_EQ(testenv::mode_of(session), 0600u);

  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  constexpr uid_t kOther = 54321;
  for (const fs::path& folder : {user_.data_dir(), user_.root() / "config" / "kavrin"}) {
    SCOPED_TRACE(folder.string());
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chown(folder.c_str(), kOther, kOther), 0);
    RunOutput refused = run({"kavrin", "--mock", "--headless", claims.string()});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err, folder.string() + " belongs to another user (uid 54321); Kavrin uses only folders of your "
                                             "own: move it away\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(testenv::mode_of(folder), 0777u);
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
  }
}

// Outside data with terminal control characters (an AN, a folder name),
// bidirectional controls (an AN) and a folder name that is not UTF-8 are
// shown escaped on standard error, never raw; such a folder's session is
// saved under its key and reopens.
TEST_F(HeadlessRun, OutsideTextsAreEscapedOnStandardErrorAndAnyFolderNameIsSaved) {
  const fs::path claims = demo_copy("two\nlines \xa1\xa2\xa4");
  testing::rewrite_ipd(claims, [](std::size_t) { return true; }, [](std::vector<std::string>& fields) {
    if (fields[1] == "670000001") fields[1] = "67\x1b]0;PWNED\a\x1b[2J01";
    // A right-to-left override, and a pop of a directional isolate.
    if (fields[1] == "670000002") fields[1] = "67\u202e0002\u2069";
  });
  RunOutput r = run({"kavrin", "--mock", "--headless", claims.string(), "--threads", "4"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char raw : {'\x1b', '\a'}) EXPECT_EQ(r.err.find(raw), std::string::npos) << int(raw);
  for (const char* raw : {"\u202e", "\u2069"}) EXPECT_EQ(r.err.find(raw), std::string::npos) << raw;
  EXPECT_NE(r.err.find("AN=67\\x1b]0;PWNED\\x07\\x1b[2J01"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("AN=67\\u{202e}0002\\u{2069}"), std::string::npos) << r.err;
  EXPECT_TRUE(has_line(r.err, "loaded 12 records from " + user_.root().string() + "/two\\nlines \\xa1\\xa2\\xa4"))
      << r.err;
  EXPECT_NE(r.err.find("\nsession saved: "), std::string::npos) << r.err;
  const std::optional<sessions::SavedSession> saved = saved_session_of(claims);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->results.size(), 12u);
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

  const std::string of_the_set = " is a file of the claim set being read";
  // Named as a claim table, by itself or through its link: refused before
  // anything is read.
  const std::string table = " is a claim table; name another file";
  // The unzip cache is Kavrin's own: refused before the archive is read.
  const std::string own = " is inside Kavrin's own folder " + user_.data_dir().string() + "; choose a file outside it";
  const struct {
    const char* name;
    fs::path read;
    fs::path out;
    const std::string& refusal;
  } cases[] = {
      {"a table of the folder", claims, claims / "IPD.txt", table},
      {"the table through a symbolic link", claims, user_.root() / "ipd-link", table},
      {"the table through a hard link", claims, user_.root() / "dru-hard-link", of_the_set},
      {"the archive being read", zip, zip, of_the_set},
      {"a table unpacked from the archive", zip, unpacked_ipd, own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = testenv::read_file(c.out);
    const std::set<std::string> names = testenv::list_names(c.out.parent_path());
    RunOutput r = run({"kavrin", "--mock", "--headless", c.read.string(), "--out", c.out.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "--out " + c.out.string() + c.refusal + "\n");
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

// One thing damaged at a time in a copy of the demo set: the run stops
// before the grouper with the table's message, exit 2, nothing analysed.
TEST_F(HeadlessRun, DamagedTablesStopTheRunWithTheirMessage) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::function<std::string(const fs::path&)> line;
  };
  const std::vector<Case> cases = {
      {"IDX without its AN column",
       [](const fs::path& c) { edit_table(c / "IDX.txt", [](std::size_t n, auto& cells) { if (n == 0) cells[0] = "XAN"; }); },
       [](const fs::path&) { return std::string("unreadable required file IDX: no AN column"); }},
      {"IPD naming AN twice",
       [](const fs::path& c) { edit_table(c / "IPD.txt", [](std::size_t n, auto& cells) { if (n == 0) cells[0] = "AN"; }); },
       [](const fs::path&) { return std::string("unreadable required file IPD: column AN appears twice in the header"); }},
      {"a dBase IDX whose record length is 8 bytes short",
       [](const fs::path& c) {
         auto idx = ingest::read_table_file(c / "IDX.txt", {}, ingest::IngestLimits{}.max_file_bytes);
         ASSERT_TRUE(idx.ok());
         auto encoded = ingest::encode_dbf_table("IDX.DBF", *idx, 124, 1, 1);
         ASSERT_TRUE(encoded.ok());
         std::string dbf = *encoded;
         const unsigned record = static_cast<unsigned char>(dbf[10]) | static_cast<unsigned char>(dbf[11]) << 8;
         dbf[10] = static_cast<char>((record - 8) & 0xFF);
         dbf[11] = static_cast<char>((record - 8) >> 8);
         fs::remove(c / "IDX.txt");
         testenv::write_file(c / "IDX.DBF", dbf);
       },
       [](const fs::path& c) { return "unreadable required file IDX: " + (c / "IDX.DBF").string() + ": DBF header is not usable"; }},
      {"a second export's header, mark and all, after the rows of IPD",
       [](const fs::path& c) {
         const std::string ipd = testenv::read_file(c / "IPD.txt");
         testenv::write_file(c / "IPD.txt", ipd + "\xEF\xBB\xBF" + ipd.substr(0, ipd.find('\n') + 1) +
                                                "000100099|679999999|20240101|0000|20240102|0000|1|1|w|01||1|1\n");
       },
       [](const fs::path&) {
         return std::string("unreadable required file IPD: the header row appears again at line 14: give one export at a time");
       }},
      {"a second export after the rows of IPD, listing AN before HN",
       [](const fs::path& c) {
         const std::string ipd = testenv::read_file(c / "IPD.txt");
         testenv::write_file(c / "IPD.txt", ipd + "AN|HN" + ipd.substr(5, ipd.find('\n') - 4) +
                                                "679999999|000100099|20240101|0000|20240102|0000|1|1|w|01||1|1\n");
       },
       [](const fs::path&) {
         return std::string("unreadable required file IPD: the header row appears again at line 14: give one export at a time");
       }},
      {"a dBase IPD cut after six and a half of its twelve records",
       [](const fs::path& c) {
         auto ipd = ingest::read_table_file(c / "IPD.txt", {}, ingest::IngestLimits{}.max_file_bytes);
         ASSERT_TRUE(ipd.ok());
         auto encoded = ingest::encode_dbf_table("IPD.DBF", *ipd, 124, 1, 1);
         ASSERT_TRUE(encoded.ok());
         const std::size_t header = static_cast<unsigned char>(encoded->at(8)) | static_cast<unsigned char>(encoded->at(9)) << 8;
         const std::size_t record = static_cast<unsigned char>(encoded->at(10)) | static_cast<unsigned char>(encoded->at(11)) << 8;
         fs::remove(c / "IPD.txt");
         testenv::write_file(c / "IPD.DBF", encoded->substr(0, header + record * 13 / 2));
       },
       [](const fs::path& c) {
         return "unreadable required file IPD: " + (c / "IPD.DBF").string() +
                ": its header declares 12 records but the file holds 6: the file is cut short";
       }},
      {"IPD in two parts", [](const fs::path& c) { split_ipd(c, 2); },
       [](const fs::path&) { return std::string("IPD is in both IPD2.txt and IPD1.txt: give one export at a time"); }},
      {"IPD in three parts", [](const fs::path& c) { split_ipd(c, 3); },
       [](const fs::path&) {
         return std::string("IPD is in all of IPD3.txt, IPD2.txt and IPD1.txt: give one export at a time");
       }},
      {"a row of DRU saved in TIS-620",
       [](const fs::path& c) {
         edit_lines(c / "DRU.txt", [](std::size_t n, std::string& line) {
           if (n == 6) line = ingest::encode_thai_single_byte(line);
         });
       },
       [](const fs::path&) {
         return std::string("unreadable required file DRU: DRU mixes UTF-8 and TIS-620 text (line 7): save it in one encoding");
       }},
      {"IDX in UTF-16 with its mark",
       [](const fs::path& c) { testenv::write_file(c / "IDX.txt", "\xFF\xFE" + utf16le(testenv::read_file(c / "IDX.txt"))); },
       [](const fs::path&) {
         return std::string("unreadable required file IDX: IDX is in UTF-16 LE: save it in UTF-8 or TIS-620");
       }},
      {"IDX in UTF-16 without it",
       [](const fs::path& c) { testenv::write_file(c / "IDX.txt", utf16le(testenv::read_file(c / "IDX.txt"))); },
       [](const fs::path&) {
         return std::string("unreadable required file IDX: IDX is in UTF-16 LE: save it in UTF-8 or TIS-620");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path claims = demo_copy(c.name);
    c.damage(claims);
    RunOutput r = run({"kavrin", "--mock", "--headless", claims.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(has_line(r.err, c.line(claims))) << r.err;
    // The tables that were not read are not missing, nor are the rows of
    // those read left without an admission: the reason alone says why.
    EXPECT_EQ(r.err.find("missing files"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("that IPD does not have"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("grouper ready"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// An archive that cannot be read is said for what it is: its tables are
// not missing.
TEST_F(HeadlessRun, AnArchiveCutShortSaysOnlyWhyItCannotBeRead) {
  std::vector<ingest::testing::ZipEntrySpec> entries;
  for (const auto& entry : fs::directory_iterator(demo_copy()))
    entries.push_back({entry.path().filename().string(), testenv::read_file(entry.path())});
  const std::string zip = ingest::testing::make_zip(entries);
  const fs::path cut = user_.root() / "cut.zip", empty = user_.root() / "empty.zip";
  testenv::write_file(cut, zip.substr(0, zip.size() / 2));
  testenv::write_file(empty, "");
  for (const fs::path& archive : {cut, empty}) {
    SCOPED_TRACE(archive.string());
    const RunOutput r = run({"kavrin", "--mock", "--headless", archive.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, std::string(ingest::kMsgZipUnreadable) + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// Rows of a table that no admission has are said once per table; the run
// goes on with what joins.
TEST_F(HeadlessRun, RowsThatJoinNoAdmissionAreCountedAndSaid) {
  const fs::path claims = demo_copy();
  std::size_t changed = 0;
  edit_table(claims / "IDX.txt", [&](std::size_t n, std::vector<std::string>& cells) {
    if (n > 0 && changed < 7) {
      cells[0] = "0" + cells[0];
      ++changed;
    }
  });
  const RunOutput r = run({"kavrin", "--mock", "--headless", claims.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has_line(r.err, "IDX: 7 row(s) name an AN that IPD does not have; left out")) << r.err;
  EXPECT_TRUE(has_line(r.err, "complete: 12/12")) << r.err;
  // The sound set says nothing of the kind.
  const RunOutput clean = run({"kavrin", "--mock", "--headless", demo_copy("clean").string()});
  EXPECT_EQ(clean.err.find("IPD does not have"), std::string::npos) << clean.err;
}

// The results the undamaged demo set gives, to compare the JSON with.
TEST_F(HeadlessRun, LoneCarriageReturnsEndLinesAsLineFeedsDo) {
  const RunOutput clean = run({"kavrin", "--mock", "--headless", demo_copy("clean").string()});
  ASSERT_EQ(clean.code, 0) << clean.err;
  const fs::path claims = demo_copy("lone-cr");
  for (const char* name : {"IPD.txt", "IDX.txt"}) {
    std::string text = testenv::read_file(claims / name);
    std::replace(text.begin(), text.end(), '\n', '\r');
    testenv::write_file(claims / name, text);
  }
  const RunOutput r = run({"kavrin", "--mock", "--headless", claims.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has_line(r.err, "loaded 12 records from " + claims.string())) << r.err;
  EXPECT_EQ(r.out, clean.out);
}

TEST_F(HeadlessRun, TwoExportsInOneFolderAreRefusedNamingBoth) {
  const RunOutput clean = run({"kavrin", "--mock", "--headless", demo_copy("clean").string()});
  ASSERT_EQ(clean.code, 0) << clean.err;
  const fs::path two = user_.root() / "two";
  demo_copy("two/jan");
  rewrite_ipd(demo_copy("two/feb"), [](std::size_t row) { return row < 12; }, [](std::vector<std::string>&) {});
  RunOutput r = run({"kavrin", "--mock", "--headless", two.string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(has_line(r.err, "IPD is in both jan/IPD.txt and feb/IPD.txt: give one export at a time")) << r.err;
  EXPECT_EQ(r.out, "");

  // Two copies of one export read as the one.
  const fs::path copies = user_.root() / "copies";
  demo_copy("copies/jan");
  demo_copy("copies/feb");
  r = run({"kavrin", "--mock", "--headless", copies.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has_line(r.err, "IPD: read jan/IPD.txt and left feb/IPD.txt")) << r.err;
  EXPECT_EQ(r.out, clean.out);

  // A table planted in the unzip cache folder of an archive is not read.
  std::vector<ingest::testing::ZipEntrySpec> entries;
  for (const auto& entry : fs::directory_iterator(demo_copy("zipped")))
    entries.push_back({entry.path().filename().string(), testenv::read_file(entry.path())});
  const fs::path zip = user_.root() / "claims.zip";
  testenv::write_file(zip, ingest::testing::make_zip(entries));
  r = run({"kavrin", "--mock", "--headless", zip.string()});
  ASSERT_EQ(r.out, clean.out) << r.err;
  for (const auto& folder : fs::directory_iterator(user_.data_dir() / "unzipped"))
    if (folder.is_directory()) testenv::write_file(folder.path() / "ipd.TXT", "HN|AN\nH9|679999999\n");
  r = run({"kavrin", "--mock", "--headless", zip.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, clean.out);
}

// Text tables in the Thai code page, as most hospital systems write them:
// the results of the UTF-8 twin, and an export whose rewritten IDX is the
// hospital's own bytes again (no change approved here, so all of them),
// a byte the code page leaves undefined among them (read as the U+FFFD its
// twin holds there), counted and said.
TEST_F(HeadlessRun, ATis620SetGivesTheResultsOfItsUtf8TwinAndExportsItsOwnBytes) {
  const fs::path utf8 = demo_copy("utf8"), tis620 = demo_copy("tis620");
  for (const auto& entry : fs::directory_iterator(tis620))
    testenv::write_file(entry.path(), ingest::encode_thai_single_byte(testenv::read_file(entry.path())));
  const auto replace = [](const fs::path& file, std::string_view from, std::string_view to) {
    std::string text = testenv::read_file(file);
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), to);
    testenv::write_file(file, text);
  };
  replace(utf8 / "IDX.txt", "ว31944", "ว3\xEF\xBF\xBD" "944");
  replace(tis620 / "IDX.txt", "\xC7" "31944", "\xC7" "3\xFC" "944");
  const RunOutput a = run({"kavrin", "--mock", "--headless", utf8.string(), "--export"});
  const RunOutput b = run({"kavrin", "--mock", "--headless", tis620.string(), "--export"});
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(b.out, a.out);
  EXPECT_TRUE(has_line(b.err, "IDX: not UTF-8: read as TIS-620 (the Thai code page 874)")) << b.err;
  EXPECT_TRUE(has_line(b.err, "IDX: 1 byte(s) that TIS-620 does not define, kept as they are")) << b.err;
  EXPECT_EQ(a.err.find("TIS-620"), std::string::npos) << a.err;
  EXPECT_EQ(zip_member(exported_zip(b.err), user_.root() / "unpacked-b", "IDX.txt"),
            testenv::read_file(tis620 / "IDX.txt"));
  EXPECT_EQ(zip_member(exported_zip(a.err), user_.root() / "unpacked-a", "IDX.txt"),
            testenv::read_file(utf8 / "IDX.txt"));
}

TEST_F(HeadlessRun, UnreadableValuesAreCountedAndSaidOncePerTable) {
  const fs::path claims = demo_copy();
  edit_table(claims / "CHA.txt", [](std::size_t n, std::vector<std::string>& cells) {
    if (n == 4) cells[4] = "15,643.00";
    if (n == 6) cells[4] = "1e309";
    if (n == 9) cells[4] = "nan";
  });
  // The first six admissions dated in the Buddhist era, both dates.
  edit_table(claims / "IPD.txt", [](std::size_t n, std::vector<std::string>& cells) {
    if (n == 0 || n > 6) return;
    cells[2] = n == 1 ? "25670230" : std::to_string(std::stoi(cells[2].substr(0, 4)) + 543) + cells[2].substr(4);
    cells[4] = std::to_string(std::stoi(cells[4].substr(0, 4)) + 543) + cells[4].substr(4);
  });
  const RunOutput r = run({"kavrin", "--mock", "--headless", claims.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has_line(r.err, "CHA: 3 amount(s) could not be read and count as 0 (first: row 4, \"15,643.00\")"))
      << r.err;
  EXPECT_TRUE(has_line(r.err, "IPD: 12 date(s) look like Buddhist-era years (first: 25670230)")) << r.err;
  EXPECT_TRUE(has_line(r.err, "complete: 12/12")) << r.err;
}

}  // namespace
}  // namespace kavrin::app
