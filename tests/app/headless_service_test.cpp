// The headless run's service stage in process: the option checks and the
// credentials before any request or file, and against the fake analysis
// service over loopback HTTP the quote without consent, the affordability
// refusal, the creation key shown before the reservation is sent, and a
// lost reservation reply taken up again with --resume-run without a second
// charge, and a close that an earlier process left unanswered sent again by
// the next start under its own key.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/mock_cases.h"
#include "app/headless_service.h"
#include "app/internal/store_progress.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "service/quote.h"
#include "app/claim_sets_testutil.h"
#include "app/process_entry.h"
#include "app/service_controller_testutil.h"
#include "evidence/version_tuples.h"
#include "fake_service/fake_service.h"
#include "platform/temp_env.h"
#include "records/analysis_result.h"
#include "storage/identifier.h"

namespace kavrin::app {
namespace {

namespace fs = std::filesystem;
using testing::kToken;

// Collects what one in-process run leaves behind. The code starts at -1, which is neither the 0
// nor the 4 the tests expect, so a result that was never filled in cannot pass for a real exit.
struct RunOutput {
  int code = -1;
  std::string out;
  std::string err;
};

// Standard error that notes, as each line ends, a reading taken at that
// moment (how many reservations the fake had received).
class ProbedLines final : public std::streambuf {
 public:
  // Holds one finished line without its newline, next to what the probe returned when that newline
  // was written.
  struct Line {
    std::string text;
    std::size_t reading = 0;
  };
  // The probe runs once per newline, in the middle of the program's own writing, so whatever it
  // captures must outlive the stream that uses this buffer.
  explicit ProbedLines(std::function<std::size_t()> probe) : probe_(std::move(probe)) {}
  const std::vector<Line>& lines() const { return lines_; }
  // Puts back the newlines that overflow strips and adds an unfinished last line as it stands, so
  // last_line can still tell complete output from output that was cut short.
  std::string text() const {
    std::string all;
    for (const Line& line : lines_) all += line.text + "\n";
    return all + pending_;
  }

 protected:
  // This buffer sets no put area, so each character written to the stream arrives here singly, and
  // a line's reading cannot be delayed by buffering. An end-of-file argument carries no character;
  // not_eof reports success for it, since returning eof would mark the stream as failed.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (traits_type::to_char_type(c) == '\n') {
      lines_.push_back({std::move(pending_), probe_()});
      // A moved-from string has an unspecified value, so it is cleared before the next line is
      // gathered.
      pending_.clear();
    } else {
      pending_ += traits_type::to_char_type(c);
    }
    return c;
  }

 private:
  std::function<std::size_t()> probe_;
  std::vector<Line> lines_;
  std::string pending_;
};

// Runs the program's entry point in process with the given service stage. The variable lookup
// handed to run_main finds nothing; the service address and token that the tests set go through
// the temporary user environment instead.
RunOutput run_kavrin(const ArgList& args, const HeadlessServiceStage& stage, std::streambuf* err_buffer = nullptr) {
  const EnvLookup no_variables = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  std::ostringstream out, captured;
  // With a null buffer this stream is merely in a bad state, which does no harm because the next
  // line then selects the capturing stream.
  std::ostream probed(err_buffer);
  std::ostream& err = err_buffer ? probed : captured;
  RunOutput r;
  r.code = run_main(args, no_variables, out, err, {.start_window = window_not_built(), .service = stage});
  r.out = out.str();
  // With a caller's buffer the error text is left empty here, and the caller has to read it from
  // that buffer.
  r.err = err_buffer ? "" : captured.str();
  return r;
}

// Returns the text between the last two newlines: "a\nb\n" gives "b". Empty text, or text without
// a final newline, gives the placeholder, so a comparison fails visibly instead of matching a
// half-written line.
std::string last_line(const std::string& text) {
  if (text.empty() || text.back() != '\n') return "(no complete last line)";
  const std::string body = text.substr(0, text.size() - 1);
  const std::size_t start = body.rfind('\n');
  return start == std::string::npos ? body : body.substr(start + 1);
}

// Matches whole lines only: "b" is found in "a\nb\n" but not in "ab\n". The newline put in front
// lets the first line match too, and a last line without its newline does not count.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A loopback port on which nothing listens.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Stays 0 if the bind or the name lookup below fails, and is then what the caller gets.
  int port = 0;
  // The address was zero-filled, so the bind asks for port 0 and the kernel picks a free port,
  // which getsockname reads back. The socket never listens, so a connection to that port is
  // refused.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Every path under `root` with its size, so that a test can tell whether
// anything was made, removed or rewritten.
std::map<std::string, std::uintmax_t> tree_of(const fs::path& root) {
  std::map<std::string, std::uintmax_t> tree;
  // With the error code overloads a missing or unreadable folder ends the walk instead of
  // throwing, so a root that does not exist gives an empty map.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Directories are recorded with size 0, so a folder that is newly made or removed changes the
    // map even when it holds no file.
    tree[it->path().string()] = it->is_regular_file() ? it->file_size() : 0;
  }
  return tree;
}

// A well-formed creation key, the prefix and 26 characters, for which no test here makes a run.
// The option checks must therefore refuse it for what surrounds it, and a take-up finds nothing
// saved under it.
constexpr const char* kKey = "idk_0123456789abcdefghjkmnpqrs";

// A store of ten references told on a clock that moves 0.4 s per
// reference: a line at most once a second, the first a second in; a store
// that takes no time prints none.
TEST(StoreProgressLines, AtMostOnceASecondAndNoneForAShortStore) {
  for (const auto step : {std::chrono::milliseconds(400), std::chrono::milliseconds(0)}) {
    SCOPED_TRACE(step.count());
    // The clock is shared by pointer: the callback keeps a copy of the pointer, so each advance in
    // the loop below is what the progress code reads next.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    std::ostringstream log;
    const journal::StoreProgress progress = internal::store_progress_lines(log, [now] { return *now; });
    for (std::size_t stored = 1; stored <= 10; ++stored) {
      *now += step;
      progress(stored, 10);
    }
    // At 0.4 s a step, reference 3 is stored at 1.2 s and prints. Reference 5, at 2.0 s, is only
    // 0.8 s after that line and stays silent; reference 6, at 2.4 s, prints, and 9 at 3.6 s. The
    // wait runs from the last line printed, and the tenth reference gets no closing line.
    EXPECT_EQ(log.str(), step.count() > 0
                             ? "storing evidence: 3/10\nstoring evidence: 6/10\nstoring evidence: 9/10\n"
                             : "");
  }
}

// Supplies a valid token, an address where no one answers and a client factory that counts its
// uses. A test can thus tell a refusal made from the options alone from one made after the clients
// were asked for or the network was tried.
class ServiceOptionChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder = analysis::write_mock_gate_set();
    ASSERT_TRUE(folder.ok()) << folder.error();
    gates_ = *folder;
    user_.env().set("KAVRIN_SERVICE_URL", "http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    user_.env().set("KAVRIN_SERVICE_TOKEN", std::string(kToken));
    // The real factory is wrapped, not replaced: both callbacks hold their own copy of it and pass
    // the call on, so runs that get past the option checks behave as in the product.
    ClientFactory product = product_client_factory();
    counted_.load = [this, product] {
      ++factory_calls_;
      return product.load();
    };
    counted_.create = [this, product](service::ServiceCredentials credentials) {
      ++factory_calls_;
      return product.create(std::move(credentials));
    };
  }

  // Places the options after the folder, in the order given, which matters for cases where an
  // option lacks its value or stands where a value is expected.
  RunOutput run(const std::vector<std::string>& options) {
    ArgList args{"kavrin", "--headless", gates_.string()};
    args.insert(args.end(), options.begin(), options.end());
    return run_kavrin(args, headless_service_stage(counted_));
  }

  testenv::TempUserEnv user_;
  fs::path gates_;
  ClientFactory counted_;
  // Counts loads and creates together and is not reset between runs of the same test.
  int factory_calls_ = 0;
};

TEST_F(ServiceOptionChecks, RefusedBeforeAnyFileOrRequest) {
  const std::string released_needs_consent =
      "service: --resume-released re-reserves undebited admissions and requires --accept-charges";
  const std::string needs_key =
      "service: --resume-run requires a saved creation key; --resume-released requires --resume-run";
  const std::string journals = (user_.data_dir() / "request-journals").string();
  // The order of the checks shows in the rows: --resume-released without consent gets the consent
  // text even beside a good key, and only with consent is the missing key reported. A repeated
  // --resume-run is refused even when both keys are equal. The last rows try a missing value,
  // another prefix, a leading 8, and paths around a good key, so that only a bare key can ever
  // name a journal folder.
  const struct {
    std::vector<std::string> options;
    std::string last_line;
  } cases[] = {
      {{"--resume-released"}, released_needs_consent},
      {{"--resume-released", "--resume-run", kKey}, released_needs_consent},
      {{"--resume-released", "--accept-charges"}, needs_key},
      {{"--resume-run", kKey, "--resume-run", kKey}, "service: supply --resume-run only once"},
      {{"--resume-run", kKey, "--accept-charges", "--resume-run", "idk_7zzzzzzzzzzzzzzzzzzzzzzzzz"},
       "service: supply --resume-run only once"},
      {{"--accept-charges", "--resume-run"}, needs_key},
      {{"--resume-run", "--accept-charges"}, needs_key},
      {{"--resume-run", "run_0123456789abcdefghjkmnpqrs"}, needs_key},
      {{"--resume-run", "idk_8123456789abcdefghjkmnpqrs"}, needs_key},
      {{"--resume-run", std::string("../") + kKey}, needs_key},
      {{"--resume-run", journals + "/" + kKey}, needs_key},
      {{"--resume-run", std::string(kKey) + "/../" + kKey}, needs_key},
  };
  for (const auto& c : cases) {
    const std::string shown = ::testing::PrintToString(c.options);
    // Taken anew for each case, so that a difference found after the run belongs to that case
    // alone.
    const auto before = tree_of(user_.root());
    RunOutput r = run(c.options);
    EXPECT_EQ(r.code, 4) << shown;
    EXPECT_EQ(last_line(r.err), c.last_line) << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << shown;
    // The counter runs on over all cases, so one use of the factory also fails every case after
    // it.
    EXPECT_EQ(factory_calls_, 0) << shown;
    EXPECT_EQ(tree_of(user_.root()), before) << shown;
  }
}

TEST_F(ServiceOptionChecks, CredentialsAndAnUnreachableServiceAreRefusedWithTheirTexts) {
  // These options are valid, so the run gets as far as connecting, and the closed port from SetUp
  // provides the failure.
  RunOutput r = run({"--accept-charges"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(last_line(r.err), "service: equipment unavailable: เชื่อมต่อเซิร์ฟเวอร์ไม่ได้") << r.err;
  EXPECT_FALSE(fs::exists(user_.data_dir() / "request-journals")) << "nothing was journaled";

  // An empty optional stands for a variable that is not set. The rows cover no credentials at all,
  // an address without a token, plain http to a host that is not loopback, and a token of the
  // wrong form; each has its own text.
  const struct {
    std::optional<std::string> url;
    std::optional<std::string> token;
    std::string last_line;
  } cases[] = {
      {std::nullopt, std::nullopt, "service: ไม่พบข้อมูลเข้าสู่ระบบ กรุณาเข้าสู่ระบบใหม่"},
      {"http://127.0.0.1:9/", std::nullopt, "service: ตัวแปรระบบต้องมีทั้งที่อยู่บริการและโทเคน"},
      {"http://service.example/", std::string(kToken), "service: ที่อยู่บริการไม่ถูกต้อง"},
      {"https://service.example/", "tok_short", "service: รูปแบบโทเคนไม่ถูกต้อง"},
  };
  for (const auto& c : cases) {
    user_.env().set("KAVRIN_SERVICE_URL", c.url);
    user_.env().set("KAVRIN_SERVICE_TOKEN", c.token);
    r = run({"--accept-charges"});
    EXPECT_EQ(r.code, 4) << c.last_line;
    EXPECT_EQ(last_line(r.err), c.last_line) << r.err;
    // The row with the plain http address carries the real token, so this also covers a refusal in
    // which the token was present.
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
  }
}

// The fake analysis service over loopback HTTP with a claim set of three
// admissions; clients reach it through the credentials in the environment.
class HeadlessServiceRun : public ::testing::Test {
 protected:
  // Has to run before the other helpers: run and count use the fake, and args uses the claim
  // folder, and both are set only here. It also points the environment at the fake's address,
  // which is known only once the fake has started.
  void start_fake(fake_service::BillingOptions billing) {
    fake_service::Options options;
    options.transport = fake_service::Transport::kHttp;
    options.billing = billing;
    auto started = fake_service::FakeService::start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.error();
    fake_ = std::move(started).value();
    user_.env().set("KAVRIN_SERVICE_URL", fake_->base_url());
    user_.env().set("KAVRIN_SERVICE_TOKEN", std::string(kToken));
    claims_ = three_admissions();
  }

  // The demo claim export cut down to its first four admissions, three of
  // which the service may analyse.
  fs::path three_admissions() {
    // Works on a copy under the temporary root, so cutting or rewriting IPD.txt leaves the sample
    // in the source tree as it was.
    const fs::path copy = user_.root() / "claims";
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(std::string(KAVRIN_SOURCE_DIR) + "/samples/demo-claims")) {
      fs::copy_file(entry.path(), copy / entry.path().filename());
    }
    const std::string ipd = testenv::read_file(copy / "IPD.txt");
    std::size_t end = 0;
    // Each round moves the offset to just past the next newline, so five rounds keep the header
    // and four admissions. For "h\na\n" the offset goes from 0 to 2 and then to 4.
    for (int line = 0; line < 5; ++line) end = ipd.find('\n', end) + 1;
    // Only this file is shortened; the others are copied whole.
    testenv::write_file(copy / "IPD.txt", ipd.substr(0, end));
    return copy;
  }

  ArgList args(const std::vector<std::string>& options) const {
    ArgList all{"kavrin", "--headless", claims_.string()};
    all.insert(all.end(), options.begin(), options.end());
    return all;
  }

  // Builds a new stage for each call, so two runs in one test share no client state, only the fake
  // and the user's files on disk. That is what lets a second call stand for a later start of the
  // program.
  RunOutput run(const std::vector<std::string>& options, std::streambuf* err_buffer = nullptr) {
    return run_kavrin(args(options), headless_service_stage(testing::fake_clients(*fake_)), err_buffer);
  }

  // Compares method and exact path and adds one per match. The log covers the whole life of the
  // fake, retries included, so tests that run twice compare against a count taken earlier.
  std::size_t count(std::string_view method_and_path) const {
    std::size_t n = 0;
    for (const auto& request : fake_->request_log()) n += request.method + " " + request.path == method_and_path;
    return n;
  }

  // The run folders of the request journal.
  std::vector<std::string> run_folders() const {
    std::vector<std::string> keys;
    // If the journal folder was never made, the error code makes the loop empty, so an empty list
    // covers both no folder and a folder without runs.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(user_.data_dir() / "request-journals", ec)) {
      const std::string name = entry.path().filename().string();
      // Only names that are valid creation keys count as runs; other entries in the folder are
      // passed over.
      if (storage::is_valid_id(name, "idk_")) keys.push_back(name);
    }
    return keys;
  }

  testenv::TempUserEnv user_;
  std::unique_ptr<fake_service::FakeService> fake_;
  fs::path claims_;
};

// The fixed wording after the numbers of a quote. It is compared literally because it tells the
// user when credits are charged.
constexpr const char* kQuoteTail =
    ". One credit per admission at first usable proposal, including an empty result; partial results may be "
    "charged. Starting fresh creates new chargeable analyses.";
constexpr const char* kNoReservation =
    "No reservation made. Use --accept-charges for a fresh analysis, or --resume-run <saved creation key> for "
    "existing work.";

TEST_F(HeadlessServiceRun, WithoutConsentTheQuoteIsShownAndNothingIsReserved) {
  fake_service::BillingOptions billing;
  // With five credits for three eligible admissions, all three are affordable, so the missing
  // consent is the only thing that stops the run.
  billing.pack_credits = 5;
  start_fake(billing);
  RunOutput r = run({});
  EXPECT_EQ(r.code, 4);
  // Tests the end of the output, so nothing may follow the quote and the hint, and the leading
  // newline makes the quote begin its own line.
  EXPECT_TRUE(r.err.ends_with(std::string("\nservice quote: Billable, eligible=3, affordable=3, available=5") +
                              kQuoteTail + "\n" + kNoReservation + "\n"))
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(count("POST /v1/quote"), 1u);
  EXPECT_EQ(count("POST /v1/runs"), 0u);
  EXPECT_TRUE(fake_->ledger().runs.empty());
  EXPECT_EQ(run_folders(), std::vector<std::string>{});
  EXPECT_EQ(r.err.find(kToken), std::string::npos);
}

// An admission whose discharge is written in a Buddhist-era year is, in a
// paid run, what the set's admission that the grouper cannot group is: not
// quoted, not reserved, never sent, its result without a grouping or a
// review, its cause on its line and at the end of the run.
TEST_F(HeadlessServiceRun, AnAdmissionWhoseDatesCannotBeRealIsHandledAsAnUngroupableOne) {
  start_fake({});
  testing::rewrite_ipd(
      claims_, [](std::size_t) { return true; },
      [](std::vector<std::string>& f) {
        // Field 1 is the admission number and field 4 the discharge date. The predicate above
        // accepts every row, so this test on the number is what limits the change to one
        // admission.
        if (f[1] == "670000002") f[4] = "25670411";
      });
  RunOutput r = run({"--accept-charges"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Of four admissions, 670000003 cannot be grouped to begin with and 670000002 now drops out as
  // well, which leaves two to quote and reserve.
  EXPECT_NE(r.err.find("\nservice quote: Billable, eligible=2, affordable=2, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/4 AN=670000002 not grouped: DATEDSC 25670411 looks like a Buddhist-era year\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(has_line(r.err, "not grouped: 2 admission(s): 670000002 (DATEDSC 25670411 looks like a Buddhist-era "
                              "year), 670000003 (Err 2: invalid principal diagnosis)"))
      << r.err;
  // Admissions that were never sent still count as complete, hence four of four with only two
  // analyses.
  EXPECT_TRUE(has_line(r.err, "complete: 4/4")) << r.err;
  const auto ledger = fake_->ledger();
  ASSERT_EQ(ledger.runs.size(), 1u);
  EXPECT_EQ(ledger.runs[0].reserved, 2u);
  EXPECT_EQ(ledger.runs[0].analyses.size(), 2u);
  EXPECT_TRUE(ledger.runs[0].closed);
  // In a closed run each reserved credit ends up either debited or released, so the two add up to
  // the reservation.
  EXPECT_EQ(ledger.runs[0].debited + ledger.runs[0].released, 2u);
  EXPECT_TRUE(fake_->check_ledger_invariants().ok());

  auto results = records::read_analysis_results(r.out);
  ASSERT_TRUE(results.ok()) << results.error().to_string();
  ASSERT_EQ(results->size(), 4u);
  records::AnalysisResult dated = (*results)[1], ungroupable = (*results)[2];
  ASSERT_EQ(dated.record.an, "670000002");
  ASSERT_EQ(ungroupable.record.an, "670000003");
  EXPECT_FALSE(dated.baseline_valid);
  EXPECT_EQ(dated.grouper_error, "DATEDSC 25670411 looks like a Buddhist-era year");
  EXPECT_EQ(ungroupable.grouper_error, "Err 2: invalid principal diagnosis");
  EXPECT_TRUE(dated.suggestions.empty());
  EXPECT_EQ(dated.llm_passes, 0u);
  // Beyond the admission and its cause, the two results are one.
  dated.record = ungroupable.record = {};
  // The admission and the cause are the two expected differences. With both blanked, comparing the
  // whole structs catches a difference in any other compared field without naming each one.
  dated.grouper_error = ungroupable.grouper_error = "";
  EXPECT_EQ(dated, ungroupable);
  // The two the service analysed were reviewed.
  EXPECT_GT((*results)[0].llm_passes, 0u);
  EXPECT_GT((*results)[3].llm_passes, 0u);
}

TEST_F(HeadlessServiceRun, MeasurementQuoteIsLabelledSo) {
  fake_service::BillingOptions billing;
  billing.billing_mode = protocol::BillingMode::measurement;
  start_fake(billing);
  RunOutput r = run({});
  EXPECT_EQ(r.code, 4);
  // The available figure may be negative in this mode, so the pattern allows a sign and does not
  // fix the number.
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\nservice quote: Measurement, eligible=3, affordable=3, "
                                                  "available=-?[0-9]+\\. One credit per admission")))
      << r.err;
  EXPECT_EQ(last_line(r.err), kNoReservation);
}

TEST_F(HeadlessServiceRun, AffordableBelowEligibleIsRefusedBeforeAnyRunFolder) {
  fake_service::BillingOptions billing;
  // Two credits for three eligible admissions make affordable=2. Consent is given below, so the
  // refusal can only come from the shortfall, and the run is not cut down to the two that could be
  // paid.
  billing.pack_credits = 2;
  start_fake(billing);
  RunOutput r = run({"--accept-charges"});
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(has_line(r.err, std::string("service quote: Billable, eligible=3, affordable=2, available=2") +
                                  kQuoteTail))
      << r.err;
  EXPECT_EQ(last_line(r.err), "service: insufficient credits; reduce the selected batch or ask the operator for a pack");
  EXPECT_EQ(count("POST /v1/runs"), 0u);
  EXPECT_EQ(run_folders(), std::vector<std::string>{});
}

TEST_F(HeadlessServiceRun, UnknownSavedKeyIsRefusedWithoutAReservation) {
  start_fake({});
  RunOutput r = run({"--resume-run", kKey, "--accept-charges"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(last_line(r.err), "service: ไม่พบข้อมูลงานเดิมในเครื่อง ปิดงานค้าง แล้วเริ่มงานใหม่ งานใหม่จะใช้เครดิต")
      << r.err;
  EXPECT_EQ(count("POST /v1/runs"), 0u);
  // A take-up goes by what is saved under the key, so an unknown key ends the run without falling
  // back to a quote for fresh work.
  EXPECT_EQ(r.err.find("service quote"), std::string::npos);
}

// One run holds at most 10,000 admissions. A selection of 10,000 eligible
// ones is quoted (consent is all it lacks); one of 10,001 is refused with
// their number before the quote, and nothing is journaled either way.
TEST_F(HeadlessServiceRun, MoreEligibleAdmissionsThanOneRunHoldsAreRefusedBeforeTheQuote) {
  // The service quotes the very versions asked for, so the evidence of the
  // 10,000 is prepared once (every admission is a slow step here).
  const records::Versions asked = evidence::cloud_review();
  fake_service::BillingOptions billing;
  billing.config_version = asked.config;
  billing.rule_version = asked.rule;
  billing.policy_version = asked.policy;
  start_fake(billing);
  auto loaded = grouper::load_grouper_pack_from(nullptr);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  auto tables = std::make_shared<const grouper::GrouperTables>(std::move(loaded).value());
  auto codes = std::make_shared<const grouper::CodeTable>(grouper::collect_pack_codes(*tables));
  ingest::FileSet set{ingest::IngestLimits{}};
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(claims_.string(), budget);
  const ingest::RecordSet built = ingest::build_records(set, *codes);
  const journal::GroupRecordFn group = [&](const records::Record& r) { return grouper::group_record(*tables, r); };
  auto eligible = service::prepare_selection(built.records, group, *codes);
  ASSERT_TRUE(eligible && !eligible->empty());
  // Any eligible admission will do as the model, since its copies are eligible for the same
  // reasons; the selection's keys are admission numbers.
  const auto model = std::find_if(built.records.begin(), built.records.end(),
                                  [&](const records::Record& r) { return r.an == eligible->begin()->first; });
  ASSERT_NE(model, built.records.end());

  // The two sizes lie on either side of the limit: 10,000 must still reach the quote and 10,001
  // must not.
  for (const std::size_t n : {std::size_t{10'000}, std::size_t{10'001}}) {
    SCOPED_TRACE(n);
    std::vector<records::Record> records;
    records.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      records.push_back(model->clone());
      // Each copy gets its own admission number, because the selection is keyed by it and equal
      // numbers would not count as separate admissions.
      records.back().an = model->an + "-" + std::to_string(i);
    }
    // The fake's log carries over from one size to the next, so each pass is judged by the
    // increase from here.
    const std::size_t quotes = count("POST /v1/quote");
    const std::size_t catalogues = count("GET /v1/equipment/current");
    std::ostringstream err;
    // Enters at the service stage directly with records built in memory, so no claim export of ten
    // thousand admissions has to be written and read.
    auto started = prepare_headless_service_run(testing::fake_clients(*fake_), args({}), set.sources,
                                                std::move(records), 30, tables, codes, err);
    ASSERT_FALSE(started);
    if (n == 10'000) {
      // A run that stops only for lack of consent has no error message; the quote and the hint
      // have already said why. The same holds although just 100 of the 10,000 are affordable, as
      // the shortfall is not raised without consent.
      EXPECT_FALSE(started.error().message) << *started.error().message;
      EXPECT_TRUE(has_line(err.str(), std::string("service quote: Billable, eligible=10000, affordable=100, "
                                                  "available=100") +
                                          kQuoteTail))
          << err.str();
      EXPECT_EQ(count("POST /v1/quote"), quotes + 1);
    } else {
      EXPECT_EQ(started.error().message, "10001 eligible admissions are more than one run can hold (10000); split "
                                         "the export into sets of at most 10000 eligible admissions");
      EXPECT_EQ(count("POST /v1/quote"), quotes);
      // Refused before any request for the run, the catalogue's too.
      EXPECT_EQ(count("GET /v1/equipment/current"), catalogues);
    }
    EXPECT_EQ(run_folders(), std::vector<std::string>{});
  }
  EXPECT_EQ(count("POST /v1/runs"), 0u);
}

// A take-up of a finished run answers every exchange from the run's
// journal: with every finalize reply failing meanwhile, it sends no
// finalize request, keeps every admission complete and gives the same
// results; the books stay as they were.
TEST_F(HeadlessServiceRun, AResumeOfAFinishedRunAsksNoFinalizeAgainAndKeepsEveryResult) {
  start_fake({});
  RunOutput first = run({"--accept-charges"});
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_EQ(fake_->ledger().runs.size(), 1u);
  const std::string key = fake_->ledger().runs[0].creation_key;
  const std::size_t finalizes = count("POST /v1/analysis/finalize");
  EXPECT_GT(finalizes, 0u);
  // The failures are queued after the first run has finished, so they can only meet requests of
  // the take-up.
  for (int i = 0; i < 40; ++i) {
    fake_->script("POST", "/v1/analysis/finalize", fake_service::ScriptedReply::error(502, "upstream_unavailable"));
  }
  // A take-up needs no --accept-charges, since the reservation it continues was already agreed to.
  RunOutput again = run({"--resume-run", key});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(count("POST /v1/analysis/finalize"), finalizes) << again.err;
  EXPECT_EQ(again.err.find("incomplete"), std::string::npos) << again.err;
  EXPECT_EQ(again.out, first.out);
  const auto books = fake_->ledger().runs.at(0);
  EXPECT_TRUE(books.closed);
  EXPECT_EQ(books.debited + books.released, books.reserved);
  EXPECT_TRUE(fake_->check_ledger_invariants().ok());
}

// A run journaled before its finalize answers were kept: its take-up asks
// the finalize exchanges again and every reply fails, yet no admission
// that the set's saved session holds complete comes back worse.
TEST_F(HeadlessServiceRun, AResumeKeepsTheSavedCompleteResultsWhenRepeatedExchangesFail) {
  start_fake({});
  RunOutput first = run({"--accept-charges"});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string key = fake_->ledger().runs.at(0).creation_key;
  std::size_t forgotten = 0;
  for (const auto& entry : fs::directory_iterator(user_.data_dir() / "request-journals" / key)) {
    // Removing the saved finalize answers puts the journal in the state of such an older run,
    // while the rest of the run's folder stays.
    if (entry.path().filename().string().starts_with("finalize-")) forgotten += fs::remove(entry.path()) ? 1 : 0;
  }
  // Guards the test itself: if the files had another name, nothing would be removed and the
  // take-up would simply answer from the journal.
  ASSERT_GT(forgotten, 0u);
  for (int i = 0; i < 40; ++i) {
    fake_->script("POST", "/v1/analysis/finalize", fake_service::ScriptedReply::error(409, "result_refused"));
  }
  const std::size_t finalizes = count("POST /v1/analysis/finalize");
  RunOutput again = run({"--resume-run", key});
  // Shows that the failing exchanges really took place, without which the equal results below
  // would prove nothing about keeping the saved ones.
  EXPECT_GT(count("POST /v1/analysis/finalize"), finalizes) << "the exchanges were not asked again";
  EXPECT_NE(again.err.find("kept 3 complete result(s) of the saved session that this take-up could not repeat"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(again.out, first.out);
}

TEST_F(HeadlessServiceRun, KeyIsShownBeforeTheReservationAndALostReplyIsTakenUpWithoutASecondCharge) {
  fake_service::BillingOptions billing;
  billing.pack_credits = 5;
  start_fake(billing);
  // Every attempt of the reservation is served, but its reply is lost.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // With this kind of fault the service makes the reservation and only the answer fails, so the
    // client cannot tell whether it holds a run.
    fake_service::Fault lost;
    lost.kind = fake_service::Fault::Kind::kCommitThenAnswer;
    fake_->inject_fault("POST", "/v1/runs", lost);
  }
  // The reading noted with each line is the number of reservation requests received so far, which
  // turns the order of a printed line and a network request into something the test can compare.
  ProbedLines lines([this] { return count("POST /v1/runs"); });
  RunOutput first = run({"--accept-charges"}, &lines);
  // The run wrote into the probing buffer, so its error text has to be filled in from there.
  first.err = lines.text();
  EXPECT_EQ(first.code, 4);
  EXPECT_EQ(last_line(first.err), "service: เซิร์ฟเวอร์ยังไม่พร้อม รอสักครู่ แล้วลองใหม่ (UpstreamUnavailable)")
      << first.err;
  EXPECT_EQ(first.out, "");

  const std::regex key_line("saved run creation key: (idk_[0-9a-z]{26}); reuse --resume-run (idk_[0-9a-z]{26}) "
                            "after an interrupted response");
  std::string key;
  for (const auto& line : lines.lines()) {
    std::smatch m;
    if (!std::regex_match(line.text, m, key_line)) continue;
    key = m[1].str();
    EXPECT_EQ(m[2].str(), key);
    // The key has to be on screen before the request leaves; otherwise a break in between could
    // leave a paid run that the user has no key to take up.
    EXPECT_EQ(line.reading, 0u) << "the key line came after the reservation was sent";
  }
  ASSERT_FALSE(key.empty()) << first.err;
  EXPECT_EQ(count("POST /v1/runs"), 3u);
  EXPECT_EQ(run_folders(), std::vector<std::string>{key});
  // Three requests made one run, because the attempts carry the same creation key and the service
  // recognises the repeats.
  ASSERT_EQ(fake_->ledger().runs.size(), 1u);
  EXPECT_EQ(fake_->ledger().runs[0].creation_key, key);

  RunOutput again = run({"--resume-run", key});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(has_line(again.err, "complete: 4/4")) << again.err;
  EXPECT_EQ(again.err.find("service quote"), std::string::npos);
  EXPECT_EQ(again.err.find("saved run creation key"), std::string::npos);
  EXPECT_EQ(run_folders(), std::vector<std::string>{key});
  const auto ledger = fake_->ledger();
  ASSERT_EQ(ledger.runs.size(), 1u);
  // Still the three credits of the first reservation: the take-up joined that run instead of
  // reserving again.
  EXPECT_EQ(ledger.runs[0].reserved, 3u);
  EXPECT_TRUE(ledger.runs[0].closed);
  EXPECT_EQ(ledger.runs[0].debited + ledger.runs[0].released, 3u);
  const auto invariants = fake_->check_ledger_invariants();
  EXPECT_TRUE(invariants.ok()) << (invariants.ok() ? "" : invariants.error());

  for (const RunOutput* r : {&first, &again}) {
    EXPECT_EQ(r->err.find(kToken), std::string::npos);
    EXPECT_EQ(r->out.find(kToken), std::string::npos);
  }
}

// The state that a process leaves when its last request, the close, fails. Each test then plays
// the next start of the program, and the figures set up here, one run and three close attempts,
// are what its counts build on.
class UnansweredClose : public HeadlessServiceRun {
 protected:
  // Starts the fake and makes a run whose close is refused at every
  // attempt, left open on the service with its close journaled.
  void SetUp() override {
    fake_service::BillingOptions billing;
    billing.pack_credits = 10;
    start_fake(billing);
    // One fault for each of the three attempts that the client makes, so none of them gets
    // through; a fourth close would succeed.
    for (int attempt = 0; attempt < 3; ++attempt) fake_->inject_fault("POST", "/v1/runs/*/close", fake_service::Fault{});
    // The exit code is left unchecked on purpose of the state alone: what matters is the open run
    // and its journaled close, which the assertions below establish.
    RunOutput first = run({"--accept-charges"});
    const auto folders = run_folders();
    ASSERT_EQ(folders.size(), 1u) << first.err;
    key_ = folders[0];
    ASSERT_EQ(fake_->ledger().runs.size(), 1u);
    ASSERT_FALSE(fake_->ledger().runs[0].closed) << first.err;
    run_id_ = fake_->ledger().runs[0].run_id;
    // Relies on the run id having been stored just above, since close_bodies builds its path from
    // it.
    ASSERT_EQ(close_bodies().size(), 3u);
  }

  // Selects by the path of the first run, so the close of a later fresh run does not enter the
  // count.
  std::vector<std::string> close_bodies() const {
    std::vector<std::string> bodies;
    for (const auto& r : fake_->request_log()) {
      if (r.method == "POST" && r.path == "/v1/runs/" + run_id_ + "/close") bodies.push_back(r.body);
    }
    return bodies;
  }

  // The first run is closed now, by the close it journaled (every attempt
  // the same bytes), and that close is acknowledged.
  void expect_closed_by_its_own_close() const {
    const auto bodies = close_bodies();
    // Three refused attempts from SetUp and one that succeeds. A second close under a new key
    // would make five.
    ASSERT_EQ(bodies.size(), 4u);
    for (const auto& body : bodies) EXPECT_EQ(body, bodies[0]);
    // The operation key is read from the request that was sent, because the acknowledgement file
    // in the run's folder is named after it.
    const std::regex key_member("\"operation_key\":\"(idk_[0-9a-z]{26})\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bodies[0], m, key_member)) << bodies[0];
    EXPECT_TRUE(fs::exists(user_.data_dir() / "request-journals" / key_ / (m[1].str() + ".ack")));
    for (const auto& run : fake_->ledger().runs) {
      if (run.run_id == run_id_) {
        EXPECT_TRUE(run.closed);
      }
    }
  }

  std::string key_;
  std::string run_id_;
};

TEST_F(UnansweredClose, IsSentAgainBeforeAFreshRun) {
  RunOutput next = run({"--accept-charges"});
  EXPECT_EQ(next.code, 0) << next.err;
  expect_closed_by_its_own_close();
  const auto ledger = fake_->ledger();
  // The pending close does not replace the fresh run: the old run is first in the ledger and the
  // new one second, and both end closed.
  ASSERT_EQ(ledger.runs.size(), 2u);
  EXPECT_TRUE(ledger.runs[1].closed);
  const auto invariants = fake_->check_ledger_invariants();
  EXPECT_TRUE(invariants.ok()) << (invariants.ok() ? "" : invariants.error());
}

TEST_F(UnansweredClose, IsSentFirstWhenItsRunIsTakenUpAndNoOtherCloseFollows) {
  RunOutput again = run({"--resume-run", key_});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(has_line(again.err, "complete: 4/4")) << again.err;
  expect_closed_by_its_own_close();
  // The take-up finishes the existing run, so neither the ledger nor the journal gains another.
  EXPECT_EQ(fake_->ledger().runs.size(), 1u);
  EXPECT_EQ(run_folders(), std::vector<std::string>{key_});
}

TEST_F(UnansweredClose, ARefusalAgainIsReportedAndDoesNotStopAFreshRun) {
  // The pattern matches the close of any run, yet the fresh run's close succeeds: the old close is
  // sent first and its three attempts use up the three faults.
  for (int attempt = 0; attempt < 3; ++attempt) fake_->inject_fault("POST", "/v1/runs/*/close", fake_service::Fault{});
  RunOutput next = run({"--accept-charges"});
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_TRUE(has_line(next.err, "could not send the pending closes of earlier runs (เซิร์ฟเวอร์ยังไม่พร้อม รอสักครู่ "
                                 "แล้วลองใหม่ (UpstreamUnavailable)); they are sent again at the next start"))
      << next.err;
  // Three attempts from SetUp and three from this start. The failure is only reported, so the old
  // run stays open while the fresh one completes.
  EXPECT_EQ(close_bodies().size(), 6u);
  ASSERT_EQ(fake_->ledger().runs.size(), 2u);
  EXPECT_FALSE(fake_->ledger().runs[0].closed);
  EXPECT_TRUE(fake_->ledger().runs[1].closed);
}

}  // namespace
}  // namespace kavrin::app
