// fuzz-libraries: ingest
// The claim table readers over arbitrary bytes. The first byte picks the
// reader (even: dBase, odd: pipe-delimited text); the rest is the file.
// Small limits keep each run quick; the checks are the same code. Each
// input is also parsed in parts on several threads, which must agree.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ingest/table_bytes.h"
#include "ingest/table_reader.h"
#include "ingest/table_writer.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace kavrin::ingest;
  IngestLimits limits;
  limits.max_table_rows = 2000;
  limits.max_table_cells = 20000;
  limits.max_table_columns = 64;
  limits.max_cell_bytes = 512;
  const bool dbf = (data[0] & 1) == 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto table = dbf ? parse_dbf_table("F.dbf", bytes, limits) : parse_text_table(bytes, limits);
  // Parsed in parts on several threads (parts as small as one byte), the
  // result is exactly the one-pass result.
  const ReadOptions parts{.threads = 3, .min_part_bytes = 1};
  auto in_parts = dbf ? parse_dbf_table("F.dbf", bytes, limits, parts) : parse_text_table(bytes, limits, parts);
  check(table.ok() == in_parts.ok());
  check(table ? *table == *in_parts : table.error() == in_parts.error());
  if (!table) return 0;
  check(table->bytes == bytes.size());
  check(table->rows.size() <= limits.max_table_rows);
  check(table->columns.size() <= limits.max_table_columns);
  check(table->cells <= limits.max_table_cells);
  std::uint64_t cells = 0;
  for (const auto& row : table->rows) {
    check(row.size() <= limits.max_table_columns);
    cells += std::max<std::uint64_t>(row.size(), table->columns.size());
  }
  check(cells == table->cells);
  // Split where the reader found its rows, the table written back from its
  // bytes unchanged is the file again (a dBase file's date and record
  // count aside).
  TableFile sourced = *table;
  auto split = dbf ? split_dbf_table_bytes(std::string(bytes), "F.dbf")
                   : kavrin::Result<TableBytes, std::string>(split_text_table_bytes(std::string(bytes), table->form.thai_code_page));
  check(split.ok());
  check(split->rows.size() == table->rows.size());
  sourced.origins.resize(table->rows.size());
  for (std::size_t r = 0; r < sourced.origins.size(); ++r) sourced.origins[r].row = r;
  sourced.source = std::make_shared<const TableBytes>(std::move(split).value());
  auto rewritten = encode_rewritten_table("F", sourced, 124, 1, 1);
  check(rewritten.ok());
  check(rewritten->size() == bytes.size());
  check(dbf ? rewritten->substr(8) == bytes.substr(8) && rewritten->substr(0, 1) == bytes.substr(0, 1)
            : *rewritten == bytes);
  // A dBase table that was read can be written back and read again with the
  // same shape. (A text header may hold names no dBase file can: one that
  // starts with a carriage return reads as the end of the field list.)
  if (!dbf) return 0;
  auto encoded = encode_dbf_table("F.dbf", *table, 124, 1, 1);
  if (encoded) {
    auto again = parse_dbf_table("F.dbf", *encoded, IngestLimits{});
    check(again.ok());
    check(again->rows.size() == table->rows.size());
    check(again->columns.size() == table->columns.size());
  }
  return 0;
}
