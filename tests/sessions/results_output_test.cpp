// The headless results document and its output step: the number and text
// forms, the order of the dropped counts, non-finite numbers, and what goes
// to the --out file, standard output and standard error with which exit
// code; an --out file that is replaced whole or not at all. (The golden document is written through kavrin-dev print-results:
// tests/kavrin-dev.)
#include "sessions/results_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/faulty_file_system.h"
#include "platform/standard_output.h"
#include "platform/temp_env.h"

namespace kavrin::sessions {
namespace {

namespace fs = std::filesystem;
using testenv::read_file;

// A result whose admission has only its AN; grouped, nothing rejected.
records::AnalysisResult bare_result(std::string an) {
  records::AnalysisResult r;
  r.record.an = std::move(an);
  return r;
}

// The line of `key` in the document, without its indent and final comma.
std::string member_line(const std::string& document, std::string_view key) {
  std::string needle = "\"" + std::string(key) + "\": ";
  std::size_t at = document.find(needle);
  if (at == std::string::npos) return "<missing>";
  std::size_t end = document.find('\n', at);
  std::string line = document.substr(at, end - at);
  if (line.ends_with(",")) line.pop_back();
  return line;
}

TEST(ResultsDocument, FloatsTakeTheShortestDigitsInTheFixedLayout) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {3.0, "3.0"},
      {1500.0, "1500.0"},
      {12.5, "12.5"},
      {0.5, "0.5"},
      {0.00012, "0.00012"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.25e20, "1.25e+20"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    auto r = bare_result("A1");
    r.record.adm_w = c.value;
    EXPECT_EQ(member_line(print_results_pretty({r}), "adm_w"), std::string("\"adm_w\": ") + c.text) << c.text;
  }
}

TEST(ResultsDocument, TextsEscapeOnlyQuotesBackslashesAndControls) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"\x1f", "\\u001f"},
      {"\x01", "\\u0001"},
      {"/", "/"},
      {"\x7f", "\x7f"},
      {"ผู้ป่วยใน", "ผู้ป่วยใน"},
      {"\"q\"", "\\\"q\\\""},
      {"a\\b", "a\\\\b"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
  };
  for (const auto& c : cases) {
    auto r = bare_result(c.text);
    EXPECT_EQ(member_line(print_results_pretty({r}), "an"), std::string("\"an\": \"") + c.written + "\"")
        << c.written;
  }
}

TEST(ResultsDocument, DroppedCountsAreWrittenInByteOrder) {
  auto r = bare_result("A1");
  for (const char* reason : {"ab", "ก", "a", "B"}) r.dropped[reason] = 1;
  const std::string doc = print_results_pretty({r});
  std::size_t at = doc.find("\"dropped\": {");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(doc.substr(at, doc.find('}', at) - at + 1),
            "\"dropped\": {\n"
            "      \"B\": 1,\n"
            "      \"a\": 1,\n"
            "      \"ab\": 1,\n"
            "      \"ก\": 1\n"
            "    }");
}

// A required float has no "none": written as null it would make the whole
// document unreadable, so it is written 0.0; the optional weight is null.
TEST(ResultsDocument, ResultWithNonFiniteNumbersReadsBack) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  auto r = bare_result("A1");
  r.record.adm_w = kNaN;
  r.record.drugs.push_back({"D1", "ยา", kInf});
  r.record.services.push_back({"2", "1001", kNaN, -kInf, std::nullopt});
  r.baseline_rw = kNaN;
  r.baseline_adjrw = kInf;
  records::Suggestion s;
  s.delta_adjrw = kNaN;
  r.suggestions.push_back(s);
  r.dropped_detail.push_back(records::DroppedProposal::from_suggestion("cloud_finalize", s));
  const std::string doc = print_results_pretty({r});
  EXPECT_EQ(member_line(doc, "adm_w"), "\"adm_w\": null");
  EXPECT_EQ(member_line(doc, "baseline_rw"), "\"baseline_rw\": 0.0");
  auto back = records::read_analysis_results(doc);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  ASSERT_EQ(back->size(), 1u);
  const records::AnalysisResult& read = (*back)[0];
  EXPECT_FALSE(read.record.adm_w.has_value());
  EXPECT_EQ(read.record.drugs[0].amount, 0.0);
  EXPECT_EQ(read.record.services[0].qty, 0.0);
  EXPECT_EQ(read.record.services[0].rate, 0.0);
  EXPECT_EQ(read.baseline_rw, 0.0);
  EXPECT_EQ(read.baseline_adjrw, 0.0);
  EXPECT_EQ(read.suggestions[0].delta_adjrw, 0.0);
  EXPECT_EQ(read.dropped_detail[0].delta_adjrw, 0.0);
  EXPECT_EQ(print_results_pretty(*back), doc);
}

TEST(ResultsDocument, NoResultsIsAnEmptyList) { EXPECT_EQ(print_results_pretty({}), "[]"); }

struct Streams {
  std::ostringstream out;
  std::ostringstream err;
};

ResultsOutput options(std::uint64_t admissions, std::optional<std::string> out_path = std::nullopt,
                      bool partial = false) {
  ResultsOutput o;
  o.admissions = admissions;
  o.out_path = std::move(out_path);
  o.partial = partial;
  return o;
}

TEST(ResultsOutput, NoResultsOfThreeAdmissionsEndsIncomplete) {
  Streams s;
  int code = output_results({}, options(3), s.out, s.err);
  EXPECT_EQ(s.out.str(), "[]\n");
  EXPECT_TRUE(s.err.str().ends_with("complete: 0/3\n")) << s.err.str();
  EXPECT_EQ(code, kExitIncomplete);
}

TEST(ResultsOutput, OutFileInAMissingFolderFailsBeforeStandardOutput) {
  testenv::TempUserEnv dir;
  const std::string path = (dir.root() / "no-such-folder" / "results.json").string();
  Streams s;
  int code = output_results({bare_result("A1")}, options(1, path), s.out, s.err);
  EXPECT_EQ(s.err.str(), "writing " + path + ": No such file or directory\n");
  EXPECT_TRUE(s.out.str().empty());
  EXPECT_EQ(code, kExitFailed);
  EXPECT_FALSE(std::filesystem::exists(dir.root() / "no-such-folder"));
}

// Only /dev/null of the files that are no regular file is written into; a
// FIFO without a reader is refused at once instead of holding the run up.
TEST(ResultsOutput, AnOutFileThatIsNoRegularFileOrTheNullDeviceIsRefusedWithoutWaiting) {
  testenv::TempUserEnv dir;
  const fs::path fifo = dir.root() / "results.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/full"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    if (!fs::exists(path)) continue;
    Streams s;
    int code = output_results({bare_result("A1")}, options(1, path), s.out, s.err);
    EXPECT_EQ(s.err.str(), "writing " + path + ": not a regular file or /dev/null\n");
    EXPECT_TRUE(s.out.str().empty());
    EXPECT_EQ(code, kExitFailed);
  }
}

// Standard output that takes no more (a full disk, a reader that went away)
// is said with the system's reason, the run gives 1, and no "complete"
// line claims otherwise; the --out file is written all the same.
TEST(ResultsOutput, StandardOutputThatFailsIsSaidAndGivesOne) {
  testenv::TempUserEnv dir;
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);  // no reader
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  const struct {
    const char* name;
    int fd;
    const char* reason;
  } cases[] = {{"a pipe without a reader", pipe_ends[1], "Broken pipe"},
               {"a full disk", full, "No space left on device"},
               {"a closed descriptor", 1000, "Bad file descriptor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fd < 0) continue;
    platform::DescriptorStreambuf buffer(c.fd);
    std::ostream out(&buffer);
    std::ostringstream err;
    const fs::path file = dir.root() / "r.json";
    fs::remove(file);
    int code = output_results({bare_result("A1")}, options(1, file.string()), out, err);
    EXPECT_EQ(code, kExitFailed);
    EXPECT_EQ(err.str(), std::string("writing the results to standard output: ") + c.reason + "\n");
    EXPECT_EQ(read_file(file), print_results_pretty({bare_result("A1")}));
  }
  ::close(pipe_ends[1]);
  if (full >= 0) ::close(full);
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(ResultsOutput, OutFileIsReplacedByTheDocumentAndStandardOutputCarriesItToo) {
  testenv::TempUserEnv dir;
  const auto path = dir.root() / "results.json";
  testenv::write_file(path, std::string(10000, 'x'));  // longer than the document: it must be emptied first
  ::chmod(path.c_str(), 0644);
  const std::vector<records::AnalysisResult> results{bare_result("A1"), bare_result("A2")};
  Streams s;
  int code = output_results(results, options(2, path.string()), s.out, s.err);
  const std::string doc = print_results_pretty(results);
  EXPECT_EQ(read_file(path), doc);
  EXPECT_EQ(s.out.str(), doc + "\n");
  EXPECT_EQ(s.err.str(), "complete: 2/2\n");
  EXPECT_EQ(code, kExitComplete);
  // The results name patients: the new file is the user's alone, and no
  // temporary file is left beside it.
  EXPECT_EQ(testenv::mode_of(path), 0600u);
  EXPECT_EQ(testenv::list_names(dir.root()), (std::set<std::string>{"results.json"}));
}

TEST(ResultsOutput, RelativeOutPathIsWrittenInTheWorkingFolder) {
  testenv::TempUserEnv dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.root());
  Streams s;
  int code = output_results({bare_result("A1")}, options(1, "r.json"), s.out, s.err);
  fs::current_path(previous);
  EXPECT_EQ(code, kExitComplete) << s.err.str();
  EXPECT_EQ(read_file(dir.root() / "r.json") + "\n", s.out.str());
}

// Whatever step fails, the earlier file keeps every byte and no temporary
// file is left.
TEST(ResultsOutput, AFailedWriteLeavesTheEarlierFileAsItWas) {
  using Op = platform::FaultyFileSystem::Op;
  const struct {
    Op op;
    int code;
    const char* text;
  } cases[] = {
      {Op::Write, ENOSPC, "No space left on device"},
      {Op::Write, EFBIG, "File too large"},
      {Op::Fsync, EIO, "Input/output error"},
      {Op::Rename, EXDEV, "Invalid cross-device link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testenv::TempUserEnv dir;
    const auto path = dir.root() / "results.json";
    const std::string earlier = "[\n  {\"an\": \"earlier\"}\n]";
    testenv::write_file(path, earlier);
    platform::FaultyFileSystem faulty;
    faulty.fail_at(c.op, 1, c.code);
    Streams s;
    int code = output_results({bare_result("A1")}, options(1, path.string()), s.out, s.err, faulty);
    EXPECT_EQ(code, kExitFailed);
    EXPECT_EQ(s.err.str(), "writing " + path.string() + ": " + c.text + "\n");
    EXPECT_EQ(s.out.str(), "");
    EXPECT_EQ(read_file(path), earlier);
    EXPECT_EQ(testenv::list_names(dir.root()), (std::set<std::string>{"results.json"}));
  }
}

// Writes half of what it is given, then kills its process.
class DyingFileSystem final : public platform::FileSystem {
 public:
  Result<void, platform::FsError> write_all(int fd, std::string_view bytes) override {
    (void)platform::FileSystem::write_all(fd, bytes.substr(0, bytes.size() / 2));
    ::raise(SIGKILL);
    return {};
  }
};

TEST(ResultsOutput, AProcessKilledWhileWritingLeavesTheEarlierFile) {
  testenv::TempUserEnv dir;
  const auto path = dir.root() / "results.json";
  const std::string earlier = "[]";
  testenv::write_file(path, earlier);
  const std::vector<records::AnalysisResult> results{bare_result("A1"), bare_result("A2")};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DyingFileSystem dying;
    (void)write_results_file(dying, path.string(), print_results_pretty(results));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(read_file(path), earlier);
}

// The temporary file that a killed writer left is removed by the next
// write of the same target; a live writer's (locked), a young one, another
// target's and other names stay.
TEST(ResultsOutput, TheNextWriteRemovesADeadWritersTemporaryFile) {
  testenv::TempUserEnv dir;
  const auto path = dir.root() / "results.json";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DyingFileSystem dying;
    (void)write_results_file(dying, path.string(), print_results_pretty({bare_result("A1")}));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::set<std::string> dead = testenv::list_names(dir.root());
  ASSERT_EQ(dead.size(), 1u);
  const std::string dead_name = *dead.begin();
  EXPECT_TRUE(dead_name.starts_with(".results.json.") && dead_name.ends_with(".tmp")) << dead_name;

  auto plant = [&](const std::string& name) {
    testenv::write_file(dir.root() / name, "half");
    return dir.root() / name;
  };
  const fs::path live = plant(".results.json.00112233445566aa.tmp");
  const fs::path young = plant(".results.json.00112233445566bb.tmp");
  const fs::path other_target = plant(".other.json.00112233445566cc.tmp");
  const fs::path other_form = plant(".results.json.0011.tmp");
  // Planted as if written a minute ago, all but the young one.
  for (const fs::path& p : {dir.root() / dead_name, live, other_target, other_form}) {
    const timespec earlier[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), earlier, 0), 0);
  }
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_EQ(write_results_file(platform::real_file_system(), path.string(), "[]"), std::nullopt);
  ::close(held);
  EXPECT_EQ(read_file(path), "[]");
  EXPECT_EQ(testenv::list_names(dir.root()),
            (std::set<std::string>{"results.json", live.filename().string(), young.filename().string(),
                                   other_target.filename().string(), other_form.filename().string()}));
}

TEST(ResultsOutput, ADeviceIsWrittenIntoNotReplaced) {
  Streams s;
  int code = output_results({bare_result("A1")}, options(1, "/dev/null"), s.out, s.err);
  EXPECT_EQ(code, kExitComplete) << s.err.str();
  EXPECT_TRUE(fs::exists("/dev/null"));
  EXPECT_FALSE(fs::is_regular_file("/dev/null"));
}

// A results path that is a symbolic link names the file it points to: that
// file is replaced, in its own folder, and the link stays as it was.
TEST(ResultsOutput, ALinkedPathReplacesTheFileItNames) {
  testenv::TempUserEnv dir;
  fs::create_directories(dir.root() / "shared");
  const fs::path linked = dir.root() / "shared" / "results.json";
  testenv::write_file(linked, "[]");
  const fs::path link = dir.root() / "results.json";
  ASSERT_EQ(::symlink("shared/results.json", link.c_str()), 0);
  Streams s;
  int code = output_results({bare_result("A1")}, options(1, link.string()), s.out, s.err);
  EXPECT_EQ(code, kExitComplete) << s.err.str();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "shared/results.json");
  EXPECT_EQ(read_file(linked) + "\n", s.out.str());
  EXPECT_EQ(testenv::mode_of(linked), 0600u);
  EXPECT_EQ(testenv::list_names(dir.root() / "shared"), (std::set<std::string>{"results.json"}));
}

TEST(ResultsOutput, ExitCodeFollowsTheCompleteResults) {
  auto grouping_failed = bare_result("A2");
  grouping_failed.grouper_failed = true;
  auto rejected = bare_result("A2");
  rejected.data_rejected.push_back({"identifier", "13 digits"});
  auto failed_pass = bare_result("A2");
  failed_pass.llm_failed_passes = 1;
  struct Case {
    const char* name;
    records::AnalysisResult second;
    std::uint64_t admissions;
    bool partial;
    const char* line;
    int code;
  };
  const Case cases[] = {
      {"all complete", bare_result("A2"), 2, false, "complete: 2/2\n", kExitComplete},
      {"grouping failed", grouping_failed, 2, false, "complete: 1/2\n", kExitIncomplete},
      {"data rejected", rejected, 2, false, "complete: 1/2\n", kExitIncomplete},
      {"failed review pass", failed_pass, 2, false, "complete: 1/2\n", kExitIncomplete},
      {"fewer results than admissions", bare_result("A2"), 3, false, "complete: 2/3\n", kExitIncomplete},
      {"cancelled run", bare_result("A2"), 2, true, "complete: 2/2\n", kExitIncomplete},
  };
  for (const auto& c : cases) {
    Streams s;
    int code = output_results({bare_result("A1"), c.second}, options(c.admissions, std::nullopt, c.partial),
                              s.out, s.err);
    EXPECT_EQ(s.err.str(), c.line) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
}

}  // namespace
}  // namespace kavrin::sessions
