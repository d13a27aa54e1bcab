#include "exports/source_check.h"

#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ingest/record_builder.h"
#include "json/codec.h"

namespace kavrin::exports {
namespace {

// The fresh record aligned with the analysed one in the three points the
// comparison leaves out.
records::Record aligned_copy(const records::Record& fresh, const records::Record& analysed) {
  records::Record copy = fresh;
  copy.treatment_checks = analysed.treatment_checks;
  if (!analysed.claim_evidence) {
    copy.claim_evidence.reset();
  } else if (copy.claim_evidence) {
    std::vector<records::ClaimProcedure>& procedures = copy.claim_evidence->procedures;
    const std::vector<records::ClaimProcedure>& before = analysed.claim_evidence->procedures;
    for (std::size_t i = 0; i < procedures.size() && i < before.size(); ++i)
      if (before[i].physician.empty()) procedures[i].physician.clear();
  }
  return copy;
}

}  // namespace

Result<void, std::string> check_source_readable(const ingest::FileSet& files) {
  const std::vector<std::pair<std::string, std::string>> errors = files.errors();
  if (errors.empty()) return {};
  std::vector<std::string> parts;
  parts.reserve(errors.size());
  for (const auto& [name, message] : errors) parts.push_back(fmt::format("{}: {}", name, message));
  return Err{fmt::format("อ่านข้อมูลส่งออกไม่สำเร็จ: {}", fmt::join(parts, "; "))};
}

Result<std::vector<records::AnalysisResult>, std::string> check_source_unchanged(
    const ingest::FileSet& files, std::span<const records::AnalysisResult> results, const grouper::CodeTable& codes) {
  KAVRIN_TRY(check_source_readable(files));
  ingest::RecordSet fresh = ingest::build_records(files, codes);
  std::unordered_map<std::string_view, const records::Record*> by_an;
  by_an.reserve(fresh.records.size());
  for (const records::Record& r : fresh.records) by_an.insert_or_assign(r.an, &r);

  std::vector<records::AnalysisResult> refreshed(results.begin(), results.end());
  for (records::AnalysisResult& result : refreshed) {
    const auto it = by_an.find(result.record.an);
    if (it == by_an.end()) return Err{std::string(kSourceChangedText)};
    const records::Record& now = *it->second;
    // One pair of trees at a time.
    if (json::to_value(aligned_copy(now, result.record)) != json::to_value(result.record))
      return Err{std::string(kSourceChangedText)};
    // The treatment checks come from the analysis, not from the tables: a
    // session saved from these results must keep them.
    std::vector<records::SavedTreatmentCheck> checks = std::move(result.record.treatment_checks);
    result.record = now;
    result.record.treatment_checks = std::move(checks);
  }
  return refreshed;
}

}  // namespace kavrin::exports
