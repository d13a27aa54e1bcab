/*
 * Turns the analysed results, the ticked proposals and the ones really applied into one workbook,
 * written through an XlsxSink. write_summary_xlsx estimates the size, opens a sink that suits it
 * and hands over to write_summary_workbook. That prepares a shared state first (the kind each
 * applied proposal took effect as, the code decisions, the stay edits), then writes the sheets one
 * after another. The results are only read; proposals are replayed on copies of the records. A
 * failed write ends the work at once, so saving is reached only when every sheet succeeded.
 */
#include "exports/summary_workbook.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "checks/apply_suggestion.h"
#include "checks/approved_decisions.h"
#include "checks/best_combination.h"
#include "exports/export_selection.h"
#include "exports/grouping_failure.h"
#include "exports/internal/workbook_sheets.h"
#include "exports/libxlsxwriter_sink.h"
#include "exports/nhso_preaudit.h"
#include "exports/proposal_labels.h"
#include "ingest/claim_fields.h"
#include "records/claim_codes.h"

namespace kavrin::exports {
namespace {

using checks::ApprovedPair;
using internal::Column;
using internal::sheet_index;
using internal::WorkbookState;

constexpr std::string_view kSummarySheet = "สรุป";
constexpr std::string_view kGroupingFailureSheet = "จัดกลุ่ม DRG ไม่สำเร็จ";
constexpr std::string_view kDataCheckSheet = "ข้อมูลไม่ผ่านการตรวจ";

// Above this many proposal cells the workbook is written row by row through
// temporary files rather than held in memory (about 100 bytes a cell).
constexpr std::uint64_t kConstantMemoryCells = 500'000;

// Column 0 holds labels and column 1 values: a fixed block of lines first, then lines that appear
// only when they apply.
Result<void, XlsxError> write_summary_sheet(XlsxSink& sink, const WorkbookState& state) {
  const SummaryInputs& in = state.in;
  KAVRIN_TRY(sink.add_sheet(kSummarySheet));
  KAVRIN_TRY(sink.set_column(0, 34, false));
  KAVRIN_TRY(sink.set_column(1, 16, false));

  std::uint64_t proposals = 0, not_grouped = 0, rejected = 0;
  double baseline = 0.0;
  std::set<std::string> rules;
  for (const records::AnalysisResult& r : in.results) {
    proposals += r.suggestions.size();
    // The same tests choose the rows of the two problem sheets below, so these two counts equal
    // the row counts there.
    if (!r.baseline_valid) ++not_grouped;
    if (!r.data_rejected.empty()) ++rejected;
    // Added for every result, including those whose baseline is not valid.
    baseline += r.baseline_adjrw;
    for (const records::RuleExecuted& rule : r.rules_executed) rules.insert(rule.rule);
  }
  const std::uint64_t ticked = in.ticks.size();
  // The counts are unsigned, so the difference is taken only when it is positive: 10 ticks with 8
  // applied give 2, while 8 ticks with 10 applied give 0 instead of wrapping round to a huge
  // number.
  const std::uint64_t not_written = ticked > in.applied.size() ? ticked - in.applied.size() : 0;
  // Two separate gains are added: that of the applied proposals together, and that of the stay
  // edits, which is worked out with the applied proposals in view.
  const double gain = checks::combined_adjrw_gain(in.grouper, in.results, in.applied) +
                      edits_adjrw_gain(in.grouper, in.results, in.applied, in.stay_fixes.outcomes);
  const RuleRemovalCounts removals = rule_removal_counts(in.results, in.ticks, in.applied);

  struct Line {
    std::string_view label;
    double value;
    CellFormat format;
  };
  // Line is filled with braces, where an integer variable may not narrow to double implicitly;
  // hence the explicit cast.
  auto count = [](std::uint64_t n) { return static_cast<double>(n); };
  // The array size must follow the list: with too few entries the rest are zero-filled and would
  // print as rows without a label, and with too many it does not compile.
  const std::array<Line, 15> lines = {{
      {"จำนวนเวชระเบียน", count(in.results.size()), CellFormat::Text},
      {"ข้อเสนอทั้งหมด", count(proposals), CellFormat::Text},
      {"อนุมัติ", count(ticked), CellFormat::Text},
      {"อนุมัติ (เขียนลงแฟ้มไม่ได้)", count(not_written), CellFormat::Text},
      // Never below zero, even with ticks that name no proposal.
      {"ข้าม", count(proposals - std::min(proposals, ticked)), CellFormat::Text},
      {"รายที่ประมวลผลไม่สมบูรณ์", count(count_results_needing_attention(in.results)), CellFormat::Text},
      {"จัดกลุ่ม DRG ไม่สำเร็จ", count(not_grouped), CellFormat::Text},
      {"ข้อมูลไม่ผ่านการตรวจ", count(rejected), CellFormat::Text},
      {"รวม AdjRW ฐาน", baseline, CellFormat::Adjrw},
      {"รวม Δ AdjRW ที่อนุมัติ", gain, CellFormat::Delta},
      {"รวม AdjRW หลังอนุมัติ", gain + baseline, CellFormat::Adjrw},
      {"NHSO: รายการแก้ไขที่ผ่านเงื่อนไข (ก่อนเลือกส่งออก)", count(removals.total), CellFormat::Text},
      {"  - เขียนลงแฟ้ม", count(removals.applied), CellFormat::Text},
      {"  - อนุมัติแต่เขียนลงแฟ้มไม่ได้/ตัดออกเมื่อรวม", count(removals.ticked_not_applied), CellFormat::Text},
      {"  - ผู้ใช้ข้าม", count(removals.skipped), CellFormat::Text},
  }};
  std::uint32_t row = 0;
  for (const Line& line : lines) {
    KAVRIN_TRY(put_text(sink, row, 0, line.label, CellFormat::Header));
    KAVRIN_TRY(put_number(sink, row, 1, line.value, line.format));
    ++row;
  }
  // Shares the row counter with the loop above, so optional lines follow the fixed ones without
  // gaps, whichever of them appear.
  auto text_line = [&](std::string_view label, std::string_view value) -> Result<void, XlsxError> {
    KAVRIN_TRY(put_text(sink, row, 0, label, CellFormat::Header));
    KAVRIN_TRY(put_text(sink, row, 1, value, CellFormat::Text));
    ++row;
    return {};
  };
  // The set has dropped repeats: a rule that ran on 200 results is named once.
  if (!rules.empty())
    KAVRIN_TRY(text_line("ชุดกฎที่ใช้ (ฝั่งเซิร์ฟเวอร์)", fmt::format("{}", fmt::join(ordered_set_to_list(rules), ", "))));
  if (in.mock) KAVRIN_TRY(text_line("โหมดวิเคราะห์", "ทดสอบ (mock) ไม่ใช่ AI จริง"));
  if (in.cancelled) KAVRIN_TRY(text_line("ยกเลิกกลางคัน ผลนี้ไม่ครบทั้งชุด", "ยกเลิกกลางคัน ผลนี้ไม่ครบทั้งชุด"));
  return {};
}

// The view points into the caller's string, so the optional must outlive its use; never pass a
// temporary. A text that is present but empty stays empty, and only a missing one becomes a dash.
std::string_view text_or_dash(const std::optional<std::string>& text) { return text ? std::string_view(*text) : "-"; }

// One row per result without a valid baseline. Without such a result, or without any results, the
// sheet is not created at all.
Result<void, XlsxError> write_grouping_failure_sheet(XlsxSink& sink, std::span<const records::AnalysisResult> results) {
  if (std::all_of(results.begin(), results.end(), [](const records::AnalysisResult& r) { return r.baseline_valid; }))
    return {};
  static constexpr std::array<Column, 7> kColumns = {{
      {"AN", 14}, {"HN", 14}, {"เพศ", 8}, {"อายุ (ปี)", 10}, {"วันนอน", 10}, {"PDX", 12}, {"สาเหตุ", 60},
  }};
  KAVRIN_TRY(sink.add_sheet(kGroupingFailureSheet));
  KAVRIN_TRY(internal::write_header_row(sink, kColumns));
  std::uint64_t row = 0;
  for (const records::AnalysisResult& result : results) {
    if (result.baseline_valid) continue;
    const records::Record& record = result.record;
    // Row 0 is the header, so the counter is raised before use and the first failure lands on row
    // 1. Skipped results leave no blank rows.
    const std::uint32_t r = sheet_index(++row);
    KAVRIN_TRY(put_text(sink, r, 0, record.an, CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 1, text_or_dash(record.hn), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 2, text_or_dash(record.sex), CellFormat::Text));
    // A known age is written as a number so that it sorts and sums as one in the spreadsheet.
    if (record.age)
      KAVRIN_TRY(put_number(sink, r, 3, *record.age, CellFormat::Text));
    else
      KAVRIN_TRY(put_text(sink, r, 3, "-", CellFormat::Text));
    KAVRIN_TRY(put_number(sink, r, 4, record.los, CellFormat::Text));
    // The first diagnosis with dtype 1 counts as principal, and its code is shown as recorded, not
    // normalised.
    auto principal = std::find_if(record.diagnoses.begin(), record.diagnoses.end(),
                                  [](const records::Diagnosis& d) { return d.dtype == 1; });
    KAVRIN_TRY(put_text(sink, r, 5, principal != record.diagnoses.end() ? std::string_view(principal->code) : "-",
                        CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 6, grouping_failure_cause(result), CellFormat::Text));
  }
  return {};
}

// One row per result with rejected data, however many rejections it has; the sheet is left out
// when there are none.
Result<void, XlsxError> write_data_check_sheet(XlsxSink& sink, std::span<const records::AnalysisResult> results) {
  if (std::all_of(results.begin(), results.end(),
                  [](const records::AnalysisResult& r) { return r.data_rejected.empty(); }))
    return {};
  static constexpr std::array<Column, 4> kColumns = {{
      {"AN", 14}, {"HN", 14}, {"สาเหตุ", 50}, {"ค่าที่ต้องแก้", 50},
  }};
  KAVRIN_TRY(sink.add_sheet(kDataCheckSheet));
  KAVRIN_TRY(internal::write_header_row(sink, kColumns));
  std::uint64_t row = 0;
  for (const records::AnalysisResult& result : results) {
    if (result.data_rejected.empty()) continue;
    // Empty details are dropped, so the two joined cells need not line up item by item: three
    // rejections with details "a", "" and "b" give only two values to correct.
    std::vector<std::string> details;
    for (const records::DataRejection& d : result.data_rejected)
      if (!d.detail.empty()) details.push_back(d.detail);
    const std::uint32_t r = sheet_index(++row);
    KAVRIN_TRY(put_text(sink, r, 0, result.record.an, CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 1, text_or_dash(result.record.hn), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 2, ingest::join_with_bar(first_texts(result.data_rejected)), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 3, ingest::join_with_bar(details), CellFormat::Text));
  }
  return {};
}

}  // namespace

// References win over the free evidence text, which is used only when there are none.
std::string evidence_cell_text(const records::Suggestion& suggestion) {
  if (suggestion.evidence_refs.empty()) return suggestion.evidence;
  return fmt::format("{}", fmt::join(suggestion.evidence_refs, " · "));
}

// Counts only rule removals that are linked to a proposal. Applied is tested before ticked, so
// each finding falls in exactly one group and the three groups add up to the total. Two findings
// linked to one proposal count twice.
RuleRemovalCounts rule_removal_counts(std::span<const records::AnalysisResult> results, const checks::PairSet& ticks,
                                      const checks::PairSet& applied) {
  RuleRemovalCounts counts;
  for (std::uint64_t row = 0; row < results.size(); ++row) {
    for (const records::OriginalFinding& finding : results[row].original_findings) {
      if (finding.outcome != "original_rule_removal" || !finding.suggestion_index) continue;
      const ApprovedPair pair{row, *finding.suggestion_index};
      ++counts.total;
      if (applied.contains(pair))
        ++counts.applied;
      else if (ticks.contains(pair))
        ++counts.ticked_not_applied;
      else
        ++counts.skipped;
    }
  }
  return counts;
}

// Replays the applied proposals of each result on a copy of its record, to find the kind each one
// has at the moment it takes effect. The kinds are views that may point into the results, so the
// results must outlive the map.
std::map<ApprovedPair, std::string_view> effective_kinds(std::span<const records::AnalysisResult> results,
                                                         const checks::PairSet& applied) {
  std::map<ApprovedPair, std::string_view> kinds;
  auto it = applied.begin();
  while (it != applied.end()) {
    const std::uint64_t row = it->first;
    std::vector<std::uint64_t> indexes;
    // Takes in the whole run of pairs with this row, which relies on the set keeping them
    // adjacent. Pairs that name no result or proposal are passed over but still advance the
    // iterator, so the outer loop cannot stall.
    for (; it != applied.end() && it->first == row; ++it)
      if (row < results.size() && it->second < results[row].suggestions.size()) indexes.push_back(it->second);
    if (indexes.empty()) continue;
    const records::AnalysisResult& result = results[row];
    // Proposals are replayed in order of kind rank; the stable sort keeps those of equal rank in
    // set order.
    std::stable_sort(indexes.begin(), indexes.end(), [&](std::uint64_t a, std::uint64_t b) {
      return checks::kind_rank(result.suggestions[a].kind) < checks::kind_rank(result.suggestions[b].kind);
    });
    records::Record working = result.record;
    for (std::uint64_t index : indexes) {
      const records::Suggestion& proposal = result.suggestions[index];
      std::string_view kind = proposal.kind;
      // A secondary-diagnosis refinement counts as a principal one when its current code now
      // stands only as principal in the working record. If the code is also present as secondary,
      // or is missing or empty, the kind stays.
      if (kind == records::kRefineSdx) {
        const std::string code = records::normalize_code(proposal.current_code.value_or(""));
        bool secondary = false, principal = false;
        for (const records::Diagnosis& d : working.diagnoses) {
          if (records::normalize_code(d.code) != code) continue;
          (d.dtype == 1 ? principal : secondary) = true;
        }
        if (!code.empty() && principal && !secondary) kind = records::kRefinePdx;
      }
      kinds.emplace(ApprovedPair{row, index}, kind);
      // Done after the kind is settled, because applying the proposal may change the very code
      // that was looked up. The next proposal then sees this one's effect.
      working = checks::apply_suggestion(working, proposal);
    }
  }
  return kinds;
}

// Maps a double to an integer that sorts the same way, with a place even for NaN, so it can serve
// as a sort key. The key of -2.0 is below that of -1.0, and -0.0 gives -1, just below the 0 of
// +0.0.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // Negative values order backwards by their magnitude bits: flip those.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

Result<void, XlsxError> write_summary_workbook(XlsxSink& sink, const SummaryInputs& in) {
  // The kinds follow the applied pairs, while the code differences are taken from all ticked ones.
  WorkbookState state{in, effective_kinds(in.results, in.applied), checks::code_set_diff(in.results, in.ticks), {}};
  // The edits must be complete before the first sheet, since the sheet writers receive them
  // through the state.
  state.edits.reserve(in.stay_fixes.outcomes.size());
  for (const checks::StayFixOutcome& o : in.stay_fixes.outcomes)
    state.edits.push_back({o.finding.an, o.procedures, o.claim_evidence});

  KAVRIN_TRY(internal::write_approved_sheet(sink, state));
  KAVRIN_TRY(internal::write_all_proposals_sheet(sink, state));
  KAVRIN_TRY(write_summary_sheet(sink, state));
  KAVRIN_TRY(write_grouping_failure_sheet(sink, in.results));
  KAVRIN_TRY(write_data_check_sheet(sink, in.results));

  const SelectionStatusMap status = selection_status_of(state.decisions);
  const PreauditInputs preaudit{.results = in.results,
                                .ticks = in.ticks,
                                .status = status,
                                .applied = in.applied,
                                .stay_fixes = in.stay_fixes,
                                .header_format = CellFormat::Header,
                                .an_format = CellFormat::Text,
                                .text_format = CellFormat::Wrap,
                                .catalog = in.catalog,
                                .reader_text = in.reader_text};
  KAVRIN_TRY(write_nhso_preaudit_sheet(sink, preaudit));
  return sink.save();
}

// Memory mode has to be chosen before the sink exists, so the cells are estimated from the inputs.
// For 30,000 proposals, 5,000 applied and 1,000 findings that is 450,000 + 65,000 + 5,000 =
// 520,000, above the limit.
Result<void, XlsxError> write_summary_xlsx(const std::filesystem::path& path, const SummaryInputs& inputs,
                                           platform::FileSystem& fs) {
  std::uint64_t proposals = 0;
  std::uint64_t findings = inputs.stay_fixes.findings.size();
  for (const records::AnalysisResult& r : inputs.results) {
    proposals += r.suggestions.size();
    findings += r.original_findings.size();
  }
  // The pre-audit sheet's finding rows count too: a set whose stays of one
  // patient overlap pairwise gives many of them.
  const std::uint64_t cells = 15 * proposals + 13 * inputs.applied.size() + 5 * findings;
  XlsxWriterOptions options;
  // In this mode libxlsxwriter flushes a row once a later one is begun, so every sheet must be
  // written in rising row order; a cell added to an earlier row would be lost. Exactly 500,000
  // cells still stay in memory.
  options.constant_memory = cells > kConstantMemoryCells;
  options.fs = &fs;
  std::unique_ptr<LibxlsxwriterSink> sink = KAVRIN_TRY(LibxlsxwriterSink::create(path, options));
  return write_summary_workbook(*sink, inputs);
}

}  // namespace kavrin::exports
