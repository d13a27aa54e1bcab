/*
 * Reads lists of treatment decisions through the shared templates, looks up member names, and
 * tests whether parsed elements look like treatment check objects.
 */
#include "protocol/treatment_wire.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<std::vector<TreatmentDecisionWire>> TreatmentDecisionWire::from_value_list(const json::Value& v) {
  return internal::read_value<std::vector<TreatmentDecisionWire>>(v);
}
Read<std::vector<TreatmentDecisionWire>> TreatmentDecisionWire::deserialize_list(json::TextReader& r) {
  return internal::read_text<std::vector<TreatmentDecisionWire>>(r);
}
Read<std::size_t> TreatmentDecisionWire::field_name(std::string_view key) {
  return json::field_index<TreatmentDecisionWire>(key);
}

Read<std::size_t> treatment_check_field_name(std::string_view key) {
  return json::field_index<records::TreatmentCheck>(key);
}

// True for an empty span. Only the presence of each key is tested, so values of the wrong type and
// extra members still pass, while a record in array form does not.
bool all_treatment_check_objects(std::span<const json::Value> elements) {
  // Built from the declared fields, so a member added there is also demanded here.
  static constexpr auto kKeys = std::apply(
      [](auto... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      records::TreatmentCheck::json_fields());
  return std::all_of(elements.begin(), elements.end(), [](const json::Value& e) {
    if (!e.is_object()) return false;
    return std::all_of(kKeys.begin(), kKeys.end(), [&](std::string_view k) { return e.find(k) != nullptr; });
  });
}

}  // namespace kavrin::protocol
