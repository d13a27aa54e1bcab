/*
 * Prepares the search text once, in both forms, then walks the table's codes lazily, each call
 * resuming where the last one stopped.
 */
#include "grouper/code_search.h"

#include "records/claim_codes.h"
#include "records/unicode_text.h"

namespace kavrin::grouper {

CodeSearch::CodeSearch(const CodeTable& table, std::string_view search_text)
    : table_(&table),
      prefix_(records::normalize_code(search_text)),
      lowered_(records::lower_case_full(search_text)),
      next_(table.icd10_cc.begin()) {}

bool CodeSearch::matches(const std::string& code) const {
  if (std::string_view(code).starts_with(prefix_)) return true;
  if (table_->icd10_desc.empty()) return false;
  auto name = table_->icd10_desc.find(code);
  if (name == table_->icd10_desc.end()) return false;
  return records::lower_case_full(name->second).find(lowered_) != std::string::npos;
}

std::optional<std::string> CodeSearch::next_code_match() {
  while (next_ != table_->icd10_cc.end()) {
    // Advances before testing, so the next call starts past this code whether or not it matched;
    // otherwise a match would be returned forever.
    const std::string& code = (next_++)->first;
    if (matches(code)) return code;
  }
  return std::nullopt;
}

}  // namespace kavrin::grouper
