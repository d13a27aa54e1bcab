// Compatible selection: of an ordered list of proposals for one admission,
// which ones still change the record when they are applied together, in
// which order they are considered, and which earlier proposal blocks each of
// the others. Works on code lists only (no grouping). Pure functions.
//
// All positions here are positions in the list of proposals handed to the
// call, not indexes into the admission's full suggestion list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "records/record.h"
#include "records/suggestion.h"

namespace kavrin::checks {

// A borrowed list of proposals; the pointed-to values must outlive the call.
using SuggestionRefs = std::span<const records::Suggestion* const>;

struct SelectionStatus {
  enum class Kind { Selected, NotSelected };
  Kind kind = Kind::Selected;
  // Only for NotSelected: the accepted proposal that makes this one pointless.
  std::optional<std::uint64_t> blocked_by;

  bool selected() const { return kind == Kind::Selected; }
  static SelectionStatus Selected() { return {}; }
  static SelectionStatus NotSelected(std::optional<std::uint64_t> blocker) {
    return {Kind::NotSelected, blocker};
  }
  friend bool operator==(const SelectionStatus&, const SelectionStatus&) = default;
};

struct SelectionDecision {
  SelectionStatus status;
  // Own position when Selected or unblocked; else the blocker's position.
  std::uint64_t resolved_index = 0;
  // Zero-based rank in the processing order.
  std::uint64_t order = 0;
  friend bool operator==(const SelectionDecision&, const SelectionDecision&) = default;
};

// (normalised code, type): the diagnoses in list order, then the procedures
// with type 0 (the claim evidence's non-blank procedures when the record has
// claim evidence, else all of the record's own procedures).
using CodeList = std::vector<std::pair<std::string, std::int32_t>>;
CodeList record_code_list(const records::Record& record);

// Is-less test of the kind order of proposals a and b.
bool selection_kind_order(SuggestionRefs proposals, std::size_t a, std::size_t b);

// The positions 0..n-1 in processing order: larger delta_adjrw first (a
// delta that is not a number comes after every number; two such deltas tie),
// then higher confidence rank, then smaller position. A strict weak ordering
// for every input.
std::vector<std::size_t> processing_order(SuggestionRefs proposals);

// 2 for "high", 1 for "medium", 0 otherwise, after trimming white space and
// lower-casing ASCII letters.
int confidence_rank(std::string_view confidence);

// A copy of `record` with the proposals at `positions` applied one after the
// other, in kind order (stable). Requires: every position lies in the list.
records::Record selection_order(const records::Record& record, SuggestionRefs proposals,
                                std::span<const std::size_t> positions);

// One decision per input position, in input order.
std::vector<SelectionDecision> select_compatible_suggestions(const records::Record& record,
                                                             SuggestionRefs proposals);

}  // namespace kavrin::checks
