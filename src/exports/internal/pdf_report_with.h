// write_pdf_report with the zlib calls given, so tests can make the
// compression of any stream fail.
#pragma once

#include "exports/internal/zlib_calls.h"
#include "exports/pdf_report.h"

namespace kavrin::exports::internal {

Result<std::optional<std::string>, std::string> write_pdf_report_with(
    const ZlibCalls& zlib, std::span<const records::AnalysisResult> results, const checks::PairSet& ticks,
    std::span<const checks::StayFixOutcome> stay_fixes, const grouper::CodeTable& codes, bool mock, bool cancelled,
    const grouper::GrouperTables* tables, std::string_view stamp, const equipment::CatalogPin& pin,
    const checks::ReaderText& reader_text);

}  // namespace kavrin::exports::internal
