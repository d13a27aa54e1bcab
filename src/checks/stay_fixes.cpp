/*
 * Works through the approved findings in memory and then rewrites the claim tables they touched.
 * The entry point hands each finding to a stay merge or to a repeated-row deletion; both fetch
 * their tables from one shared working set and record what they did in the finding's outcome.
 * Tables are changed in place, so a later finding works on the rows an earlier one left. When the
 * findings are done, the loaded tables are encoded first and written in a second pass, so a
 * reading or encoding error leaves the files as they were.
 */
#include "checks/stay_fixes.h"

#include <algorithm>

#include <fmt/format.h>

#include "ingest/claim_fields.h"
#include "ingest/ingest_limits.h"
#include "ingest/table_bytes.h"
#include "ingest/table_kinds.h"
#include "ingest/table_reader.h"
#include "ingest/table_writer.h"
#include "ingest/unicode_text.h"
#include "platform/utf8.h"

namespace kavrin::checks {
namespace {

using ingest::TableFile;
using Row = ingest::TableRowView;

// 64 * 1024 * 1024 = 67,108,864. Each table read is handed this full figure, not what earlier
// reads left over.
constexpr std::uint64_t kFixReadBudget = 64ull * 1024 * 1024;
constexpr std::string_view kWriteContext = "writing the stay-timing fixes";
constexpr std::string_view kWriteContextThai = "เขียนการแก้ไขช่วงเวลารับบริการไม่ได้";

// Header names match without regard to ASCII case or surrounding white space, so " an " is found
// as "AN". When a name occurs twice the leftmost column is used. Callers must handle nullopt,
// since a table may lack the column.
std::optional<std::size_t> column_of(const TableFile& t, std::string_view name) {
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    if (ingest::ascii_iequals(ingest::trim_white_space(t.columns[i]), name)) return i;
  return std::nullopt;
}

std::string_view cell(const Row& row, std::size_t column) { return row.get(column); }

// Returns an owned copy, so the text stays usable after the table's rows change. A missing column
// reads as an empty string, the same as a blank cell.
std::string trimmed_cell(const Row& row, std::optional<std::size_t> column) {
  return column ? std::string(ingest::trim_white_space(cell(row, *column))) : std::string();
}

// OPER as compared against the stay's procedures: trimmed, without ".",
// upper-cased.
std::string oper_key(std::string_view oper) {
  // The key serves comparison only: " 86.22 " and "8622" both give "8622", while the row added to
  // IOP keeps the code's own dot and case.
  std::string kept;
  for (char c : ingest::trim_white_space(oper))
    if (c != '.') kept.push_back(c);
  return ingest::upper_case_full(kept);
}

// Zero counts are dropped because apply_stay_timing_fixes takes a non-empty list as proof that the
// finding changed something.
void note(std::vector<std::pair<std::string, std::uint64_t>>& list, std::string_view kind, std::size_t rows) {
  if (rows > 0) list.emplace_back(std::string(kind), rows);
}

// The visit rows of `t`: SEQ and HN of the visit, no AN yet.
std::vector<std::size_t> visit_rows(const TableFile& t, const EncounterFinding& f) {
  if (!column_of(t, "HN")) return {};
  return ingest::match_rows_by_hn_seq_an(t, f.hn, f.related);
}


// A missing table or AN column is not an error: the step is skipped and the merge goes on with the
// next table.
Result<void, StayFixError> assign_visit_rows(FixTables& tables, std::string_view kind, const EncounterFinding& f,
                                             StayFixOutcome& out) {
  TableFile* t = KAVRIN_TRY(tables.table(kind));
  if (!t) return {};
  std::optional<std::size_t> an = column_of(*t, "AN");
  if (!an) return {};
  std::vector<std::size_t> rows = visit_rows(*t, f);
  for (std::size_t r : rows) t->rows.set_cell(r, *an, f.an);
  note(out.changed, kind, rows.size());
  return {};
}

// Ends with the visit's charges on the stay in one of two ways: with no CHT row for the stay, the
// visit's rows simply receive its AN; otherwise their amounts are added to the stay's first row
// and they are deleted.
Result<void, StayFixError> merge_charges(FixTables& tables, const EncounterFinding& f, StayFixOutcome& out) {
  TableFile* t = KAVRIN_TRY(tables.table("CHT"));
  if (!t) return {};
  std::optional<std::size_t> an = column_of(*t, "AN");
  if (!an) return {};
  std::vector<std::size_t> rows = visit_rows(*t, f);
  auto stay = std::find_if(t->rows.begin(), t->rows.end(),
                           [&](const Row& r) { return ingest::trim_white_space(cell(r, *an)) == f.an; });
  if (stay == t->rows.end()) {
    for (std::size_t r : rows) t->rows.set_cell(r, *an, f.an);
    note(out.changed, "CHT", rows.size());
    return {};
  }
  // Without visit rows there is nothing to add. Going on would still reformat the stay's amounts
  // and set total_change, marking the finding as applied.
  if (rows.empty()) return {};
  // Each amount column is handled by itself, so a table lacking one still gets the other summed. A
  // stay TOTAL of 100 with visit rows of 250.5 and 49.5 becomes "400.00", and total_change holds
  // (100, 400).
  for (std::string_view column : {"TOTAL", "PAID"}) {
    std::optional<std::size_t> c = column_of(*t, column);
    if (!c) continue;
    const double own = ingest::parse_amount(cell(*stay, *c));
    double sum = own;
    for (std::size_t r : rows) sum += ingest::parse_amount(cell(t->rows[r], *c));
    t->rows.set_cell(stay.index(), *c, fmt::format("{:.2f}", sum));
    if (column == "TOTAL") out.total_change = std::pair{own, sum};
  }
  // Deletion comes after both sums, because the row positions in `rows` and the stay's own index
  // hold only while no row has been removed.
  ingest::remove_table_rows(*t, rows);
  note(out.removed, "CHT", rows.size());
  return {};
}

// Unlike charges, accident rows are not combined: a row the stay already has is kept unchanged and
// the visit's rows are dropped. Only a stay without one takes over the visit's rows.
Result<void, StayFixError> merge_accidents(FixTables& tables, const EncounterFinding& f, StayFixOutcome& out) {
  TableFile* t = KAVRIN_TRY(tables.table("AER"));
  if (!t) return {};
  std::optional<std::size_t> an = column_of(*t, "AN");
  if (!an) return {};
  std::vector<std::size_t> rows = visit_rows(*t, f);
  bool stay_has_row = std::any_of(t->rows.begin(), t->rows.end(),
                                  [&](const Row& r) { return ingest::trim_white_space(cell(r, *an)) == f.an; });
  if (stay_has_row) {
    ingest::remove_table_rows(*t, rows);
    note(out.removed, "AER", rows.size());
  } else {
    for (std::size_t r : rows) t->rows.set_cell(r, *an, f.an);
    note(out.changed, "AER", rows.size());
  }
  return {};
}

struct VisitProcedure {
  std::string oper, dropid, date;
};

// Copies the visit's procedures into IOP rows of the stay, leaving out blank codes and codes the
// stay already has. It only reads OPD and OOP; merge_outpatient deletes their rows afterwards.
Result<void, StayFixError> move_procedures(FixTables& tables, const EncounterFinding& f, StayFixOutcome& out) {
  std::string visit_time;
  if (TableFile* opd = KAVRIN_TRY(tables.table("OPD"))) {
    std::vector<std::size_t> rows = visit_rows(*opd, f);
    // The first matching OPD row supplies the time for all added procedures; with no such row the
    // time stays empty.
    if (!rows.empty()) visit_time = trimmed_cell(opd->rows[rows.front()], column_of(*opd, "TIMEOPD"));
  }
  std::vector<VisitProcedure> procedures;
  if (TableFile* oop = KAVRIN_TRY(tables.table("OOP"))) {
    auto oper = column_of(*oop, "OPER"), dropid = column_of(*oop, "DROPID"), date = column_of(*oop, "DATEOPD");
    for (std::size_t r : visit_rows(*oop, f))
      procedures.push_back({trimmed_cell(oop->rows[r], oper), trimmed_cell(oop->rows[r], dropid),
                            trimmed_cell(oop->rows[r], date)});
  }
  TableFile* iop = KAVRIN_TRY(tables.table("IOP"));
  if (!iop) return {};
  std::optional<std::size_t> an = column_of(*iop, "AN"), oper = column_of(*iop, "OPER");
  if (!an || !oper) return {};
  // Searches the live IOP rows on each call, including those pushed earlier in the loop below, so
  // its answer can change from one procedure to the next.
  auto stay_rows = [&](auto&& pred) {
    return std::any_of(iop->rows.begin(), iop->rows.end(),
                       [&](const Row& r) { return ingest::trim_white_space(cell(r, *an)) == f.an && pred(r); });
  };
  std::size_t added = 0;
  for (const VisitProcedure& p : procedures) {
    if (p.oper.empty()) continue;
    const std::string key = oper_key(p.oper);
    // Also catches repeats within the visit: if it lists "86.22" and then "8622", the second is
    // skipped because the first is already in the table.
    if (stay_rows([&](const Row& r) { return oper_key(cell(r, *oper)) == key; })) continue;
    // The row starts with one empty cell per IOP column, so columns not set below are written
    // blank.
    std::vector<std::string> row(iop->columns.size());
    set_cell(row, *an, f.an);
    set_cell(row, *oper, p.oper);
    // The new row is not in the table yet and does not count itself. For a stay with no IOP rows,
    // two new procedures get "1" and then "2"; if it already had a row, both get "2".
    if (auto c = column_of(*iop, "OPTYPE")) set_cell(row, *c, stay_rows([](const Row&) { return true; }) ? "2" : "1");
    if (auto c = column_of(*iop, "DROPID")) set_cell(row, *c, p.dropid);
    if (auto c = column_of(*iop, "DATEIN")) set_cell(row, *c, p.date);
    if (auto c = column_of(*iop, "TIMEIN")) set_cell(row, *c, visit_time);
    if (auto c = column_of(*iop, "DATEOUT")) set_cell(row, *c, p.date);
    if (auto c = column_of(*iop, "TIMEOUT")) set_cell(row, *c, visit_time);
    iop->rows.push_back(row);  // at once: the next procedure sees it
    out.moved_procedures.push_back(p.oper);
    ++added;
  }
  note(out.changed, "IOP", added);
  return {};
}

// The order matters: move_procedures takes the visit time from OPD and the codes from OOP, so the
// loop that deletes those rows has to come last. A read error at any step ends the whole call, and
// the half-changed tables in memory are never written.
Result<void, StayFixError> merge_outpatient(FixTables& tables, const EncounterFinding& f, StayFixOutcome& out) {
  for (std::string_view kind : {"CHA", "ADP", "DRU"}) KAVRIN_TRY(assign_visit_rows(tables, kind, f, out));
  KAVRIN_TRY(merge_charges(tables, f, out));
  KAVRIN_TRY(merge_accidents(tables, f, out));
  KAVRIN_TRY(move_procedures(tables, f, out));
  for (std::string_view kind : {"OPD", "ODX", "OOP", "ORF", "INS"}) {
    TableFile* t = KAVRIN_TRY(tables.table(kind));
    if (!t) continue;
    std::vector<std::size_t> rows = visit_rows(*t, f);
    ingest::remove_table_rows(*t, rows);
    note(out.removed, kind, rows.size());
  }
  return {};
}

// Deletes the later IPD rows of an AN only if all of them equal the first, cell by cell after
// trimming. With three rows where only the third differs, none is deleted, not even the identical
// second.
Result<void, StayFixError> delete_repeated_rows(FixTables& tables, const EncounterFinding& f, StayFixOutcome& out) {
  TableFile* t = KAVRIN_TRY(tables.table("IPD"));
  if (!t) return {};
  std::optional<std::size_t> an = column_of(*t, "AN");
  if (!an) return {};
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < t->rows.size(); ++r)
    if (ingest::trim_white_space(cell(t->rows[r], *an)) == f.an) rows.push_back(r);
  if (rows.size() < 2) return {};
  const Row first = t->rows[rows.front()];
  for (std::size_t k = 1; k < rows.size(); ++k) {
    const Row row = t->rows[rows[k]];
    // Rows of unequal length count as different; the check also keeps the cell loop within both
    // rows.
    if (row.size() != first.size()) return {};
    for (std::size_t c = 0; c < row.size(); ++c)
      if (ingest::trim_white_space(row[c]) != ingest::trim_white_space(first[c])) return {};
  }
  // Skips the first position, so one row of the stay always remains.
  std::vector<std::size_t> later(rows.begin() + 1, rows.end());
  ingest::remove_table_rows(*t, later);
  note(out.removed, "IPD", later.size());
  return {};
}

std::string write_cause(const ingest::TableWriteError& e) {
  return e.cause ? fmt::format("{}: {}", e.text, e.cause->to_string()) : e.text;
}

}  // namespace

void set_cell(std::vector<std::string>& row, std::size_t column, std::string text) {
  if (row.size() <= column) row.resize(column + 1);
  row[column] = std::move(text);
}

// The returned pointer stays valid while other kinds are loaded, because std::map does not move
// its elements on insertion. A failed read creates no entry.
Result<TableFile*, StayFixError> FixTables::table(std::string_view kind) {
  auto it = tables_.find(kind);
  if (it != tables_.end()) return it->second.table ? &*it->second.table : nullptr;
  auto source = files_.sources.find(std::string(kind));
  if (source == files_.sources.end()) return static_cast<TableFile*>(nullptr);
  // With the file's bytes: the rows no fix touches go back as they were.
  Result<TableFile, std::string> read =
      ingest::read_table_for_rewrite(source->second, ingest::IngestLimits{}, kFixReadBudget);
  if (!read.ok())
    return Err{StayFixError{fmt::format("reading {} for the stay-timing fixes", kind), std::move(read).error(), {}}};
  // The entry is made before the header check, so a file without columns is remembered as an empty
  // slot: it is not read again and the encoding loop passes over it.
  Loaded& slot = tables_[std::string(kind)];
  slot.path = source->second;
  if (read->columns.empty()) return static_cast<TableFile*>(nullptr);
  slot.table = std::move(read).value();
  return &*slot.table;
}

Result<std::vector<StayFixOutcome>, StayFixError> apply_stay_timing_fixes(platform::FileSystem& fs,
                                                                          const ingest::FileSet& files,
                                                                          std::span<const EncounterFinding> findings) {
  FixTables tables(files);
  std::vector<StayFixOutcome> outcomes;
  for (const EncounterFinding& f : findings) {
    StayFixOutcome out;
    out.finding = f;
    if (f.kind == EncounterKind::MergeOutpatient) {
      KAVRIN_TRY(merge_outpatient(tables, f, out));
    } else if (f.kind == EncounterKind::RepeatedAn) {
      // Findings of other kinds fall through unchanged but still yield an outcome with applied
      // false, which keeps outcomes aligned with findings by position.
      KAVRIN_TRY(delete_repeated_rows(tables, f, out));
    }
    out.applied = !out.changed.empty() || !out.removed.empty() || out.total_change.has_value();
    outcomes.push_back(std::move(out));
  }
  // A table that cannot hold its new content (a value outside its code
  // page, a merged amount too long for a dBase field) fails here, before any
  // file is replaced.
  std::vector<std::pair<const std::filesystem::path*, std::string>> encoded;
  // Covers every loaded table, including those that were only looked into and had no matching row.
  for (auto& [kind, loaded] : tables.loaded()) {
    if (!loaded.table) continue;
    auto bytes = ingest::encode_table_file(loaded.path, *loaded.table);
    if (!bytes.ok()) {
      const ingest::TableWriteError& e = bytes.error();
      return Err{StayFixError{std::string(kWriteContext), write_cause(e),
                              e.thai.empty() ? std::string() : fmt::format("{}: {}", kWriteContextThai, e.thai)}};
    }
    // Borrows the path from the map entry, so no table may be erased from the working set before
    // the write loop ends.
    encoded.emplace_back(&loaded.path, std::move(bytes).value());
  }
  for (const auto& [path, bytes] : encoded) {
    auto written = ingest::write_table_bytes(fs, *path, bytes);
    if (!written.ok()) return Err{StayFixError{std::string(kWriteContext), write_cause(written.error()), {}}};
  }
  return outcomes;
}

Result<std::vector<StayFixOutcome>, StayFixError> apply_stay_timing_fixes(const ingest::FileSet& files,
                                                                          std::span<const EncounterFinding> findings) {
  return apply_stay_timing_fixes(platform::real_file_system(), files, findings);
}

}  // namespace kavrin::checks
