/*
 * Renders an equipment finding as Thai text. The title builds on the device line, while the
 * explanation is first assembled as parts and then flattened by the joining function, so both
 * forms share one wording. Whether over_rate is set decides the main branch; cross_context matters
 * only for devices not listed.
 */
#include "equipment/equipment_findings_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "equipment/money.h"

namespace kavrin::equipment {

namespace {

// Whole quantities print without a decimal point, so 3.0 gives "3" and 2.5 gives "2.5". The 1e15
// bound keeps the integer cast in range.
std::string quantity_text(double q) {
  if (std::isfinite(q) && q == std::trunc(q) && std::fabs(q) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(q));
  }
  // Shortest round-trip digits, positional (never an exponent).
  char buf[400];
  // The buffer holds any double in fixed form: the largest have 309 integer digits, and the
  // smallest need about 324 decimals.
  auto r = std::to_chars(buf, buf + sizeof buf, q, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string format_adp_line(const EquipmentFinding& f) {
  if (f.name.empty()) return fmt::format("ADP {} ×{}", f.code, quantity_text(f.quantity));
  return fmt::format("ADP {} ×{} {}", f.code, quantity_text(f.quantity), f.name);
}

std::string format_equipment_finding(const EquipmentFinding& f) {
  if (f.over_rate) {
    return fmt::format("{} ราคา {} บาท อัตราในบัญชีไม่เกิน {} บาท {}", "อุปกรณ์ราคาเกินอัตรา:",
                       format_baht(f.over_rate->claimed), format_baht(f.over_rate->ceiling), format_adp_line(f));
  }
  return fmt::format("{} {}", "อุปกรณ์ไม่ตรงสิทธิ:", format_adp_line(f));
}

std::vector<FindingPart> equipment_findings(const EquipmentFinding& f) {
  if (f.over_rate) {
    // Spaces sit inside the text parts because joining adds none.
    return {FindingText{fmt::format("รหัสอุปกรณ์ {} ราคา {} บาท สูงกว่าอัตราในบัญชีของสิทธิ ", f.code,
                                    format_baht(f.over_rate->claimed))},
            FindingCited{f.scheme, f.basis},
            FindingText{fmt::format(" ซึ่งกำหนดไว้ไม่เกิน {} บาท", format_baht(f.over_rate->ceiling))}};
  }
  switch (f.cross_context) {
    // Two lists are contrasted here, so each is cited by its own label and the scheme moves to the
    // end.
    case CrossListContext::in_no_list:
      return {FindingText{fmt::format("รหัสอุปกรณ์ {} ไม่พบในบัญชี ", f.code)},
              FindingCited{f.list_label, f.basis}, FindingText{" และ "},
              FindingCited{f.cross_label, f.cross_basis},
              FindingText{fmt::format(" (สิทธิ {})", f.scheme)}};
    case CrossListContext::cross_list_not_started:
      return {FindingText{fmt::format("รหัสอุปกรณ์ {} ไม่พบในบัญชีสิทธิ ", f.code)},
              FindingCited{f.scheme, f.basis},
              FindingText{fmt::format(" บัญชี {} ไม่ครอบคลุมวันที่บริการ", f.cross_label)}};
    // Covers in_cross_list and no_cross_list, whose wording cites only the scheme's own list.
    default:
      return {FindingText{fmt::format("รหัสอุปกรณ์ {} ไม่พบในบัญชีสิทธิ ", f.code)},
              FindingCited{f.scheme, f.basis}};
  }
}

std::string equipment_findings_text(const EquipmentFinding& f) {
  std::string out;
  for (const auto& part : equipment_findings(f)) {
    if (const auto* t = std::get_if<FindingText>(&part)) {
      out += t->text;
    } else {
      const auto& c = std::get<FindingCited>(part);
      out += fmt::format("{} ตาม{}", c.label, c.source_text);
    }
  }
  return out;
}

}  // namespace kavrin::equipment
