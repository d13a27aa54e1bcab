// The two proposal sheets: "ข้อเสนอที่อนุมัติ" (each applied proposal with the
// whole admission regrouped) and "ข้อเสนอทั้งหมด" (every proposal with the
// coder's decision and its own values).
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "checks/regrouping.h"
#include "equipment/code_description.h"
#include "exports/internal/workbook_sheets.h"
#include "exports/proposal_labels.h"

namespace kavrin::exports::internal {
namespace {

using checks::ApprovedPair;

constexpr std::string_view kApprovedSheet = "ข้อเสนอที่อนุมัติ";
constexpr std::string_view kAllProposalsSheet = "ข้อเสนอทั้งหมด";

// The order here is tied to the column numbers written as literals in write_approved_sheet: moving
// an entry means renumbering the cells there, or values land under the wrong header.
constexpr std::array<Column, 13> kApprovedColumns = {{
    {"AN", 14},
    {"ประเภท", 16},
    {"รหัสเดิม", 12},
    {"รหัสที่เสนอ", 34},
    {"DRG ก่อน", 10},
    {"DRG หลัง (ทั้งราย)", 18},
    {"AdjRW ก่อน", 12},
    {"AdjRW หลัง (ทั้งราย)", 20},
    {"Δ AdjRW (ทั้งราย)", 18},
    {"ความมั่นใจ", 12},
    {"หลักฐาน", 46},
    {"เหตุผล", 60},
    {"เพิ่มเติม", 50},
}};

// Tied in the same way to the literals in write_all_proposals_sheet. The decision in column 1
// shifts the later columns one place from the approved sheet, and a DRG after column sits beside
// the DRG before.
constexpr std::array<Column, 14> kAllProposalsColumns = {{
    {"AN", 14},
    {"การตัดสินใจ", 12},
    {"ประเภท", 16},
    {"รหัสเดิม", 12},
    {"รหัสที่เสนอ", 34},
    {"DRG ก่อน", 10},
    {"DRG หลัง", 10},
    {"AdjRW ก่อน", 12},
    {"AdjRW หลัง", 12},
    {"Δ AdjRW (ทีละข้อ)", 22},
    {"ความมั่นใจ", 12},
    {"หลักฐาน", 46},
    {"เหตุผล", 60},
    {"เพิ่มเติม", 50},
}};
// The hidden note column after them, under the same header as column 13.
constexpr Column kNoteColumn = {"เพิ่มเติม", 70};
// Zero-based, so this is the first column after the fourteen above; adding a column to them means
// raising it.
constexpr std::uint32_t kNoteColumnIndex = 14;
constexpr double kNoteRowHeight = 60;  // points (80 pixels)

// The result views the optional's own text, so the argument must outlive it; the callers here pass
// fields of stored records.
std::string_view text_or_dash(const std::optional<std::string>& text) { return text ? std::string_view(*text) : "-"; }

// Descending in the total order of 64-bit floats.
bool larger_delta(const records::Suggestion& a, const records::Suggestion& b) {
  // Comparing keys instead of the floats gives NaN a fixed place too. A plain comparison with NaN
  // would break the ordering that the sort relies on.
  return total_order_key(a.delta_adjrw) > total_order_key(b.delta_adjrw);
}

// The admission with all of its applied proposals and the claim-table edits,
// regrouped; none when it cannot be grouped validly.
std::optional<checks::Regrouping> whole_case_outcome(const WorkbookState& state, std::uint64_t row) {
  const records::AnalysisResult& result = state.in.results[row];
  std::vector<const records::Suggestion*> proposals;
  for (auto it = state.in.applied.lower_bound({row, 0}); it != state.in.applied.end() && it->first == row; ++it)
    if (it->second < result.suggestions.size()) proposals.push_back(&result.suggestions[it->second]);
  const records::Record adjusted = checks::build_adjusted_case(result.record, proposals);
  // The edits go on top of the proposals, so the outcome covers both. With no edited record, the
  // adjusted case is grouped as it is.
  const std::optional<records::Record> edited = ingest::record_with_edits(adjusted, state.edits);
  auto grouped = state.in.grouper->group(edited ? *edited : adjusted);
  if (!grouped.ok() || !grouped->valid) return std::nullopt;
  return std::move(grouped).value();
}

}  // namespace

// Fills row 0 from column 0 on and sets the widths, so the data must start at row 1.
Result<void, XlsxError> write_header_row(XlsxSink& sink, std::span<const Column> columns) {
  for (std::uint32_t c = 0; c < columns.size(); ++c) {
    KAVRIN_TRY(put_text(sink, 0, c, columns[c].header, CellFormat::Header));
    KAVRIN_TRY(sink.set_column(c, columns[c].width, false));
  }
  return {};
}

// The result index is tested first because the second test uses it to reach the suggestions.
bool names_proposal(std::span<const records::AnalysisResult> results, const ApprovedPair& cell) {
  return cell.first < results.size() && cell.second < results[cell.first].suggestions.size();
}

// Collects the applied proposals that exist, sorts them by admission and writes one row for each.
// Where the admission can be regrouped, its rows show the outcome of all its applied proposals
// together instead of each proposal's own estimate.
Result<void, XlsxError> write_approved_sheet(XlsxSink& sink, const WorkbookState& state) {
  const SummaryInputs& in = state.in;
  KAVRIN_TRY(sink.add_sheet(kApprovedSheet));
  KAVRIN_TRY(write_header_row(sink, kApprovedColumns));
  KAVRIN_TRY(sink.freeze(1, 0));

  // Filtering first lets the sort and the loop below index the results without further checks.
  std::vector<ApprovedPair> cells;
  for (const ApprovedPair& cell : in.applied)
    if (names_proposal(in.results, cell)) cells.push_back(cell);
  auto suggestion = [&](const ApprovedPair& c) -> const records::Suggestion& {
    return in.results[c.first].suggestions[c.second];
  };
  // ANs are compared byte by byte, then the larger gain comes first: within one AN, 0.4 stands
  // above 0.1. Equal gains keep the set's order, so the sheet comes out the same each time.
  std::stable_sort(cells.begin(), cells.end(), [&](const ApprovedPair& a, const ApprovedPair& b) {
    const std::string_view an_a = in.results[a.first].record.an;
    const std::string_view an_b = in.results[b.first].record.an;
    if (an_a != an_b) return an_a < an_b;
    return larger_delta(suggestion(a), suggestion(b));
  });

  // Each admission is regrouped once, the first time one of its cells comes.
  std::map<std::uint64_t, std::optional<checks::Regrouping>> outcomes;
  std::uint64_t row = 0;
  for (const ApprovedPair& cell : cells) {
    const records::AnalysisResult& result = in.results[cell.first];
    const records::Suggestion& s = suggestion(cell);
    const checks::Regrouping* whole = nullptr;
    // The baseline must be valid because the change shown is measured against it.
    if (in.grouper && result.baseline_valid) {
      auto [it, fresh] = outcomes.try_emplace(cell.first);
      // The entry stays empty when regrouping fails, so a failure is remembered too and isn't
      // tried again for the admission's next proposal.
      if (fresh) it->second = whole_case_outcome(state, cell.first);
      if (it->second) whole = &*it->second;
    }
    auto kind = state.kinds.find(cell);
    // Incremented before use, which leaves row 0 to the header and makes `row` the index of the
    // last row written.
    const std::uint32_t r = sheet_index(++row);
    KAVRIN_TRY(put_text(sink, r, 0, result.record.an, CellFormat::Text));
    // A kind recorded for the applied pair takes precedence over the proposal's own.
    KAVRIN_TRY(put_text(sink, r, 1, suggestion_kind_label(kind != state.kinds.end() ? kind->second : s.kind),
                        CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 2, text_or_dash(s.current_code), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 3, equipment::code_with_description(in.codes, s.proposed_code), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 4, text_or_dash(result.baseline_drg), CellFormat::Text));
    // Columns 5 to 8 come from one source, so that before, after and change agree: 1.2 and 1.7
    // give 0.5. The whole-admission figures repeat on each of its rows, so three proposals would
    // show 0.5 three times, and adding up the column would overcount.
    if (whole) {
      KAVRIN_TRY(put_text(sink, r, 5, whole->drg, CellFormat::Text));
      KAVRIN_TRY(put_number(sink, r, 6, result.baseline_adjrw, CellFormat::Adjrw));
      KAVRIN_TRY(put_number(sink, r, 7, whole->adjrw, CellFormat::Adjrw));
      KAVRIN_TRY(put_number(sink, r, 8, whole->adjrw - result.baseline_adjrw, CellFormat::Delta));
    } else {
      KAVRIN_TRY(put_text(sink, r, 5, text_or_dash(s.drg_after), CellFormat::Text));
      KAVRIN_TRY(put_number(sink, r, 6, s.adjrw_before, CellFormat::Adjrw));
      KAVRIN_TRY(put_number(sink, r, 7, s.adjrw_after, CellFormat::Adjrw));
      KAVRIN_TRY(put_number(sink, r, 8, s.delta_adjrw, CellFormat::Delta));
    }
    KAVRIN_TRY(put_text(sink, r, 9, confidence_label(s.confidence), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 10, evidence_cell_text(s), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 11, state.reader(s.rationale), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 12, s.analysis_review_note.value_or(""), CellFormat::Text));
  }
  // The filter spans the header to the last data row and is left out when there is none. The last
  // column is the count less one, as columns are zero-based.
  if (row > 0) KAVRIN_TRY(sink.autofilter(0, 0, sheet_index(row), kApprovedColumns.size() - 1));
  return {};
}

// Lists proposals whether or not they were ticked, with the values stored on each one; nothing is
// regrouped here, so this sheet needs no grouper.
Result<void, XlsxError> write_all_proposals_sheet(XlsxSink& sink, const WorkbookState& state) {
  const SummaryInputs& in = state.in;
  KAVRIN_TRY(sink.add_sheet(kAllProposalsSheet));
  KAVRIN_TRY(write_header_row(sink, kAllProposalsColumns));
  KAVRIN_TRY(put_text(sink, 0, kNoteColumnIndex, kNoteColumn.header, CellFormat::Header));
  KAVRIN_TRY(sink.set_column(kNoteColumnIndex, kNoteColumn.width, true));

  std::vector<ApprovedPair> cells;
  for (std::uint64_t r = 0; r < in.results.size(); ++r)
    for (std::uint64_t s = 0; s < in.results[r].suggestions.size(); ++s) cells.emplace_back(r, s);
  auto suggestion = [&](const ApprovedPair& c) -> const records::Suggestion& {
    return in.results[c.first].suggestions[c.second];
  };
  // Sorted by gain across admissions, so one admission's proposals may be scattered. Ties keep the
  // order of results, then of suggestions within a result.
  std::stable_sort(cells.begin(), cells.end(), [&](const ApprovedPair& a, const ApprovedPair& b) {
    return larger_delta(suggestion(a), suggestion(b));
  });

  std::uint64_t row = 0;
  for (const ApprovedPair& cell : cells) {
    const records::AnalysisResult& result = in.results[cell.first];
    const records::Suggestion& s = suggestion(cell);
    const bool ticked = in.ticks.contains(cell);
    const bool applied = in.applied.contains(cell);
    // The tick is tested first. Ticked and applied reads as approved; ticked but not applied reads
    // as approved but not writable to the file; anything unticked reads as skipped.
    const std::string_view decision =
        !ticked ? "ข้าม" : applied ? std::string_view("อนุมัติ") : std::string_view("อนุมัติ (เขียนลงแฟ้มไม่ได้)");
    std::string_view kind = s.kind;
    // Only an applied proposal takes the recorded kind; the others keep their own.
    if (applied) {
      if (auto it = state.kinds.find(cell); it != state.kinds.end()) kind = it->second;
    }
    // Empty for a proposal without a decision or one that was selected, so those rows get a blank
    // note cell and the default height.
    const std::string note = suggestion_note_text(cell.first, cell.second, in.results, state.decisions);

    const std::uint32_t r = sheet_index(++row);
    KAVRIN_TRY(put_text(sink, r, 0, result.record.an, CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 1, decision, CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 2, suggestion_kind_label(kind), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 3, text_or_dash(s.current_code), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 4, equipment::code_with_description(in.codes, s.proposed_code), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 5, text_or_dash(s.drg_before), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 6, text_or_dash(s.drg_after), CellFormat::Text));
    KAVRIN_TRY(put_number(sink, r, 7, s.adjrw_before, CellFormat::Adjrw));
    KAVRIN_TRY(put_number(sink, r, 8, s.adjrw_after, CellFormat::Adjrw));
    KAVRIN_TRY(put_number(sink, r, 9, s.delta_adjrw, CellFormat::Delta));
    KAVRIN_TRY(put_text(sink, r, 10, confidence_label(s.confidence), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 11, evidence_cell_text(s), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 12, state.reader(s.rationale), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, 13, s.analysis_review_note.value_or(""), CellFormat::Text));
    KAVRIN_TRY(put_text(sink, r, kNoteColumnIndex, state.reader(note), CellFormat::Wrap));
    if (!note.empty()) KAVRIN_TRY(sink.set_row(r, kNoteRowHeight));
  }
  return {};
}

}  // namespace kavrin::exports::internal
