// kavrin-dev pdf-sample, card and report: a one-page PDF of given texts
// through the report's own writer, the patient card of an analysed
// admission, and the PDF report of a results file.
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "checks/approved_pairs.h"
#include "command.h"
#include "equipment/embedded_catalog.h"
#include "exports/builtin_fonts.h"
#include "exports/patient_card.h"
#include "exports/pdf_file.h"
#include "exports/pdf_report.h"
#include "exports/pdf_text.h"
#include "grouper/grouper_pack.h"
#include "platform/durable_file.h"
#include "platform/utf8.h"
#include "results_file.h"
#include "ticks_option.h"

namespace kavrin::dev {
namespace {

// Requires: check_output_file(path) passed.
int write_output(const std::string& path, std::string_view bytes) {
  // A bare file name means the current folder.
  std::filesystem::path out(path);
  // "out.pdf" has no parent path and becomes "./out.pdf", so the writer gets a path with a folder
  // in it. The success line below still shows the path as it was given.
  if (out.parent_path().empty()) out = std::filesystem::path(".") / out;
  auto written = platform::write_file_durably(out, bytes);
  if (!written.ok()) return fail(platform::display_path(out) + ": " + written.error().to_string());
  std::cout << fmt::format("wrote {} ({} bytes)\n", platform::display_path(path), bytes.size());
  return 0;
}

// Gives a number only if the whole text is one: "12" gives 12, while an empty text, "12a", "-1" or
// a value beyond 64 bits gives nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

int pdf_sample(Args args) {
  if (args.size() < 2) return fail("usage: pdf-sample <out.pdf> <text...>");
  // Checked before the fonts are loaded, so a bad path fails early; write_output also requires
  // this check to have passed.
  if (auto out = check_output_file(args[0]); !out) return fail(out.error());
  auto fonts = exports::load_builtin_fonts();
  if (!fonts) return fail(fonts.error());
  exports::ReportDocument document(std::move(fonts).value());
  // Each text takes two lines, regular and then bold, 24 units apart: the first text is drawn at
  // 60 and 84, the second at 108 and 132.
  float y = 60.0f;
  for (std::size_t i = 1; i < args.size(); ++i) {
    for (bool bold : {false, true}) {
      if (auto glyphs = exports::pdf_encode_text(document, bold, args[i]))
        exports::pdf_draw_text(document.content, exports::kColumnLeft, y, 14.0f, bold, 0.0f, *glyphs);
      // Moves on even when the text could not be encoded, which leaves a gap and keeps the later
      // lines at their usual places.
      y += 24.0f;
    }
  }
  // Comes after the drawing, because the texts are first collected in document.content, and before
  // the document is moved into pdf_file_bytes.
  exports::pdf_new_page(document);
  auto bytes = exports::pdf_file_bytes(std::move(document));
  if (!bytes) return fail(bytes.error());
  return write_output(args[0], *bytes);
}

int card(Args args) {
  const std::vector<std::string> words = positional(args);
  if (words.size() != 2) return fail("usage: card <results.json> <index>");
  auto results = read_results_file(words[0]);
  if (!results) return fail(results.error());
  const std::optional<std::uint64_t> index = parse_u64(words[1]);
  // The index counts from 0, so with 3 results 0 to 2 are accepted. The test for a missing number
  // comes first, which keeps the dereference after it valid.
  if (!index || *index >= results->size())
    return fail(fmt::format("index {} is not a row of the {} results", words[1], results->size()));
  auto tables = grouper::load_grouper_pack();
  if (!tables) return fail(tables.error().message);
  const grouper::CodeTable codes = grouper::collect_pack_codes(*tables);
  const exports::PatientCard card = exports::build_patient_card((*results)[*index], codes, std::nullopt, {});
  for (const exports::CardSection& section : card.sections) {
    std::cout << section.title << '\n';
    // A row without a value prints its label alone, with no colon.
    for (const exports::CardRow& row : section.rows)
      std::cout << "  " << row.label << (row.value.empty() ? "" : ": " + row.value) << '\n';
  }
  return 0;
}

int report(Args args) {
  std::vector<std::string> words;
  std::string ticks_text, stamp;
  bool mock = false, cancelled = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Both options take the next word as their value. As the last word, either one has no value
    // and ends up among the plain words.
    if ((args[i] == "--ticks" || args[i] == "--stamp") && i + 1 < args.size()) {
      (args[i] == "--ticks" ? ticks_text : stamp) = args[i + 1];
      ++i;
    } else if (args[i] == "--mock") {
      mock = true;
    } else if (args[i] == "--cancelled") {
      cancelled = true;
    } else {
      words.push_back(args[i]);
    }
  }
  constexpr std::string_view kUsage =
      "usage: report <results.json> --ticks <row:index,...> --stamp <YYYYMMDD_HHMMSS> [--mock] [--cancelled] <out.pdf>";
  // The two plain words are the results file and then the output path. The stamp is required, but
  // --ticks may be left out: its text is then empty and parses to an empty set.
  if (words.size() != 2 || stamp.empty()) return fail(kUsage);
  const auto ticks = parse_ticks(ticks_text);
  if (!ticks) return fail(ticks.error());
  // Done before the results and the pack are read, so that an unusable output path is reported
  // before the report is built.
  if (auto out = check_output_file(words[1]); !out) return fail(out.error());
  auto results = read_results_file(words[0]);
  if (!results) return fail(results.error());
  auto tables = grouper::load_grouper_pack();
  // The pack is required here, unlike in the export command, because the report is given a pointer
  // to its tables.
  if (!tables) return fail(tables.error().message);
  const grouper::CodeTable codes = grouper::collect_pack_codes(*tables);
  const equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  auto pdf = exports::write_pdf_report(*results, *ticks, {}, codes, mock, cancelled, &*tables, stamp, pin, {});
  if (!pdf) return fail(pdf.error());
  // There are two layers: a failed result is an error, while a successful one without a value
  // means there is nothing to report. That case writes no file and still exits with 0.
  if (!*pdf) {
    std::cout << "no report\n";
    return 0;
  }
  // The first star unwraps the result, the second the optional inside it; both were checked above.
  return write_output(words[1], **pdf);
}

const Registrar kPdfSample{{"pdf-sample", "<out.pdf> <text...>",
                            "one A4 page with each text in regular and bold, written by the report's PDF writer",
                            &pdf_sample}};
const Registrar kCard{{"card", "<results.json> <index>", "the patient card of one analysed admission", &card}};
const Registrar kReport{{"report",
                         "<results.json> --ticks <row:index,...> --stamp <YYYYMMDD_HHMMSS> [--mock] [--cancelled] "
                         "<out.pdf>",
                         "the PDF report of a results file with the built-in pack and catalogue (\"no report\" when "
                         "there is nothing to report)",
                         &report}};

}  // namespace
}  // namespace kavrin::dev
