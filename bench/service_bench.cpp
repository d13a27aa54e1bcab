// bench-libraries: service fake_service
// Requests per second of send_service_request against the fake analysis
// service over loopback HTTPS (a new connection and TLS handshake per
// request, as the transport makes them), on one thread and on 30; the
// goal is at least 500 per second on 30 threads. Each request is answered
// by the fake's account route (a small JSON reply, read in full and never
// retried), so that every iteration is one complete request and reply.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fake_service/fake_service.h"
#include "service/curl_transport.h"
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
