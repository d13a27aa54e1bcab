// The export's PDF report: one audit sheet per admission with something to
// report, drawn into one document and written as a PDF 1.7 file with both
// built-in Thai fonts embedded.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "checks/approved_pairs.h"
#include "checks/claim_findings.h"
#include "checks/stay_fixes.h"
#include "equipment/catalog_bundle.h"
#include "grouper/grouper_pack.h"
#include "grouper/grouper_tables.h"
#include "platform/result.h"
#include "records/analysis_result.h"

namespace kavrin::exports {

// The report's bytes, or none when there is nothing to report (no change
// taking effect, no stay fix that changed the claim, no equipment or report
// finding): the caller then writes no file. `ticks` is the export's applied
// set; `tables` none means no regrouping (the sheets say so); `stamp` is the
// export's YYYYMMDD_HHMMSS; `reader_text` cleans model-written texts (empty:
// shown as written). Errors: "font: …" when a built-in font cannot be read,
// "pdf: compressing a stream failed" when a stream cannot be compressed.
Result<std::optional<std::string>, std::string> write_pdf_report(
    std::span<const records::AnalysisResult> results, const checks::PairSet& ticks,
    std::span<const checks::StayFixOutcome> stay_fixes, const grouper::CodeTable& codes, bool mock, bool cancelled,
    const grouper::GrouperTables* tables, std::string_view stamp, const equipment::CatalogPin& pin,
    const checks::ReaderText& reader_text);

}  // namespace kavrin::exports
