// analysis_service_run_driver: the child of the service-run kill tests.
//
//   <journal dir> <endpoint> <creation key> <continues 0|1> <an>...
//       prepares the reserved run <creation key> for the admissions <an>
//       (built like the service tests build them), starts it on 30
//       workers and prints every event of the run, one line each, flushed,
//       until its Finished. The test kills it midway with SIGKILL.
//
// Exit 0 after Finished; 3 with the error on standard error when the run
// cannot be prepared or started.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis/service_run.h"
#include "journal/evidence_store_testutil.h"
#include "service/analysis_preparation.h"
#include "service/curl_transport.h"
#include "service/user_message.h"
#include "service_run_testutil.h"

int main(int argc, char** argv) {
  using namespace kavrin;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 5) return 2;
  service::HttpGlobalInit http;
  const std::string token = "tok_" + std::string(26, '0') + "." + std::string(52, '0');
  auto credentials = service::validate_service_credentials(args[1], token);
  if (!credentials) return 2;
  auto client = service::create_test_client(std::move(credentials).value(), {});
  if (!client) return 2;

  std::vector<records::Record> records;
  for (std::size_t i = 4; i < args.size(); ++i) records.push_back(journal::testing::admission(args[i]));
  auto started = analysis::testing::start_test_run(std::move(client).value(), args[0], args[2], records,
                                                   args[3] == "1");
  if (!started) {
    std::fprintf(stderr, "start: %s\n", started.error().c_str());
    return 3;
  }
  while (auto e = started->run.events.recv()) {
    std::printf("%s\n", analysis::describe_worker_event(*e).c_str());
    std::fflush(stdout);
  }
  started->run.join();
  return 0;
}
