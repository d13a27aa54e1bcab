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

// Why a table cannot be used: "no AN column". Most say it without the
// table's kind (the set files it under its kind); those about the file's
// encoding name the table, as the coder then has to save it again.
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
// there are columns, which name the columns by column_key in any order (a
// second export may list them in another), the first cell perhaps led by a
// byte-order mark (a second export's header). A header of empty names only
// is never repeated.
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

// "<path>: its header declares 20 records but the file holds 10: the file
// is cut short", when the record count of the dBase header in `head` (the
// file's first 32 bytes or more; header and record lengths as the reader
// checked them) is more than the whole records after the header in a file
// of `size` bytes. Room after the declared records, or an end mark, is no
// fault.
std::optional<TableFault> dbf_shortfall(std::string_view display_path, std::string_view head, std::uint64_t size);

// Whether the bytes of a text table read as `table` must be looked at by
// text_encoding_fault: it was read in the code page, or a column name holds
// a NUL byte (as a header in UTF-16 or UTF-32 does). False for nearly every
// UTF-8 table, which is then not read again.
bool may_be_misencoded(const TableFile& table);

// Why the bytes of a text table of `kind` are in no one encoding the reader
// reads:
// - "IDX is in UTF-16 LE: save it in UTF-8 or TIS-620" (UTF-16 or UTF-32,
//   little- or big-endian), from its byte-order mark or, without one, from
//   NUL bytes between ASCII letters (one NUL in UTF-16, three in UTF-32;
//   the letter's place says the byte order);
// - "DRU mixes UTF-8 and TIS-620 text (line 7): save it in one encoding",
//   when bytes that are not UTF-8 stand beside a line of Thai in UTF-8: the
//   line is the first in the encoding other than that of the first line of
//   non-ASCII text (counted as line_of_row counts), a line of Thai in UTF-8
//   being one that is valid UTF-8 and holds a Thai letter so encoded, a line
//   in TIS-620 one that is not valid UTF-8. Lines valid in both encodings
//   (ASCII, or high bytes that happen to form UTF-8 sequences other than
//   Thai letters) count as neither, so a table wholly in TIS-620 passes.
std::optional<TableFault> text_encoding_fault(std::string_view kind, std::string_view bytes);

// Whether two tables hold the same claim data: the same column keys (the
// empty ones left out) and, row for row, the same cells under each key,
// trimmed ("" for a cell a short row lacks). The same table written as
// dBase and as text, or in UTF-8 and in the code page, is the same.
bool same_table_content(const TableFile& a, const TableFile& b);

// The heaviest birth weight an admission weight can stand for, in grams:
// the grouper reads an ADM_W above 30 as grams, and no newborn has weighed
// more; a larger value is no birth weight in either unit.
inline constexpr double kMaxBirthWeightGrams = 11'000;

// What the table of `kind` holds that the coder should know, in this order:
// that it was read in the code page; amounts that could not be read (and
// count as 0), negative amounts where none can be (CHA and DRU AMOUNT, ADP
// QTY and RATE), admission weights that are negative or above
// kMaxBirthWeightGrams, dates that could not be read, dates that look like
// Buddhist-era years; for IPD, the rows whose stay counts as one day because
// their discharge date (DATEDSC) lies before a sound admission date or is
// missing beside one (each row in one of the two at most, and in neither
// when a date is unreadable or Buddhist-era, which the notes before count);
// day counts that could not be read (and are left out), rows with more cells
// than the header. Rows are numbered from 1, the header not counted. Threads
// as for repeated_header_row.
std::vector<SetNote> table_notes(std::string_view kind, const TableFile& table, const ReadOptions& options = {});

}  // namespace kavrin::ingest
