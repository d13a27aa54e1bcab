// kavrin-dev read-table / write-table: one claim table through the reader
// (and the writer), to check a hospital's file or a rewritten table by hand.
#include <iostream>

#include "command.h"
#include "ingest/file_set.h"
#include "ingest/table_kinds.h"
#include "ingest/table_reader.h"
#include "ingest/table_writer.h"
#include "ingest/zip_import.h"
#include "json/writer.h"
#include "platform/utf8.h"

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
  if (auto out = check_output_file(paths[1]); !out) return fail(out.error());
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

// Imports an archive into the unzip cache (or reuses it) and lists the
// claim tables found in its folder, read under the cache lock. An archive
// without every required table readable is an error, like any claim set.
int import_archive(Args args) {
  auto paths = positional(args);
  if (paths.size() != 1) return fail("usage: import <archive.zip>");
  const ingest::IngestLimits limits;
  ingest::ZipImportOptions options;
  options.hold_lock = true;
  auto imported = ingest::import_zip(paths[0], limits.max_file_bytes, limits.max_set_bytes, options);
  if (!imported) return fail(imported.error());
  const std::filesystem::path folder = imported->folder;
  ingest::FileSet set(limits);
  std::uint64_t budget = limits.max_entries;
  set.add_path(folder, budget);
  imported->lock.release();
  if (auto complete = set.check_complete(); !complete) return fail(complete.error().to_string());
  std::cout << "folder\t" << platform::display_path(folder) << '\n';
  for (std::string_view kind : ingest::TABLE_KINDS) {
    auto it = set.tables.find(std::string(kind));
    if (it == set.tables.end()) continue;
    const std::string rel = platform::display_path(set.sources.at(it->first).lexically_relative(folder));
    if (it->second.ok())
      std::cout << kind << '\t' << it->second->rows.size() << " rows\t" << rel << '\n';
    else
      std::cout << kind << "\terror: " << it->second.error() << '\t' << rel << '\n';
  }
  return 0;
}

const Registrar kImport{{"import", "<archive.zip>",
                         "unpack a ZIP archive into the protected unzip cache (or reuse it) and list its claim tables",
                         &import_archive}};
const Registrar kRead{{"read-table", "<file> [--pretty]",
                       "read one claim table (dBase or pipe-delimited) and print it as JSON",
                       &read_table}};
const Registrar kWrite{{"write-table", "<in> <out>",
                        "read a claim table and write it back (.dbf: dBase in code page 874, else text)",
                        &write_table}};

}  // namespace
}  // namespace kavrin::dev
