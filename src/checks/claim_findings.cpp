/*
 * Collects the rows of the audit screen and joins them in one fixed order. audit_encounters reads
 * the claim tables and hands its findings to ClaimFindingsBuilder; step then walks the admissions
 * from the cursor next_, filling one list each for device, report and drug rows, and take puts the
 * encounter rows before those lists. The encounter rows need first_of_an_, which step fills, so
 * take must come after the last step. claim_verification_findings does the whole run in one call.
 */
#include "checks/claim_findings.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "checks/encounters.h"
#include "equipment/equipment_evaluation.h"
#include "records/dropped_proposal.h"

namespace kavrin::checks {
namespace {

// A null result means that no admission has the finding's AN: the row then leaves case_index and
// scheme absent, and the case_index argument is ignored.
ClaimFinding encounter_row(const EncounterFinding& f, const records::AnalysisResult* result,
                           std::uint64_t case_index) {
  ClaimFinding row;
  if (result != nullptr) {
    row.case_index = case_index;
    row.scheme = result->record.inscl;
  }
  row.an = f.an;
  row.title = f.fix;
  row.detail = f.detail;
  if (f.fixable) row.fix_key = fix_key(f);
  return row;
}

std::string report_detail(const AuditInputs& in, const records::OriginalFinding& f) {
  // An empty std::function throws when called, so without a reader_text the detail is used as
  // stored.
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

std::vector<EncounterFinding> audit_encounters(const AuditInputs& in) {
  if (in.files == nullptr) return {};
  // Results made from other files would not match the rows of these tables. Without results there
  // is nothing to disagree with, so the snapshot is not compared.
  if (!in.results.empty() && in.snapshot != in.files->sources) return {};
  return check_encounters(*in.files);
}

// Members are initialised in declaration order, so matcher_ and devices_ read inputs_ after it has
// taken over the moved argument; inputs_ must stay declared before them.
ClaimFindingsBuilder::ClaimFindingsBuilder(AuditInputs inputs, std::vector<EncounterFinding> encounters)
    : inputs_(std::move(inputs)),
      encounters_(std::move(encounters)),
      matcher_(inputs_.pa_list),
      // The catalogue is checked once for the whole set: checking it again
      // for every admission made the rows cost the catalogue's size times
      // the set's.
      devices_(!inputs_.saved_catalog_unusable && inputs_.pin != nullptr && inputs_.pin->bundle.validate().ok()) {}

bool ClaimFindingsBuilder::step(std::uint64_t admissions) {
  // The limit is taken on the remaining count, so a huge `admissions` cannot overflow: with 10
  // results, next_ at 8 and 5 asked for, end is 10. Zero counts as 1, so a loop on step moves on
  // until it is done.
  const std::uint64_t end = next_ + std::min<std::uint64_t>(inputs_.results.size() - next_, std::max<std::uint64_t>(admissions, 1));
  for (; next_ < end; ++next_) {
    const std::uint64_t i = next_;
    const records::AnalysisResult& result = inputs_.results[i];
    // try_emplace leaves an existing entry alone, so a repeated AN keeps its lowest position.
    first_of_an_.try_emplace(result.record.an, i);
    if (devices_) {
      for (const equipment::EquipmentFinding& f : equipment::evaluate_validated_equipment(inputs_.pin->bundle, result.record)) {
        ClaimFinding row;
        row.case_index = i;
        row.an = result.record.an;
        row.title = equipment::format_equipment_finding(f);
        row.detail = equipment::equipment_findings_text(f);
        row.lines = equipment::equipment_findings(f);
        row.scheme = f.scheme;
        device_rows_.push_back(std::move(row));
      }
    }
    for (const records::OriginalFinding& f : result.original_findings) {
      if (!f.rule.starts_with(records::kReportRulePrefix)) continue;
      ClaimFinding row;
      row.case_index = i;
      row.an = result.record.an;
      row.title = f.title;
      row.detail = report_detail(inputs_, f);
      row.scheme = result.record.inscl;
      report_rows_.push_back(std::move(row));
    }
    for (const PaDrugLine& line : pa_drug_lines(result, matcher_)) pa_rows_.push_back(pa_drug_row(i, result, line));
  }
  return done();
}

AuditRows ClaimFindingsBuilder::take() {
  AuditRows out;
  out.rows.reserve(encounters_.size() + device_rows_.size() + report_rows_.size() + pa_rows_.size());
  // Fixable encounter rows first; the others keep their order.
  for (bool fixable : {true, false}) {
    for (const EncounterFinding& f : encounters_) {
      if (f.fixable != fixable) continue;
      auto it = first_of_an_.find(f.an);
      const bool found = it != first_of_an_.end();
      out.rows.push_back(encounter_row(f, found ? &inputs_.results[it->second] : nullptr, found ? it->second : 0));
    }
  }
  for (auto* rows : {&device_rows_, &report_rows_, &pa_rows_}) {
    std::move(rows->begin(), rows->end(), std::back_inserter(out.rows));
    // The moved-from rows are dropped, so a second take would give the encounter rows only.
    rows->clear();
  }
  if (inputs_.saved_catalog_unusable) out.notice = std::string(kSavedCatalogNotice);
  return out;
}

AuditRows claim_verification_findings(const AuditInputs& in) {
  ClaimFindingsBuilder builder(in, audit_encounters(in));
  (void)builder.step(in.results.size());
  return builder.take();
}

std::vector<ApprovedPair> repair_ticks(std::span<const records::AnalysisResult> results, const PairSet& ticks) {
  std::vector<ApprovedPair> out;
  for (const ApprovedPair& t : ticks) {
    // A tick can point past the results, so the case position is tested before it is used to reach
    // the suggestions.
    if (t.first >= results.size() || t.second >= results[t.first].suggestions.size()) continue;
    if (results[t.first].suggestions[t.second].origin == records::kOriginOriginalRepair) out.push_back(t);
  }
  return out;
}

}  // namespace kavrin::checks
