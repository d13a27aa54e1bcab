// Diagnosis codes shown with their descriptions from the grouper's code table.
#pragma once

#include <string>
#include <string_view>

#include "grouper/grouper_pack.h"

namespace kavrin::equipment {

// "{code} {description}" with the code exactly as passed in, looked up by
// its normalised form (E11.9 -> E119); the code unchanged when the table has
// no entry or an empty description for it. Reads only; never fails.
std::string code_with_description(const grouper::CodeTable& table, std::string_view code);

}  // namespace kavrin::equipment
