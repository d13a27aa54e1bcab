// The reader text of what the analysis service writes about an admission
// (a proposal's rationale, a finding's text): its inline source citations
// removed, so that a person reads only the clinical and coding argument. A
// display transformation only; it hides no identifier.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::evidence {

// Removes, in this order: source sections ("[แหล่งข้อมูล:" to the next "]",
// with the white space before them; an unclosed one runs to the end), then
// every bracketed PDF page reference, file reference (a bracketed or
// parenthesised part naming a .png, .jpg, .jpeg or .pdf file; an image name
// such as main-1.png with an optional "row N"), page-image label (main-N or
// sub-N as a word, with an optional range and row) and rule tag (NHSO-N,
// CLAIM-C/S/EN, case-sensitive), each with the white space and colon the
// citation forms take; then trims white space from both ends. Never fails;
// thread-safe.
std::string to_reader_text(std::string_view text);

}  // namespace kavrin::evidence
