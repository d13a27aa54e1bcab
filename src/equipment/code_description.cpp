/*
 * Joins a code, spelled as the caller passed it, to its description through one table lookup on
 * the normalised form.
 */
#include "equipment/code_description.h"

#include "ingest/claim_fields.h"

namespace kavrin::equipment {

std::string code_with_description(const grouper::CodeTable& table, std::string_view code) {
  auto it = table.icd10_desc.find(ingest::normalize_code(code));
  if (it == table.icd10_desc.end() || it->second.empty()) return std::string(code);
  return std::string(code) + " " + it->second;
}

}  // namespace kavrin::equipment
