// kavrin-dev mock gates|tables|fixtures|check: the built-in mock claim set,
// its gate folder, the fixed mock examples and the gate check of a run.
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "analysis/mock_cases.h"
#include "command.h"
#include "platform/sha256.h"
#include "protocol/fixed_mock_examples.h"
#include "results_file.h"

namespace kavrin::dev {
namespace {

// Takes no arguments and prints nothing but the folder path on success, so the line can be handed
// on as a claim path; the app-run command drops the same folder when an action sets mock_gates.
int mock_gates(Args args) {
  if (!args.empty()) return fail("usage: mock gates");
  auto folder = analysis::write_mock_gate_set();
  if (!folder.ok()) return fail("creating mock gate examples: " + folder.error());
  fmt::print("{}\n", folder->string());
  return 0;
}

int mock_tables(Args args) {
  if (!args.empty()) return fail("usage: mock tables");
  for (const auto& [kind, text] : analysis::mock_case_tables()) {
    // Size and digest are both taken over the text's bytes, so two builds can be compared without
    // printing the tables; any edit to a text, even of equal length, shows in the digest.
    fmt::print("{} {} {}\n", kind, text.size(), platform::sha256_hex(text));
  }
  fmt::print("folder {}\n", analysis::mock_gate_folder_name());
  return 0;
}

int mock_fixtures(Args args) {
  if (!args.empty()) return fail("usage: mock fixtures");
  auto examples = protocol::FIXED_MOCK_EXAMPLES.get();
  if (!examples.ok()) return fail(examples.error());
  // The first star opens the result, which was checked above, and the second follows the pointer
  // it holds.
  for (const auto& [name, example] : **examples) fmt::print("{} {}\n", name, example.source);
  return 0;
}

// Turns a run's stored results into an exit code. The report is printed in full before the
// outcomes are tested, so a missed gate still leaves every line to read. One undetected outcome is
// enough for exit code 1, and an empty outcome list gives 0.
int mock_check(Args args) {
  if (args.size() != 1) return fail("usage: mock check <results.json>");
  auto results = read_results_file(args[0]);
  if (!results.ok()) return fail(results.error());
  auto outcomes = analysis::check_mock_gates(*results);
  for (const std::string& line : analysis::mock_gate_report(outcomes)) std::cout << line << '\n';
  for (const auto& o : outcomes) {
    if (!o.detected) return 1;
  }
  return 0;
}

const Registrar kGates{{"mock gates", "",
                        "write the mock claim set and MOCK-GATES.json into the per-user gate folder; print the folder",
                        &mock_gates}};
const Registrar kTables{{"mock tables", "", "the sixteen mock table texts: kind, size in bytes and SHA-256",
                         &mock_tables}};
const Registrar kFixtures{{"mock fixtures", "", "the fixed mock examples: name and source digest", &mock_fixtures}};
const Registrar kCheck{{"mock check", "<results.json>",
                        "the mock gate lines and coverage line of a run's results (exit 1 when a gate was missed)",
                        &mock_check}};

}  // namespace
}  // namespace kavrin::dev
