/*
 * Hands the whole value to the generic vector reader, driven by RawSuggestion's field table.
 */
#include "records/raw_suggestion.h"

namespace kavrin::records {

Result<std::vector<RawSuggestion>, json::Error> RawSuggestion::from_value(const json::Value& v) {
  return json::from_value<std::vector<RawSuggestion>>(v);
}

}  // namespace kavrin::records
