/*
 * Builds the whole PDF report in memory, from choosing the admissions to the file's bytes. The
 * chosen sheets are drawn one after another into a single document, which is then handed over to
 * the file writer. A failure to load the fonts or write the file is passed on as an error, while
 * having nothing to show is a success without a value.
 */
#include "exports/pdf_report.h"

#include "exports/builtin_fonts.h"
#include "exports/chart_sheet.h"
#include "exports/internal/pdf_file_with.h"
#include "exports/internal/pdf_report_with.h"
#include "exports/pdf_case_page.h"
#include "exports/pdf_text.h"

namespace kavrin::exports {
namespace internal {

Result<std::optional<std::string>, std::string> write_pdf_report_with(
    const ZlibCalls& zlib, std::span<const records::AnalysisResult> results, const checks::PairSet& ticks,
    std::span<const checks::StayFixOutcome> stay_fixes, const grouper::CodeTable& codes, bool mock, bool cancelled,
    const grouper::GrouperTables* tables, std::string_view stamp, const equipment::CatalogPin& pin,
    const checks::ReaderText& reader_text) {
  const std::vector<ChartSheet> sheets = choose_chart_sheets(results, ticks, stay_fixes, pin);
  // Tested before the fonts are loaded, so an empty report costs no font work and cannot fail on
  // it.
  if (sheets.empty()) return std::optional<std::string>();

  ReportDocument document(KAVRIN_TRY(load_builtin_fonts()));
  // Holds references and views into the arguments, so it is valid only during this call.
  const SheetContext context{codes, mock, cancelled, tables, stamp, reader_text};
  bool first = true;
  for (const ChartSheet& sheet : sheets) {
    // Each sheet starts on a page of its own; the first uses the initial one.
    if (!first) pdf_new_page(document);
    first = false;
    pdf_case_page(document, sheet.record(), sheet.result, sheet.approved, sheet.stay_fixes, sheet.equipment,
                  sheet.report_findings, context);
  }
  // Closes the last sheet's page, because the file writer takes only closed pages and needs the
  // open content to be empty. The blank page opened by this call is not written.
  pdf_new_page(document);
  return std::optional<std::string>(KAVRIN_TRY(pdf_file_bytes_with(zlib, std::move(document))));
}

}  // namespace internal

Result<std::optional<std::string>, std::string> write_pdf_report(
    std::span<const records::AnalysisResult> results, const checks::PairSet& ticks,
    std::span<const checks::StayFixOutcome> stay_fixes, const grouper::CodeTable& codes, bool mock, bool cancelled,
    const grouper::GrouperTables* tables, std::string_view stamp, const equipment::CatalogPin& pin,
    const checks::ReaderText& reader_text) {
  return internal::write_pdf_report_with(internal::real_zlib(), results, ticks, stay_fixes, codes, mock, cancelled,
                                         tables, stamp, pin, reader_text);
}

}  // namespace kavrin::exports
