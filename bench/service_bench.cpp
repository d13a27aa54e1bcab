// bench-libraries: service fake_service
// Requests per second of send_service_request against the fake analysis
// service over loopback HTTPS (a new connection and TLS handshake per
// request, as the transport makes them), on one thread and on 30; the
// goal is at least 500 per second on 30 threads. Each request is answered
// by the fake's account route (a small JSON reply, read in full and never
// retried), so that every iteration is one complete request and reply.
// BM_DecodeResultPayload checks a 2 MiB downloaded job result (512
// candidates with long texts) against its saved pass on one thread; the
// goal is at least 50 MB/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fake_service/fake_service.h"
#include "service/curl_transport.h"
#include "evidence/evidence.h"
#include "platform/sha256.h"
#include "protocol/request_bodies.h"
#include "service/result_decoding.h"
#include "service/service_client.h"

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
