// A reader for the comma-separated tables of the Thai DRG folder: one header
// row, fields optionally quoted ("" inside quotes is a quote), LF or CRLF.
#pragma once

#include <string>
#include <vector>

namespace kavrin::packgen {

struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;  // each as wide as the header
};

// Reads `path`. A UTF-8 byte-order mark is stripped only when `allow_bom`;
// otherwise it is an error. On failure returns false and sets `error`.
bool read_csv(const std::string& path, bool allow_bom, CsvTable& table, std::string& error);

}  // namespace kavrin::packgen
