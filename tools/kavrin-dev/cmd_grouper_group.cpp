// kavrin-dev group: groups one admission Record (JSON on standard input)
// with the built-in pack, or the pack named by KAVRIN_PACK.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "command.h"
#include "grouper/admission_dates.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "json/codec.h"
#include "records/record.h"

namespace {

using namespace kavrin::grouper;

int group_cmd(kavrin::dev::Args args) {
  auto record = kavrin::json::from_text<kavrin::records::Record>(kavrin::dev::read_stdin());
  if (!record) return kavrin::dev::fail(record.error().to_string());
  auto tables = load_grouper_pack();
  if (!tables) return kavrin::dev::fail(tables.error().message);
  // Standard output stays one JSON document.
  if (built_from_demo_tables(*tables)) fmt::print(stderr, "{}\n", kDemoTablesNotice);
  // An admission whose dates cannot be real is refused before grouping.
  const kavrin::records::CalendarDate day = run_day();
  if (std::optional<DateFault> fault = admission_date_fault(*record, day)) {
    fmt::print("{}\n", kavrin::json::to_pretty(*group_record(*tables, *record)));
    if (kavrin::dev::has_flag(args, "--explain")) fmt::print("not grouped: {}\n", date_fault_text(*fault, day));
    return 0;
  }
  GroupTrace trace;
  GroupResult result = group(make_group_case(*record), *tables, &trace);
  fmt::print("{}\n", kavrin::json::to_pretty(to_outcome(result)));
  if (kavrin::dev::has_flag(args, "--explain")) {
    const std::string error = result.errors.empty() ? "" : result.errors.front();
    // Name the step that decided: validation, or an assignment that ran and
    // found no DC.
    if (!trace.assigned) {
      fmt::print("stopped before the DC assignment: {}\n", error);
      return 0;
    }
    if (trace.dc.empty()) fmt::print("no DC for this principal diagnosis at this age: {}\n", error);
    fmt::print("principal: {}{}\n", trace.principal,
               trace.swapped ? " (swapped with its dagger code)" : "");
    if (trace.has_hint)
      fmt::print("crosswalk hint: MDC {} PDC {}\n", trace.hint_mdc, trace.hint_pdc);
    if (!trace.dc.empty())
      fmt::print("DC: {} (base level {}; decided by: {})\n", trace.dc, trace.base_level, trace.decided_by);
    fmt::print("MDC: {}\n", result.mdc.empty() ? "-" : result.mdc);
    if (!trace.dc.empty())
      fmt::print("PCL: {} -> DRG level {}\n", trace.pcl, result.valid ? result.pcl : 0);
    fmt::print("LOS: {}\n", result.los);
    fmt::print("warning mask: 0x{:x}\n", result.warning_mask);
  }
  return 0;
}

kavrin::dev::Registrar r{{"group", "[--explain] < record.json",
                          "group one admission Record read as JSON from standard input", &group_cmd}};

}  // namespace
