#include "checks/claim_findings.h"

#include <algorithm>

#include <fmt/format.h>

#include "checks/encounters.h"
#include "equipment/equipment_evaluation.h"
#include "records/dropped_proposal.h"

namespace kavrin::checks {
namespace {

std::vector<EncounterFinding> audit_encounters(const AuditInputs& in) {
  if (in.files == nullptr) return {};
  if (!in.results.empty() && in.snapshot != in.files->sources) return {};
  return check_encounters(*in.files);
}

ClaimFinding encounter_row(const AuditInputs& in, const EncounterFinding& f) {
  ClaimFinding row;
  auto it = std::find_if(in.results.begin(), in.results.end(),
                         [&](const records::AnalysisResult& r) { return r.record.an == f.an; });
  if (it != in.results.end()) {
    row.case_index = static_cast<std::uint64_t>(it - in.results.begin());
    row.scheme = it->record.inscl;
  }
  row.an = f.an;
  row.title = f.fix;
  row.detail = f.detail;
  if (f.fixable) row.fix_key = fix_key(f);
  return row;
}

std::string report_detail(const AuditInputs& in, const records::OriginalFinding& f) {
  std::string reader = in.reader_text ? in.reader_text(f.detail) : f.detail;
  if (reader.empty()) return f.note;
  if (f.note.empty()) return reader;
  return reader + " " + f.note;
}

}  // namespace

ClaimFinding pa_drug_row(std::uint64_t case_index, const records::AnalysisResult& result, const PaDrugLine& line) {
  ClaimFinding row;
  row.case_index = case_index;
  row.an = result.record.an;
  row.title = fmt::format("{}: {}{}", "พบการใช้ยาในรายการ PA", line.name,
                          line.code.empty() ? std::string() : fmt::format(" ({})", line.code));
  row.detail = pa_check_label(line.matches);
  row.scheme = result.record.inscl;
  std::string reference = "รายการอ้างอิงจากข้อมูลลูกค้า";
  if (line.matches.size() >= 2) reference += " ตรวจสอบความแรงและรายการยาให้ตรงกับที่ใช้";
  for (const CatalogDrug& m : line.matches)
    reference += fmt::format("\n\n{} {} {}\n{}", m.name, m.strength, m.unit,
                             m.notes ? std::string_view(*m.notes) : std::string_view("ไม่พบหมายเหตุในรายการยา"));
  row.reference = std::move(reference);
  return row;
}

AuditRows claim_verification_findings(const AuditInputs& in) {
  AuditRows out;
  for (const EncounterFinding& f : audit_encounters(in)) out.rows.push_back(encounter_row(in, f));
  if (!in.saved_catalog_unusable && in.pin != nullptr) {
    for (std::uint64_t i = 0; i < in.results.size(); ++i) {
      for (const equipment::EquipmentFinding& f : equipment::evaluate_equipment(*in.pin, in.results[i].record)) {
        ClaimFinding row;
        row.case_index = i;
        row.an = in.results[i].record.an;
        row.title = equipment::format_equipment_finding(f);
        row.detail = equipment::equipment_findings_text(f);
        row.lines = equipment::equipment_findings(f);
        row.scheme = f.scheme;
        out.rows.push_back(std::move(row));
      }
    }
  }
  for (std::uint64_t i = 0; i < in.results.size(); ++i) {
    for (const records::OriginalFinding& f : in.results[i].original_findings) {
      if (!f.rule.starts_with(records::kReportRulePrefix)) continue;
      ClaimFinding row;
      row.case_index = i;
      row.an = in.results[i].record.an;
      row.title = f.title;
      row.detail = report_detail(in, f);
      row.scheme = in.results[i].record.inscl;
      out.rows.push_back(std::move(row));
    }
  }
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const ClaimFinding& a, const ClaimFinding& b) {
    return a.fix_key.has_value() && !b.fix_key.has_value();
  });
  const PaDrugMatcher matcher(in.pa_list);
  for (std::uint64_t i = 0; i < in.results.size(); ++i)
    for (const PaDrugLine& line : pa_drug_lines(in.results[i], matcher))
      out.rows.push_back(pa_drug_row(i, in.results[i], line));
  if (in.saved_catalog_unusable) out.notice = std::string(kSavedCatalogNotice);
  return out;
}

std::vector<ApprovedPair> repair_ticks(std::span<const records::AnalysisResult> results, const PairSet& ticks) {
  std::vector<ApprovedPair> out;
  for (const ApprovedPair& t : ticks) {
    if (t.first >= results.size() || t.second >= results[t.first].suggestions.size()) continue;
    if (results[t.first].suggestions[t.second].origin == records::kOriginOriginalRepair) out.push_back(t);
  }
  return out;
}

}  // namespace kavrin::checks
