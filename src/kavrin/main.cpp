// The kavrin program: the process entry of the app library with its two
// front ends, the window and the headless run, whose service stage reaches
// the analysis service with the stored or environment credentials over a
// transport that trusts the system's roots only.
#include <curl/curl.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/headless_run.h"
#include "app/headless_service.h"
#include "app/process_entry.h"
#include "platform/allocator_arenas.h"
#include "platform/standard_output.h"
#include "ui/host.h"

int main(int argc, char** argv) {
  // Before anything opens a file (the network library's set-up may).
  kavrin::platform::reserve_standard_descriptors();
  // Before any thread: the heaps a thread takes are set as it starts.
  kavrin::platform::limit_allocator_arenas();
  // libcurl's global set-up is not thread-safe: it runs before any thread.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fputs("Error: the network library could not be initialised\n", stderr);
    return 1;
  }
  const kavrin::app::ArgList args(argv, argv + argc);
  const kavrin::app::EntryFrontEnds front_ends{.start_window = &kavrin::ui::start_window,
                                               .service = kavrin::app::headless_service_stage(
                                                   kavrin::app::product_client_factory())};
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
