// kavrin-testhost: the kavrin program for the process tests against the
// fake analysis service. The one difference from kavrin: its first argument
// names a PEM file of a certificate authority that the service transport
// trusts besides the system's roots. That argument is taken off before the
// rest goes to the same process entry with the same front ends. Test only,
// never installed; the product has no way to change what it trusts.
#include <curl/curl.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/headless_run.h"
#include "app/headless_service.h"
#include "app/process_entry.h"
#include "app/service_events.h"
#include "platform/standard_output.h"
#include "service/credentials.h"
#include "service/curl_transport.h"
#include "ui/host.h"

namespace {

kavrin::app::ClientFactory trusting_client_factory(std::string ca_pem) {
  kavrin::app::ClientFactory clients = kavrin::app::product_client_factory();
  clients.create = [ca_pem = std::move(ca_pem)](kavrin::service::ServiceCredentials credentials) {
    kavrin::service::TestTransportOptions options;
    options.ca_pem = ca_pem;
    return kavrin::service::create_test_client(std::move(credentials), std::move(options));
  };
  return clients;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file, as kavrin does.
  kavrin::platform::reserve_standard_descriptors();
  if (argc < 2) {
    std::fputs("usage: kavrin-testhost <authority.pem> [kavrin arguments...]\n", stderr);
    return 2;
  }
  std::ifstream pem_file(argv[1], std::ios::binary);
  std::string ca_pem(std::istreambuf_iterator<char>(pem_file), {});
  if (!pem_file || ca_pem.empty()) {
    std::fprintf(stderr, "Error: cannot read the test authority %s\n", argv[1]);
    return 2;
  }
  // libcurl's global set-up is not thread-safe: it runs before any thread.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fputs("Error: the network library could not be initialised\n", stderr);
    return 1;
  }
  kavrin::app::ArgList args(argv, argv + argc);
  args.erase(args.begin() + 1);
  const kavrin::app::EntryFrontEnds front_ends{
      .start_window = &kavrin::ui::start_window,
      .service = kavrin::app::headless_service_stage(trusting_client_factory(std::move(ca_pem)))};
  // Standard output through a buffer that keeps why a write failed, so
  // that results that never arrived are said with the reason.
  kavrin::platform::DescriptorStreambuf standard_output_buffer(STDOUT_FILENO);
  std::ostream standard_output(&standard_output_buffer);
  const int code =
      kavrin::app::run_main(args, kavrin::app::process_environment(), standard_output, std::cerr, front_ends);
  standard_output.flush();
  std::cerr.flush();
  curl_global_cleanup();
  return code;
}
