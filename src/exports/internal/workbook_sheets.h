// The sheet writers of the summary workbook and what they share. Each adds
// its sheet after the others and stops at the sink's first failure.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks/approved_decisions.h"
#include "exports/summary_workbook.h"
#include "exports/xlsx_sink.h"
#include "ingest/record_builder.h"

namespace kavrin::exports::internal {

// Computed once per workbook, before the first sheet.
struct WorkbookState {
  const SummaryInputs& in;
  std::map<checks::ApprovedPair, std::string_view> kinds;  // effective kinds of the applied cells
  checks::ApprovedDecisions decisions;                     // code_set_diff of the ticks
  std::vector<ingest::StayFix> edits;                      // the claim-table edits per AN

  std::string reader(std::string_view text) const {
    return in.reader_text ? in.reader_text(text) : std::string(text);
  }
};

// A row or column index for the sink; anything past the sheet's limit
// becomes the limit itself, which the sink refuses.
inline std::uint32_t sheet_index(std::uint64_t i) {
  return i < kMaxSheetRows ? static_cast<std::uint32_t>(i) : kMaxSheetRows;
}

struct Column {
  std::string_view header;
  double width;
};

// Row 0: each header cell followed by its column's width.
Result<void, XlsxError> write_header_row(XlsxSink& sink, std::span<const Column> columns);

// True when (row, suggestion) names a proposal of the results.
bool names_proposal(std::span<const records::AnalysisResult> results, const checks::ApprovedPair& cell);

Result<void, XlsxError> write_approved_sheet(XlsxSink& sink, const WorkbookState& state);
Result<void, XlsxError> write_all_proposals_sheet(XlsxSink& sink, const WorkbookState& state);

}  // namespace kavrin::exports::internal
