// A reader for the dBase III / Visual FoxPro tables of the Thai DRG
// distribution. Strict: a header that does not fit the file is an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrin::packgen {

struct DbfField {
  std::string name;
  char type = 'C';
  std::uint8_t length = 0;
  std::uint8_t decimals = 0;
};

// Cells are decoded from code page 874. Character fields lose trailing blanks
// and trailing U+00A0; every other field loses blanks on both sides.
struct DbfTable {
  std::vector<DbfField> fields;
  std::vector<std::vector<std::string>> records;  // deleted records left out

  // Position of the field `name`, or -1.
  int field_index(const std::string& name) const;
};

// Reads the table at `path`; on failure returns false and sets `error`.
bool read_dbf(const std::string& path, DbfTable& table, std::string& error);

}  // namespace kavrin::packgen
