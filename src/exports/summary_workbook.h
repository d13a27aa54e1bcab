// summary.xlsx, the spreadsheet of one export: the approved proposals with
// the whole admission regrouped, every proposal with the coder's decision,
// the totals, the admissions that could not be grouped or whose data failed
// the checks, and the NHSO pre-audit list.
//
// Sheets, in order: "ข้อเสนอที่อนุมัติ", "ข้อเสนอทั้งหมด", "สรุป", then
// "จัดกลุ่ม DRG ไม่สำเร็จ" and "ข้อมูลไม่ผ่านการตรวจ" when they have rows,
// then "NHSO pre-audit" always (its header row alone when it has no rows).
// Runs on the caller's thread and only reads its inputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "checks/approved_pairs.h"
#include "checks/claim_findings.h"
#include "checks/encounters.h"
#include "checks/regrouper.h"
#include "checks/stay_fixes.h"
#include "equipment/catalog_bundle.h"
#include "exports/xlsx_sink.h"
#include "grouper/grouper_pack.h"
#include "platform/file_system.h"
#include "records/analysis_result.h"
#include "records/suggestion.h"

namespace kavrin::exports {

// Turns a text written by the analysis service into the text people read
// (its source citations removed). An empty function leaves texts as they are.
using ReaderText = checks::ReaderText;

// The stay-timing side of an export.
struct StayFixInputs {
  // The encounter findings of the export's claim tables, in check order.
  std::span<const checks::EncounterFinding> findings;
  // The fixes the export applied; their re-read procedure lists and claim
  // evidence are the claim-table edits that regrouping takes into account.
  std::span<const checks::StayFixOutcome> outcomes;
  // The stay-fix keys the coder ticked; null for none.
  const std::set<std::string, std::less<>>* accepted = nullptr;
};

// Everything the workbook reads; all borrowed for the call.
struct SummaryInputs {
  std::span<const records::AnalysisResult> results;
  // The approved proposals (the tick set) and those written into the
  // rewritten claim tables; cells naming no proposal are skipped.
  const checks::PairSet& ticks;
  const checks::PairSet& applied;
  StayFixInputs stay_fixes;
  // Descriptions of the proposed codes.
  const grouper::CodeTable& codes;
  bool mock = false;
  bool cancelled = false;
  // The DRG grouper; null when no pack is loaded (whole-admission values
  // then fall back to each proposal's own, and edits add nothing).
  const checks::Regrouper* grouper = nullptr;
  const equipment::CatalogPin& catalog;
  ReaderText reader_text;
};

// Writes the workbook at `path`. The first failure of the writer ends it
// with that error and nothing is saved, so an earlier file at `path` stays as
// it was; a failed save carries the context "writing {path}". Large
// workbooks are written in the writer's constant-memory mode.
Result<void, XlsxError> write_summary_xlsx(const std::filesystem::path& path, const SummaryInputs& inputs,
                                           platform::FileSystem& fs = platform::real_file_system());

// The same into any sink, ending with its save.
Result<void, XlsxError> write_summary_workbook(XlsxSink& sink, const SummaryInputs& inputs);

// A proposal's evidence as one cell: its references joined with " · ", or
// its evidence text when it has none.
std::string evidence_cell_text(const records::Suggestion& suggestion);

// The original findings that end in removing a code ("original_rule_removal")
// and point to a proposal: all of them, then how many of those pairs were
// written, approved but not written, and not approved.
struct RuleRemovalCounts {
  std::uint64_t total = 0;
  std::uint64_t applied = 0;
  std::uint64_t ticked_not_applied = 0;
  std::uint64_t skipped = 0;
  friend bool operator==(const RuleRemovalCounts&, const RuleRemovalCounts&) = default;
};
RuleRemovalCounts rule_removal_counts(std::span<const records::AnalysisResult> results, const checks::PairSet& ticks,
                                      const checks::PairSet& applied);

// The kind each applied proposal took effect as: its own, except a
// "refine_sdx" whose code, when its turn came, was only the admission's
// principal diagnosis, which counts as "refine_pdx". An admission's applied
// proposals take their turns by kind class (principal changes, then
// secondary refinements and removals, then the rest), each seeing the
// record as the earlier ones left it. Cells naming no proposal get no entry.
std::map<checks::ApprovedPair, std::string_view> effective_kinds(std::span<const records::AnalysisResult> results,
                                                                 const checks::PairSet& applied);

// The IEEE 754 total order of 64-bit floats as an integer key: -NaN below
// -inf, -0 below +0, +NaN above +inf. A strict weak order for every input.
std::int64_t total_order_key(double value);

}  // namespace kavrin::exports
