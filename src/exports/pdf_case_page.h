// One admission's audit sheet in the PDF report: the patient block, the DRG
// and AdjRW before and after the approved changes (regrouped, never copied
// from the proposals), the approved changes with their evidence and notes,
// the stay-timing fixes, the equipment findings and the report findings,
// over as many pages as it needs, each with the report's page frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "checks/claim_findings.h"
#include "checks/stay_fixes.h"
#include "equipment/equipment_evaluation.h"
#include "exports/pdf_page_frame.h"
#include "exports/report_document.h"
#include "grouper/grouper_pack.h"
#include "grouper/grouper_tables.h"
#include "records/analysis_result.h"

namespace kavrin::exports {

// What every sheet of one report shares. The referenced values are borrowed
// and must outlive the drawing.
struct SheetContext {
  const grouper::CodeTable& codes;
  bool mock = false;
  bool cancelled = false;
  // None: nothing can be regrouped, and the sheets say so.
  const grouper::GrouperTables* tables = nullptr;
  // The export stamp YYYYMMDD_HHMMSS.
  std::string_view stamp;
  // Cleans model-written texts for people; empty: shown as written.
  checks::ReaderText reader_text;
};

// The version text of the headers of an admission's sheet.
std::string sheet_version_text(const records::AnalysisResult* result);

// Draws the sheet of `record`, beginning on the current page (which must be
// empty) and leaving the document on the sheet's last page, footers drawn.
// `result` is none for an admission known only from its stay fixes.
// `approved` are suggestion indexes in order of approval (those outside the
// suggestions keep their item number but are not drawn); `stay_fixes` the
// fixes that changed the admission's claim rows.
void pdf_case_page(ReportDocument& document, const records::Record& record, const records::AnalysisResult* result,
                   std::span<const std::uint64_t> approved, std::span<const checks::StayFixOutcome* const> stay_fixes,
                   std::span<const equipment::EquipmentFinding> equipment,
                   std::span<const records::OriginalFinding* const> report_findings, const SheetContext& context);

// The stay-timing fix section; nothing without outcomes.
void case_change_list(PageCursor& cursor, std::span<const checks::StayFixOutcome* const> stay_fixes);

// A date field for display: "-" when absent or blank; DD/MM/YYYY when the
// trimmed text (dashes dropped) is a YYYYMMDD date; else the trimmed text.
std::string pdf_date_text(const std::optional<std::string>& value);

}  // namespace kavrin::exports
