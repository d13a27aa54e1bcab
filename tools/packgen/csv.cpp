/*
 * Reads the whole file into memory and walks it once with a single index, splitting it into fields
 * and lines. Only when the entire text has parsed does the first line become the header and the
 * others the rows, each of which must match the header's width.
 */
#include "csv.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

namespace kavrin::packgen {

bool read_csv(const std::string& path, bool allow_bom, CsvTable& table, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = fmt::format("{}: cannot open", path);
    return false;
  }
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t i = 0;
  if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    if (!allow_bom) {
      error = fmt::format("{}: unexpected byte-order mark", path);
      return false;
    }
    i = 3;
  }
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> row;
  std::string field;
  std::size_t line_no = 1;
  while (i < s.size()) {
    // One field.
    field.clear();
    if (s[i] == '"') {
      ++i;
      while (true) {
        if (i >= s.size()) {
          error = fmt::format("{}:{}: unterminated quoted field", path, line_no);
          return false;
        }
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            // The doubled quote adds one quote and the index skips both, so "a""b" yields a"b.
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          // Blanks after the closing quote are dropped (the ICD-10 list has
          // a few such lines).
          while (i < s.size() && s[i] == ' ') ++i;
          break;
        }
        // Quoted fields may span lines; counting here keeps later error messages on the right
        // line.
        if (s[i] == '\n') ++line_no;
        field += s[i++];
      }
    } else {
      while (i < s.size() && s[i] != ',' && s[i] != '\n' && s[i] != '\r') field += s[i++];
    }
    row.push_back(field);
    if (i < s.size() && s[i] == ',') {
      ++i;
      continue;
    }
    if (i < s.size() && s[i] == '\r') ++i;
    if (i < s.size() && s[i] != '\n') {
      error = fmt::format("{}:{}: unexpected character after a field", path, line_no);
      return false;
    }
    // At the end of the file this steps past the last byte, which the loop test tolerates, so a
    // last line without a line feed is still stored.
    ++i;
    ++line_no;
    lines.push_back(std::move(row));
    row.clear();
  }
  if (lines.empty()) {
    error = fmt::format("{}: no header row", path);
    return false;
  }
  table.header = std::move(lines[0]);
  for (std::size_t r = 1; r < lines.size(); ++r) {
    if (lines[r].size() != table.header.size()) {
      // The header counts as row 0, so row 1 is the first data row.
      error = fmt::format("{}: row {} has {} fields, the header {}", path, r, lines[r].size(),
                          table.header.size());
      return false;
    }
    table.rows.push_back(std::move(lines[r]));
  }
  return true;
}

}  // namespace kavrin::packgen
