/*
 * Picks out what an export works on: files of a folder, stay fixes, proposal statuses, check rows
 * and equipment findings. Folder files, check rows and findings come as streams: the caller
 * repeats next() until it gives none, and the two over results evaluate one result at a time. A
 * folder stream carries the rule of the function that made it; collect_paths drains it and
 * sort_paths orders the list. The other functions are single passes that leave their input
 * unchanged.
 */
#include "exports/export_selection.h"

#include <algorithm>
#include <system_error>

#include "exports/proposal_labels.h"
#include "ingest/table_kinds.h"
#include "records/unicode_text.h"

namespace kavrin::exports {
namespace {

// The link itself is examined, not its target, so a symbolic link is passed over even when it
// points to a regular file.
bool is_regular_file(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  const std::filesystem::file_status status = entry.symlink_status(ec);
  return !ec && status.type() == std::filesystem::file_type::regular;
}

// TableFiles and OtherFiles are exact opposites, so a regular file goes either into the archive or
// beside it, never both.
bool picks(FolderFiles::Pick pick, const std::filesystem::path& path) {
  switch (pick) {
    case FolderFiles::Pick::TableFiles:
      return is_table_file(path);
    case FolderFiles::Pick::OtherFiles:
      return !is_table_file(path);
    case FolderFiles::Pick::IdxFiles:
      return ingest::recognize_table_kind(path) == "IDX";
  }
  return false;
}

}  // namespace

std::optional<std::filesystem::path> FolderFiles::next() {
  const std::filesystem::directory_iterator end;
  while (it_ != end) {
    // The step forward waits for the following call, so the first call still tests the entry the
    // iterator already stands on.
    if (started_) {
      std::error_code ec;
      it_.increment(ec);
      if (ec) {
        it_ = end;
        break;
      }
      if (it_ == end) break;
    }
    started_ = true;
    const std::filesystem::directory_entry& entry = *it_;
    if (is_regular_file(entry) && picks(pick_, entry.path())) return entry.path();
  }
  return std::nullopt;
}

FolderFiles table_files_in(std::filesystem::directory_iterator listing) {
  return FolderFiles(std::move(listing), FolderFiles::Pick::TableFiles);
}

FolderFiles other_files_in(std::filesystem::directory_iterator listing) {
  return FolderFiles(std::move(listing), FolderFiles::Pick::OtherFiles);
}

FolderFiles idx_files_in(std::filesystem::directory_iterator listing) {
  return FolderFiles(std::move(listing), FolderFiles::Pick::IdxFiles);
}

std::vector<std::filesystem::path> collect_paths(FolderFiles files) {
  std::vector<std::filesystem::path> paths;
  while (std::optional<std::filesystem::path> p = files.next()) paths.push_back(std::move(*p));
  return paths;
}

// A directory listing has no guaranteed order; sorting keeps the order of archive entries the same
// for the same names.
void sort_paths(std::vector<std::filesystem::path>& paths) { std::sort(paths.begin(), paths.end()); }

// An accepted key alone is not enough: the finding must also be fixable. Keys that match no
// finding are ignored.
std::vector<checks::EncounterFinding> accepted_stay_fixes(std::span<const checks::EncounterFinding> findings,
                                                          const std::set<std::string, std::less<>>& accepted) {
  std::vector<checks::EncounterFinding> out;
  for (const checks::EncounterFinding& finding : findings)
    if (finding.fixable && accepted.contains(checks::fix_key(finding))) out.push_back(finding);
  return out;
}

// A selected pair points to itself. Otherwise the entry names the suggestion it resolved to: pair
// (2, 3) whose decision holds row 2 and suggestion 1 gets NoEffect with (2, 1).
SelectionStatusMap selection_status_of(const checks::ApprovedDecisions& decisions) {
  SelectionStatusMap status;
  for (const auto& [pair, decision] : decisions) {
    if (decision.status.selected())
      status.emplace(pair, ProposalStatus{StatusKind::Chosen, pair, {}});
    else
      status.emplace(pair, ProposalStatus{StatusKind::NoEffect, {decision.row, decision.resolved_suggestion}, {}});
  }
  return status;
}

std::vector<std::string> codes_set_aside_for(const SelectionStatusMap& status, checks::ApprovedPair chosen,
                                             std::span<const records::AnalysisResult> results) {
  std::vector<std::string> codes;
  for (const auto& [pair, entry] : status) {
    if (entry.kind != StatusKind::SetAsideForSameCondition || entry.chosen != chosen || pair == chosen) continue;
    // The row is checked before it is used as an index, so a status that does not fit these
    // results is skipped.
    if (pair.first >= results.size() || pair.second >= results[pair.first].suggestions.size()) continue;
    codes.push_back(results[pair.first].suggestions[pair.second].proposed_code);
  }
  return codes;
}

// A result with several of these troubles still counts once.
std::uint64_t count_results_needing_attention(std::span<const records::AnalysisResult> results) {
  return static_cast<std::uint64_t>(std::count_if(results.begin(), results.end(), [](const records::AnalysisResult& r) {
    return r.grouper_failed || !r.data_rejected.empty() || r.llm_failed_passes > 0;
  }));
}

std::optional<CheckRow> CheckRowStream::next() {
  // A loop, because a result may yield no lines and the next one must then be tried.
  while (next_line_ >= lines_.size()) {
    if (next_result_ >= results_.size()) return std::nullopt;
    lines_ = checks::pa_drug_lines(results_[next_result_++], matcher_);
    next_line_ = 0;
  }
  // next_result_ was already advanced when the lines were fetched: for lines of result 0 it is 1,
  // so the row is 1 - 1 = 0.
  return CheckRow{next_result_ - 1, std::move(lines_[next_line_++])};
}

CheckRowStream all_check_rows(std::span<const records::AnalysisResult> results,
                              std::span<const checks::CatalogDrug> list) {
  return CheckRowStream(results, list);
}

std::optional<equipment::EquipmentFinding> EquipmentFindingStream::next() {
  while (next_finding_ >= findings_.size()) {
    // When usable_ is false no result is evaluated against the bundle.
    if (!usable_ || next_result_ >= results_.size()) return std::nullopt;
    findings_ = equipment::evaluate_validated_equipment(pin_.bundle, results_[next_result_++].record);
    next_finding_ = 0;
  }
  return std::move(findings_[next_finding_++]);
}

EquipmentFindingStream all_equipment_findings(std::span<const records::AnalysisResult> results,
                                              const equipment::CatalogPin& pin) {
  return EquipmentFindingStream(results, pin);
}

std::vector<std::string> collect_trimmed(std::span<const std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  // A text that trims to nothing stays as an empty entry, so positions match the input.
  for (const std::string& t : texts) out.emplace_back(records::trim_white_space(t));
  return out;
}

std::vector<std::string> ordered_set_to_list(const std::set<std::string>& texts) {
  return std::vector<std::string>(texts.begin(), texts.end());
}

std::vector<std::string> first_texts(std::span<const records::DataRejection> pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const records::DataRejection& p : pairs) out.push_back(p.reason);
  return out;
}

}  // namespace kavrin::exports
