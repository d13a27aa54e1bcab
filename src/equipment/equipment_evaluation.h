// The device findings of one admission against a pinned catalogue: prices
// above the scheme list's rate, and devices the scheme's list does not carry
// together with what the cross-check list says about them.
//
// A pure function of its arguments; it reports only and changes nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "equipment/catalog_bundle.h"
#include "records/record.h"

namespace kavrin::equipment {

enum class CrossListContext {
  over_rate,               // an over-rate finding; no cross-check was made
  in_cross_list,           // the cross-check list has a row of the code in force
  in_no_list,              // the cross-check list covers the date but has no such row
  no_cross_list,           // the scheme's list names no (existing) cross-check list
  cross_list_not_started,  // the case date is before the cross-check list's coverage
};

struct OverRate {
  double claimed = 0.0;  // the highest claimed unit price of the code's over-rate rows
  double ceiling = 0.0;  // the list price in force for the first of them
  friend bool operator==(const OverRate&, const OverRate&) = default;
};

struct EquipmentFinding {
  std::optional<OverRate> over_rate;  // none: the scheme's list does not carry the device
  std::string an;
  std::string code;          // normalised device code
  std::string scheme;        // trimmed, ASCII upper-cased scheme code
  std::string name;          // from the scheme list, else the cross-check list, else empty
  std::string basis;         // text of the scheme list's document in force
  std::string list_label;    // short label of the scheme's list (not-listed findings only)
  CrossListContext cross_context = CrossListContext::over_rate;
  std::string cross_label;   // the cross-check list's source_label (see cross_context)
  std::string cross_basis;   // its document in force
  double quantity = 0.0;     // sum of the merged rows' quantities

  friend bool operator==(const EquipmentFinding&, const EquipmentFinding&) = default;
};

// The findings in the order in which each (code, over-rate or not) pair first
// occurs. Empty when there is nothing to report, when the bundle does not
// validate, when the record has no (or a blank) scheme, or when the scheme
// maps to no list.
std::vector<EquipmentFinding> evaluate_equipment(const CatalogPin& pin, const records::Record& record);

// The same against a bundle whose validate() has succeeded, without
// validating it again: for evaluating many admissions against one catalogue.
std::vector<EquipmentFinding> evaluate_validated_equipment(const CatalogBundle& bundle,
                                                           const records::Record& record);

}  // namespace kavrin::equipment
