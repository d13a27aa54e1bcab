// The general path of the DC assignment: the medical DC of the principal
// code with its built-in adjustments, chemotherapy and radiotherapy, the
// delivery rule, and the surgical decision.
#pragma once

#include <optional>
#include <string_view>

#include "grouper/dc_choice.h"
#include "grouper/group_context.h"
#include "grouper/grouper_tables.h"

namespace kavrin::grouper {

// `principal_row` is icd_row_for_sex of the principal code (may be null).
// Always ends the assignment; the DC may be empty.
DcChoice general_dc_choice(const GrouperTables& t, const GroupContext& ctx,
                           std::string_view principal, const Icd10Row* principal_row,
                           std::optional<std::string_view> hint_mdc,
                           std::optional<std::string_view> hint_pdc, const char** decided_by);

}  // namespace kavrin::grouper
