// kavrin-dev print-results: the headless results document of a list of
// analysis results (a saved session's results or an earlier headless output),
// handed out by the headless run's own output step: --out first, then
// standard output, the completion line on standard error, exit 0, 1 or 5.
#include <charconv>
#include <iostream>
#include <optional>
#include <string>

#include "command.h"
#include "platform/plain_file.h"
#include "platform/utf8.h"
#include "records/analysis_result.h"
#include "sessions/results_output.h"

namespace kavrin::dev {
namespace {

// The same cap as a saved session's file.
constexpr std::uint64_t kMaxResultsBytes = 256ull << 20;

int print_results(Args args) {
  std::optional<std::string> input;
  sessions::ResultsOutput options;
  std::optional<std::uint64_t> admissions;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out" || a == "--admissions") {
      if (i + 1 >= args.size()) return fail(a + " needs a value");
      const std::string& value = args[++i];
      if (a == "--out") {
        options.out_path = value;
        continue;
      }
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size()) return fail("--admissions needs a count");
      admissions = n;
    } else if (a.starts_with("--") || input) {
      return fail("usage: print-results <results.json> [--out <path>] [--admissions N]");
    } else {
      input = a;
    }
  }
  if (!input) return fail("usage: print-results <results.json> [--out <path>] [--admissions N]");
  auto text = platform::read_plain_file(*input, kMaxResultsBytes, platform::FollowLinks::Yes);
  if (!text.ok()) return fail(file_error(*input, text.error()));
  auto results = records::read_analysis_results(*text);
  if (!results.ok()) return fail(platform::display_path(*input) + ": " + results.error().to_string());
  options.admissions = admissions.value_or(results->size());
  return sessions::output_results(*results, options, std::cout, std::cerr);
}

const Registrar kPrintResults{{"print-results", "<results.json> [--out <path>] [--admissions N]",
                               "write a list of analysis results as the headless results document "
                               "(admissions default to the number of results)",
                               &print_results}};

}  // namespace
}  // namespace kavrin::dev
