// kavrin-dev workbook: summary.xlsx of a result list, with the ticked
// proposals taken as the ones written into the claim tables.
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "checks/grouper_regrouper.h"
#include "command.h"
#include "equipment/embedded_catalog.h"
#include "exports/summary_workbook.h"
#include "grouper/grouper_pack.h"
#include "results_file.h"
#include "ticks_option.h"

namespace kavrin::dev {
namespace {

// The value after `name`, when given.
std::optional<std::string> option_value(Args args, std::string_view name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return std::nullopt;
}

int workbook(Args args) {
  constexpr std::string_view kUsage =
      "usage: workbook <results.json> --ticks <row:index,...> [--stay-fixes <key,...>] <out.xlsx>";
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--ticks" || args[i] == "--stay-fixes") {
      ++i;
      continue;
    }
    if (args[i].starts_with("--")) return fail(fmt::format("unknown option {}\n{}", args[i], kUsage));
    paths.push_back(args[i]);
  }
  const std::optional<std::string> ticks_text = option_value(args, "--ticks");
  if (paths.size() != 2 || !ticks_text) return fail(kUsage);

  auto results = read_results_file(paths[0]);
  if (!results.ok()) return fail(results.error());
  auto ticks = parse_ticks(*ticks_text);
  if (!ticks.ok()) return fail(ticks.error());
  const std::set<std::string, std::less<>> stay_fixes =
      parse_stay_fix_keys(option_value(args, "--stay-fixes").value_or(""));

  // Without a usable pack the workbook is still written, without regrouping.
  std::optional<grouper::GrouperTables> tables;
  grouper::CodeTable codes;
  if (auto loaded = grouper::load_grouper_pack(); loaded.ok()) {
    tables = std::move(loaded).value();
    codes = grouper::collect_pack_codes(*tables);
  } else {
    std::cerr << "no grouper pack (" << loaded.error().message << "); whole-admission values are not regrouped\n";
  }
  std::optional<checks::GrouperRegrouper> regrouper;
  if (tables) regrouper.emplace(*tables);

  const equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  // No claim tables here: no encounter findings and no applied stay fixes;
  // the accepted keys are handed on as they are.
  const exports::SummaryInputs inputs{.results = *results,
                                      .ticks = *ticks,
                                      .applied = *ticks,
                                      .stay_fixes = {{}, {}, &stay_fixes},
                                      .codes = codes,
                                      .grouper = regrouper ? &*regrouper : nullptr,
                                      .catalog = pin,
                                      .reader_text = {}};
  auto written = exports::write_summary_xlsx(paths[1], inputs);
  if (!written.ok()) return fail(written.error().to_string());
  std::cout << paths[1] << '\n';
  return 0;
}

const Registrar kWorkbook{{"workbook", "<results.json> --ticks <row:index,...> [--stay-fixes <key,...>] <out.xlsx>",
                           "write summary.xlsx of a result list with the ticked proposals as the applied ones",
                           &workbook}};

}  // namespace
}  // namespace kavrin::dev
