// The DC assignment: a fixed cascade of built-in rules (pre-MDC, multiple
// trauma, newborn, then the medical and surgical path) that chooses the DC
// of one admission and its base level.
#pragma once

#include <optional>
#include <string_view>

#include "grouper/dc_choice.h"
#include "grouper/group_context.h"
#include "grouper/grouper_tables.h"

namespace kavrin::grouper {

// Never fails; an empty `dc` means that no stage found a DC. The hint (MDC
// and PDC of a crosswalk partner) is absent in the comparison calls.
// `decided_by`, when given, receives a short English name of the rule that
// decided (a static text).
DcChoice assign_mdc_dc(const GrouperTables& tables, const GroupContext& context,
                       std::string_view principal, std::optional<std::string_view> hint_mdc,
                       std::optional<std::string_view> hint_pdc,
                       const char** decided_by = nullptr);

}  // namespace kavrin::grouper
