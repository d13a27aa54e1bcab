// The small selection steps of an export: which files of the staged folder
// are claim tables (into the archive), which are not (copied beside it),
// which are IDX tables (rewritten), which encounter findings carry a fix the
// coder accepted, which proposals were set aside for a chosen one, how many
// results need attention, the flat streams of PA drug rows and equipment
// findings of the pre-audit sheet, and three list conversions.
//
// The folder steps and the two streams are iterator steps: next() yields the
// following item, or nothing once they are used up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "checks/approved_decisions.h"
#include "checks/approved_pairs.h"
#include "checks/encounters.h"
#include "checks/pa_drugs.h"
#include "equipment/catalog_bundle.h"
#include "equipment/equipment_evaluation.h"
#include "records/analysis_result.h"

namespace kavrin::exports {

// One folder level in the order the file system lists it (no recursion, no
// sorting). A listing that fails ends the step.
class FolderFiles {
 public:
  enum class Pick : std::uint8_t {
    TableFiles,  // regular files with a claim-table name
    OtherFiles,  // regular files without one
    IdxFiles,    // regular files with an IDX table name
  };
  FolderFiles(std::filesystem::directory_iterator listing, Pick pick) : it_(std::move(listing)), pick_(pick) {}

  std::optional<std::filesystem::path> next();

 private:
  std::filesystem::directory_iterator it_;
  Pick pick_;
  bool started_ = false;
};

// Only regular files are ever yielded: a symbolic link, a folder (even one
// named IDX.txt), a FIFO or an entry whose type cannot be read is skipped.
// With the first two steps every regular file of a folder goes either into
// the archive or beside it.
FolderFiles table_files_in(std::filesystem::directory_iterator listing);
FolderFiles other_files_in(std::filesystem::directory_iterator listing);
FolderFiles idx_files_in(std::filesystem::directory_iterator listing);

// Every path the step has left.
std::vector<std::filesystem::path> collect_paths(FolderFiles files);

// Sorts paths component by component (the callers' fixed order of files).
void sort_paths(std::vector<std::filesystem::path>& paths);

// The findings, in order, that carry a fix and whose stay-fix key
// (checks::fix_key) is among `accepted`; a finding without a fix is passed
// over without building its key.
std::vector<checks::EncounterFinding> accepted_stay_fixes(std::span<const checks::EncounterFinding> findings,
                                                          const std::set<std::string, std::less<>>& accepted);

// What became of an approved proposal in the approved outcome, as a kind
// number with the proposal chosen in its place.
enum class StatusKind : std::uint8_t {
  Dropped = 0,                   // removed when combined with the chosen codes
  DroppedForAnother = 1,         // the same, with the proposal chosen instead
  Chosen = 2,                    // written (`chosen` is the proposal itself)
  SetAsideForSameCondition = 3,  // another proposal for the same condition, sharing its evidence, was chosen
  NoEffect = 4,                  // a chosen proposal already makes this change
};
struct ProposalStatus {
  StatusKind kind = StatusKind::Chosen;
  checks::ApprovedPair chosen;
  // Why a dropped proposal was removed; empty for the other kinds.
  std::string detail;
  friend bool operator==(const ProposalStatus&, const ProposalStatus&) = default;
};
using SelectionStatusMap = std::map<checks::ApprovedPair, ProposalStatus>;

// The statuses of the decisions of checks::code_set_diff: a selected
// proposal is Chosen, one that was not selected has NoEffect with the
// proposal it resolved to. The selection knows no shared-evidence groups, so
// nothing comes out as SetAsideForSameCondition.
SelectionStatusMap selection_status_of(const checks::ApprovedDecisions& decisions);

// The proposed codes (copies) of the proposals set aside for the same
// condition in favour of `chosen`, in ascending pair order, `chosen` itself
// never among them. Entries naming no existing proposal are skipped.
std::vector<std::string> codes_set_aside_for(const SelectionStatusMap& status, checks::ApprovedPair chosen,
                                             std::span<const records::AnalysisResult> results);

// The results whose grouping failed, whose data were rejected or that lost
// a review pass, each counted once.
std::uint64_t count_results_needing_attention(std::span<const records::AnalysisResult> results);

// One PA drug line of the result at `result_index`.
struct CheckRow {
  std::uint64_t result_index = 0;
  checks::PaDrugLine line;
};

// The PA drug lines of every result in result order, asking for one
// result's lines only when the previous result's are used up. The results
// and the list must outlive the stream.
class CheckRowStream {
 public:
  CheckRowStream(std::span<const records::AnalysisResult> results, std::span<const checks::CatalogDrug> list)
      : results_(results), matcher_(list) {}
  std::optional<CheckRow> next();

 private:
  std::span<const records::AnalysisResult> results_;
  checks::PaDrugMatcher matcher_;
  std::uint64_t next_result_ = 0;
  std::vector<checks::PaDrugLine> lines_;
  std::size_t next_line_ = 0;
};
CheckRowStream all_check_rows(std::span<const records::AnalysisResult> results,
                              std::span<const checks::CatalogDrug> list);

// The equipment findings of every result against `pin`, in result order,
// one result at a time; nothing at all when the catalogue does not validate
// (checked once). The results and the pin must outlive the stream.
class EquipmentFindingStream {
 public:
  EquipmentFindingStream(std::span<const records::AnalysisResult> results, const equipment::CatalogPin& pin)
      : results_(results), pin_(pin), usable_(pin.bundle.validate().ok()) {}
  std::optional<equipment::EquipmentFinding> next();

 private:
  std::span<const records::AnalysisResult> results_;
  const equipment::CatalogPin& pin_;
  bool usable_;
  std::uint64_t next_result_ = 0;
  std::vector<equipment::EquipmentFinding> findings_;
  std::size_t next_finding_ = 0;
};
EquipmentFindingStream all_equipment_findings(std::span<const records::AnalysisResult> results,
                                              const equipment::CatalogPin& pin);

// The texts with surrounding white space removed, in the same order.
std::vector<std::string> collect_trimmed(std::span<const std::string> texts);

// The elements of an ordered set, in set order.
std::vector<std::string> ordered_set_to_list(const std::set<std::string>& texts);

// The first text of every (reason, detail) pair, in the same order.
std::vector<std::string> first_texts(std::span<const records::DataRejection> pairs);

}  // namespace kavrin::exports
