#include "ingest/table_text_order.h"

#include <algorithm>

namespace kavrin::ingest {

void sort_table_texts(std::vector<TableText>& tables) {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values.
  std::stable_sort(tables.begin(), tables.end(),
                   [](const TableText& a, const TableText& b) { return a.first < b.first; });
}

}  // namespace kavrin::ingest
