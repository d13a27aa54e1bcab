// bench-libraries: analysis service fake_service CURL::libcurl
// Requests per second of send_service_request against the fake analysis
// service over loopback HTTPS (a new connection and TLS handshake per
// request, as the transport makes them), on one thread and on 30; the
// goal is at least 500 per second on 30 threads. Each request is answered
// by the fake's account route (a small JSON reply, read in full and never
// retried), so that every iteration is one complete request and reply.
// BM_DecodeResultPayload checks a 2 MiB downloaded job result (512
// candidates with long texts) against its saved pass on one thread; the
// goal is at least 50 MB/s.
// BM_WholeServiceRun runs a reserved run of 1,000 admissions (and ones of
// 100 and 300, to show how the rate changes with the run's size, and one of
// 30, small enough to count instructions under callgrind) against
// the fake (plain HTTP on loopback) on 30 workers with its lease worker,
// from the run start to its Finished and the close; the goal is that the
// client side sustains at least 200 requests per second at 1,000. Its
// pass-job waits do not sleep (each status request follows at once), so the
// run measures the client's requests, counted at the fake, and not the
// product's waits of a second and more between polls.
// BM_ClientCpuPerPass runs reserved runs of 1,000 and 2,000 admissions the
// same way against the fake in a process of its own, and reports this
// process's CPU time per pass request: the goal is that at 2,000 it is at
// most 1.3 times that at 1,000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <filesystem>
#include <span>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "analysis/internal/service_run_start.h"
#include "analysis/service_run.h"
#include "equipment/embedded_catalog.h"
#include "journal/run_metadata.h"
#include "fake_service/curl_helper.h"
#include "fake_service/fake_service.h"
#include "fake_service/ledger.h"
#include "service/analysis_preparation.h"
#include "service/quote.h"
#include "service/reservation.h"
#include "service/saved_run.h"
#include "service/curl_transport.h"
#include "evidence/evidence.h"
#include "platform/sha256.h"
#include "protocol/request_bodies.h"
#include "service/result_decoding.h"
#include "service/service_client.h"
#include "bench_dir.h"

extern char** environ;

namespace {

using namespace kavrin;
using namespace kavrin::service;

struct Setup {
  std::unique_ptr<fake_service::FakeService> fake;
  std::unique_ptr<ServiceClient> client;
};

Setup& setup() {
  static Setup s = [] {
    Setup out;
    auto fake = fake_service::FakeService::start();
    if (!fake) {
      std::fprintf(stderr, "fake service: %s\n", fake.error().c_str());
      std::abort();
    }
    out.fake = std::move(fake).value();
    const std::string token = "tok_" + std::string(26, '0') + "." + std::string(52, '0');
    auto credentials = validate_service_credentials(out.fake->base_url(), token);
    if (!credentials) std::abort();
    auto client = create_test_client(std::move(credentials).value(), {out.fake->ca_pem(), kRequestTimeout, {}});
    if (!client) std::abort();
    out.client = std::make_unique<ServiceClient>(std::move(client).value());
    return out;
  }();
  return s;
}

void BM_AccountRequest(benchmark::State& state) {
  const ServiceClient& client = *setup().client;
  std::int64_t failures = 0;
  for (auto _ : state) {
    auto r = send_service_request(client, HttpMethod::Get, "/v1/account");
    if (!r.ok()) ++failures;
    benchmark::DoNotOptimize(r);
  }
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_AccountRequest)->Threads(1)->Threads(30)->UseRealTime()->MinTime(3.0);

// A saved pass of a small admission's evidence with its job, and a result of
// about 2 MiB that answers it.
struct DecodeCase {
  journal::SavedOperation op;
  protocol::DownloadedResult result;
  std::size_t bytes = 0;
};

const DecodeCase& decode_case() {
  static const DecodeCase c = [] {
    DecodeCase out;
    const records::Versions versions{"v1", "stage2-evidence-v1", "analysis-config-v1", "analysis-cloud-v1",
                                     "cloud-review-v1", "meter-v1"};
    evidence::Evidence e;
    e.schema = "stage2-evidence-v1";
    e.sex = evidence::EvidenceSex::Female;
    e.los = 4;
    e.baseline = {"04103", 1.25, 1.5, {0, 1, 3}};
    const std::string row = "row_" + std::string(26, '1');
    e.diagnoses.push_back({row, "J189", 1});
    const std::string canonical = *e.canonical_bytes();

    const std::string key = "idk_" + std::string(26, '0');
    const std::string analysis = "anl_" + std::string(26, '0');
    journal::SavedRequest& r = out.op.request;
    r.operation_key = key;
    r.kind = journal::OperationKind::Pass;
    r.path = "/v1/analyses/" + analysis + "/passes";
    r.body = *protocol::PassBody{key, {protocol::SlotKind::base, 0}, versions, 1,
                                 protocol::PassPayload::proposal(canonical)}
                  .serialize();
    r.versions = versions;
    r.analysis_id = analysis;
    r.slot_kind = "base";
    r.slot_index = 0;
    r.recovery_generation = 1;
    out.op.job_id = "job_" + std::string(26, '0');

    protocol::Stage2Result answer;
    answer.schema = std::string(protocol::kStage2ResultSchema);
    answer.evidence_digest = platform::sha256_hex(canonical);
    answer.versions = {versions.api, versions.schema, versions.config, versions.rule, versions.safeguard,
                       versions.policy};
    answer.operation = "proposal";
    answer.slot = {"base", 0};
    answer.chart_findings.emplace();
    answer.rule_executed = versions.rule;
    for (std::uint32_t i = 0; i < 512; ++i) {
      protocol::CandidateWire cw;
      cw.origin = {0, i};
      cw.occurrences = {cw.origin};
      cw.kind = "add_sdx";
      cw.raw_code = "R69";
      cw.confidence = "medium";
      cw.original.code = "R69";
      cw.original.rewrite = records::DiagnosisRewrite{};
      cw.row_refs = {row};
      cw.canonical_refs = {"DIAG:J189"};
      cw.raw_refs = {"DIAG:J18.9"};
      answer.candidates.push_back(std::move(cw));
    }
    protocol::DownloadedResult& d = out.result;
    d.job_id = *out.op.job_id;
    d.analysis_id = analysis;
    d.slot = {protocol::SlotKind::base, 0};
    d.versions = versions;
    d.usable = true;
    d.cache_until = "2026-12-17T00:00:00Z";
    d.content = json::to_value(answer);
    // Long rationales fill the result up to (nearly) its 2 MiB limit.
    const std::size_t pad = (protocol::kMaxDownloadedResultBytes - d.serialize().size()) / answer.candidates.size();
    for (protocol::CandidateWire& cw : answer.candidates) {
      cw.original.rationale.assign(std::min<std::size_t>(pad, 8192), 'r');
    }
    d.content = json::to_value(answer);
    out.bytes = d.serialize().size();
    if (!decode_result_payload(out.op, d)) {
      std::fprintf(stderr, "the benchmark's result does not decode\n");
      std::abort();
    }
    return out;
  }();
  return c;
}

void BM_DecodeResultPayload(benchmark::State& state) {
  const DecodeCase& c = decode_case();
  for (auto _ : state) {
    auto r = decode_result_payload(c.op, c.result);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.counters["result_bytes"] = static_cast<double>(c.bytes);
}
BENCHMARK(BM_DecodeResultPayload)->Unit(benchmark::kMillisecond);

// An admission whose evidence builds, and the grouping its evidence is
// prepared with (a fixed valid DRG).
records::Record bench_admission(std::string an) {
  records::Record r;
  r.an = std::move(an);
  r.hn = "HN0099887";
  r.los = 3;
  r.diagnoses = {{"J189", 1, std::nullopt}, {"E119", 2, std::nullopt}};
  r.drugs = {{"D1", "Ceftriaxone", 120.0}};
  r.services = {{"2", "1001", 1.0, 300.0, std::nullopt}};
  return r;
}

Result<grouper::GroupOutcome, std::string> fixed_grouping(const records::Record&) {
  grouper::GroupOutcome o;
  o.drg = "04103";
  o.rw = 1.25;
  o.adjrw = 1.5;
  o.valid = true;
  return o;
}

class FixedGrouper final : public analysis::AdmissionGrouper {
 public:
  Result<grouper::GroupOutcome, std::string> group_outcome(const records::Record& record) const override {
    return fixed_grouping(record);
  }
};

[[noreturn]] void give_up(const char* step, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", step, why.c_str());
  std::abort();
}

// A signed-in client of the fake at `base_url`, a journal folder of this
// process and `admissions` generated admissions: what a whole-run
// benchmark reserves and analyses again at each iteration.
struct BenchRun {
  BenchRun(const std::string& base_url, std::size_t admissions, const std::string& folder_prefix) {
    const std::string token = "tok_" + std::string(26, '0') + "." + std::string(52, '0');
    auto credentials = validate_service_credentials(base_url, token);
    if (!credentials) std::abort();
    auto made = create_test_client(std::move(credentials).value(), {"", kRequestTimeout, {}});
    if (!made) give_up("client", describe_service_error(made.error()));
    client.emplace(std::move(made).value());
    journal_dir = kavrin::bench::data_dir() / (folder_prefix + std::to_string(::getpid()));
    std::filesystem::create_directories(journal_dir);
    std::filesystem::permissions(journal_dir, std::filesystem::perms::owner_all);
    for (std::size_t i = 0; i < admissions; ++i) records.push_back(bench_admission("AN" + std::to_string(100000 + i)));
  }

  // A new run of the admissions quoted, stored, reserved and prepared.
  ServiceRun reserved_run() const {
    auto selection = quote_selection(*client, records, fixed_grouping, *codes, equipment::embedded_catalog_pin());
    if (!selection) give_up("quote", describe_service_error(selection.error()));
    auto run = open_saved_run(std::move(selection).value(), journal_dir);
    if (!run) give_up("open", describe_service_error(run.error()));
    if (auto reserved = reserve_run(run->client, run->journal); !reserved)
      give_up("reserve", describe_service_error(reserved.error()));
    auto meta = journal::read_run_metadata(run->journal.folder);
    if (!meta) std::abort();
    auto prepared = prepare_run_analysis(*client, journal_dir, meta->creation_key, records, fixed_grouping, *codes);
    if (!prepared) give_up("prepare", describe_service_error(prepared.error()));
    return std::move(prepared).value();
  }

  // The run analysed on 30 workers to its close, pass-job waits not sleeping.
  void run_to_end(ServiceRun prepared) const {
    auto started = analysis::internal::start_analysis_run_with(
        std::move(prepared), records, 30, std::make_shared<FixedGrouper>(), codes, nullptr, false,
        analysis::internal::start_lease_thread, {[](std::chrono::nanoseconds) {}, {}});
    if (!started) give_up("start", started.error());
    while (started->run.events.recv()) {
    }
    started->run.join();
  }

  std::optional<ServiceClient> client;
  std::filesystem::path journal_dir;
  std::vector<records::Record> records;
  std::shared_ptr<const grouper::CodeTable> codes = std::make_shared<const grouper::CodeTable>([] {
    grouper::CodeTable c;
    c.dc_levels.insert_or_assign("0410", std::vector<std::uint32_t>{0, 1, 3});
    return c;
  }());
};

void BM_WholeServiceRun(benchmark::State& state) {
  const auto admissions = static_cast<std::size_t>(state.range(0));
  fake_service::Options options;
  options.transport = fake_service::Transport::kHttp;
  options.billing.pack_credits = 100'000;
  auto fake = fake_service::FakeService::start(std::move(options));
  if (!fake) give_up("fake service", fake.error());
  BenchRun bench((*fake)->base_url(), admissions, "service-run-");

  std::uint64_t requests = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ServiceRun prepared = bench.reserved_run();
    const std::size_t before = (*fake)->request_log().size();
    state.ResumeTiming();

    const auto started_at = std::chrono::steady_clock::now();
    bench.run_to_end(std::move(prepared));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();

    state.PauseTiming();
    requests += (*fake)->request_log().size() - before;
    state.ResumeTiming();
  }
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["requests_per_second"] = seconds > 0 ? static_cast<double>(requests) / seconds : 0.0;
  std::filesystem::remove_all(bench.journal_dir);
}
BENCHMARK(BM_WholeServiceRun)->Arg(30)->Arg(100)->Arg(300)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The fake analysis service in a process of its own (plain HTTP on
// loopback), so that the CPU time of this process is the client's alone.
class FakeProcess {
 public:
  // Aborts the benchmark when the fake cannot be started.
  explicit FakeProcess(long long credits) {
    int out[2];
    if (::pipe(out) != 0) give_up("fake service", "pipe");
    const std::string credits_text = std::to_string(credits);
    std::vector<std::string> args{KAVRIN_FAKE_SERVICE_BIN, "--http", "--credits", credits_text, "--time-limit",
                                  "3600"};
    // Pinned apart from this process, when asked, so that the two never
    // share a core.
    if (const char* cpus = std::getenv("KAVRIN_BENCH_FAKE_CPUS")) args.insert(args.begin(), {"taskset", "-c", cpus});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = ::posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) give_up("fake service", "cannot start " + args[0]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.starts_with("port ")) give_up("fake service", "no port line");
    port_ = std::stoi(line.substr(5));
  }
  ~FakeProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // The fake's ledger (GET /__ledger), its invariants checked.
  fake_service::Ledger ledger() const {
    fake_service::testing::CurlRequest r;
    r.url = base_url() + "__ledger";
    r.timeout_ms = 60'000;
    const auto reply = fake_service::testing::curl_send(r);
    auto read = json::from_text<LedgerReply>(reply.body);
    if (!read) give_up("ledger", reply.body.substr(0, 200));
    if (read->invariants != "ok") give_up("ledger", read->invariants);
    return std::move(read->ledger);
  }

 private:
  struct LedgerReply {
    fake_service::Ledger ledger;
    std::string invariants;
    static constexpr std::string_view kJsonName = "LedgerReply";
    static constexpr auto json_fields() {
      return std::tuple{json::field("ledger", &LedgerReply::ledger),
                        json::field("invariants", &LedgerReply::invariants)};
    }
  };

  pid_t pid_ = -1;
  int port_ = 0;
};

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The client's CPU time per pass request of a whole reserved run of 1,000
// and of 2,000 admissions, on 30 workers, against the fake in its own
// process: each pass reads and checks its own admission's evidence only,
// so the cost per request must not grow with the run (goal: at 2,000 at
// most 1.3 times that at 1,000). As in BM_WholeServiceRun the pass-job
// waits do not sleep. Pin it (taskset), give the fake other cores
// (KAVRIN_BENCH_FAKE_CPUS, as for taskset -c) and repeat it
// (--benchmark_repetitions) for a median.
void BM_ClientCpuPerPass(benchmark::State& state) {
  const auto admissions = static_cast<std::size_t>(state.range(0));
  FakeProcess fake(1'000'000);
  BenchRun bench(fake.base_url(), admissions, "client-cpu-");

  double cpu = 0;
  std::uint64_t passes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ServiceRun prepared = bench.reserved_run();
    std::uint64_t passes_before = 0;
    for (const auto& r : fake.ledger().requests) passes_before += r.path.ends_with("/passes") ? r.count : 0;
    state.ResumeTiming();

    const double started = cpu_seconds();
    bench.run_to_end(std::move(prepared));
    cpu += cpu_seconds() - started;

    state.PauseTiming();
    const fake_service::Ledger books = fake.ledger();
    std::uint64_t passes_after = 0;
    for (const auto& r : books.requests) passes_after += r.path.ends_with("/passes") ? r.count : 0;
    passes += passes_after - passes_before;
    for (const auto& r : books.runs)
      if (!r.closed || r.debited + r.released != r.reserved) give_up("ledger", "a run is not settled");
    state.ResumeTiming();
  }
  state.counters["pass_requests"] = static_cast<double>(passes);
  state.counters["client_cpu_ms_per_pass"] = passes > 0 ? 1000.0 * cpu / static_cast<double>(passes) : 0.0;
  std::filesystem::remove_all(bench.journal_dir);
}
BENCHMARK(BM_ClientCpuPerPass)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  kavrin::service::HttpGlobalInit http_init;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setup();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
