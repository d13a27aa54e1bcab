/*
 * Finds a case's claimed drugs on a built-in JSON list and words the findings. The list is parsed
 * into entries, PaDrugMatcher derives match words from each entry's name once, and a claimed name
 * is cut into tokens that are held against those words. pa_drug_lines runs this over one case's
 * rows and adds up the amounts, after which pa_check_label and format_dru_line turn a line into
 * text. Words and tokens are both upper-cased ASCII, so plain byte comparison is enough to match
 * them.
 */
#include "checks/pa_drugs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "ingest/unicode_text.h"
#include "json/parse.h"

extern const unsigned char* const kavrin_pa_drugs;
extern const std::size_t kavrin_pa_drugs_size;

namespace kavrin::checks {
namespace {

struct PaDrugFile {
  std::vector<CatalogDrug> drugs;
  static constexpr std::string_view kJsonName = "PaDrugFile";
  static constexpr auto json_fields() { return std::tuple{json::field("drugs", &PaDrugFile::drugs)}; }
};

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// True for an empty text as well, so callers check the length first.
bool all_letters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_ascii_letter);
}

// A token agrees with a word when equal, or when the word is followed by a
// strength: digits, then nothing or one unit.
bool agrees(std::string_view token, std::string_view word) {
  // For the word ABCD the tokens ABCD, ABCD100 and ABCD100MG agree, while ABCDE and ABCD100X do
  // not. The units are compared in capitals, so the token must already be upper-cased.
  if (token == word) return true;
  if (!token.starts_with(word)) return false;
  std::string_view rest = token.substr(word.size());
  std::size_t digits = 0;
  while (digits < rest.size() && is_ascii_digit(rest[digits])) ++digits;
  if (digits == 0) return false;
  std::string_view unit = rest.substr(digits);
  return unit.empty() || unit == "G" || unit == "MG" || unit == "GM" || unit == "ML" || unit == "MCG";
}

// Several ids share one text, and pa_check_label compares these texts rather than the ids. The
// views point at string literals and stay valid.
std::string_view label_of(std::uint32_t id) {
  switch (id) {
    case 1: return "ตรวจสอบการอนุมัติ RDPA/DDPA";
    case 2: return "ตรวจสอบการอนุมัติ RDPA/DDPA/Uveitis/IBD";
    case 3: case 12: return "ตรวจสอบเงื่อนไขเบิกนอก DRG และราคาเบิก";
    case 4: case 5: case 11: case 15: case 17: case 18: case 19: case 23: case 24:
      return "ตรวจสอบการอนุมัติ OCPA และราคาเบิก";
    case 6: return "ตรวจสอบการอนุมัติ PA และราคาเบิก";
    case 8: return "ตรวจสอบการอนุมัติ RDPA/Uveitis/IBD";
    case 9: case 25: return "ตรวจสอบการอนุมัติ OCPA/RDPA/DDPA/NITP";
    case 10: case 20: return "ตรวจสอบการอนุมัติและ protocol OCPA";
    case 13: case 27: return "ตรวจสอบการอนุมัติ OCPA";
    case 14: return "ตรวจสอบการอนุมัติ RDPA/DDPA และราคาเบิก";
    case 16: case 21: case 22: case 26: return "ตรวจสอบ protocol OCPA และราคาเบิก";
    default: return "ตรวจสอบการอนุมัติ PA";  // 7 and every id outside the list
  }
}

// Borrows its texts from the analysis result, so a row must not outlive it.
struct SourceRow {
  std::string_view code, name;
  double amount;
};

}  // namespace

// Bytes of non-ASCII characters, such as Thai letters in UTF-8, separate tokens just as spaces and
// punctuation do: "Abc-D 50mg" gives ABC, D and 50MG.
std::vector<std::string> name_tokens(std::string_view name) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < name.size()) {
    if (!is_ascii_alnum(name[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < name.size() && is_ascii_alnum(name[i])) ++i;
    tokens.push_back(ascii_upper(name.substr(start, i - start)));
  }
  return tokens;
}

std::vector<std::string> pa_name_words(std::string_view name) {
  // Only the text after the last closing bracket counts. A name that ends with one yields no
  // words, and its entry then matches nothing.
  if (std::size_t close = name.rfind(']'); close != std::string_view::npos) name = name.substr(close + 1);
  std::vector<std::string> words;
  std::string outer, inner;
  int depth = 0;
  for (char c : name) {
    if (c == '(') {
      if (depth == 0) inner.clear();
      ++depth;
    } else if (c == ')') {
      // Only text directly inside the outermost parentheses can become a word. Closing a nested
      // pair also clears what was gathered before it, so "(AB(CD)EF)" yields just EF.
      if (depth == 1) {
        std::string_view word = ingest::trim_white_space(inner);
        if (word.size() >= 2 && !ingest::ascii_iequals(word, "KABI") && all_letters(word))
          words.push_back(ascii_upper(word));
      }
      // A stray closing parenthesis leaves the depth at zero, so the text after it still counts as
      // outer text.
      depth = depth > 0 ? depth - 1 : 0;
      inner.clear();
    } else if (depth == 0) {
      outer.push_back(c);
    } else if (depth == 1) {
      inner.push_back(c);
    }
  }
  // The principal word is the first outer token of four or more letters: "Abc 10mg Defgh (Xy)"
  // passes over ABC and 10MG and gives XY, then DEFGH.
  for (const std::string& token : name_tokens(outer)) {
    if (token.size() >= 4 && all_letters(token)) {
      words.push_back(token);
      break;
    }
  }
  return words;
}

Result<std::vector<CatalogDrug>, json::Error> parse_pa_drug_list(std::string_view text) {
  json::Value value = KAVRIN_TRY(json::parse_json_strict(text));
  PaDrugFile file = KAVRIN_TRY(json::from_value<PaDrugFile>(value));
  return std::move(file.drugs);
}

std::string_view pa_drug_list_text() {
  return {reinterpret_cast<const char*>(kavrin_pa_drugs), kavrin_pa_drugs_size};
}

std::vector<CatalogDrug> pa_drug_catalog() {
  Result<std::vector<CatalogDrug>, json::Error> list = parse_pa_drug_list(pa_drug_list_text());
  if (!list.ok()) {
    std::fputs("assets/pa_drugs.json must parse\n", stderr);
    std::abort();
  }
  return std::move(list).value();
}

// words_[i] belongs to list_[i], and matches relies on that pairing. Changing the listed entries
// afterwards would leave the words stale.
PaDrugMatcher::PaDrugMatcher(std::span<const CatalogDrug> list) : list_(list) {
  words_.reserve(list.size());
  for (const CatalogDrug& entry : list) words_.push_back(pa_name_words(entry.name));
}

std::vector<CatalogDrug> PaDrugMatcher::matches(std::string_view claimed_name) const {
  const std::vector<std::string> tokens = name_tokens(claimed_name);
  std::vector<CatalogDrug> out;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    const std::vector<std::string>& words = words_[i];
    // One agreeing pair of token and word is enough, and an entry is added once however many pairs
    // agree.
    const bool match = std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) {
      return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return agrees(t, w); });
    });
    if (match) out.push_back(list_[i]);
  }
  return out;
}

std::vector<PaDrugLine> pa_drug_lines(const records::AnalysisResult& result, std::span<const CatalogDrug> list) {
  return pa_drug_lines(result, PaDrugMatcher(list));
}

std::vector<PaDrugLine> pa_drug_lines(const records::AnalysisResult& result, const PaDrugMatcher& matcher) {
  const records::Record& record = result.record;
  std::vector<SourceRow> rows;
  // Claim evidence replaces the record's own drugs whenever it is present, even if its drug list
  // is empty.
  if (record.claim_evidence) {
    for (const records::ClaimDrug& d : record.claim_evidence->drugs) rows.push_back({d.code, d.name, d.amount});
  } else {
    for (const records::Drug& d : record.drugs) rows.push_back({d.code, d.name, d.amount});
  }
  std::vector<PaDrugLine> lines;
  // Holds unmatched groups too, so the matcher runs once per group and later rows of an unmatched
  // group fall through without effect.
  std::set<std::pair<std::string, std::string>> seen;
  for (const SourceRow& row : rows) {
    // Skipped before grouping, so a zero, negative or non-finite amount neither opens a group nor
    // alters a total.
    if (!std::isfinite(row.amount) || row.amount <= 0) continue;
    std::string_view trimmed_name = ingest::trim_white_space(row.name);
    // The first row of a group fixes the displayed name, spaces included. Rows " Abc " at 100 and
    // "ABC" at 50 with the same code become one line named " Abc " with total 150.
    if (seen.emplace(ascii_upper(trimmed_name), std::string(row.code)).second) {
      std::vector<CatalogDrug> matches = matcher.matches(row.name);
      if (!matches.empty())
        lines.push_back({record.an, std::string(row.code), std::string(row.name), std::move(matches), row.amount});
      continue;
    }
    // Uses the same equality as the key in `seen`, so at most one line can fit.
    for (PaDrugLine& line : lines) {
      if (line.code == row.code && ingest::ascii_iequals(ingest::trim_white_space(line.name), trimmed_name)) {
        line.total += row.amount;
        break;
      }
    }
  }
  return lines;
}

std::string pa_check_label(std::span<const CatalogDrug> matches) {
  if (matches.empty()) return "ตรวจสอบการอนุมัติ PA";
  std::string_view first = label_of(matches.front().id);
  // Ids 4 and 5 share a text and keep it; ids 4 and 6 differ and get the general one.
  for (const CatalogDrug& m : matches.subspan(1))
    if (label_of(m.id) != first) return "ยา PA ตรวจสอบรายการยาและเงื่อนไขเบิก";
  return std::string(first);
}

std::string format_dru_line(const PaDrugLine& line) {
  std::string quantity;
  // Whole totals below 1e15 print without decimals, 1500.0 as 1500. Others take the shortest fixed
  // form that reads back as the same double, 12.5 as 12.5, never an exponent.
  if (std::abs(line.total) < 1e15 && line.total == std::trunc(line.total)) {
    quantity = fmt::format("{:.0f}", line.total);
  } else {
    // The largest double has 309 digits before the point in fixed form, so the buffer has room to
    // spare.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, line.total, std::chars_format::fixed);
    quantity = ec == std::errc() ? std::string(buf, end) : fmt::format("{}", line.total);
  }
  return fmt::format("DRU: {} ×{}", line.name, quantity);
}

}  // namespace kavrin::checks
