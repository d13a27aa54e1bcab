// How a saved session's `equipment` is to be taken: `legacy` for sessions
// written before sessions carried the key, `pinned_v1` for every session
// written now, `unrecognized` for any other stored value.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavrin::equipment {

enum class EquipmentFormat : std::uint8_t { legacy, pinned_v1, unrecognized };

// The stored text of a format ("unrecognized" is never written).
constexpr std::string_view equipment_format_text(EquipmentFormat format) {
  switch (format) {
    case EquipmentFormat::legacy: return "legacy";
    case EquipmentFormat::pinned_v1: return "pinned_v1";
    case EquipmentFormat::unrecognized: return "unrecognized";
  }
  return "unrecognized";
}

}  // namespace kavrin::equipment
