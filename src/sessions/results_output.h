// The results document of a headless run and the step that hands it out:
// the list of analysis results as pretty JSON, put whole in place of the
// --out file when one is given and in every case to standard output, then the
// completion line on standard error and the run's exit code.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "records/analysis_result.h"

namespace kavrin::sessions {

// Exit codes of the output step.
inline constexpr int kExitComplete = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitIncomplete = 5;

// The whole document: the results in their order, pretty (two spaces per
// level), "[]" for none, no final line feed. Builds the text in memory only.
std::string print_results_pretty(const std::vector<records::AnalysisResult>& results);

// Whether a result counts as complete: grouped, no data rejected, no failed
// review pass.
bool is_complete(const records::AnalysisResult& result);

// The results that count as complete.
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
// is given, writes the document to it (see write_results_file; a failure
// prints "writing <path>: <system text>" on `err`, writes nothing to `out`
// and gives 1); writes the document and a line feed to `out`; writes
// "complete: <complete>/<admissions>" and a line feed to `err` (a failed
// write to `out` is said as hand_out_results says it, and gives 1). Gives 5
// when fewer results are complete than admissions were handed out or the
// run was partial, else 0. `fs` carries the results file's writes.
int output_results(const std::vector<records::AnalysisResult>& results, const ResultsOutput& options,
                   std::ostream& out, std::ostream& err,
                   platform::FileSystem& fs = platform::real_file_system());

// The two halves of output_results, for a run that hands out its results
// before later steps that may fail (the session save, the export) and
// reports its completion after them. hand_out_results writes `document` to
// `out_path` when given (a failure prints "writing <path>: <system text>"
// on `err`, writes nothing to `out` and gives false) and then, with a line
// feed, to `out`, flushed; a write to `out` that fails prints "writing the
// results to standard output: <reason>" (platform::stream_failure_text)
// and gives false. report_completion prints the "complete" line and gives 5
// or 0 as output_results does.
bool hand_out_results(std::string_view document, const std::optional<std::string>& out_path, std::ostream& out,
                      std::ostream& err, platform::FileSystem& fs = platform::real_file_system());
int report_completion(const std::vector<records::AnalysisResult>& results, const ResultsOutput& options,
                      std::ostream& err);

// Writes `document` to the results file at `path`: into a new temporary file
// (0600: the results name patients) in the same folder, synced, then renamed
// over `path` and the folder synced, so that `path` holds either its earlier
// bytes or the whole document, never a torn file; on a failure the temporary
// file is removed. A `path` that is /dev/null is written into; any other
// that exists and is no regular file or folder (a FIFO, a device) is
// refused ("not a regular file or /dev/null") without waiting on it. A
// `path` that is a symbolic link replaces the file the link
// names (beside it, in its folder); the link itself stays. Folders are not
// created. Gives the system's error text on failure.
//
// Temporary files that earlier writes of the same target left when their
// process died are removed first: those of this name form, of this user,
// at least ten seconds old and not locked (a live writer holds the lock of
// its temporary file until after its rename).
std::optional<std::string> write_results_file(platform::FileSystem& fs, const std::string& path,
                                              std::string_view document);

}  // namespace kavrin::sessions
