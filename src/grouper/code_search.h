// The code editor's search over the ICD-10 codes of a CodeTable. A code
// matches a search text when
//   1. it begins with normalize_code(search text), byte for byte; or else
//   2. the table has names, one of them is the code's, and that name,
//      lower-cased over the whole Unicode range, contains the lower-cased
//      search text.
// A code that passes the first test is handed over without its name being
// looked at. The editor trims the text and runs no search for an empty one;
// an empty normalised text (".") begins every code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "grouper/grouper_pack.h"

namespace kavrin::grouper {

// A search is used by one thread at a time; any number of searches may walk
// one table at once.
class CodeSearch {
 public:
  // Borrows `table`, which must stay alive and unchanged while the search
  // is used.
  CodeSearch(const CodeTable& table, std::string_view search_text);

  // A copy of the next matching code, in the table's own storage order; none
  // once every code has been tested.
  std::optional<std::string> next_code_match();

 private:
  bool matches(const std::string& code) const;

  const CodeTable* table_;
  std::string prefix_;
  std::string lowered_;
  TextMap<bool>::const_iterator next_;
};

}  // namespace kavrin::grouper
