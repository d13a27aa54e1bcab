#include "exports/chart_sheet.h"

#include <map>
#include <string>

#include "checks/approved_decisions.h"
#include "records/claim_codes.h"

namespace kavrin::exports {

std::int32_t stub_length_of_stay(std::string_view admit, std::string_view discharge) {
  const auto from = records::parse_yyyymmdd(admit);
  const auto to = records::parse_yyyymmdd(discharge);
  if (!from || !to) return 1;
  const std::int64_t days = records::days_from_civil(*to) - records::days_from_civil(*from);
  if (days < 0) return 1;
  // Dates have four-digit years, so the span fits easily.
  return static_cast<std::int32_t>(days + 1);
}

std::vector<ChartSheet> choose_chart_sheets(std::span<const records::AnalysisResult> results,
                                            const checks::PairSet& ticks,
                                            std::span<const checks::StayFixOutcome> stay_fixes,
                                            const equipment::CatalogPin& pin) {
  std::map<std::uint64_t, std::vector<std::uint64_t>> approved;
  for (const checks::SelectedChange& change : checks::final_code_lists(results, ticks))
    approved[change.pair.first].push_back(change.pair.second);

  // Keys compare byte-wise, which is also the order of the stub sheets.
  std::map<std::string, std::vector<const checks::StayFixOutcome*>, std::less<>> fixes_by_an;
  for (const checks::StayFixOutcome& o : stay_fixes)
    if (o.applied) fixes_by_an[o.finding.an].push_back(&o);

  // The catalogue is checked once for the whole report, not per admission:
  // an unusable one yields no equipment findings anywhere.
  const bool catalog_usable = pin.bundle.validate().ok();
  std::vector<ChartSheet> sheets;
  for (std::uint64_t row = 0; row < results.size(); ++row) {
    const records::AnalysisResult& result = results[row];
    ChartSheet sheet;
    sheet.result = &result;
    if (auto it = approved.find(row); it != approved.end()) sheet.approved = std::move(it->second);
    // A second result of the same AN finds its fixes already taken.
    if (auto it = fixes_by_an.find(result.record.an); it != fixes_by_an.end()) {
      sheet.stay_fixes = std::move(it->second);
      fixes_by_an.erase(it);
    }
    if (catalog_usable) sheet.equipment = equipment::evaluate_validated_equipment(pin.bundle, result.record);
    for (const records::OriginalFinding& f : result.original_findings)
      if (records::is_report_only_rule(f.rule)) sheet.report_findings.push_back(&f);
    if (sheet.approved.empty() && sheet.stay_fixes.empty() && sheet.equipment.empty() && sheet.report_findings.empty())
      continue;
    sheets.push_back(std::move(sheet));
  }

  for (auto& [an, fixes] : fixes_by_an) {
    const checks::EncounterFinding& first = fixes.front()->finding;
    ChartSheet sheet;
    sheet.stub.an = an;
    sheet.stub.hn = first.hn;
    sheet.stub.admit = first.date_adm;
    sheet.stub.discharge = first.date_dsc;
    sheet.stub.los = stub_length_of_stay(first.date_adm, first.date_dsc);
    sheet.stay_fixes = std::move(fixes);
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

}  // namespace kavrin::exports
