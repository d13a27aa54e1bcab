/*
 * Reads fields of a case and tests code text for the special-case rules. The functions keep no
 * state, and code_number has all_digits screen its text before converting it.
 */
#include "grouper/internal/rule_common.h"

#include <algorithm>
#include <charconv>

namespace kavrin::grouper::rules {

const Icd10Row* icd_row(const GrouperTables& t, std::string_view code) { return find_icd10_row(t, code); }

// No text is copied, so the view must not outlive the diagnosis text it came from.
std::optional<std::string_view> own_principal_raw(const GroupCase& c) {
  for (const auto& d : c.diagnoses) {
    if (d.dtype == 1) return std::string_view(d.code);
  }
  return std::nullopt;
}

std::string discharge_type(const GroupCase& c) {
  if (!c.disch_type) return "1";
  std::string_view s = *c.disch_type;
  auto space = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  // A type that is present but blank comes back empty, not as "1".
  return std::string(s);
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::int64_t code_number(std::string_view code) {
  // all_digits holds for empty text, hence the separate test. The digit test also keeps out a
  // minus sign, which from_chars accepts; "007" gives 7.
  if (code.empty() || !all_digits(code)) return -1;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), v);
  if (ec != std::errc{} || end != code.data() + code.size()) return -1;
  return v;
}

bool begins_with_any(std::string_view code, std::initializer_list<std::string_view> prefixes) {
  if (code.size() < 3) return false;
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return code.starts_with(p); });
}

}  // namespace kavrin::grouper::rules
