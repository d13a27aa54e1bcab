// The kinds of service request that a run journals, in the order of their
// numeric values. In journal text each stands as its lower-case name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavrin::journal {

enum class OperationKind : std::uint8_t {
  Reservation = 0,
  Pass = 1,
  Recovery = 2,
  Renew = 3,
  Resume = 4,
  Close = 5,
};

inline constexpr std::array<std::string_view, 6> kOperationKindNames = {
    "reservation", "pass", "recovery", "renew", "resume", "close"};

inline std::span<const std::string_view> json_variant_names(OperationKind) { return kOperationKindNames; }

inline std::string_view operation_kind_name(OperationKind kind) {
  return kOperationKindNames[static_cast<std::size_t>(kind)];
}

// Renew, resume and close act on the run itself and are acknowledged once
// their reply has been checked.
inline bool is_run_control(OperationKind kind) {
  return kind == OperationKind::Renew || kind == OperationKind::Resume || kind == OperationKind::Close;
}

}  // namespace kavrin::journal
