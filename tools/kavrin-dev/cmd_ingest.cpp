// kavrin-dev read-table / write-table: one claim table through the reader
// (and the writer), to check a hospital's file or a rewritten table by hand.
#include <iostream>

#include "command.h"
#include "ingest/table_reader.h"
#include "ingest/table_writer.h"
#include "json/writer.h"

namespace kavrin::dev {
namespace {

// Reads with the limits every claim set uses and a whole file's budget.
Result<ingest::TableFile, std::string> read_default(const std::string& path) {
  const ingest::IngestLimits limits;
  return ingest::read_table_file(path, limits, limits.max_file_bytes);
}

int read_table(Args args) {
  auto paths = positional(args);
  if (paths.size() != 1) return fail("usage: read-table <file> [--pretty]");
  auto table = read_default(paths[0]);
  if (!table) return fail(table.error());
  json::Writer w(has_flag(args, "--pretty"));
  w.begin_object();
  w.key("columns");
  w.begin_array();
  for (const auto& c : table->columns) w.string(c);
  w.end_array();
  w.key("rows");
  w.begin_array();
  for (const auto& row : table->rows) {
    w.begin_array();
    for (const auto& cell : row) w.string(cell);
    w.end_array();
  }
  w.end_array();
  w.key("bytes");
  w.u64(table->bytes);
  w.key("cells");
  w.u64(table->cells);
  w.end_object();
  std::cout << w.text() << '\n';
  return 0;
}

int write_table(Args args) {
  auto paths = positional(args);
  if (paths.size() != 2) return fail("usage: write-table <in> <out>");
  auto table = read_default(paths[0]);
  if (!table) return fail(table.error());
  auto written = ingest::write_table_file(paths[1], *table);
  if (!written) {
    std::string text = written.error().text;
    if (written.error().cause) text += ": " + written.error().cause->to_string();
    return fail(text);
  }
  return 0;
}

const Registrar kRead{{"read-table", "<file> [--pretty]",
                       "read one claim table (dBase or pipe-delimited) and print it as JSON",
                       &read_table}};
const Registrar kWrite{{"write-table", "<in> <out>",
                        "read a claim table and write it back (.dbf: dBase in code page 874, else text)",
                        &write_table}};

}  // namespace
}  // namespace kavrin::dev
