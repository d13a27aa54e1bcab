// The developer tool's commands run as processes: a wrong path, a missing or
// unreadable table, a failed archive or an output that cannot be written is
// an error on standard error with exit code 1 and nothing on standard
// output; the bundled demo export still gives today's result.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/temp_env.h"

// Spawns the kavrin-dev program as a child process and holds its exit code, standard output and
// standard error against expected values. run() is the one way to the program: it puts the input
// in a file, starts the child on it, waits, and hands back the two captured streams with the code.
// The failure table shares one Inputs folder, filled before its first case, and the other tests
// prepare an environment of their own. Figures depend on the rule tables in use, so tests either
// name the demo pack in the child's environment or ask real_tables() what they may expect.
extern char** environ;

namespace kavrin::dev {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  // Stays -1 when the child could not be started or was ended by a signal, so neither can pass for
  // one of the codes the tests expect (0, 1, 2 and 5).
  int exit_code = -1;
  std::string out, err;
};

// Runs kavrin-dev with `args` (and `input` on standard input); extra
// environment entries ("NAME=value") are added to this process's.
RunResult run(const std::vector<std::string>& args, const fs::path& scratch, const std::string& input = "",
        const std::vector<std::string>& extra_env = {}) {
  // The path comes from the build as a macro. posix_spawn takes it as it stands and does not
  // search PATH.
  std::string program = KAVRIN_DEV;
  // Owns writable copies of the arguments, since argv needs char* while `args` is const. The
  // program's own path goes first, as argv[0].
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken once `all` has its final size; a later insertion could reallocate it
  // and leave them dangling.
  for (auto& a : all) argv.push_back(a.data());
  // The argument list has no length of its own: the null pointer ends it, and the same holds for
  // envp below.
  argv.push_back(nullptr);
  // The extra entries go ahead of the inherited ones. If a name occurs in both, a lookup that
  // scans from the front, as getenv does in the common C libraries, finds the extra value.
  std::vector<std::string> env_text(extra_env);
  // Read at the moment of the call, so a variable a test changes in its own process reaches the
  // children it starts afterwards.
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Fixed names inside `scratch`, which must already exist. A second run in the same folder
  // overwrites them, which is why the contents are returned as strings rather than as paths.
  const fs::path in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
  // Written even when `input` is empty: the child then meets end of file at once instead of
  // waiting on the standard input of the test process.
  testenv::write_file(in, input);
  // The actions are carried out in the child before the program starts, so this process keeps its
  // own three streams.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // If one of these opens fails, the spawn reports an error or the child exits with 127, depending
  // on the system; no case expects either outcome.
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  // Files rather than pipes: the child can write any amount to both streams while this process
  // waits, without blocking on a full pipe. O_TRUNC drops what an earlier run left.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  RunResult r;
  // posix_spawn returns the error number itself, so 0 is success and errno is not consulted.
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    // WEXITSTATUS has a meaning just for a normal exit, hence the WIFEXITED test in front of it.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read after waitpid has returned, when the child has ended and its output is complete.
  r.out = testenv::read_file(out);
  r.err = testenv::read_file(err);
  return r;
}

// The file stems of a claim folder. write_required_but and write_archive_claim both loop over this
// list, so a kind added here appears in the folders of both.
const char* const kRequired[] = {"IPD", "IDX", "IOP", "DRU", "CHA", "PAT", "LVD", "ADP", "INS"};

// Makes a claim folder with one table absent: "IPD" gives eight files, IDX.txt to INS.txt. The
// name is compared exactly, so a misspelt one leaves nothing out and nine files are written.
void write_required_but(const fs::path& dir, std::string_view left_out) {
  fs::create_directories(dir);
  for (const char* kind : kRequired)
    if (kind != left_out) testenv::write_file(dir / (std::string(kind) + ".txt"), "AN|HN\nA1|H1\n");
}

// Scratch inputs shared by every case: {root} in a case's arguments and
// message stands for this folder.
class Inputs {
 public:
  // Lays out one folder or file for each way an input can be wrong, with the rest of it valid, so
  // that a case fails for the reason it is named after.
  Inputs() {
    const fs::path r = env_.root();
    // Serves both as a claim folder without tables and as a folder given where a file is wanted.
    fs::create_directories(r / "empty");
    write_required_but(r / "no-ipd", "IPD");
    // The FIFO takes the place of the table left out. Nobody opens it for writing, so a command
    // that simply opened it to read would hang; the expected message needs a look at the file type
    // first.
    write_required_but(r / "fifo-ipd", "IPD");
    ::mkfifo((r / "fifo-ipd" / "IPD.txt").c_str(), 0600);
    write_required_but(r / "bad-dbf", "IPD");
    // Forty bytes cover the 32-byte fixed part of a DBF header, so the length field is present and
    // reads as zero.
    testenv::write_file(r / "bad-dbf" / "IPD.dbf", std::string(40, '\0'));  // header length 0
    // An unreadable IPD: mode 000, or, for root, who reads it all the same,
    // a folder where the file should be.
    write_required_but(r / "unreadable", "IPD");
    // failure_cases() asks the same question to choose the message it expects. The two branches
    // there must stay in step with the two here.
    if (::geteuid() != 0) {
      // Written with ordinary rights first and closed to reading afterwards.
      testenv::write_file(r / "unreadable" / "IPD.txt", "AN|HN\nA1|H1\n");
      ::chmod((r / "unreadable" / "IPD.txt").c_str(), 0);
    } else {
      // For root the folder named like a table counts as no table, so the message becomes the one
      // for an IPD that was not found.
      fs::create_directories(r / "unreadable" / "IPD.dbf");
    }
    // Begins with the signature of a ZIP entry and then breaks off into plain text. The space
    // after \x04 matters: a hex escape swallows every hex digit that follows it.
    testenv::write_file(r / "bad.zip", "PK\x03\x04 only the first bytes of an archive");
    // A folder with the name of a text table, so a refusal has to come from what it is and not
    // from its extension.
    fs::create_directories(r / "folder.txt");
    // A readable table for the cases whose output path is at fault.
    testenv::write_file(r / "in.txt", "AN|HN\nA1|H1\n");
    // The content is that of a readable table; it is the name that the claim commands refuse.
    testenv::write_file(r / "noread_IPD.txt", "AN|HN\nA1|H1\n");
    // The scratch folder handed to run() for the failure cases. It has to exist before the first
    // run and is left out of written().
    fs::create_directories(r / "run");
    // A valid, empty list, so print-results gets past reading it and fails on the option or the
    // output path under test.
    testenv::write_file(r / "results.json", "[]");
    // The twelve columns group-csv asks for. The three files that start with it differ from a
    // valid one in a single respect.
    const std::string header = "an,pdx,sdx,procs,age,age_days,adm_w,sex,los,admit,discharge,disch_type\n";
    testenv::write_file(r / "other-header.csv", "an,pdx,sdx,procs,age,sex,los\nA1,J189,,,40,1,3\n");
    testenv::write_file(r / "bad-age.csv", header + "A1,J189,,,40,,,1,3,20240101,20240103,1\n"
                                                    "A2,J189,,,4x,,,1,3,20240101,20240103,1\n");
    testenv::write_file(r / "bad-sex.csv", header + "A1,J189,,,40,,,3,3,20240101,20240103,1\n");
    // The last cell, disch_type, is absent together with its comma, which leaves 11 cells.
    testenv::write_file(r / "short-line.csv", header + "A1,J189,,,40,,,1,3,20240101,20240103\n");
  }
  const fs::path& root() const { return env_.root(); }
  // Every file under the root except the inputs above (what a run wrote).
  std::vector<std::string> written() const {
    std::vector<std::string> out;
    // A default-constructed iterator is the end of the walk.
    for (auto it = fs::recursive_directory_iterator(env_.root()); it != fs::recursive_directory_iterator(); ++it) {
      // Relative paths match the form in which remember_inputs() stored them.
      const std::string rel = it->path().lexically_relative(env_.root()).string();
      // Matches by prefix, which covers the captured streams under run. An output of a new case
      // must not have a name that begins with run or config, or it would go unnoticed here.
      if (rel.starts_with("run") || rel.starts_with("config")) continue;
      // Folders are passed over, so the list holds files that appeared after remember_inputs().
      // The comparison is by name.
      if (!it->is_directory() && !inputs_.contains(rel)) out.push_back(rel);
    }
    return out;
  }
  // Takes the snapshot that written() subtracts. Call it after the constructor has laid out the
  // inputs and before the first run; a file created in between would count as an input.
  void remember_inputs() {
    for (auto it = fs::recursive_directory_iterator(env_.root()); it != fs::recursive_directory_iterator(); ++it)
      inputs_.insert(it->path().lexically_relative(env_.root()).string());
  }

 private:
  // Gives the temporary root that the members above work in, so it has to live as long as the
  // paths handed to the cases.
  testenv::TempUserEnv env_;
  std::set<std::string> inputs_;
};

// Replaces each {root}, which is 6 characters long, until none is left: with the root /tmp/x,
// "{root}/empty" becomes "/tmp/x/empty". The loop ends because the root path itself does not
// contain the placeholder.
std::string expand(std::string text, const fs::path& root) {
  for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root.string());
  return text;
}

struct FailureCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  std::string name;
  // What follows the program name. An empty list runs the program without a command.
  std::vector<std::string> args;
  int exit_code;
  // Found in standard error ({root} expanded).
  std::string message;
};

// GoogleTest finds this overload through the argument's namespace and prints the name in place of
// a dump of the object's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CommandFailures : public ::testing::TestWithParam<FailureCase> {
 protected:
  // Runs once before the first case, so the folder tree is built a single time for the whole
  // table. The hook is static, which is why the inputs hang on a static pointer.
  static void SetUpTestSuite() {
    inputs_ = new Inputs;
    // Has to come before the first case; otherwise the inputs themselves would be reported as
    // files a run wrote.
    inputs_->remember_inputs();
  }
  static void TearDownTestSuite() {
    delete inputs_;
    // Cleared so that a repeated run of the suite starts from a null pointer and not from a
    // deleted object.
    inputs_ = nullptr;
  }
  static Inputs* inputs_;
};
// A static member that is not inline needs this one definition outside the class.
Inputs* CommandFailures::inputs_ = nullptr;

TEST_P(CommandFailures, ExitWithTheMessageOnStandardErrorAndWriteNothing) {
  const FailureCase& c = GetParam();
  const fs::path root = inputs_->root();
  std::vector<std::string> args;
  // The table is built without knowing the temporary folder, so the placeholder is filled in here,
  // where the inputs exist.
  for (const auto& a : c.args) args.push_back(expand(a, root));
  const RunResult r = run(args, root / "run");
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  // A substring test: the program may put a prefix before the message or more lines after it. The
  // standard error text is printed when the check fails.
  EXPECT_NE(r.err.find(expand(c.message, root)), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // Looks over the whole shared root, not just the paths of this case. A file left behind by one
  // case therefore fails the later ones too, and the first failure is the one to look at.
  EXPECT_EQ(inputs_->written(), std::vector<std::string>{});
}

const std::string kMissing = "no file of this table was found";

// Builds the table in two parts: three commands that read a claim set crossed with eight bad
// inputs, which gives 24 cases, and then single cases for the other commands.
std::vector<FailureCase> failure_cases() {
  // Root can read a file of mode 000, so the Inputs constructor prepares something else for it and
  // the message differs accordingly.
  const std::string unreadable_ipd =
      ::geteuid() != 0 ? "IPD: อ่าน {root}/unreadable/IPD.txt ไม่ได้: Permission denied" : "IPD: " + kMissing;
  struct Input {
    const char* name;
    const char* path;
    std::string message;
  };
  // The messages are fragments with their line breaks: the one for the empty folder wants IDX
  // reported on the line right after IPD, and the one without IPD wants the heading directly
  // before the IPD line.
  const Input claim_inputs[] = {
      {"MissingFolder", "{root}/missing", "อ่าน {root}/missing ไม่ได้: No such file or directory"},
      {"EmptyFolder", "{root}/empty", "IPD: " + kMissing + "\n  IDX: " + kMissing},
      {"FolderWithoutIpd", "{root}/no-ipd", "the claim set cannot be read:\n  IPD: " + kMissing + "\n"},
      {"UnreadableIpd", "{root}/unreadable", unreadable_ipd},
      {"IpdThatIsAFifo", "{root}/fifo-ipd", "IPD: {root}/fifo-ipd/IPD.txt is not a regular file"},
      {"DamagedIpdHeader", "{root}/bad-dbf", "IPD: {root}/bad-dbf/IPD.dbf: DBF header is not usable"},
      {"ZipThatFailsToUnpack", "{root}/bad.zip", "อ่านไฟล์ ZIP ไม่สำเร็จ กรุณาตรวจสอบไฟล์"},
      {"FileNotNamedLikeATable", "{root}/noread_IPD.txt", "not a claim table: {root}/noread_IPD.txt"},
  };
  std::vector<FailureCase> out;
  for (const char* command : {"demo", "ingest", "claim-check"}) {
    // A hyphen is not allowed in a test name, so claim-check is spelled out. The comparison goes
    // through std::string because two char pointers would be compared by address.
    std::string prefix = command == std::string("claim-check") ? "ClaimCheck" : command;
    // "demo" becomes "Demo", giving names such as DemoMissingFolder; "ClaimCheck" is unchanged by
    // this.
    prefix[0] = static_cast<char>(std::toupper(prefix[0]));
    for (const Input& in : claim_inputs) out.push_back({prefix + in.name, {command, in.path}, 1, in.message});
  }
  // Single cases with exit code 1, apart from the call without a command, which prints the usage
  // and ends with 2. In ReportWithABadTick the list 0:0,1 splits into 0:0, a valid tick, and 1,
  // which has no colon and is quoted in the message.
  const std::vector<FailureCase> others = {
      {"ReadTableOfAFolder", {"read-table", "{root}/folder.txt"}, 1, "{root}/folder.txt is not a regular file"},
      {"ImportOfAFolder", {"import", "{root}/empty"}, 1, "{root}/empty is not a regular file"},
      {"ImportOfAFailingZip", {"import", "{root}/bad.zip"}, 1, "อ่านไฟล์ ZIP ไม่สำเร็จ กรุณาตรวจสอบไฟล์"},
      {"WriteTableFromAFolder", {"write-table", "{root}/folder.txt", "{root}/out.txt"}, 1,
       "{root}/folder.txt is not a regular file"},
      {"WriteTableIntoAMissingFolder", {"write-table", "{root}/in.txt", "{root}/missing/out.txt"}, 1,
       "cannot write {root}/missing/out.txt: folder {root}/missing: No such file or directory"},
      {"ProtectFromAFolder", {"protect", "{root}/empty", "{root}/out.bin"}, 1, "{root}/empty is not a regular file"},
      {"ProtectOntoAFolder", {"protect", "{root}/in.txt", "{root}/empty"}, 1, "{root}/empty is not a regular file"},
      {"ProtectIntoAMissingFolder", {"protect", "{root}/in.txt", "{root}/missing/deeper/out.bin"}, 1,
       "cannot write {root}/missing/deeper/out.bin: folder {root}/missing/deeper: No such file or directory"},
      {"PrintResultsOfAFolder", {"print-results", "{root}/empty"}, 1, "{root}/empty is not a regular file"},
      {"PrintResultsOfAMissingFile", {"print-results", "{root}/missing.json"}, 1,
       "{root}/missing.json: open: No such file or directory"},
      {"PrintResultsOfNoResultsList", {"print-results", "{root}/in.txt"}, 1,
       "{root}/in.txt: expected value at line 1 column 1"},
      {"PrintResultsIntoAMissingFolder", {"print-results", "{root}/results.json", "--out", "{root}/missing/out.json"},
       1, "writing {root}/missing/out.json: No such file or directory\n"},
      {"PrintResultsWithABadAdmissionCount", {"print-results", "{root}/results.json", "--admissions", "3x"}, 1,
       "--admissions needs a count"},
      {"PdfSampleIntoAMissingFolder", {"pdf-sample", "{root}/missing/s.pdf", "ผู้ป่วย"}, 1,
       "cannot write {root}/missing/s.pdf: folder {root}/missing: No such file or directory"},
      {"PdfSampleOntoAFolder", {"pdf-sample", "{root}/empty", "ผู้ป่วย"}, 1, "{root}/empty is not a regular file"},
      {"ReportIntoAMissingFolder",
       {"report", "{root}/in.txt", "--ticks", "", "--stamp", "20240131_093000", "{root}/missing/r.pdf"}, 1,
       "cannot write {root}/missing/r.pdf: folder {root}/missing: No such file or directory"},
      {"ReportWithABadTick", {"report", "{root}/in.txt", "--ticks", "0:0,1", "--stamp", "20240131_093000", "{root}/r.pdf"},
       1, "not a tick (row:index): \"1\""},
      {"GroupCsvWithAnotherHeader", {"group-csv", "{root}/other-header.csv"}, 1,
       "the header must be an,pdx,sdx,procs,age,age_days,adm_w,sex,los,admit,discharge,disch_type"},
      {"GroupCsvWithABadAge", {"group-csv", "{root}/bad-age.csv"}, 1, "line 3: bad age"},
      {"GroupCsvWithASexOtherThanOneOrTwo", {"group-csv", "{root}/bad-sex.csv"}, 1, "line 2: bad sex"},
      {"GroupCsvWithALineOfElevenCells", {"group-csv", "{root}/short-line.csv"}, 1,
       "line 2: 11 cells, expected 12"},
      {"GroupCsvOfAMissingFile", {"group-csv", "{root}/missing.csv"}, 1,
       "{root}/missing.csv: open: No such file or directory"},
      {"UnknownRuleTable", {"grouper", "rule-tables", "no-such-table"}, 1, "unknown rule table: no-such-table"},
      {"UnknownCommand", {"no-such-command"}, 1, "unknown command: no-such-command"},
      {"NoCommandPrintsTheUsage", {}, 2, "usage: kavrin-dev <command> [arguments]"},
  };
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

// The last argument names each instance after its case instead of by its index, so a single case
// can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Commands, CommandFailures, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// wire check: the request is checked first (its refusal is printed and the
// reply is never read), then the reply is held against it.
const std::string kFinalizeVersions =
    R"({"api":"v1","schema":"stage2-evidence-v1","config":"analysis-config-v1","rule":"analysis-cloud-v1",)"
    R"("safeguard":"cloud-review-v1","policy":"meter-v1"})";
// kFinalizeDigest is taken over exactly these bytes. Changing a character here, even a space,
// calls for a new digest, or the reply that should be accepted is refused.
const std::string kFinalizeEvidence =
    R"({"schema":"stage2-evidence-v1","age":null,"age_days":null,"weight":null,"sex":"F","los":3,)"
    R"("disch_status":null,"disch_type":null,"baseline":{"drg":"04103","rw":1.25,"adjrw":1.5,"ladder":[0,1,3]},)"
    R"("diagnoses":[{"row_ref":"row_00000000000000000000000001","code":"J189","dtype":1}],"procedures":[],)"
    R"("drugs":[],"charges":[],"claim":null})";
// SHA-256 of kFinalizeEvidence (already in its canonical form).
const std::string kFinalizeDigest = "2b97d0f4ef4779801fd1e8c1b5fde1eda9b0021848c7400d879895e22ab4b706";

// Two candidates, of which the kind of the first is the variable part. Its evidence reference is
// the row_ref of the one diagnosis in kFinalizeEvidence.
std::string finalize_request(std::string_view first_kind) {
  return R"({"versions":)" + kFinalizeVersions + R"(,"evidence":)" + kFinalizeEvidence +
         R"(,"candidates":[{"kind":")" + std::string(first_kind) +
         R"(","current_code":null,"proposed_code":"N18.3","evidence_refs":["row_00000000000000000000000001"],)"
         R"("confidence":"high","delta_adjrw":0.25},{"kind":"refine_sdx","current_code":"E11",)"
         R"("proposed_code":"E11.9","evidence_refs":[],"confidence":"","delta_adjrw":0.0}]})";
}

// Drops candidate 1 in every reply. With "[0]" as `kept`, the two candidates of finalize_request
// are each accounted for once.
std::string finalize_content(std::string_view digest, std::string_view kept) {
  return R"({"versions":)" + kFinalizeVersions + R"(,"evidence_digest":")" + std::string(digest) +
         R"(","kept":)" + std::string(kept) + R"(,"drops":[{"index":1,"reason":"weak"}]})";
}

TEST(WireCheck, RequestThenReplyVerdicts) {
  testenv::TempUserEnv env;
  const fs::path root = env.root();
  testenv::write_file(root / "request.json", finalize_request("add_sdx"));
  // Differs from request.json in the letter case of the first kind, which is enough for the
  // request to be refused.
  testenv::write_file(root / "capitals.json", finalize_request("ADD_SDX"));
  // Here the content is wrapped in an object with a request id, while other-digest.json holds the
  // bare content.
  testenv::write_file(root / "reply.json", R"({"request_id":"req_x","content":)" +
                                               finalize_content(kFinalizeDigest, "[0]") + "}");
  // Well formed, 64 hex digits, but not the digest of the evidence, so the refusal is about the
  // value and not the shape.
  testenv::write_file(root / "other-digest.json", finalize_content(std::string(64, 'a'), "[0]"));
  fs::create_directories(root / "run");
  struct Case {
    std::string request, reply, out;
    int exit_code;
  };
  // A refusal is a verdict: it goes to standard output with exit code 1. The file missing.json is
  // not created, so the third case would leave an error on standard error if the reply were
  // opened.
  const Case cases[] = {
      {"request.json", "reply.json", "ok\n", 0},
      {"request.json", "other-digest.json", "refused\n", 1},
      {"capitals.json", "missing.json", "a finalize candidate kind is not supported\n", 1},
  };
  for (const Case& c : cases) {
    const RunResult r = run({"wire", "check", (root / c.request).string(), (root / c.reply).string()}, root / "run");
    EXPECT_EQ(r.out, c.out) << c.request << " " << c.reply << ": " << r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.request << " " << c.reply;
    // Must be empty for the refusals as well; this is what tells them from a failure to read or
    // parse.
    EXPECT_EQ(r.err, "") << c.request << " " << c.reply;
  }
}

TEST(WireCheck, MalformedReplyIsAnError) {
  testenv::TempUserEnv env;
  const fs::path root = env.root();
  testenv::write_file(root / "request.json", finalize_request("add_sdx"));
  // The key `kept` occurs twice, which many JSON readers accept by taking the last one.
  testenv::write_file(root / "reply.json", R"({"content":{"kept":[],"kept":[]}})");
  fs::create_directories(root / "run");
  const RunResult r =
      run({"wire", "check", (root / "request.json").string(), (root / "reply.json").string()}, root / "run");
  // The same exit code as a refusal, but with nothing on standard output and the reason on
  // standard error.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("duplicate"), std::string::npos) << r.err;
}

// wire body: the exact bytes of a request from its fields; a recovery built
// from a saved pass body keeps the payload as it stands there.
TEST(WireBody, PassBodyThenItsRecovery) {
  testenv::TempUserEnv env;
  const fs::path root = env.root();
  // Kept in a variable because the expected recovery is made by searching for this very text.
  const std::string key = "idk_" + std::string(26, '1');
  // The 3.50 is deliberate input: a number that is parsed and printed again would normally come
  // out as 3.5, so an exact match shows that the payload's text is carried through.
  const std::string pass = R"({"operation_key":")" + key + R"(","slot":{"kind":"base","index":0},"versions":)" +
                           kFinalizeVersions +
                           R"(,"recovery_generation":1,"payload":{"operation":"proposal","evidence":{"los":3.50}}})";
  testenv::write_file(root / "pass.json", pass);
  // The saved body is embedded unchanged under pass_body; beside it stands the key of the new
  // operation.
  testenv::write_file(root / "recover.json",
                      R"({"operation_key":"idk_22222222222222222222222222","pass_body":)" + pass + "}");
  // Replaces the 8 characters of "proposal", so the payload's operation no longer goes with the
  // slot, whose kind is still base.
  testenv::write_file(root / "mislabelled.json", std::string(pass).replace(pass.find("proposal"), 8, "correction"));
  fs::create_directories(root / "run");
  struct Case {
    std::string type, file, out;
    int exit_code;
  };
  // The expected recovery is the pass body with one value changed, the operation key. Everything
  // else, the order of the members included, has to be the same byte for byte.
  std::string recovered = pass;
  recovered.replace(recovered.find(key), key.size(), "idk_22222222222222222222222222");
  // The two failing cases pair a good type with an inconsistent file, and a good file with a type
  // name that the command does not build.
  const Case cases[] = {
      {"PassBody", "pass.json", pass + "\n", 0},
      {"Envelope", "recover.json", recovered + "\n", 0},
      {"PassBody", "mislabelled.json", "", 1},
      {"Ticket", "pass.json", "", 1},
  };
  for (const Case& c : cases) {
    const RunResult r = run({"wire", "body", c.type, (root / c.file).string()}, root / "run");
    EXPECT_EQ(r.out, c.out) << c.type << " " << c.file << ": " << r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.type << " " << c.file;
  }
}

// wire read of a service reply: undeclared members skipped, the catch-all
// of the error codes, and a refusal with the reader's text.
TEST(WireRead, ServiceRepliesFromTheirValueTree) {
  testenv::TempUserEnv env;
  fs::create_directories(env.root() / "run");
  struct Case {
    std::vector<std::string> args;
    std::string input, out, err;
    int exit_code;
  };
  // In the first case the input has index before kind and the output the reverse, so members come
  // out in the reader's own order. An absent current_generation is printed as null, and the code
  // quota falls to unrecognized.
  const Case cases[] = {
      {{"wire", "read", "Slot", "--from-value"}, R"({"index":2,"kind":"correction","note":1})",
       "{\n  \"kind\": \"correction\",\n  \"index\": 2\n}\n", "", 0},
      {{"wire", "read", "ServiceError"}, R"({"error":{"code":"quota"},"request_id":"x"})",
       "{\n  \"code\": \"unrecognized\",\n  \"current_generation\": null,\n  \"index\": 42\n}\n", "", 0},
      {{"wire", "read", "ClosedRun"}, R"({"run_id":"r","state":"closed"})", "",
       "error: unknown variant `closed`, expected one of `active`, `suspended`, `closing`, `completed`, "
       "`cancelled`, `expired`\n",
       1},
      {{"wire", "read", "Slot", "--text", "--from-value"}, "[]", "", "error: --text and --from-value exclude each other\n",
       1},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args, env.root() / "run", c.input);
    // Element 2 of the arguments is the type name, used here as the label of a failing case.
    EXPECT_EQ(r.out, c.out) << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[2];
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[2];
  }
}

// What `demo` printed for the bundled export before these checks existed,
// with the built-in pack of the Thai DRG 6.3 tables.
constexpr std::string_view kDemoOutput =
    "AN\tDRG\tRW\tAdjRW\n"
    "670000001\t26030\t1.7274\t1.5719\n"
    "670000002\t05530\t1.0396\t1.0396\n"
    "670000003\t26509\t0.0000\t0.0000\n"
    "670000004\t08020\t4.0436\t4.0436\n"
    "670000005\t04550\t0.6005\t0.6005\n"
    "670000006\t04680\t1.8360\t1.8360\n"
    "670000007\t18500\t0.7880\t0.7880\n"
    "670000008\t26509\t0.0000\t0.0000\n"
    "670000009\t10530\t0.3938\t0.6086\n"
    "670000010\t10530\t0.3938\t0.3938\n"
    "670000011\t26509\t0.0000\t0.0000\n"
    "670000012\t05220\t2.1360\t2.5531\n"
    "12 admissions grouped (9 valid), total AdjRW 13.4351; 0 duplicate AN rows, 0 with unrecognised "
    "procedures, 0 left out\n";

// Ends with a line feed, so a comparison with it covers the whole line.
const std::string kDemoNotice = "demo grouper tables: these are not real Thai DRG results\n";

// Starts from the source folder given by the build, so the test does not depend on the directory
// it is started in.
std::string samples() { return std::string(KAVRIN_SOURCE_DIR) + "/samples/demo-claims"; }
// The macro has to be a string literal in every build; its length decides which expectations
// apply.
bool real_tables() { return !std::string(KAVRIN_DRG_TABLES).empty(); }

TEST(CommandResults, BundledDemoExportGivesTodaysOutput) {
  testenv::TempUserEnv env;
  const RunResult r = run({"demo", samples()}, env.root());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The real tables allow a comparison of every byte. The summary follows from the rows: three of
  // 26509 leave 9 valid of 12, and the AdjRW column adds up to 13.4351. Other tables give other
  // figures, so just the notice and the column heading are checked.
  if (real_tables())
    EXPECT_EQ(r.out, kDemoOutput);
  else
    EXPECT_TRUE(r.out.starts_with(kDemoNotice + "AN\tDRG\tRW\tAdjRW\n")) << r.out;
}

// The headless results document of three results: a bare one whose grouping
// failed (every omission of an empty field, `optimal_rows` null), a full one
// (versions, claim evidence with a physician of "" left out and of " " kept,
// a proposal whose `manual_original` is two deep, dropped counts out of
// order, `optimal_rows` []) and one whose data was rejected; written to
// --out (without a final line feed) and standard output.
TEST(CommandResults, PrintResultsWritesTheGoldenDocument) {
  testenv::TempUserEnv env;
  const fs::path data = fs::path(KAVRIN_SOURCE_DIR) / "tests" / "sessions" / "data";
  // Not the name of a capture file: run() uses the same folder for stdin, stdout and stderr.
  const fs::path out_file = env.root() / "results.json";
  const RunResult r = run({"print-results", (data / "print_results_input.json").string(), "--out",
                           out_file.string(), "--admissions", "4"},
                          env.root());
  const std::string expected = testenv::read_file(data / "print_results_expected.txt");
  // Without this check an empty expected file would match a program that printed nothing.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(testenv::read_file(out_file) + "\n", expected);
  // Four admissions were announced and three results given, of which one counts as complete.
  EXPECT_EQ(r.err, "complete: 1/4\n");
  // An incomplete run has exit code 5, apart from the 1 of an error: the document is written in
  // full all the same.
  EXPECT_EQ(r.exit_code, 5);
}

// No results of three admissions: the empty list, and the run counts as
// incomplete.
TEST(CommandResults, PrintResultsOfNoResultsEndsIncomplete) {
  testenv::TempUserEnv env;
  // The spaces and the line feed are there to show that the list is parsed and printed afresh,
  // since "[]" is expected back.
  testenv::write_file(env.root() / "results.json", " [ ]\n");
  const RunResult r = run({"print-results", (env.root() / "results.json").string(), "--admissions", "3"}, env.root());
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(r.err, "complete: 0/3\n");
  EXPECT_EQ(r.exit_code, 5);
}

// A record whose principal diagnosis (MDC 15, neonatal) has no DC for an
// adult: the DC assignment runs and finds none.
constexpr std::string_view kAdultWithNeonatalPrincipal =
    R"({"an":"1","hn":null,"age":40,"age_days":null,"sex":"M","los":3,"admit":"20240101",)"
    R"("discharge":"20240103","time_adm":"0800","time_dsc":"1000","disch_status":"1","disch_type":"1",)"
    R"("adm_w":null,"leaveday":0,"hcode":null,"changwat":null,"amphur":null,"inscl":null,"ward":null,)"
    R"("svctype":null,"diagnoses":[{"code":"P270","dtype":1,"drdx":null}],"procedures":[],"drugs":[],)"
    R"("charges":[],"services":[],"claim_evidence":null,"treatment_checks":[]})";

TEST(CommandResults, ExplainNamesTheAssignmentThatFoundNoDc) {
  // The expected sentence depends on how the real tables treat this diagnosis, so the test is
  // skipped without them.
  if (!real_tables()) GTEST_SKIP() << "KAVRIN_DRG_TABLES not given";
  testenv::TempUserEnv env;
  const RunResult r = run({"group", "--explain"}, env.root(), std::string(kAdultWithNeonatalPrincipal));
  // An admission that gets no DC is a result and not a failure of the command, hence exit code 0.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The line feeds at both ends tie the text to a whole line of the output.
  EXPECT_NE(r.out.find("\nno DC for this principal diagnosis at this age: Err 2: no DC for this case\n"),
            std::string::npos)
      << r.out;
  // These two checks rule out wordings that would tell the reader something else: that the
  // assignment was not reached, or merely that there is no DC.
  EXPECT_EQ(r.out.find("stopped before the DC assignment"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DC: none"), std::string::npos) << r.out;
}

// group-csv reads every cell into the record that `group` is given as JSON:
// each output line has the DRG, RW, AdjRW and validity `group` gives for the
// same admission, whatever the pack. The cases use every column: several
// secondaries and procedures, a newborn's age in days and weight, a woman,
// empty cells and an admission without a principal diagnosis. (Each process
// loads the pack: few cases keep the test short under the sanitizers.)
struct CsvAdmission {
  // The cells are kept as text, so an empty one can stand for a value not given and the same
  // characters go into both the CSV line and the JSON record.
  std::string an, pdx;
  // Joined with semicolons inside one CSV cell, and written as an array in the record.
  std::vector<std::string> sdx, procs;
  std::string age, age_days, adm_w, sex, los, admit, discharge, disch_type;
};

std::string joined(const std::vector<std::string>& items, std::string_view sep, std::string_view before = "",
                   std::string_view after = "") {
  std::string out;
  for (const std::string& item : items) {
    // Whether a separator is due is judged by the text so far, so the first item must not come out
    // empty. Empty items after it keep their place: A2, an empty one and I10 give "A2,,I10".
    if (!out.empty()) out += sep;
    out += std::string(before) + item + std::string(after);
  }
  return out;
}

// The cells follow the order of the header line. Admission A2 becomes
// "A2,,I10,,40,,,1,3,20240401,20240404,1".
std::string csv_line(const CsvAdmission& a) {
  return joined({a.an, a.pdx, joined(a.sdx, ";"), joined(a.procs, ";"), a.age, a.age_days, a.adm_w, a.sex, a.los,
                 a.admit, a.discharge, a.disch_type},
                ",");
}

// Writes the same admission as `group` reads it. Columns the CSV does not have are null or empty
// lists, so both commands start from equal data.
std::string json_record(const CsvAdmission& a) {
  // A number is copied without quotes, so its cell must already be valid JSON, as 1450 is; an
  // empty cell becomes null.
  auto number = [](const std::string& v) { return v.empty() ? std::string("null") : v; };
  // Adds quotes and does no escaping, so the values must not contain quotes or backslashes.
  auto text = [](const std::string& v) { return v.empty() ? std::string("null") : "\"" + v + "\""; };
  std::vector<std::string> diagnoses;
  // An admission without a principal diagnosis gets no entry of dtype 1 at all, rather than one
  // with an empty code.
  if (!a.pdx.empty()) diagnoses.push_back(R"({"code":")" + a.pdx + R"(","dtype":1,"drdx":null})");
  for (const std::string& code : a.sdx) diagnoses.push_back(R"({"code":")" + code + R"(","dtype":2,"drdx":null})");
  // Sex 1 becomes M and any other cell F. Each procedure is wrapped by joined(), so 9671 becomes
  // {"code":"9671"}.
  return R"({"an":")" + a.an + R"(","hn":null,"age":)" + number(a.age) + R"(,"age_days":)" + number(a.age_days) +
         R"(,"sex":)" + text(a.sex == "1" ? "M" : "F") + R"(,"los":)" + number(a.los) + R"(,"admit":)" +
         text(a.admit) + R"(,"discharge":)" + text(a.discharge) +
         R"(,"time_adm":null,"time_dsc":null,"disch_status":null,"disch_type":)" + text(a.disch_type) +
         R"(,"adm_w":)" + number(a.adm_w) +
         R"(,"leaveday":null,"hcode":null,"changwat":null,"amphur":null,"inscl":null,"ward":null,)"
         R"("svctype":null,"diagnoses":[)" +
         joined(diagnoses, ",") + R"(],"procedures":[)" + joined(a.procs, ",", R"({"code":")", R"("})") +
         R"(],"drugs":[],"charges":[],"services":[],"claim_evidence":null,"treatment_checks":[]})";
}

// The value of `"name": ` in the pretty JSON that `group` prints.
std::string json_field(const std::string& doc, const std::string& name) {
  // A plain text search that takes the first occurrence at any depth, so it suits names that come
  // first in the document at the place wanted.
  const std::size_t at = doc.find("\"" + name + "\": ");
  // Returns a readable marker instead of throwing, so an absent drg shows up in the compared line.
  if (at == std::string::npos) return "(no " + name + ")";
  // The 4 counts the two quotes, the colon and the space around the name.
  const std::size_t from = at + name.size() + 4;
  // The value ends at the next comma or line feed, so a string with a comma in it would be cut
  // short.
  std::string value = doc.substr(from, doc.find_first_of(",\n", from) - from);
  // Takes the quotes off a string, so "04103" with its quotes gives the bare code; numbers, true
  // and null pass unchanged.
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

std::string four_decimals(const std::string& number) {
  char text[64];
  // Brings the number to the form of the CSV output: 1.25 becomes 1.2500. strtod gives 0 for text
  // that is no number, so null becomes 0.0000.
  std::snprintf(text, sizeof text, "%.4f", std::strtod(number.c_str(), nullptr));
  return text;
}

TEST(GroupCsv, EachLineGroupsLikeTheGroupCommand) {
  // A1 is the newborn, aged 3 days and with a weight of 1450. A2 has a secondary diagnosis and no
  // principal one. A3 has three secondaries and three procedures.
  const CsvAdmission admissions[] = {
      {"A1", "P073", {"P220"}, {"9671"}, "0", "3", "1450", "2", "12", "20240201", "20240213", "1"},
      {"A2", "", {"I10"}, {}, "40", "", "", "1", "3", "20240401", "20240404", "1"},
      {"A3", "A190", {"D309", "M7979", "E617"}, {"CE002", "8140", "7973"}, "58", "", "", "2", "7", "20260418",
       "20260424", "9"},
  };
  testenv::TempUserEnv env;
  std::string csv = "an,pdx,sdx,procs,age,age_days,adm_w,sex,los,admit,discharge,disch_type\n";
  std::string expected = "an,drg,rw,adjrw,valid\n";
  int valid = 0;
  // Each admission goes to `group` by itself while its line is added to one CSV, so the expected
  // output comes from the program and needs no fixed figures.
  for (const CsvAdmission& a : admissions) {
    csv += csv_line(a) + "\n";
    const RunResult g = run({"group"}, env.root(), json_record(a));
    ASSERT_EQ(g.exit_code, 0) << a.an << ": " << g.err;
    // An admission that cannot be grouped still ends with exit code 0; its outcome is read from
    // the `valid` member.
    const bool is_valid = json_field(g.out, "valid") == "true";
    valid += is_valid ? 1 : 0;
    expected += a.an + "," + json_field(g.out, "drg") + "," + four_decimals(json_field(g.out, "rw")) + "," +
                four_decimals(json_field(g.out, "adjrw")) + "," + (is_valid ? "1" : "0") + "\n";
  }
  // Both outcomes are compared, not only the errors (the demo tables group
  // none of these three; the lines are still compared below).
  if (real_tables()) {
    // Guards the test against passing on invalid lines alone: one of the three, and not more, may
    // be invalid with the real tables.
    EXPECT_EQ(valid, 2);
  }
  testenv::write_file(env.root() / "admissions.csv", csv);
  const RunResult r = run({"group-csv", (env.root() / "admissions.csv").string()}, env.root());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  // The time differs from run to run, so it is matched by pattern. It goes to standard error,
  // which leaves standard output fit for the exact comparison above.
  EXPECT_TRUE(std::regex_match(r.err, std::regex("grouped 3 admissions in [0-9]+\\.[0-9]{3} s\n"))) << r.err;
}

// A pack made from the demo tables says so once, first, wherever a DRG, RW
// or AdjRW is shown; pack-info names the tables of any pack. (The built-in
// pack of the real tables says nothing: BundledDemoExportGivesTodaysOutput.)
const std::vector<std::string> kWithDemoPack{std::string("KAVRIN_PACK=") + KAVRIN_TEST_DEMO_PACK};

// app-run drives the application state without a window: the mock gate set
// dropped and analysed, the first review row ticked, the second ticked and
// unticked, then the export. With the demo tables no single proposal of the
// mock set changes its admission's DRG (one added secondary diagnosis stays
// below the next complication level); the two of MOCK-PAIR, the best
// combination and so the first two rows, raise it together when regrouped.
TEST(AppRun, MockReviewTicksAndExport) {
  testenv::TempUserEnv env;
  const fs::path script = env.root() / "script.json";
  // The script addresses proposals by their row in the printed list, counted from 0.
  testenv::write_file(script, R"({"mock": true, "actions": [
    {"action": "drop", "mock_gates": true}, {"action": "start"},
    {"action": "tick", "row": 0}, {"action": "tick", "row": 1}, {"action": "untick", "row": 1},
    {"action": "export"}]})");
  // The empty string stands for standard input; it is given so that the environment can follow as
  // the fourth argument.
  const RunResult r = run({"app-run", script.string()}, env.root(), "", kWithDemoPack);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // After the row number comes the pair that the ticks are printed as. Row 0 is 11:0, so the
  // action on row 0 shows up as "ticks: [11:0]".
  const std::string rows =
      "  0 11:0 MOCK-PAIR add_sdx -->I509 +0.0000\n"
      "  1 11:1 MOCK-PAIR add_sdx -->E119 +0.0000\n"
      "  2 0:0 MOCK-ADD add_sdx -->E119 +0.0000\n"
      "  3 7:0 MOCK-CHANGE-PDX change_pdx I509->I110 +0.0000\n"
      "  4 12:0 MOCK-RAISE add_sdx -->K219 +0.0000\n"
      "  5 13:0 MOCK-REFINE-PDX refine_pdx I48->I489 +0.0000\n"
      "  6 14:0 MOCK-REFINE-SDX refine_sdx I48->I489 +0.0000\n"
      "  7 10:0 MOCK-LOWER change_pdx J189->K30 -0.6000\n";
  const std::string analysed = "admissions: 21 results: 21 review rows: 8 processed: 21 failed: 0\n";
  // Builds the text of one action in the order app-run prints it. `counts` and `shown` bring their
  // own line feeds and the other parts do not.
  const auto step = [&](std::string head, std::string screen, std::string counts, std::string ticks,
                        std::string gain, std::string shown) {
    return head + "\nscreen: " + screen + "\nnotice: -\n" + counts + "ticks: [" + ticks + "]\napproved gain: " + gain +
           "\n" + shown;
  };
  // The gain is 0.0000 with one tick, 0.4400 with both and 0.0000 again after the untick. It is
  // not the sum of the row figures, which are +0.0000 for both rows.
  std::string expected =
      step("== 1 drop", "Start", "admissions: 21 results: 0 review rows: 0 processed: 0 failed: 0\n", "", "0.0000", "") +
      step("== 2 start", "Review", analysed, "", "0.0000", rows) +
      step("== 3 tick", "Review", analysed, "11:0", "0.0000", rows) +
      step("== 4 tick", "Review", analysed, "11:0, 11:1", "0.4400", rows) +
      step("== 5 untick", "Review", analysed, "11:0", "0.0000", rows) +
      step("== 6 export", "Exported", analysed, "11:0", "0.0000", rows);
  // Has to stop the test on a mismatch, because the tail is cut off below by the length of this
  // text.
  ASSERT_TRUE(r.out.starts_with(expected)) << r.out;

  // Then the three files the export wrote, in one new folder of the
  // per-user exports folder.
  const std::string exports = (env.data_dir() / "exports").string();
  // The stamp is captured once and repeated as \1, so the folder and the files named after it must
  // carry the same one. The path goes into the pattern as it stands, with regex rules applying to
  // its characters.
  const std::regex paths("export zip: " + exports + "/export_([0-9]{8}_[0-9]{6})/export_\\1\\.zip\n"
                         "export xlsx: " + exports + "/export_\\1/summary\\.xlsx\n"
                         "export pdf: " + exports + "/export_\\1/chart_\\1\\.pdf\n");
  const std::string tail = r.out.substr(expected.size());
  std::smatch m;
  // The match covers the whole tail, so a further line after the three paths would fail it.
  ASSERT_TRUE(std::regex_match(tail, m, paths)) << tail;
  const fs::path folder = fs::path(exports) / ("export_" + m[1].str());
  for (const std::string& name : {"export_" + m[1].str() + ".zip", std::string("summary.xlsx"), "chart_" + m[1].str() + ".pdf"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    // Checks for content without looking into it: an empty file would satisfy the test above.
    EXPECT_GT(fs::file_size(folder / name), 0u) << name;
  }
}

// The texts `app-run --draw` printed after each action ("draw: <text>"
// lines under "== <step> <action>"), one set per action.
std::vector<std::set<std::string>> drawn_per_action(const std::string& out) {
  // Repeated texts within one action fall together in the set, so the result tells whether a text
  // was drawn, not how often or in what order.
  std::vector<std::set<std::string>> steps;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    // Lets a last line without a line feed be read as well; pos then passes the end and the loop
    // stops.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    if (line.starts_with("== ")) steps.emplace_back();
    // Draw lines before the first heading belong to no action and are passed over. The 6 is the
    // length of "draw: ".
    if (line.starts_with("draw: ") && !steps.empty()) steps.back().insert(line.substr(6));
    pos = end + 1;
  }
  return steps;
}

// --draw lays out each screen through the window's draw with no renderer:
// the Start screen with the dropped set, Review, Audit and Exported each
// draw their own texts and none of another screen's.
TEST(AppRun, DrawPrintsTheTextsOfEachScreen) {
  testenv::TempUserEnv env;
  const fs::path script = env.root() / "script.json";
  // Five actions, so the steps are numbered 0 to 4 in the table below.
  testenv::write_file(script, R"({"mock": true, "actions": [
    {"action": "drop", "mock_gates": true}, {"action": "start"}, {"action": "tick", "row": 0},
    {"action": "audit"}, {"action": "export"}]})");
  const RunResult r = run({"app-run", script.string(), "--draw"}, env.root(), "", kWithDemoPack);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::set<std::string>> steps = drawn_per_action(r.out);
  // The table indexes `steps` directly, so a wrong number of actions must end the test here.
  ASSERT_EQ(steps.size(), 5u) << r.out;

  // The first text in `shown` is the mark of the screen, one that the other listed steps must not
  // draw. Put a text there that is unique to the screen.
  struct Screen {
    std::size_t step;
    std::vector<std::string> shown;
  };
  // Step 2, the tick, is not listed: it stays on the screen of step 1 and would draw the same
  // mark.
  const std::vector<Screen> screens = {
      {0, {"เริ่มวิเคราะห์", "ผู้ป่วย", "การ Admit", "21 ครั้ง", "ค่ารักษารวม"}},
      {1, {"วิเคราะห์สมบูรณ์ 21/21 ราย • พบข้อเสนอ 8 รายการ", "ข้อเสนอทั้งหมดมาจากโหมดทดสอบ ไม่ใช่ AI จริง", "ต่อไป",
           "ล้างทั้งหมด", "MOCK-PAIR"}},
      {3, {"ตรวจสอบข้อมูลส่งเบิก", "ส่งออกไฟล์", "ย้อนกลับ", "อนุมัติ", "ข้อเสนอแก้ไข"}},
      {4, {"ส่งออกเรียบร้อย", "ไฟล์ ZIP", "ไฟล์สรุป (xlsx)", "เปิดโฟลเดอร์", "เริ่มงานใหม่"}},
  };
  for (const Screen& screen : screens) {
    for (const std::string& text : screen.shown) {
      EXPECT_TRUE(steps[screen.step].contains(text)) << "step " << screen.step << " lacks " << text;
    }
    // What is the mark of one screen is drawn by no other.
    for (const Screen& other : screens) {
      if (other.step == screen.step) continue;
      EXPECT_FALSE(steps[other.step].contains(screen.shown.front()))
          << "step " << other.step << " draws " << screen.shown.front();
    }
  }
}

TEST(DemoTables, DemoSaysSoOnceBeforeTheGroupings) {
  testenv::TempUserEnv env;
  const RunResult r = run({"demo", samples()}, env.root(), "", kWithDemoPack);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(kDemoNotice + "AN\tDRG\tRW\tAdjRW\n")) << r.out;
  // The search starts at position 1, past the notice at the very beginning, so it finds a second
  // copy if there is one.
  EXPECT_EQ(r.out.find(kDemoNotice, 1), std::string::npos);
}

// Standard output stays one JSON document; the notice goes first on
// standard error.
TEST(DemoTables, GroupSaysSoOnStandardError) {
  testenv::TempUserEnv env;
  const RunResult r = run({"group"}, env.root(), std::string(kAdultWithNeonatalPrincipal), kWithDemoPack);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // An exact comparison: the notice comes once and nothing else is written to standard error.
  EXPECT_EQ(r.err, kDemoNotice);
  EXPECT_TRUE(r.out.starts_with("{")) << r.out;
}

TEST(DemoTables, PackInfoNamesTheTablesOfThePack) {
  testenv::TempUserEnv env;
  // The pack is named as an argument here and not through the environment.
  const RunResult demo = run({"pack-info", KAVRIN_TEST_DEMO_PACK}, env.root());
  ASSERT_EQ(demo.exit_code, 0) << demo.err;
  EXPECT_NE(demo.out.find("\nbuilt from: synthetic demo tables\n"), std::string::npos) << demo.out;
}

// One admission for the evidence commands: {age}, {an} and {drug} are
// replaced by each case.
std::string admission(std::string_view age, std::string_view drug_name) {
  // The age stands without quotes, so "40" and "-1" become JSON numbers; the drug name is placed
  // inside quotes and must need no escaping.
  std::string text =
      R"({"an":"6700012345","hn":"HN0099887","age":{age},"age_days":null,"sex":"M","los":3,)"
      R"("admit":"20240101","discharge":"20240103","time_adm":"0800","time_dsc":"1000","disch_status":"1",)"
      R"("disch_type":"1","adm_w":null,"leaveday":0,"hcode":"10661","changwat":"10","amphur":"01","inscl":"UCS",)"
      R"("ward":"W7","svctype":null,"diagnoses":[{"code":"J189","dtype":1,"drdx":null}],"procedures":[],)"
      R"("drugs":[{"code":"D1","name":"{drug}","amount":2.0}],"charges":[{"code":"C1","amount":150.5,)"
      R"("date":"20240102"}],"services":[],"claim_evidence":null,"treatment_checks":[]})";
  // The counts 5 and 6 are the lengths of the placeholders. Both must stay in the template, since
  // replacing at a position that was not found throws.
  text.replace(text.find("{age}"), 5, age);
  text.replace(text.find("{drug}"), 6, drug_name);
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  // A line counts once its line feed is found: "a\nb\n" gives a and b, while "a\nb" gives just a.
  for (std::size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    out.push_back(text.substr(from, nl - from));
  return out;
}

// The bytes and digest of a built admission carry nothing that names the
// patient, and the strict reader gives the same bytes back. (The small demo
// pack groups: what is shown does not depend on the tables.)
TEST(EvidenceCommands, EvidencePrintsBytesAndDigestThatReadBack) {
  testenv::TempUserEnv env;
  const fs::path record = env.root() / "record.json";
  testenv::write_file(record, admission("40", "Ceftriaxone 1 g IV"));
  const RunResult built = run({"evidence", record.string()}, env.root(), "", kWithDemoPack);
  ASSERT_EQ(built.exit_code, 0) << built.err;
  const std::vector<std::string> lines = lines_of(built.out);
  // The first line is the evidence and the second its digest. The checks below index both, so the
  // count has to hold first.
  ASSERT_EQ(lines.size(), 2u) << built.out;
  // The age of 40 leaves the program as the band 40-44, not as the exact number.
  EXPECT_TRUE(lines[0].starts_with(R"({"schema":"stage2-evidence-v1","age":"40-44","age_days":null,)")) << lines[0];
  EXPECT_NE(lines[0].find(R"("name":"Ceftriaxone 1 g IV","amount":2.0,"route":{"iv_route":true,)"),
            std::string::npos)
      << lines[0];
  // Values from the admission template: its numbers, dates, time, ward, scheme and hospital code.
  // The search covers the whole line, so a value added here must not also occur by chance inside
  // an allowed field.
  for (const char* hidden : {"6700012345", "HN0099887", "20240101", "20240102", "0800", "W7", "UCS", "10661"})
    EXPECT_EQ(lines[0].find(hidden), std::string::npos) << hidden;
  // A digest of 32 bytes as 64 lower-case hex digits.
  EXPECT_EQ(lines[1].size(), 64u);
  EXPECT_EQ(lines[1].find_first_not_of("0123456789abcdef"), std::string::npos) << lines[1];

  // The line is passed without its line feed, and the reader prints the same bytes with one added.
  const RunResult read = run({"evidence-read"}, env.root(), lines[0]);
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, lines[0] + "\n");
}

// Evidence with every key but `claim`, for the reading cases.
const std::string kEvidenceWithoutClaim =
    R"({"schema":"stage2-evidence-v1","age":null,"age_days":null,"weight":null,"sex":"M","los":1,)"
    R"("disch_status":null,"disch_type":null,"baseline":{"drg":"0410","rw":1.0,"adjrw":1.0,"ladder":[]},)"
    R"("diagnoses":[],"procedures":[],"drugs":[],"charges":[]})";
std::string evidence_with_claim(std::string_view schema) {
  // Cuts off the closing brace and puts the last key and a new brace in its place.
  std::string text = kEvidenceWithoutClaim.substr(0, kEvidenceWithoutClaim.size() - 1) + R"(,"claim":null})";
  // The 18 is the length of the schema name. Passing that same name leaves the text as it was, and
  // "v2" makes evidence whose schema is refused.
  return text.replace(text.find("stage2-evidence-v1"), 18, schema);
}

struct EvidenceCommandCase {
  std::string name;
  std::vector<std::string> args;  // {record} stands for the record file
  std::string record;             // written to {record} when not empty
  std::string input;              // standard input
  int exit_code;
  std::string message;  // found in standard error when the command fails
};

void PrintTo(const EvidenceCommandCase& c, std::ostream* os) { *os << c.name; }

// Holds no shared state: unlike CommandFailures, each case sets up its own environment.
class EvidenceCommandResults : public ::testing::TestWithParam<EvidenceCommandCase> {};

// A failure is the error's kind (and sentence) on standard error, exit 1,
// and nothing on standard output.
TEST_P(EvidenceCommandResults, ExitCodeAndMessage) {
  const EvidenceCommandCase& c = GetParam();
  testenv::TempUserEnv env;
  const fs::path record = env.root() / "record.json";
  // An empty record means that no file is created, and that is just what MissingRecordFile needs.
  if (!c.record.empty()) testenv::write_file(record, c.record);
  std::vector<std::string> args;
  // The placeholder has to be the whole argument; unlike expand(), this does not look inside a
  // longer one.
  for (const auto& a : c.args) args.push_back(a == "{record}" ? record.string() : a);
  const RunResult r = run(args, env.root(), c.input, kWithDemoPack);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  // For the case that succeeds the exit code is all that is checked.
  if (c.exit_code == 0) return;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// The first drug name holds the admission's own number, the second 13 digits that match none of
// its fields; both are refused. The evidence without `claim` is refused by both readers, each with
// its own text, while an explicit null is accepted.
INSTANTIATE_TEST_SUITE_P(
    Commands, EvidenceCommandResults,
    ::testing::Values(
        EvidenceCommandCase{"NegativeAge", {"evidence", "{record}"}, admission("-1", "Paracetamol"), "", 1,
                            "error: InvalidField: age is negative\n"},
        EvidenceCommandCase{"AnInADrugName", {"evidence", "{record}"}, admission("40", "Tab 6700012345"), "", 1,
                            "error: IdentifyingData\n"},
        EvidenceCommandCase{"ThirteenDigitsInADrugName", {"evidence", "{record}"},
                            admission("40", "Tab 1234567890123 x"), "", 1, "error: IdentifyingData\n"},
        EvidenceCommandCase{"MissingRecordFile", {"evidence", "{record}"}, "", "", 1, "record.json"},
        EvidenceCommandCase{"ReadRootArray", {"evidence-read"}, "", "[]", 1,
                            "error: Invalid: evidence must be a JSON object\n"},
        EvidenceCommandCase{"ReadWithoutClaim", {"evidence-read"}, "", kEvidenceWithoutClaim, 1,
                            "error: Invalid: evidence must carry every nullable field explicitly, possibly null\n"},
        EvidenceCommandCase{"ReadTextWithoutClaim", {"evidence-read", "--text"}, "", kEvidenceWithoutClaim, 1,
                            "missing field `claim`"},
        EvidenceCommandCase{"ReadPassesTheBoundsErrorOn", {"evidence-read"}, "", evidence_with_claim("v2"), 1,
                            "error: Invalid: schema must be stage2-evidence-v1\n"},
        EvidenceCommandCase{"ReadWithNullClaim", {"evidence-read"}, "", evidence_with_claim("stage2-evidence-v1"),
                            0, ""}),
    [](const ::testing::TestParamInfo<EvidenceCommandCase>& info) { return info.param.name; });

// One admission "1" with J18.9 (principal) and A41.9, as the claim below
// gives it, analysed with the cloud-review versions and one proposal to
// make A41.9 the principal diagnosis.
constexpr std::string_view kArchiveResults = R"([{"analysis_versions":{"api":"v1","schema":"stage2-evidence-v1",
"config":"analysis-config-v1","rule":"analysis-cloud-v1","safeguard":"cloud-review-v1","policy":"meter-v1"},
"record":{"an":"1","hn":"H1","age":null,"age_days":null,"sex":null,"los":4,"admit":"20240105",
"discharge":"20240108","time_adm":"1000","time_dsc":"1200","disch_status":"1","disch_type":"1","adm_w":0.0,
"leaveday":null,"hcode":null,"changwat":null,"amphur":null,"inscl":null,"ward":"W1","svctype":null,
"diagnoses":[{"code":"J18.9","dtype":1,"drdx":null},{"code":"A41.9","dtype":2,"drdx":null}],"procedures":[],
"drugs":[],"charges":[],"services":[],"claim_evidence":{"iop_complete":false,"dru_complete":false,
"procedures":[],"drugs":[]}},"baseline_drg":null,"baseline_rw":0.0,"baseline_adjrw":0.0,"baseline_valid":false,
"baseline_pcl":0,"suggestions":[{"record_an":"1","kind":"change_pdx","current_code":"J18.9","proposed_code":"A41.9",
"evidence":"x","evidence_refs":[],"rationale":"","confidence":"high","drg_before":null,"drg_after":null,
"rw_before":0.0,"rw_after":0.0,"adjrw_before":0.0,"adjrw_after":0.0,"delta_rw":0.0,"delta_adjrw":0.25,
"valid":true,"note":"","drop_reason":""}],"llm_failed_passes":0,"llm_passes":1,"grouper_failed":false,
"grouper_error":"","dropped":{},"proposed_total":1,"optimal_rows":null}])";

// The same codes, types and order as in the record of kArchiveResults. The export goes through as
// long as the two agree.
constexpr std::string_view kArchiveIdx = "AN|DIAG|DXTYPE\n1|J18.9|1\n1|A41.9|2\n";

fs::path write_archive_claim(const fs::path& root) {
  const fs::path claim = root / "claim";
  fs::create_directories(claim);
  // Puts down every table with a header and no rows; IPD and IDX are given their content
  // afterwards.
  for (const char* kind : kRequired) testenv::write_file(claim / (std::string(kind) + ".txt"), "AN|HN\n");
  testenv::write_file(claim / "IPD.txt",
                      "HN|AN|DATEADM|TIMEADM|DATEDSC|TIMEDSC|DISCHS|DISCHT|WARDDSC\n"
                      "H1|1|20240105|1000|20240108|1200|1|1|W1\n");
  // Removed before the upper-case name is written: otherwise the folder would hold two IDX tables
  // or, where names ignore case, the new file would be the one deleted.
  fs::remove(claim / "IDX.txt");
  testenv::write_file(claim / "IDX.TXT", std::string(kArchiveIdx));
  testenv::write_file(root / "results.json", std::string(kArchiveResults));
  return claim;
}

TEST(ArchiveCommands, RewritePrintsTheStagedIdxAndTheListAndLeavesTheSourceAlone) {
  testenv::TempUserEnv env;
  const fs::path claim = write_archive_claim(env.root());
  // The tick 0:0 is the first result and its first suggestion, the change of the principal
  // diagnosis to A41.9.
  const RunResult r =
      run({"rewrite", claim.string(), (env.root() / "results.json").string(), "--ticks", "0:0"}, env.root());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A41.9 takes type 1 and the former principal J18.9 goes to type 2. The codes in the table are
  // written without the dot, those in the list of changes with it, and the file keeps its name
  // IDX.TXT.
  EXPECT_EQ(r.out,
            "== IDX.TXT\nAN|DIAG|DXTYPE\n1|A419|1\n1|J189|2\n== applied_changes.txt\n"
            "# บันทึกการแก้ไข (applied changes)\n\nAN 1: [change_pdx] J18.9 → A41.9 (delta AdjRW +0.2500) - x\n"
            "# เวอร์ชันที่ใช้ในการวิเคราะห์ (audit)\nAN 1: เวอร์ชันวิเคราะห์: api=v1 schema=stage2-evidence-v1 "
            "config=analysis-config-v1 rule=analysis-cloud-v1 safeguard=cloud-review-v1 policy=meter-v1 ; "
            "กฎที่ใช้: ไม่มีการบันทึกเวอร์ชัน\n");
  EXPECT_EQ(testenv::read_file(claim / "IDX.TXT"), kArchiveIdx);
  // The staged copies are gone; the staging root keeps only its lock file.
  EXPECT_EQ(testenv::list_names(env.data_dir() / "staging"), std::set<std::string>{".lock"});
}

TEST(ArchiveCommands, ExportPrintsItsFilesOrTheErrorChain) {
  testenv::TempUserEnv env;
  const fs::path claim = write_archive_claim(env.root());
  // One argument list for both runs, so the edited table is all that differs between success and
  // refusal.
  const std::vector<std::string> args = {"export", claim.string(), (env.root() / "results.json").string(), "--ticks",
                                         "0:0"};
  const RunResult exported = run(args, env.root());
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const std::string exports = (env.data_dir() / "exports").string();
  // Stops at "export_" because what follows in the name varies from run to run.
  EXPECT_TRUE(exported.out.starts_with("exported 1 change(s)\nzip: " + exports + "/export_")) << exported.out;
  EXPECT_NE(exported.out.find("\nxlsx: " + exports), std::string::npos) << exported.out;
  EXPECT_NE(exported.out.find("\npdf: " + exports), std::string::npos) << exported.out;

  // Changes J18.9 to J18.0 in the source while the results still record J18.9, so the claim no
  // longer matches what was analysed.
  testenv::write_file(claim / "IDX.TXT", "AN|DIAG|DXTYPE\n1|J18.0|1\n1|A41.9|2\n");
  const RunResult refused = run(args, env.root());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "error: ข้อมูลต้นทางเปลี่ยนหลังวิเคราะห์ กรุณานำเข้าและวิเคราะห์ชุดข้อมูลใหม่\n");
  EXPECT_EQ(refused.out, "");
}

// The data-set key of the tables, a save of results as their session, the
// session shown without patient fields, and the history of the key.
TEST(SessionCommands, KeySaveShowAndHistory) {
  testenv::TempUserEnv env;
  const fs::path claims = env.root() / "claims";
  fs::create_directories(claims);
  // Fixed content, on which the key expected below depends.
  testenv::write_file(claims / "IDX.txt", "abc");
  const RunResult key = run({"session", "key", (claims / "IDX.txt").string()}, env.root());
  EXPECT_EQ(key.out, "81ae49c3b41d8a5d\n");
  EXPECT_EQ(key.exit_code, 0) << key.err;

  const fs::path data = fs::path(KAVRIN_SOURCE_DIR) / "tests" / "sessions" / "data";
  const RunResult saved = run({"session", "save", (data / "print_results_input.json").string(), "--tables",
                               (claims / "IDX.txt").string()},
                              env.root());
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_TRUE(saved.out.starts_with("session saved: " + (env.data_dir() / "sessions").string() + "/")) << saved.out;
  // The key ends the file name, which is how a session is found again for its tables.
  EXPECT_TRUE(saved.out.ends_with("-81ae49c3b41d8a5d.json\n")) << saved.out;

  // Given the folder here and not the file; it must lead to the same key.
  const RunResult shown = run({"session", "show", claims.string()}, env.root());
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("key\t81ae49c3b41d8a5d\nsaved_at\t"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("equipment_format\tpinned_v1\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("results\t3\nticks\t0\nstay_fixes\t0\n"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("6800001"), std::string::npos) << "no patient fields";

  // The first save is enough for the key to have a history.
  const RunResult history = run({"history", "show", "81ae49c3b41d8a5d"}, env.root());
  EXPECT_EQ(history.exit_code, 0) << history.err;
  EXPECT_TRUE(history.out.starts_with("{\n  \"schema\": 1,\n  \"dataset_key\": \"81ae49c3b41d8a5d\",\n"))
      << history.out;
  EXPECT_NE(history.out.find("\"equipment_version\": \"embedded-uc2569-cgd2567\""), std::string::npos);

  // A key that is a relative path is refused as such, and the message repeats it as given.
  const RunResult refused = run({"history", "show", "../x"}, env.root());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "error: not a data-set key: ../x\n");

  // A history over 256 MiB (sparse) is damaged, not read.
  fs::resize_file(env.data_dir() / "audit-history" / "81ae49c3b41d8a5d.json", 268'435'457);
  // The file is now 268435457 bytes long, one more than 256 times 1024 times 1024. Its beginning
  // is still the valid history from above, so it is the size that is refused.
  const RunResult too_large = run({"history", "show", "81ae49c3b41d8a5d"}, env.root());
  EXPECT_EQ(too_large.exit_code, 1);
  EXPECT_EQ(too_large.out, "");
  EXPECT_EQ(too_large.err, "error: ประวัติการตรวจสอบในเครื่องเสียหาย\n");
}

// Another data set's session copied over this set's file: `session show`
// finds no readable session, and a new save neither archives it into this
// set's history nor writes over it.
TEST(SessionCommands, ASwappedSessionIsNotShownAndLeavesTheHistoryAlone) {
  testenv::TempUserEnv env;
  const fs::path data = fs::path(KAVRIN_SOURCE_DIR) / "tests" / "sessions" / "data";
  const fs::path results = data / "print_results_input.json";
  // Both sets are saved from the same results; the differing table content, "mine" and "other", is
  // what gives them different keys.
  for (const char* set : {"mine", "other"}) {
    fs::create_directories(env.root() / set);
    testenv::write_file(env.root() / set / "IDX.txt", set);
    const RunResult saved =
        run({"session", "save", results.string(), "--tables", (env.root() / set / "IDX.txt").string()}, env.root());
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }
  const std::string mine_key = run({"session", "key", (env.root() / "mine" / "IDX.txt").string()}, env.root()).out;
  const std::string other_key = run({"session", "key", (env.root() / "other" / "IDX.txt").string()}, env.root()).out;
  // Sixteen digits and the line feed that the command prints; the 16 in the calls below takes the
  // digits alone.
  ASSERT_EQ(mine_key.size(), 17u);
  const fs::path sessions = env.data_dir() / "sessions";
  fs::path mine_file, other_file;
  for (const auto& entry : fs::directory_iterator(sessions)) {
    const std::string name = entry.path().filename().string();
    // The start of the file name is not known here, so the file is recognised by the key at its
    // end.
    if (name.ends_with(mine_key.substr(0, 16) + ".json")) mine_file = entry.path();
    if (name.ends_with(other_key.substr(0, 16) + ".json")) other_file = entry.path();
  }
  // Both files must have been found, since an empty path would make the copy below meaningless.
  ASSERT_FALSE(mine_file.empty() || other_file.empty());
  // The content is now that of the other set while the name still carries the key of this one.
  fs::copy_file(other_file, mine_file, fs::copy_options::overwrite_existing);
  // Taken before the refused save, as the state that the history is compared with at the end.
  const RunResult history = run({"history", "show", mine_key.substr(0, 16)}, env.root());
  ASSERT_EQ(history.exit_code, 0) << history.err;

  const RunResult shown = run({"session", "show", (env.root() / "mine").string()}, env.root());
  EXPECT_EQ(shown.exit_code, 1);
  EXPECT_EQ(shown.err, "error: no readable saved session of this data set\n");
  EXPECT_EQ(shown.out, "");

  const RunResult again =
      run({"session", "save", results.string(), "--tables", (env.root() / "mine" / "IDX.txt").string()}, env.root());
  EXPECT_EQ(again.exit_code, 1);
  // The message names the file that blocks the save, and then the save itself is reported as not
  // done.
  EXPECT_EQ(again.err, "audit archive failed for " + mine_file.string() +
                           " (ประวัติการตรวจสอบในเครื่องเสียหาย); keeping session\nerror: session not saved\n");
  // Compared as printed, so an entry added by the refused save would show.
  EXPECT_EQ(run({"history", "show", mine_key.substr(0, 16)}, env.root()).out, history.out);
  // The swapped content is still in place, so the failed save did not put its own session there.
  EXPECT_EQ(testenv::read_file(mine_file), testenv::read_file(other_file));
}

}  // namespace
}  // namespace kavrin::dev
