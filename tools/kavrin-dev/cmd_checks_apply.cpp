// kavrin-dev apply: every proposal of an analysis result regrouped against
// the admission's baseline with the built-in grouper (or KAVRIN_PACK), with
// DRG, RW and AdjRW before and after, and the best compatible set.
#include <iostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "checks/best_combination.h"
#include "checks/grouper_regrouper.h"
#include "checks/regrouping.h"
#include "command.h"
#include "grouper/grouper_pack.h"
#include "records/analysis_result.h"
#include "results_file.h"

namespace kavrin::dev {
namespace {

// Regroups each suggestion of every loaded result and prints what it would change. apply reads the
// results file and the grouper pack, builds one regrouper on the pack's tables and hands each
// result to print_result by mutable reference. There the baseline is grouped first, because its
// figures are written into the result before the suggestions are checked and the best set is
// looked for. The updated results live in memory only and are dropped when the command ends.
std::string drg_text(const std::optional<std::string>& drg) { return drg.value_or("-"); }

void print_result(const checks::Regrouper& grouper, std::size_t row, records::AnalysisResult& result) {
  Result<checks::Regrouping, std::string> baseline = grouper.group(result.record);
  std::cout << fmt::format("AN {} (row {})\n", result.record.an, row);
  if (!baseline.ok()) {
    std::cout << fmt::format("  baseline: grouper error: {}\n", baseline.error());
    return;
  }
  std::cout << fmt::format("  baseline: DRG {} RW {:.4f} AdjRW {:.4f}{}\n", baseline->drg, baseline->rw,
                           baseline->adjrw, baseline->valid ? "" : " (not valid)");
  // Replaces the baseline figures read from the file with this run's, so that the combination
  // step, which gets the whole result, works from the same tables as the suggestions.
  result.baseline_valid = baseline->valid;
  result.baseline_adjrw = baseline->adjrw;
  for (std::size_t i = 0; i < result.suggestions.size(); ++i) {
    records::Suggestion& s = result.suggestions[i];
    // The verdict stored in the file is cleared before the check, so an old rejection cannot carry
    // over into the branch on valid below.
    s.valid = true;
    s.note.clear();
    s.drop_reason.clear();
    checks::check_ungroupable(grouper, result.record, s, *baseline);
    std::string change = fmt::format("[{}] {} {} -> {}", i, s.kind, s.current_code.value_or("-"), s.proposed_code);
    if (!s.valid) {
      std::cout << fmt::format("  {}: {} ({})\n", change, s.note, s.drop_reason);
      // Only the printing is skipped. The rejected suggestion stays in the vector, so the ones
      // after it keep their [i] numbers.
      continue;
    }
    std::cout << fmt::format("  {}: DRG {} -> {}, RW {:.4f} -> {:.4f} ({:+.4f}), AdjRW {:.4f} -> {:.4f} ({:+.4f})\n",
                             change, drg_text(s.drg_before), drg_text(s.drg_after), s.rw_before, s.rw_after,
                             s.delta_rw, s.adjrw_before, s.adjrw_after, s.delta_adjrw);
  }
  std::vector<std::uint64_t> best = checks::best_suggestion_combination(&grouper, result);
  std::optional<double> gain = checks::combination_gain(result, &grouper, best);
  std::cout << fmt::format("  best compatible set: [{}] gain {}\n", fmt::join(best, ", "),
                           gain ? fmt::format("{:+.4f}", *gain) : std::string("unknown"));
}

int apply(Args args) {
  auto paths = positional(args);
  if (paths.size() != 1) return fail("usage: apply <result.json>");
  auto results = read_results_file(paths[0]);
  if (!results.ok()) return fail(results.error());
  auto tables = grouper::load_grouper_pack();
  if (!tables.ok()) return fail(tables.error().message);
  if (grouper::built_from_demo_tables(*tables)) std::cout << grouper::kDemoTablesNotice << '\n';
  // Declared after tables and therefore destroyed before it; one regrouper serves all rows.
  checks::GrouperRegrouper grouper(*tables);
  // A row whose baseline fails prints its error and the loop goes on, so the exit code stays 0.
  for (std::size_t row = 0; row < results->size(); ++row) print_result(grouper, row, (*results)[row]);
  return 0;
}

const Registrar kApply{{"apply", "<result.json>",
                        "regroup every proposal of an analysis result (or a list) and show the best compatible set",
                        &apply}};

}  // namespace
}  // namespace kavrin::dev
