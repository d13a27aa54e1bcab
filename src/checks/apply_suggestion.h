// Applying one proposed code change to a copy of an admission record, and the
// kind order in which several changes are applied together.
//
// Codes are compared only in their normalised form (ingest::normalize_code),
// as byte-equal texts; a code written into a diagnosis is always normalised.
// Pure functions: the caller's values are never changed, and any thread may
// call them at once.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "records/record.h"
#include "records/suggestion.h"

namespace kavrin::checks {

// 0 for principal changes ("refine_pdx", "change_pdx"), 1 for "refine_sdx"
// and "remove_sdx", 2 for every other text ("add_sdx" and unknown kinds).
// Kinds are compared whole and case-sensitively.
int kind_rank(std::string_view kind);

// A copy of `record` with the change of `suggestion` made. A change that has
// no effect of its own returns the copy unchanged, without the duplicate
// removal or the rewrite removals.
records::Record apply_suggestion(const records::Record& record, const records::Suggestion& suggestion);

// Removes every secondary diagnosis whose non-empty code repeats a principal
// code or an earlier secondary code; the first occurrence wins.
void drop_duplicate_diagnoses(records::Record& record);

// The first three characters (Unicode scalar values) of `code`, or all of it
// when shorter.
std::string code_category(std::string_view code);

// True when the kind rank of suggestions[a] is lower than that of
// suggestions[b]. Requires: a and b lie inside the list.
bool diff_kind_order(std::span<const records::Suggestion* const> suggestions, std::size_t a,
                     std::size_t b);

}  // namespace kavrin::checks
