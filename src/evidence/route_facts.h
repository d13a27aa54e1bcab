// What a drug's texts say about its route of giving, as two flags. The match
// is whole-word and case-insensitive, with punctuation separating words: the
// word PO matches "po" and "(PO)" but neither "POWDER" nor "P.O"; I.V matches
// "i.v." and "I V"; IV does not match "IVY".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "evidence/evidence.h"

namespace kavrin::evidence {

// `first`, one space, `second`, then:
//   iv_route: one of IV, I.V, INTRAVENOUS, เข้าหลอดเลือดดำ (into a vein);
//   not_iv_route: one of NO IV, NOT IV, STOP, DISCONTINUED, ORAL, PO, IM.
// The two are independent: "NO IV" gives both.
RouteFacts route_facts(std::string_view first, std::string_view second);

// True when one of `words` occurs in `text` as a whole word: both sides are
// normalised with split_alphanumeric_words and compared padded with one
// space on each side, byte for byte. A word that normalises to nothing never
// matches.
bool contains_route_word(std::string_view text, std::span<const std::string_view> words);

// Full Unicode upper-casing, then the maximal runs of alphanumeric
// characters (the Alphabetic property, or a numeric general category: Nd,
// Nl, No) joined by single spaces. Everything else, Thai tone marks
// included, only separates runs: "500 mg PO b.i.d." gives "500 MG PO B I D".
std::string split_alphanumeric_words(std::string_view text);

}  // namespace kavrin::evidence
