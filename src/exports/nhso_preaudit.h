// The worksheet "NHSO pre-audit" of summary.xlsx: one row per point of the
// export that the payer's pre-audit may question, with what was done about
// it: the findings on the admissions as originally coded, the encounter
// findings of the stay checks, the equipment findings and the pre-authorised
// drugs. The sheet exists only when it has a row.
#pragma once

#include <span>

#include "checks/approved_pairs.h"
#include "equipment/catalog_bundle.h"
#include "exports/export_selection.h"
#include "exports/summary_workbook.h"
#include "exports/xlsx_sink.h"
#include "records/analysis_result.h"

namespace kavrin::exports {

inline constexpr std::string_view kPreauditSheetName = "NHSO pre-audit";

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

// Adds and fills the sheet after the others, or adds nothing when there is
// nothing to list. The first failure of the sink is returned unchanged.
Result<void, XlsxError> write_nhso_preaudit_sheet(XlsxSink& sink, const PreauditInputs& inputs);

}  // namespace kavrin::exports
