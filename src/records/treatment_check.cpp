/*
 * Thin entry points that name the type to decode and leave the checking to the generic JSON
 * readers; errors go back to the caller unchanged.
 */
#include "records/treatment_check.h"

namespace kavrin::records {

Result<TreatmentCheck, json::Error> TreatmentCheck::from_value(const json::Value& v) {
  return json::from_value<TreatmentCheck>(v);
}

Result<std::vector<TreatmentCheck>, json::Error> TreatmentCheck::from_value_list(const json::Value& v) {
  return json::from_value<std::vector<TreatmentCheck>>(v);
}

Result<TreatmentKind, json::Error> read_treatment_enum_from_value(const json::Value& v) {
  return json::from_value<TreatmentKind>(v);
}

Result<std::vector<SavedTreatmentCheck>, json::Error> read_saved_treatment_checks(json::TextReader& r) {
  // Filled locally, so a caller gets the complete list or the error.
  std::vector<SavedTreatmentCheck> out;
  KAVRIN_TRY(json::read_text(r, out));
  return out;
}

}  // namespace kavrin::records
