// The order in which the table texts of a generated claim set are gathered:
// by table name, compared as bytes (capitals before small letters, a name
// before its own longer forms), stable for equal names.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kavrin::ingest {

// (table name, table text).
using TableText = std::pair<std::string, std::string>;
void sort_table_texts(std::vector<TableText>& tables);

}  // namespace kavrin::ingest
