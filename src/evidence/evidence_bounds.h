// The bounds of the evidence contract and the small tests of codes and texts
// that the contract and the review-reply checks share. Evidence::check_bounds
// (evidence.h) applies them all; nothing is written canonically, read back
// strictly or sent in a finalize request that fails it.
//
// Identifier patterns, matched anywhere in a text with Unicode semantics:
//   1. \b\d{13}\b: thirteen decimal digits standing alone (a number shaped
//      like a national identification number; Thai digits count);
//   2. (?i)\b(?:AN|HN|CID|PID)[ \t]*[:=#][ \t]*[a-z0-9-]{3,}: a value
//      labelled as an identifier.
// Both are compiled once per process on first use and shared by all threads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "evidence/evidence_error.h"
#include "platform/result.h"

namespace kavrin::evidence {

// 1 to 64 bytes of ASCII letters, digits, "-", ".", "/" and "_"; the empty
// text only when `allow_empty`.
bool is_bounded_code(std::string_view text, bool allow_empty);
// 1 to 4 ASCII letters or digits.
bool is_small_discharge_code(std::string_view text);
// At most 512 bytes and no NUL byte.
bool is_bounded_name(std::string_view text);
// 1 to 64 bytes of ASCII letters, digits and ".".
bool is_code_token(std::string_view text);
// True when at least one text fails is_code_token.
bool any_invalid_code_token(std::span<const std::string> texts);

// IdentifierPattern when either identifier pattern matches `text`.
Result<void, EvidenceError> contains_identifier_pattern(std::string_view text);

// The row references met so far in one check; borrows the texts.
using RowRefSet = std::unordered_set<std::string_view>;
// MalformedRowRef when `row_ref` is not a row reference (checked first),
// DuplicateRowRef when the set already holds it; else it is added.
Result<void, EvidenceError> insert_row_ref(RowRefSet& seen, std::string_view row_ref);

// A code as the review replies compare it: none when longer than 64 bytes;
// otherwise every space and "." removed, Unicode white space trimmed from
// both ends, full upper-casing; the result must be 1 to 64 bytes of ASCII
// letters, digits and "." (" e11.9 " gives "E119"), else none.
std::optional<std::string> normalize_evidence_code(std::string_view text);

}  // namespace kavrin::evidence
