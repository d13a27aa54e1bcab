// What a read claim table must hold to be used, and what is worth telling
// the coder about one that is used. A table that misses a column its rows
// are joined or read by, names a column twice, or repeats its header row in
// mid-file is refused: read anyway, it would silently drop or shift what the
// hospital exported. Cells the record builder cannot read as the number or
// the date their column holds are counted and said, once per table.
//
// Every text comes in both of the system's languages: English for the
// headless run, Thai for the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/table_file.h"
#include "ingest/table_reader.h"

namespace kavrin::ingest {

// One thing said about a claim set: about the table of `kind`, or, with an
// empty kind, about the set as a whole. Both texts begin with the kind and
// ": " when there is one.
struct SetNote {
  std::string kind;
  std::string english;
  std::string thai;
  friend bool operator==(const SetNote&, const SetNote&) = default;
};

// Why a table cannot be used, without its kind (the set files it under its
// kind): "no AN column".
struct TableFault {
  std::string english;
  std::string thai;
  friend bool operator==(const TableFault&, const TableFault&) = default;
};

// The column key of a header name, as every reader of the rows looks the
// column up: trimmed of Unicode white space, fully upper-cased, with the
// aliases DROP -> DROPID, OREFERTYPE -> OREFTYPE and DRUGPRIC -> DRUGPRICE.
std::string column_key(std::string_view name);

// The columns a table of `kind` is joined or read by and cannot do without,
// as groups of alternatives: the admission's AN (the patient's HN for PAT,
// either for INS, both for IPD), and the columns without which its rows say
// nothing or count as 0 (IDX DIAG and DXTYPE, IOP OPER, DRU a drug code and
// AMOUNT, CHA CHRGITEM and AMOUNT, ADP TYPE, CODE, QTY and RATE, LVD
// QTYDAY, INS INSCL). Empty for the out-patient kinds, which no admission
// is built from.
const std::vector<std::vector<std::string_view>>& needed_columns(std::string_view kind);

// A fault when the table has rows and a group of needed_columns(kind) has
// no column (compared by column_key): "no AN column", "no DIAG column, no
// DXTYPE column", "no DID, DIDNAME or DIDSTD column". A table without rows
// loses nothing and passes.
std::optional<TableFault> missing_columns(std::string_view kind, const TableFile& table);

// A fault when two columns have the same non-empty column key: "column AN
// appears twice in the header", or, for names that only an alias makes one,
// "columns DROP and DROPID are the same column".
std::optional<TableFault> duplicate_column(const TableFile& table);

// The first row (0-based) that repeats the header row: as many cells as
// there are columns, each equal to its column's name by column_key, the
// first cell perhaps led by a byte-order mark (a second export's header).
// The rows of a large table are looked at in ranges on the threads
// `options` gives (ReadOptions::threads, or the set read's share); the
// result does not depend on them.
std::optional<std::size_t> repeated_header_row(const TableFile& table, const ReadOptions& options = {});

// The line number (1 for the header line) of data row `row` (0-based) in
// the bytes of a text table, counted as the reader splits them: lines end
// at LF, CR LF or a lone CR, and blank lines are no rows. None when the
// text has fewer rows.
std::optional<std::uint64_t> line_of_row(std::string_view bytes, std::size_t row);

// "the header row appears again at line 8: give one export at a time".
TableFault repeated_header_fault(std::uint64_t line);

// What the table of `kind` holds that the coder should know, in this order:
// that it was read in the code page; amounts that could not be read (and
// count as 0), negative charges, dates that could not be read, dates that
// look like Buddhist-era years, day counts that could not be read (and are
// left out), rows with more cells than the header. Rows are numbered from
// 1, the header not counted. Threads as for repeated_header_row.
std::vector<SetNote> table_notes(std::string_view kind, const TableFile& table, const ReadOptions& options = {});

}  // namespace kavrin::ingest
