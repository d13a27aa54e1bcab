/*
 * Applies one suggestion to a clone of a record: apply_suggestion normalises the two codes, picks
 * the helper for the kind, and the helper edits the diagnosis list in place. Add, change and
 * refine return early when they alter nothing; otherwise they end in finish, which drops
 * duplicates and then makes the rewrite's extra removals. Removal and unknown kinds go to the
 * rewrite step without the duplicate pass.
 */
#include "checks/apply_suggestion.h"

#include <algorithm>
#include <vector>

#include "ingest/claim_fields.h"

namespace kavrin::checks {
namespace {

using records::Diagnosis;
using records::Record;
using records::Suggestion;

bool is_principal(const Diagnosis& d) { return d.dtype == records::kPrincipalDiagnosis; }

std::string code_of(const Diagnosis& d) { return ingest::normalize_code(d.code); }

// The given code must already be normalised, since only the diagnosis side is normalised here.
bool has_secondary(const Record& r, std::string_view code) {
  return std::any_of(r.diagnoses.begin(), r.diagnoses.end(),
                     [&](const Diagnosis& d) { return !is_principal(d) && code_of(d) == code; });
}

void append_secondary(Record& r, std::string code) {
  r.diagnoses.push_back(Diagnosis{std::move(code), records::kAddedSecondaryDiagnosis, std::nullopt});
}

// Removes the secondary diagnoses named by the suggestion's rewrite; blank
// entries name nothing and principal diagnoses are never removed.
void rewrite_step(Record& r, const Suggestion& s) {
  if (!s.cloud_rewrite) return;
  std::vector<std::string> remove;
  for (const std::string& code : s.cloud_rewrite->remove_secondary_codes) {
    std::string n = ingest::normalize_code(code);
    // A blank entry must be left out: it would otherwise match every secondary diagnosis whose own
    // code is blank.
    if (!n.empty()) remove.push_back(std::move(n));
  }
  if (remove.empty()) return;
  std::erase_if(r.diagnoses, [&](const Diagnosis& d) {
    return !is_principal(d) && std::find(remove.begin(), remove.end(), code_of(d)) != remove.end();
  });
}

// Called only after a change was really made. The rewrite runs last, so it can also remove a
// secondary code that the change itself has just added.
void finish(Record& r, const Suggestion& s) {
  drop_duplicate_diagnoses(r);
  rewrite_step(r, s);
}

void add_secondary(Record& r, const Suggestion& s, const std::string& proposed) {
  if (has_secondary(r, proposed)) return;
  // Only the first principal is compared here. A code equal to a later principal is appended, and
  // finish drops it again as a duplicate.
  auto first_principal = std::find_if(r.diagnoses.begin(), r.diagnoses.end(), is_principal);
  if (first_principal != r.diagnoses.end() && code_of(*first_principal) == proposed) return;
  append_secondary(r, proposed);
  finish(r, s);
}

void change_principal(Record& r, const Suggestion& s, const std::string& current,
                      const std::string& proposed) {
  bool changed = false;
  for (Diagnosis& d : r.diagnoses) {
    if (!is_principal(d)) continue;
    std::string code = code_of(d);
    // An empty current code matches every principal diagnosis, so all of them then take the
    // proposed code.
    if (!current.empty() && code != current) continue;
    if (code != proposed) {
      d.code = proposed;
      changed = true;
    }
  }
  if (!changed) return;
  // Changing principal J189 to I500 while I500 is also a secondary turns that secondary into J189;
  // otherwise finish would drop it as a duplicate and J189 would be lost. Within one category,
  // such as E119 to E112, there is no swap, and a secondary E112 is simply dropped by finish.
  if (!current.empty() && code_category(current) != code_category(proposed)) {
    // The old principal takes the place of the secondary that became principal.
    for (Diagnosis& d : r.diagnoses) {
      if (!is_principal(d) && code_of(d) == proposed) {
        d.code = current;
        break;
      }
    }
  }
  // The swap above may already have stored the old code as a secondary, hence the check before
  // appending it.
  if (!current.empty() && s.cloud_rewrite && s.cloud_rewrite->keep_replaced_secondary &&
      !has_secondary(r, current))
    append_secondary(r, current);
  finish(r, s);
}

void refine_secondary(Record& r, const Suggestion& s, const std::string& current,
                      const std::string& proposed) {
  if (current.empty()) return;
  // A code present only as the principal refines the principal.
  bool target_secondary = has_secondary(r, current);
  bool changed = false;
  for (Diagnosis& d : r.diagnoses) {
    // Skips principals when the code was found among the secondaries, and skips secondaries when
    // it was not, so one call changes diagnoses of one sort only.
    if (is_principal(d) == target_secondary) continue;
    std::string code = code_of(d);
    if (code == current && code != proposed) {
      d.code = proposed;
      changed = true;
    }
  }
  if (!changed) return;
  finish(r, s);
}

// The rewrite removals run even when no diagnosis matched the current code. Repeats among the
// remaining secondaries are left in place.
void remove_secondary(Record& r, const Suggestion& s, const std::string& current) {
  if (!current.empty())
    std::erase_if(r.diagnoses,
                  [&](const Diagnosis& d) { return !is_principal(d) && code_of(d) == current; });
  rewrite_step(r, s);
}

}  // namespace

int kind_rank(std::string_view kind) {
  if (kind == records::kRefinePdx || kind == records::kChangePdx) return 0;
  if (kind == records::kRefineSdx || kind == records::kRemoveSdx) return 1;
  return 2;
}

Record apply_suggestion(const Record& record, const Suggestion& suggestion) {
  Record r = record.clone();
  const std::string proposed = ingest::normalize_code(suggestion.proposed_code);
  // A missing current code becomes an empty text, which the helpers read differently: any
  // principal for a principal change, nothing to do for a refinement, no removal of its own for a
  // removal.
  const std::string current = ingest::normalize_code(suggestion.current_code.value_or(""));
  const std::string_view kind = suggestion.kind;
  if (kind == records::kAddSdx) {
    add_secondary(r, suggestion, proposed);
  } else if (kind == records::kRefinePdx || kind == records::kChangePdx) {
    change_principal(r, suggestion, current, proposed);
  } else if (kind == records::kRefineSdx) {
    refine_secondary(r, suggestion, current, proposed);
  } else if (kind == records::kRemoveSdx) {
    remove_secondary(r, suggestion, current);
  } else {
    rewrite_step(r, suggestion);
  }
  return r;
}

void drop_duplicate_diagnoses(Record& record) {
  std::vector<std::string> seen;
  // All principal codes are collected first, so a secondary listed ahead of the principal it
  // repeats is dropped too. Principals themselves are kept even when they repeat each other.
  for (const Diagnosis& d : record.diagnoses)
    if (is_principal(d)) seen.push_back(code_of(d));
  std::vector<Diagnosis> kept;
  kept.reserve(record.diagnoses.size());
  for (Diagnosis& d : record.diagnoses) {
    if (!is_principal(d)) {
      std::string c = code_of(d);
      // Blank codes are no duplicates of each other, so every secondary without a code stays.
      if (!c.empty() && std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
      seen.push_back(std::move(c));
    }
    kept.push_back(std::move(d));
  }
  record.diagnoses = std::move(kept);
}

std::string code_category(std::string_view code) {
  std::size_t chars = 0;
  std::size_t end = 0;
  for (; end < code.size(); ++end) {
    // A UTF-8 continuation byte has the top bits 10 and does not start a character. The loop stops
    // at the start of the fourth character, so "E119" gives "E11" and a multi-byte third character
    // is kept whole.
    bool starts_char = (static_cast<unsigned char>(code[end]) & 0xC0) != 0x80;
    if (starts_char && ++chars > 3) break;
  }
  return std::string(code.substr(0, end));
}

// Equal ranks compare false both ways, so a stable sort with this order keeps the list order
// within a rank.
bool diff_kind_order(std::span<const records::Suggestion* const> suggestions, std::size_t a,
                     std::size_t b) {
  return kind_rank(suggestions[a]->kind) < kind_rank(suggestions[b]->kind);
}

}  // namespace kavrin::checks
