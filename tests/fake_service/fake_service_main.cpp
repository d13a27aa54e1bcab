// fake-analysis-service [--http] [--script FILE] [--ca-out FILE]
//                       [--time-limit SECONDS] [--credits N]
//                       [--lapse-at-first-pass]
//
// Runs the fake analysis service on 127.0.0.1 for tests and benchmarks
// whose client is another process. Prints "port <n>" as its first line,
// writes the test authority's certificate (PEM) to --ca-out for HTTPS, and
// ends by itself at the time limit (default 600 s) or on SIGTERM or SIGINT,
// with exit 0. --credits: the credits of the account's pack (default 100).
// --lapse-at-first-pass: the lease of every active run lapses as the first
// pass request arrives (a run suspended before any debit).
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "fake_service/fake_service.h"
#include "fake_service/script_file.h"

namespace {

int fail(const std::string& message) {
  std::cerr << "error: " << message << "\n";
  return 1;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavrin::fake_service;
  Options options;
  std::string ca_out;
  long time_limit = 600;
  bool lapse_at_first_pass = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--http") {
      options.transport = Transport::kHttp;
    } else if (arg == "--script" && has_value) {
      std::string text;
      if (!read_file(argv[++i], text)) return fail("cannot read the script file");
      auto script = parse_script(text);
      if (!script) return fail(script.error());
      options.script = std::move(*script);
    } else if (arg == "--ca-out" && has_value) {
      ca_out = argv[++i];
    } else if (arg == "--time-limit" && has_value) {
      char* end = nullptr;
      errno = 0;
      time_limit = std::strtol(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0' || time_limit < 1 || time_limit > 86400)
        return fail("--time-limit takes 1 to 86400 seconds");
    } else if (arg == "--lapse-at-first-pass") {
      lapse_at_first_pass = true;
    } else if (arg == "--credits" && has_value) {
      char* end = nullptr;
      errno = 0;
      const long long credits = std::strtoll(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0' || credits < 0 || credits > 100'000'000)
        return fail("--credits takes 0 to 100000000");
      options.billing.pack_credits = credits;
    } else {
      return fail(
          "usage: fake-analysis-service [--http] [--script FILE] [--ca-out FILE] [--time-limit SECONDS] "
          "[--credits N] [--lapse-at-first-pass]");
    }
  }

  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and only the wait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto fake = FakeService::start(std::move(options));
  if (!fake) return fail(fake.error());
  if (!ca_out.empty()) {
    if ((*fake)->transport() != Transport::kHttps) return fail("--ca-out needs HTTPS");
    std::ofstream out(ca_out, std::ios::binary | std::ios::trunc);
    out << (*fake)->ca_pem();
    out.close();
    if (!out) return fail("cannot write the authority certificate");
  }
  if (lapse_at_first_pass) {
    // The lease of every active run lapses as the first pass request
    // arrives: that pass and every later request of the run are refused
    // until it is resumed, and nothing was debited.
    FakeService* service = fake->get();
    auto lapsed = std::make_shared<std::atomic<bool>>(false);
    service->set_request_hooks(RequestHooks{[service, lapsed](std::size_t, const LoggedRequest& r) {
                                              if (r.method == "POST" && r.path.ends_with("/passes") &&
                                                  !lapsed->exchange(true)) {
                                                service->let_leases_lapse();
                                              }
                                              return Arrival::kServe;
                                            },
                                            {}});
  }
  std::cout << "port " << (*fake)->port() << std::endl;

  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += time_limit;
  // Bounded: each round waits for what is left of the time limit, and an
  // interrupted wait (EINTR) is the only way round again.
  for (int round = 0; round < 1000; ++round) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left_ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (left_ns <= 0) break;
    timespec wait{static_cast<time_t>(left_ns / 1000000000LL), static_cast<long>(left_ns % 1000000000LL)};
    int sig = sigtimedwait(&stop_signals, nullptr, &wait);
    if (sig == SIGTERM || sig == SIGINT) break;
    if (sig < 0 && errno == EAGAIN) break;
  }
  (*fake)->stop();
  return 0;
}
