/*
 * Finds route words in drug texts by plain substring search. Text and list words go through the
 * same normalisation, upper-cased runs joined by single spaces, and both get a space at each end,
 * so a hit is a whole word or a whole phrase. `route_facts` keeps its two lists normalised after
 * the first call, while `contains_route_word` normalises the caller's list on every call.
 */
#include "evidence/route_facts.h"

#include <array>
#include <vector>

#include <unicode/uchar.h>

#include "platform/utf8.h"
#include "records/unicode_text.h"

namespace kavrin::evidence {
namespace {

// The Thai word means "into a vein".
constexpr std::array<std::string_view, 4> kIvWords = {"IV", "I.V", "INTRAVENOUS", "เข้าหลอดเลือดดำ"};
constexpr std::array<std::string_view, 7> kNotIvWords = {"NO IV", "NOT IV", "STOP", "DISCONTINUED",
                                                         "ORAL",  "PO",     "IM"};

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The outer spaces let the first and last words match too: "1 g IV" becomes " 1 G IV ", which
// holds " IV ", while " IVY " does not.
std::string padded(std::string_view text) {
  std::string out = " ";
  out += split_alphanumeric_words(text);
  out += ' ';
  return out;
}

// The list words, normalised and padded once.
std::vector<std::string> padded_words(std::span<const std::string_view> words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (std::string_view w : words) {
    std::string n = split_alphanumeric_words(w);
    // A word without alphanumeric characters stays empty rather than becoming spaces, and
    // `contains_padded` skips it; an empty string would be found in every text.
    out.push_back(n.empty() ? std::string() : " " + n + " ");
  }
  return out;
}

bool contains_padded(const std::string& padded_text, const std::vector<std::string>& words) {
  for (const auto& w : words) {
    if (!w.empty() && padded_text.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string split_alphanumeric_words(std::string_view text) {
  const std::string upper = records::upper_case_full(text);
  std::string out;
  out.reserve(upper.size());
  bool in_run = false;
  std::size_t i = 0;
  while (i < upper.size()) {
    const std::size_t start = i;
    const char32_t c = platform::next_utf8(upper, i);
    if (c != platform::kInvalidUtf8 && is_alphanumeric(c)) {
      // A space is added only when a new run starts after an earlier one, so the result has none
      // at its ends: "(PO) 5mg" gives "PO 5MG".
      if (!in_run && !out.empty()) out += ' ';
      out.append(upper, start, i - start);
      in_run = true;
    } else {
      in_run = false;
    }
  }
  return out;
}

bool contains_route_word(std::string_view text, std::span<const std::string_view> words) {
  return contains_padded(padded(text), padded_words(words));
}

RouteFacts route_facts(std::string_view first, std::string_view second) {
  static const std::vector<std::string> iv = padded_words(kIvWords);
  static const std::vector<std::string> not_iv = padded_words(kNotIvWords);
  std::string text(first);
  // Keeps the last word of `first` from fusing with the first of `second`. A phrase may still span
  // the two: "NOT" and "IV" match NOT IV as well as IV.
  text += ' ';
  text += second;
  const std::string p = padded(text);
  return {contains_padded(p, iv), contains_padded(p, not_iv)};
}

}  // namespace kavrin::evidence
