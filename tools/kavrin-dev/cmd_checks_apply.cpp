// kavrin-dev apply: every proposal of an analysis result regrouped against
// the admission's baseline with the built-in grouper (or KAVRIN_PACK), with
// DRG, RW and AdjRW before and after, and the best compatible set. Also the
// results-file and ticks readers of results_file.h.
#include <charconv>
#include <iostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "checks/best_combination.h"
#include "checks/grouper_regrouper.h"
#include "checks/regrouping.h"
#include "command.h"
#include "grouper/grouper_pack.h"
#include "json/codec.h"
#include "platform/plain_file.h"
#include "records/analysis_result.h"
#include "results_file.h"

namespace kavrin::dev {
namespace {

// Largest result file read (a saved session's results are far smaller).
constexpr std::uint64_t kMaxResultBytes = 64ull * 1024 * 1024;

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
  result.baseline_valid = baseline->valid;
  result.baseline_adjrw = baseline->adjrw;
  for (std::size_t i = 0; i < result.suggestions.size(); ++i) {
    records::Suggestion& s = result.suggestions[i];
    s.valid = true;
    s.note.clear();
    s.drop_reason.clear();
    checks::check_ungroupable(grouper, result.record, s, *baseline);
    std::string change = fmt::format("[{}] {} {} -> {}", i, s.kind, s.current_code.value_or("-"), s.proposed_code);
    if (!s.valid) {
      std::cout << fmt::format("  {}: {} ({})\n", change, s.note, s.drop_reason);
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
  checks::GrouperRegrouper grouper(*tables);
  for (std::size_t row = 0; row < results->size(); ++row) print_result(grouper, row, (*results)[row]);
  return 0;
}

const Registrar kApply{{"apply", "<result.json>",
                        "regroup every proposal of an analysis result (or a list) and show the best compatible set",
                        &apply}};

}  // namespace

Result<std::vector<records::AnalysisResult>, std::string> read_results_file(const std::string& path) {
  auto bytes = platform::read_plain_file(path, kMaxResultBytes, platform::FollowLinks::Yes);
  if (!bytes.ok()) return Err{file_error(path, bytes.error())};
  std::string_view text = *bytes;
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '[') {
    auto list = records::read_analysis_results(text);
    if (!list.ok()) return Err{list.error().to_string()};
    return std::move(list).value();
  }
  auto one = json::from_text<records::AnalysisResult>(text);
  if (!one.ok()) return Err{one.error().to_string()};
  std::vector<records::AnalysisResult> out;
  out.push_back(std::move(one).value());
  return out;
}

Result<checks::PairSet, std::string> parse_ticks(std::string_view text) {
  checks::PairSet ticks;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t colon = item.find(':');
    std::uint64_t row = 0, index = 0;
    auto number = [](std::string_view digits, std::uint64_t& out) {
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
      return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
    };
    if (colon == std::string_view::npos || !number(item.substr(0, colon), row) ||
        !number(item.substr(colon + 1), index))
      return Err{fmt::format("not a tick (row:index): \"{}\"", item)};
    ticks.emplace(row, index);
  }
  return ticks;
}

}  // namespace kavrin::dev
