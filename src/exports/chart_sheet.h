// Which admissions of an export get an audit sheet in the PDF report, and
// what each sheet shows: the approved changes that take effect, the stay
// fixes that changed its claim rows, its equipment findings and its report
// findings. Stays fixed without an analysis result get a stub sheet after
// the result sheets, in byte order of their AN.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "checks/approved_pairs.h"
#include "checks/stay_fixes.h"
#include "equipment/catalog_bundle.h"
#include "equipment/equipment_evaluation.h"
#include "records/analysis_result.h"

namespace kavrin::exports {

struct ChartSheet {
  // The result of the sheet (borrowed from the caller's list), or none for a
  // stub sheet, whose record is `stub`.
  const records::AnalysisResult* result = nullptr;
  records::Record stub;
  // Suggestion indexes of the approved changes that take effect, in the
  // order the selection applies them.
  std::vector<std::uint64_t> approved;
  // The admission's stay fixes that changed the claim (borrowed), in input
  // order.
  std::vector<const checks::StayFixOutcome*> stay_fixes;
  std::vector<equipment::EquipmentFinding> equipment;
  // The result's findings whose rule begins with "REPORT-" (borrowed).
  std::vector<const records::OriginalFinding*> report_findings;

  const records::Record& record() const { return result ? result->record : stub; }
};

// The sheets of an export in report order; empty when there is nothing to
// report. `ticks` are run through the compatible selection again, so only
// the changes that take effect are listed. The returned sheets borrow from
// `results` and `stay_fixes`, which must outlive them.
std::vector<ChartSheet> choose_chart_sheets(std::span<const records::AnalysisResult> results,
                                            const checks::PairSet& ticks,
                                            std::span<const checks::StayFixOutcome> stay_fixes,
                                            const equipment::CatalogPin& pin);

// The length of stay of a stub sheet: whole days from admission to
// discharge plus one; 1 when a date is missing or unreadable or the
// discharge comes first.
std::int32_t stub_length_of_stay(std::string_view admit, std::string_view discharge);

}  // namespace kavrin::exports
