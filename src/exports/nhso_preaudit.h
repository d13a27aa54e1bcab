// The worksheet "NHSO pre-audit" of summary.xlsx: one row per point of the
// export that the payer's pre-audit may question, with what was done about
// it: the findings on the admissions as originally coded, the encounter
// findings of the stay checks, the equipment findings and the pre-authorised
// drugs. The sheet is in every workbook: its header row alone when there is
// nothing to list.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "checks/approved_pairs.h"
#include "checks/encounters.h"
#include "equipment/catalog_bundle.h"
#include "exports/export_selection.h"
#include "exports/summary_workbook.h"
#include "exports/xlsx_sink.h"
#include "records/analysis_result.h"

namespace kavrin::exports {

inline constexpr std::string_view kPreauditSheetName = "NHSO pre-audit";
// The data rows the sheet can hold: the workbook's rows less the header.
inline constexpr std::uint64_t kPreauditMaxRows = kMaxSheetRows - 1;

// Why an export stops when its pre-audit sheet would pass the workbook's
// row limit, in Thai and then in English: with a census of the stays, the
// patient with the most stays, their number and the rows all pairs of stays
// give; without one (no stay has an HN) the limit alone.
std::string preaudit_overflow_text(const checks::StayPairCensus& stays);

// The sheet's rows before the encounter findings: one per original finding
// of the results.
std::uint64_t preaudit_finding_rows(std::span<const records::AnalysisResult> results);

struct PreauditInputs {
  std::span<const records::AnalysisResult> results;
  const checks::PairSet& ticks;
  const SelectionStatusMap& status;
  const checks::PairSet& applied;
  StayFixInputs stay_fixes;
  // Header row; column A of data rows; columns B to E of data rows.
  CellFormat header_format = CellFormat::Header;
  CellFormat an_format = CellFormat::Text;
  CellFormat text_format = CellFormat::Wrap;
  const equipment::CatalogPin& catalog;
  const ReaderText& reader_text;
};

// Adds and fills the sheet after the others (the header row, frozen, and
// the autofilter even without data rows). The first failure of the sink is
// returned unchanged; a row past the sheet's limit ends it with the text of
// preaudit_overflow_text instead of the writer's index error.
Result<void, XlsxError> write_nhso_preaudit_sheet(XlsxSink& sink, const PreauditInputs& inputs);

}  // namespace kavrin::exports
