// analysis_pass_job_driver: the child of the restart test of a pass job.
//
//   <journal dir> <endpoint> <creation key> <operation key> <an>
//       waits on the saved pass <operation key> of base slot 0 of <an>:
//       submits it, and dies by SIGKILL at its first wait, right after
//       the accepted job's id was journaled.
//
// Exit 3 with the error on standard error when the pass fails before.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/pass_jobs.h"
#include "journal/run_folders.h"
#include "service/curl_transport.h"

int main(int argc, char** argv) {
  using namespace kavrin;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 5) return 2;
  service::HttpGlobalInit http;
  const std::string token = "tok_" + std::string(26, '0') + "." + std::string(52, '0');
  auto credentials = service::validate_service_credentials(args[1], token);
  if (!credentials) return 2;
  auto client = service::create_test_client(std::move(credentials).value(), {});
  if (!client) return 2;
  auto run = journal::open_run(args[0], args[2]);
  if (!run) return 2;

  analysis::RemoteEngine engine(std::move(client).value());
  engine.journal = std::move(run).value();
  engine.sleep = [](std::chrono::nanoseconds) { ::raise(SIGKILL); };
  auto result = analysis::run_pass_job(engine, args[4], 0, protocol::SlotKind::base, args[3], false);
  std::fprintf(stderr, "pass: %s\n", result ? "finished" : analysis::pass_error_text(result.error()).c_str());
  return 3;
}
