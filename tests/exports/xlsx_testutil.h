// Helpers of the workbook tests: a sink that records the calls it gets (and
// can fail one of them), a grouper with fixed answers, result builders, a
// scratch folder, and the outside reader of written workbooks
// (tools/check_xlsx.py with openpyxl).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "checks/encounters.h"
#include "checks/regrouper.h"
#include "checks/stay_fixes.h"
#include "equipment/catalog_bundle.h"
#include "exports/summary_workbook.h"
#include "exports/xlsx_sink.h"
#include "json/value.h"
#include "records/analysis_result.h"
#include "records/suggestion.h"

namespace kavrin::exports::testing {

// One written cell: a text or a number, with its format.
struct RecordedCell {
  std::variant<std::string, double> value;
  CellFormat format = CellFormat::Text;
  const std::string& text() const { return std::get<std::string>(value); }
  double number() const { return std::get<double>(value); }
  bool is_text() const { return value.index() == 0; }
};

struct RecordedSheet {
  std::string name;
  std::map<std::pair<std::uint32_t, std::uint32_t>, RecordedCell> cells;  // (row, column)
  std::map<std::uint32_t, std::pair<double, bool>> columns;                // width, hidden
  std::map<std::uint32_t, double> row_heights;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> freeze;
  std::optional<std::string> autofilter;  // "A1:M3"

  // The cell at (row, column); a failed expectation when it is absent.
  const RecordedCell& at(std::uint32_t row, std::uint32_t column) const;
  // The text of (row, column), or "<number>" / "<absent>".
  std::string text(std::uint32_t row, std::uint32_t column) const;
  // The number of rows that hold any cell.
  std::uint32_t row_count() const;
};

// Records every call in order ("add_sheet X", "text 1 2", "save" ...). With
// `fail_at` set, the call of that position (from 0) fails and so does every
// later call.
class RecordingSink : public XlsxSink {
 public:
  std::optional<std::size_t> fail_at;
  std::vector<std::string> calls;
  std::vector<RecordedSheet> sheets;
  bool saved = false;

  Result<void, XlsxError> add_sheet(std::string_view name) override;
  Result<void, XlsxError> set_column(std::uint32_t column, double width, bool hidden) override;
  Result<void, XlsxError> set_row(std::uint32_t row, double height_points) override;
  Result<void, XlsxError> freeze(std::uint32_t row, std::uint32_t column) override;
  Result<void, XlsxError> autofilter(std::uint32_t first_row, std::uint32_t first_column, std::uint32_t last_row,
                                     std::uint32_t last_column) override;
  Result<void, XlsxError> write_text(std::uint32_t row, std::uint32_t column, std::string_view text,
                                     CellFormat format) override;
  Result<void, XlsxError> write_number(std::uint32_t row, std::uint32_t column, double value,
                                       CellFormat format) override;
  Result<void, XlsxError> save() override;

  std::vector<std::string> sheet_names() const;
  // The sheet of that name; a failed expectation when it is absent.
  const RecordedSheet& sheet(std::string_view name) const;

 private:
  Result<void, XlsxError> call(std::string text);
};

// "A1", "M3": a cell reference from a row and a column (both from 0).
std::string cell_ref(std::uint32_t row, std::uint32_t column);

// Groups by the record's code set: principal codes in order, "|", the
// sorted secondary codes, then "+" and each procedure code in order
// ("J189|I10,N185+9672"). Unknown sets do not group validly.
class FakeRegrouper : public checks::Regrouper {
 public:
  std::map<std::string, checks::Regrouping> answers;
  void set(const std::string& key, std::string drg, double adjrw) {
    answers[key] = checks::Regrouping{std::move(drg), {}, 1.0, adjrw, true};
  }
  Result<checks::Regrouping, std::string> group(const records::Record& record) const override;
};

records::Suggestion proposal(std::string kind, std::optional<std::string> current, std::string proposed,
                             double delta = 0.0);
// An admission with the diagnoses given as (code, dtype), grouped validly
// at `baseline_adjrw` unless told otherwise.
records::AnalysisResult admission(std::string an, std::vector<std::pair<std::string, std::int32_t>> diagnoses,
                                  double baseline_adjrw = 1.0);

inline constexpr const char* kApproved = "ข้อเสนอที่อนุมัติ";
inline constexpr const char* kAll = "ข้อเสนอทั้งหมด";
inline constexpr const char* kSummary = "สรุป";
inline constexpr const char* kGroupingFailed = "จัดกลุ่ม DRG ไม่สำเร็จ";
inline constexpr const char* kDataRejected = "ข้อมูลไม่ผ่านการตรวจ";
inline constexpr const char* kPreaudit = "NHSO pre-audit";

// The inputs of one workbook, owned, with a grouper that knows the code
// sets a test regroups. The reader text drops every " [src]", so a test
// sees which texts pass through it.
struct Export {
  std::vector<records::AnalysisResult> results;
  checks::PairSet ticks;
  checks::PairSet applied;
  std::vector<checks::EncounterFinding> findings;
  std::vector<checks::StayFixOutcome> outcomes;
  std::set<std::string, std::less<>> accepted;
  grouper::CodeTable codes;
  FakeRegrouper grouper;
  bool use_grouper = true;
  bool mock = false;
  bool cancelled = false;
  equipment::CatalogPin pin;

  Export();
  SummaryInputs inputs() const;
  // The workbook written into a recording sink (a failed expectation when
  // the writing fails).
  RecordingSink record() const;
};

// The texts of rows 1.. of one column of a recorded sheet.
std::vector<std::string> column_texts(const RecordedSheet& sheet, std::uint32_t column);

// A fresh folder under the build tree, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// What tools/check_xlsx.py reads from a workbook file (openpyxl and the raw
// XML), as its JSON tree; a failed expectation when it cannot read it.
json::Value inspect_workbook(const std::filesystem::path& path);
// The sheet of that name in such a tree; null when absent.
const json::Value* inspected_sheet(const json::Value& workbook, std::string_view name);
// The cell of that reference in an inspected sheet; null when absent.
const json::Value* inspected_cell(const json::Value& sheet, std::string_view ref);
// A member's text, "" when absent or not a text.
std::string member_text(const json::Value* object, std::string_view key);
// A member's number, NaN when absent or not a number.
double member_number(const json::Value* object, std::string_view key);

}  // namespace kavrin::exports::testing
