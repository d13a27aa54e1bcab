// The Thai wording of one equipment finding: a title, the device line, and
// the explanation as parts (plain text, or a scheme or list label cited with
// the text of the document it rests on) or joined into one text. Pure.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "equipment/equipment_evaluation.h"

namespace kavrin::equipment {

struct FindingText {
  std::string text;
  friend bool operator==(const FindingText&, const FindingText&) = default;
};
struct FindingCited {
  std::string label;
  std::string source_text;  // may be empty
  friend bool operator==(const FindingCited&, const FindingCited&) = default;
};
// One piece of an explanation; pieces join without separators.
using FindingPart = std::variant<FindingText, FindingCited>;

// "ADP {code} ×{quantity} {name}", or "ADP {code} ×{quantity}" without a name.
std::string format_adp_line(const EquipmentFinding& finding);
// The one-line title naming the kind of finding and the device line.
std::string format_equipment_finding(const EquipmentFinding& finding);
std::vector<FindingPart> equipment_findings(const EquipmentFinding& finding);
// The parts joined: a cited part reads "{label} ตาม{source_text}".
std::string equipment_findings_text(const EquipmentFinding& finding);

}  // namespace kavrin::equipment
