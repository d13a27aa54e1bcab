// Small helpers shared by the special-case rule files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "grouper/group_context.h"
#include "grouper/grouper_tables.h"

namespace kavrin::grouper::rules {

inline const GroupCase& case_of(const GroupContext& ctx) { return ctx.group_case; }

// The code's icd10_rows row; null when absent.
const Icd10Row* icd_row(const GrouperTables& t, std::string_view code);

// The code of the case's first diagnosis with dtype 1, as written; none when
// there is none.
std::optional<std::string_view> own_principal_raw(const GroupCase& c);

// The case's discharge type trimmed of white space; "1" when absent.
std::string discharge_type(const GroupCase& c);

// The text read as a decimal integer when every character is a digit 0-9;
// -1 when empty, not all digits or too large.
std::int64_t code_number(std::string_view code);

bool all_digits(std::string_view s);

// The code has at least three characters and begins with one of `prefixes`
// (each three characters).
bool begins_with_any(std::string_view code, std::initializer_list<std::string_view> prefixes);

inline bool one_of(std::string_view dc, std::initializer_list<std::string_view> dcs) {
  return std::find(dcs.begin(), dcs.end(), dc) != dcs.end();
}

// The patient age from which DC 1004 becomes 1003, in days.
inline constexpr std::int64_t kOldAgeDays = 21915;

// The longest stay (days) at which an OR procedure of a class still counts
// as a short stay: the surgical rules keep such a procedure out of the DC
// choice, and the delivery rule leaves such an admission to the other rules.
struct ShortStayLimit {
  std::int64_t or_class, max_los;
};
inline constexpr ShortStayLimit kShortStayLimits[] = {{1, 4}, {2, 5}};

}  // namespace kavrin::grouper::rules
