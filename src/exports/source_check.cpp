#include "exports/source_check.h"

#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ingest/record_builder.h"
#include "json/codec.h"

namespace kavrin::exports {
namespace {

// Whether the fresh record, aligned with the analysed one in the three
// points the comparison leaves out, gives the analysed record's JSON tree.
// The alignment is made in place and undone before returning, so that no
// admission is copied just to be compared.
bool matches_analysed(records::Record& fresh, const records::Record& analysed) {
  std::vector<records::SavedTreatmentCheck> own_checks = std::move(fresh.treatment_checks);
  fresh.treatment_checks = analysed.treatment_checks;
  std::optional<records::ClaimEvidence> own_evidence;
  std::vector<std::pair<std::size_t, std::string>> own_physicians;
  if (!analysed.claim_evidence) {
    own_evidence = std::move(fresh.claim_evidence);
    fresh.claim_evidence.reset();
  } else if (fresh.claim_evidence) {
    std::vector<records::ClaimProcedure>& procedures = fresh.claim_evidence->procedures;
    const std::vector<records::ClaimProcedure>& before = analysed.claim_evidence->procedures;
    for (std::size_t i = 0; i < procedures.size() && i < before.size(); ++i)
      if (before[i].physician.empty() && !procedures[i].physician.empty())
        own_physicians.emplace_back(i, std::exchange(procedures[i].physician, std::string()));
  }
  // Equal records give equal trees; only a difference needs the trees to
  // tell whether it shows in JSON.
  const bool same = fresh == analysed || json::to_value(fresh) == json::to_value(analysed);
  fresh.treatment_checks = std::move(own_checks);
  if (own_evidence) fresh.claim_evidence = std::move(own_evidence);
  for (auto& [i, physician] : own_physicians) fresh.claim_evidence->procedures[i].physician = std::move(physician);
  return same;
}

// A copy of every saved field of the result but its record, which the
// caller replaces anyway.
records::AnalysisResult copy_without_record(const records::AnalysisResult& result) {
  records::AnalysisResult copy;
  std::apply(
      [&](const auto&... field) {
        ((field.key == "record" ? void() : void(copy.*field.member = result.*field.member)), ...);
      },
      records::AnalysisResult::json_fields());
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
  std::unordered_map<std::string_view, std::size_t> by_an;
  by_an.reserve(fresh.records.size());
  for (std::size_t i = 0; i < fresh.records.size(); ++i) by_an.insert_or_assign(fresh.records[i].an, i);

  // Every result is checked before anything is copied.
  std::vector<std::size_t> paired(results.size());
  std::vector<std::uint32_t> uses(fresh.records.size(), 0);
  for (std::size_t r = 0; r < results.size(); ++r) {
    const auto it = by_an.find(results[r].record.an);
    if (it == by_an.end()) return Err{std::string(kSourceChangedText)};
    if (!matches_analysed(fresh.records[it->second], results[r].record)) return Err{std::string(kSourceChangedText)};
    paired[r] = it->second;
    ++uses[it->second];
  }
  by_an.clear();  // its keys point into the records about to be moved

  std::vector<records::AnalysisResult> refreshed;
  refreshed.reserve(results.size());
  for (std::size_t r = 0; r < results.size(); ++r) {
    records::AnalysisResult& result = refreshed.emplace_back(copy_without_record(results[r]));
    records::Record& now = fresh.records[paired[r]];
    // A fresh record paired with several results is moved on its last use.
    if (--uses[paired[r]] == 0)
      result.record = std::move(now);
    else
      result.record = now;
    // The treatment checks come from the analysis, not from the tables: a
    // session saved from these results must keep them.
    result.record.treatment_checks = results[r].record.treatment_checks;
  }
  return refreshed;
}

}  // namespace kavrin::exports
