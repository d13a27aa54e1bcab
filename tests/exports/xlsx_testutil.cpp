/*
 * Stands in for the pieces a workbook test needs around the code it tests. Export owns the inputs,
 * record() runs write_summary_workbook on them into a RecordingSink, and each sink call goes
 * through call(), which logs it and can fail it, before the newest sheet is changed; FakeRegrouper
 * answers from a table keyed by codes. For real files, ScratchDir gives a folder, inspect_workbook
 * runs the Python reader, and the inspected_ and member_ helpers walk its JSON. Lookups that find
 * nothing return placeholders, nulls or NaN, so a test goes on and reports.
 */
#include "exports/xlsx_testutil.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "equipment/embedded_catalog.h"
#include "json/parse.h"
#include "platform/run_command.h"
#include "records/claim_codes.h"

namespace kavrin::exports::testing {

// Letters are base 26 without a zero digit, hence the c - 1 in both steps: column 25 gives Z, and
// column 27 starts with c = 28, puts B, goes on with c = 1 and puts A in front, giving AB.
std::string cell_ref(std::uint32_t row, std::uint32_t column) {
  std::string letters;
  for (std::uint32_t c = column + 1; c > 0; c = (c - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row + 1);
}

const RecordedCell& RecordedSheet::at(std::uint32_t row, std::uint32_t column) const {
  // Static, so the reference returned after a miss stays valid; EXPECT does not stop the test.
  static const RecordedCell kAbsent{std::string("<absent>"), CellFormat::Text};
  auto it = cells.find({row, column});
  EXPECT_TRUE(it != cells.end()) << name << " has no cell " << cell_ref(row, column);
  return it == cells.end() ? kAbsent : it->second;
}

std::string RecordedSheet::text(std::uint32_t row, std::uint32_t column) const {
  // Unlike at(), a miss is no test failure here, so tests can check that a cell is absent.
  auto it = cells.find({row, column});
  if (it == cells.end()) return "<absent>";
  return it->second.is_text() ? it->second.text() : "<number>";
}

std::uint32_t RecordedSheet::row_count() const {
  std::uint32_t rows = 0;
  // One past the highest used row, so gaps count: cells in rows 0 and 4 give 5, and no cells give
  // 0.
  for (const auto& [pos, cell] : cells) rows = std::max(rows, pos.first + 1);
  return rows;
}

Result<void, XlsxError> RecordingSink::call(std::string text) {
  const std::size_t index = calls.size();
  // Logged before the failure check, so the failing call is in the log too: with fail_at 2 the
  // calls 0 and 1 succeed, 2 and later fail, and the log holds them all.
  calls.push_back(std::move(text));
  if (fail_at && index >= *fail_at) return err(XlsxError{{}, "injected failure"});
  return {};
}

Result<void, XlsxError> RecordingSink::add_sheet(std::string_view name) {
  // KAVRIN_TRY leaves on an injected failure, so a failed call changes the log but not the sheets.
  KAVRIN_TRY(call(fmt::format("add_sheet {}", name)));
  sheets.push_back(RecordedSheet{std::string(name), {}, {}, {}, {}, {}});
  return {};
}

Result<void, XlsxError> RecordingSink::set_column(std::uint32_t column, double width, bool hidden) {
  KAVRIN_TRY(call(fmt::format("column {} {}{}", column, width, hidden ? " hidden" : "")));
  // Setters and writes go to the newest sheet, so add_sheet has to come first; a second value for
  // the same column replaces the first.
  sheets.back().columns[column] = {width, hidden};
  return {};
}

Result<void, XlsxError> RecordingSink::set_row(std::uint32_t row, double height_points) {
  KAVRIN_TRY(call(fmt::format("row {} {}", row, height_points)));
  sheets.back().row_heights[row] = height_points;
  return {};
}

Result<void, XlsxError> RecordingSink::freeze(std::uint32_t row, std::uint32_t column) {
  KAVRIN_TRY(call(fmt::format("freeze {} {}", row, column)));
  sheets.back().freeze = std::pair{row, column};
  return {};
}

Result<void, XlsxError> RecordingSink::autofilter(std::uint32_t first_row, std::uint32_t first_column,
                                                  std::uint32_t last_row, std::uint32_t last_column) {
  const std::string range = cell_ref(first_row, first_column) + ":" + cell_ref(last_row, last_column);
  KAVRIN_TRY(call("autofilter " + range));
  sheets.back().autofilter = range;
  return {};
}

Result<void, XlsxError> RecordingSink::write_text(std::uint32_t row, std::uint32_t column, std::string_view text,
                                                  CellFormat format) {
  KAVRIN_TRY(call(fmt::format("text {}", cell_ref(row, column))));
  sheets.back().cells[{row, column}] = RecordedCell{std::string(text), format};
  return {};
}

Result<void, XlsxError> RecordingSink::write_number(std::uint32_t row, std::uint32_t column, double value,
                                                    CellFormat format) {
  KAVRIN_TRY(call(fmt::format("number {}", cell_ref(row, column))));
  sheets.back().cells[{row, column}] = RecordedCell{value, format};
  return {};
}

Result<void, XlsxError> RecordingSink::save() {
  KAVRIN_TRY(call("save"));
  saved = true;
  return {};
}

std::vector<std::string> RecordingSink::sheet_names() const {
  std::vector<std::string> names;
  for (const RecordedSheet& s : sheets) names.push_back(s.name);
  return names;
}

const RecordedSheet& RecordingSink::sheet(std::string_view name) const {
  static const RecordedSheet kAbsent;
  for (const RecordedSheet& s : sheets)
    if (s.name == name) return s;
  ADD_FAILURE() << "no sheet " << name;
  return kAbsent;
}

Result<checks::Regrouping, std::string> FakeRegrouper::group(const records::Record& record) const {
  std::string principal;
  std::vector<std::string> secondary;
  for (const records::Diagnosis& d : record.diagnoses) {
    const std::string code = records::normalize_code(d.code);
    // Type 1 is the principal diagnosis, joined in record order; the rest are sorted below, so a
    // test's key does not depend on their order in the record.
    if (d.dtype == 1)
      principal += (principal.empty() ? "" : ",") + code;
    else
      secondary.push_back(code);
  }
  std::sort(secondary.begin(), secondary.end());
  std::string key = principal + "|";
  for (std::size_t i = 0; i < secondary.size(); ++i) key += (i ? "," : "") + secondary[i];
  // Procedure codes go in as they stand, unsorted and not normalized.
  for (const records::Procedure& p : record.procedures) key += "+" + p.code;
  auto it = answers.find(key);
  // An unknown set is a successful call with an invalid grouping, not an error of the grouper.
  if (it == answers.end()) return checks::Regrouping{"", {"Err 9: unknown"}, 0.0, 0.0, false};
  return it->second;
}

records::Suggestion proposal(std::string kind, std::optional<std::string> current, std::string proposed,
                             double delta) {
  records::Suggestion s;
  s.kind = std::move(kind);
  s.current_code = std::move(current);
  s.proposed_code = std::move(proposed);
  s.delta_adjrw = delta;
  s.adjrw_before = 1.0;
  // Kept consistent with the delta: 0.25 gives 1.0 before and 1.25 after; the groups stay the same
  // for any delta.
  s.adjrw_after = 1.0 + delta;
  s.drg_before = "04520";
  s.drg_after = "04530";
  s.confidence = "high";
  s.valid = true;
  return s;
}

records::AnalysisResult admission(std::string an, std::vector<std::pair<std::string, std::int32_t>> diagnoses,
                                  double baseline_adjrw) {
  records::AnalysisResult result;
  result.record.an = std::move(an);
  result.record.los = 3;
  for (auto& [code, dtype] : diagnoses) result.record.diagnoses.push_back({std::move(code), dtype, std::nullopt});
  result.baseline_drg = "04520";
  result.baseline_adjrw = baseline_adjrw;
  result.baseline_valid = true;
  return result;
}

Export::Export() : pin(equipment::embedded_catalog_pin()) {}

SummaryInputs Export::inputs() const {
  // accepted and grouper are passed as pointers, so this Export has to outlive the inputs.
  return SummaryInputs{.results = results,
                       .ticks = ticks,
                       .applied = applied,
                       .stay_fixes = {findings, outcomes, &accepted},
                       .codes = codes,
                       .mock = mock,
                       .cancelled = cancelled,
                       .grouper = use_grouper ? &grouper : nullptr,
                       .catalog = pin,
                       .reader_text = [](std::string_view t) {
                         std::string s(t);
                         for (std::size_t p; (p = s.find(" [src]")) != std::string::npos;) s.erase(p, 6);
                         return s;
                       }};
}

RecordingSink Export::record() const {
  RecordingSink sink;
  auto written = write_summary_workbook(sink, inputs());
  EXPECT_TRUE(written.ok()) << written.error().to_string();
  return sink;
}

std::vector<std::string> column_texts(const RecordedSheet& sheet, std::uint32_t column) {
  std::vector<std::string> out;
  // Row 0 is left out, so entry 0 is row 1; a gap yields "<absent>" and keeps later entries in
  // place.
  for (std::uint32_t r = 1; r < sheet.row_count(); ++r) out.push_back(sheet.text(r, column));
  return out;
}

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  // Process id and counter keep parallel test processes and several folders of one process apart;
  // remove_all clears what an earlier process with the same id left.
  path_ = std::filesystem::path(KAVRIN_BINARY_DIR) / "test-scratch" /
          ("xlsx-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // The error_code form does not throw on a failed removal, which a destructor must not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

json::Value inspect_workbook(const std::filesystem::path& path) {
  // 2>&1 puts the script's error text into the output, so a failure message shows it; on success
  // the output has to be JSON alone.
  const std::string command = fmt::format("'{}' '{}/tools/check_xlsx.py' '{}' 2>&1", KAVRIN_PYTHON,
                                          KAVRIN_SOURCE_DIR, path.string());
  const testenv::CommandOutput run = testenv::run_command(command);
  const std::string& output = run.output;
  if (run.status != 0) {
    ADD_FAILURE() << "check_xlsx.py failed on " << path << ":\n" << output;
    return {};
  }
  auto parsed = json::parse_value(output);
  if (!parsed.ok()) {
    ADD_FAILURE() << "check_xlsx.py printed no JSON: " << parsed.error().to_string();
    return {};
  }
  return std::move(parsed).value();
}

const json::Value* inspected_sheet(const json::Value& workbook, std::string_view name) {
  const json::Value* sheets = workbook.find("sheets");
  if (!sheets || !sheets->is_array()) return nullptr;
  // The result points into the tree, so the workbook value has to outlive it.
  for (const json::Value& s : sheets->as_array())
    if (member_text(&s, "name") == name) return &s;
  return nullptr;
}

const json::Value* inspected_cell(const json::Value& sheet, std::string_view ref) {
  const json::Value* cells = sheet.find("cells");
  if (!cells || !cells->is_array()) return nullptr;
  for (const json::Value& c : cells->as_array())
    if (member_text(&c, "ref") == ref) return &c;
  return nullptr;
}

std::string member_text(const json::Value* object, std::string_view key) {
  if (!object || !object->is_object()) return {};
  const json::Value* v = object->find(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

double member_number(const json::Value* object, std::string_view key) {
  // NaN equals no number, so an equality check on a missing member fails even against 0.
  if (!object || !object->is_object()) return std::nan("");
  const json::Value* v = object->find(key);
  return v && v->is_number() ? v->as_number().as_f64() : std::nan("");
}

}  // namespace kavrin::exports::testing
