// The results document of a headless run and the step that hands it out:
// the list of analysis results as pretty JSON, written whole to the --out
// file when one is given and in every case to standard output, then the
// completion line on standard error and the run's exit code.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "records/analysis_result.h"

namespace kavrin::sessions {

// Exit codes of the output step.
inline constexpr int kExitComplete = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitIncomplete = 5;

// The whole document: the results in their order, pretty (two spaces per
// level), "[]" for none, no final line feed. Builds the text in memory only.
std::string print_results_pretty(const std::vector<records::AnalysisResult>& results);

// The results that count as complete: grouped, no data rejected, no failed
// review pass.
std::uint64_t count_complete(const std::vector<records::AnalysisResult>& results);

struct ResultsOutput {
  // The number of admissions the run handed to its workers.
  std::uint64_t admissions = 0;
  // The --out path as given (relative to the working folder when relative).
  std::optional<std::string> out_path;
  // The run was cancelled or collected fewer results than admissions.
  bool partial = false;
};

// The output step, in this order: builds the document; when an --out path
// is given, creates or empties that file and writes the document into it
// (folders are not created; a failure prints "writing <path>: <system text>"
// on `err`, writes nothing to `out` and gives 1); writes the document and a
// line feed to `out`; writes "complete: <complete>/<admissions>" and a line
// feed to `err`. Gives 5 when fewer results are complete than admissions
// were handed out or the run was partial, else 0.
int output_results(const std::vector<records::AnalysisResult>& results, const ResultsOutput& options,
                   std::ostream& out, std::ostream& err);

}  // namespace kavrin::sessions
