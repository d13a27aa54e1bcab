/*
 * Tests an evidence record against fixed limits and holds the text tests this rests on.
 * Evidence::check_bounds runs a BoundsCheck, which walks the head fields, the baseline, the
 * record's own row lists and then the claim's, and returns the first failure it meets. One set of
 * row references is carried through the whole walk, so a reference must be unique across all
 * lists. A list's length is tested before its rows, and a code's form before the identifier
 * search.
 */
#include "evidence/evidence_bounds.h"

#include <cmath>

#include "evidence/evidence.h"
#include "evidence/internal/unicode_regex.h"
#include "records/unicode_text.h"

namespace kavrin::evidence {
namespace {

using internal::UnicodeRegex;

constexpr std::size_t kMaxCodeBytes = 64;
// Counted in bytes, not characters: a name in Thai script, at three UTF-8 bytes a character,
// reaches the limit after 170 characters.
constexpr std::size_t kMaxNameBytes = 512;
constexpr double kMaxMagnitude = 1e12;
constexpr std::size_t kMaxLadder = 16;
constexpr std::size_t kMaxDiagnoses = 512;
constexpr std::size_t kMaxProcedures = 512;
constexpr std::size_t kMaxDrugs = 512;
constexpr std::size_t kMaxCharges = 1024;
constexpr std::size_t kMaxClaimProcedures = 1024;
constexpr std::size_t kMaxClaimDrugs = 512;
constexpr std::size_t kMaxClaimServices = 1024;

// Plain range comparisons keep the locale out of the result, and no byte of a multi-byte UTF-8
// character can pass.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// |v| <= 10^12; NaN and the infinities fail.
bool is_bounded_amount(double v) { return std::fabs(v) <= kMaxMagnitude; }

// 0 to 10^12 (minus zero passes: it is not below zero).
bool is_bounded_weight(double v) { return is_bounded_amount(v) && !(v < 0); }

// The boundaries on both sides mean that fourteen digits in a row do not match, since no thirteen
// of them stand alone.
const UnicodeRegex& national_id_pattern() {
  // \b\d{13}\b
  static const UnicodeRegex pattern(KAVRIN_WORD_BEFORE "\\d{13}" KAVRIN_WORD_AFTER);
  return pattern;
}

// Three value characters are needed after the sign: "HN: 12a" matches and "HN: 12" does not. There
// is no boundary at the end, so a longer value matches too.
const UnicodeRegex& labelled_identifier_pattern() {
  // (?i)\b(?:AN|HN|CID|PID)[ \t]*[:=#][ \t]*[a-z0-9-]{3,}
  static const UnicodeRegex pattern("(?i)" KAVRIN_WORD_BEFORE "(?:AN|HN|CID|PID)[ \\t]*[:=#][ \\t]*[a-z0-9\\-]{3,}");
  return pattern;
}

// Borrows the record, which must outlive the check and stay unchanged during it. One object serves
// one run: a second run would find the first run's references still in seen_ and report
// duplicates.
class BoundsCheck {
 public:
  explicit BoundsCheck(const Evidence& e) : e_(e) {}

  // The order of the tests decides which error a record with several faults reports, so moving a
  // test changes what callers see.
  Result<void, EvidenceError> run() {
    if (e_.schema != kEvidenceSchema) return invalid("schema must be stage2-evidence-v1");
    if (e_.los < 0 || e_.los > 3650) return invalid("los is outside the permitted whole-day range");
    // An absent code passes, but one that is present and empty is refused.
    if (e_.disch_status && !is_small_discharge_code(*e_.disch_status)) {
      return invalid("disch_status is not a small discharge code");
    }
    if (e_.disch_type && !is_small_discharge_code(*e_.disch_type)) {
      return invalid("disch_type is not a small discharge code");
    }
    const Baseline& b = e_.baseline;
    if (!is_bounded_code(b.drg, false)) return invalid("baseline.drg is not a bounded code");
    // The form test has already excluded ":", "=" and "#", so in a code only the thirteen-digit
    // pattern can still match.
    KAVRIN_TRY(contains_identifier_pattern(b.drg));
    if (!is_bounded_weight(b.rw) || !is_bounded_weight(b.adjrw)) {
      return invalid("baseline rw and adjrw must be finite, bounded and nonnegative");
    }
    if (b.ladder.size() > kMaxLadder) return invalid("baseline.ladder must hold at most 16 severity digits");
    for (std::int32_t digit : b.ladder) {
      if (digit < 0 || digit > 9) return invalid("baseline.ladder must hold at most 16 severity digits");
    }

    if (e_.diagnoses.size() > kMaxDiagnoses) return invalid("too many diagnosis rows");
    for (const auto& d : e_.diagnoses) {
      KAVRIN_TRY(insert_row_ref(seen_, d.row_ref));
      if (!is_bounded_code(d.code, false)) return invalid("a diagnosis code is not a bounded code");
      KAVRIN_TRY(contains_identifier_pattern(d.code));
      if (d.dtype < 0 || d.dtype > 9) return invalid("a diagnosis dtype is outside 0..=9");
    }
    if (e_.procedures.size() > kMaxProcedures) return invalid("too many procedure rows");
    for (const auto& p : e_.procedures) {
      KAVRIN_TRY(insert_row_ref(seen_, p.row_ref));
      if (!is_bounded_code(p.code, false)) return invalid("a procedure code is not a bounded code");
      KAVRIN_TRY(contains_identifier_pattern(p.code));
    }
    if (e_.drugs.size() > kMaxDrugs) return invalid("too many drug rows");
    for (const auto& d : e_.drugs) KAVRIN_TRY(check_drug(d, "a typed drug row is outside its bounds"));
    if (e_.charges.size() > kMaxCharges) return invalid("too many charge rows");
    for (const auto& c : e_.charges) {
      KAVRIN_TRY(insert_row_ref(seen_, c.row_ref));
      // Unlike the codes above, a charge code may be empty. The amount is limited by magnitude
      // only, so -250 passes, while the baseline weights refuse anything below zero.
      if (!is_bounded_code(c.code, true) || !is_bounded_amount(c.amount)) {
        return invalid("a charge row is outside its bounds");
      }
      KAVRIN_TRY(contains_identifier_pattern(c.code));
    }

    if (!e_.claim) return {};
    const ClaimView& claim = *e_.claim;
    if (claim.procedures.size() > kMaxClaimProcedures) return invalid("too many submitted procedure rows");
    for (const auto& p : claim.procedures) {
      KAVRIN_TRY(insert_row_ref(seen_, p.row_ref));
      // A submitted procedure may lack a code, whereas the record's own procedure rows must have
      // one.
      if (!is_bounded_code(p.code, true)) return invalid("a submitted procedure code is not a bounded code");
      KAVRIN_TRY(contains_identifier_pattern(p.code));
    }
    if (claim.drugs.size() > kMaxClaimDrugs) return invalid("too many submitted drug rows");
    for (const auto& d : claim.drugs) KAVRIN_TRY(check_drug(d, "a submitted drug row is outside its bounds"));
    if (claim.services.size() > kMaxClaimServices) return invalid("too many submitted service rows");
    for (const auto& s : claim.services) {
      KAVRIN_TRY(insert_row_ref(seen_, s.row_ref));
      if (!is_bounded_code(s.type, true) || !is_bounded_code(s.code, true) || !is_bounded_amount(s.quantity)) {
        return invalid("a submitted service row is outside its bounds");
      }
      KAVRIN_TRY(contains_identifier_pattern(s.type));
      KAVRIN_TRY(contains_identifier_pattern(s.code));
    }
    return {};
  }

 private:
  static Result<void, EvidenceError> invalid(std::string_view sentence) {
    return Err{EvidenceError::invalid(sentence)};
  }

  // Shared by the record's drug rows and the claim's, which differ in type; the sentence tells the
  // two apart in the error. The reference is tested first, so a bad reference is reported ahead of
  // a bad field.
  template <class Row>
  Result<void, EvidenceError> check_drug(const Row& d, std::string_view sentence) {
    KAVRIN_TRY(insert_row_ref(seen_, d.row_ref));
    if (!is_bounded_code(d.code, true) || !is_bounded_name(d.name) || !is_bounded_amount(d.amount)) {
      return invalid(sentence);
    }
    KAVRIN_TRY(contains_identifier_pattern(d.code));
    // A name has no restricted alphabet, so here both identifier patterns can match.
    KAVRIN_TRY(contains_identifier_pattern(d.name));
    return {};
  }

  const Evidence& e_;
  // Shared by all lists because row_map_of keys every pool by the reference alone: two rows with
  // one reference would collapse into a single entry.
  RowRefSet seen_;
};

}  // namespace

bool is_bounded_code(std::string_view text, bool allow_empty) {
  if (text.empty()) return allow_empty;
  if (text.size() > kMaxCodeBytes) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '/' && c != '_') return false;
  }
  return true;
}

bool is_small_discharge_code(std::string_view text) {
  if (text.empty() || text.size() > 4) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c)) return false;
  }
  return true;
}

bool is_bounded_name(std::string_view text) {
  // An empty name passes, and so does any other byte than NUL.
  return text.size() <= kMaxNameBytes && text.find('\0') == std::string_view::npos;
}

// Narrower than is_bounded_code: "E11.9" passes both, while "A-1" passes only the other.
bool is_code_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxCodeBytes) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '.') return false;
  }
  return true;
}

bool any_invalid_code_token(std::span<const std::string> texts) {
  for (const auto& t : texts) {
    if (!is_code_token(t)) return true;
  }
  return false;
}

Result<void, EvidenceError> contains_identifier_pattern(std::string_view text) {
  // Most codes and names can match neither pattern, which the two tests
  // below prove without converting the text: the number needs thirteen
  // digits in a row, the label one of its three signs.
  const bool number = internal::may_hold_digit_run(text, 13);
  const bool label = text.find_first_of(":=#") != std::string_view::npos;
  if (!number && !label) return {};
  // The checks above limit codes and names to 512 bytes before they get here, so narrowing the
  // length to 32 bits loses nothing for them.
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  if ((number && national_id_pattern().search(u)) || (label && labelled_identifier_pattern().search(u))) {
    return Err{EvidenceError::identifier_pattern()};
  }
  return {};
}

Result<void, EvidenceError> insert_row_ref(RowRefSet& seen, std::string_view row_ref) {
  if (!is_row_ref(row_ref)) return Err{EvidenceError::malformed_row_ref()};
  // The insertion is also the lookup: second is false when an equal text is already held, and the
  // set then stays as it was.
  if (!seen.insert(row_ref).second) return Err{EvidenceError::duplicate_row_ref()};
  return {};
}

std::optional<std::string> normalize_evidence_code(std::string_view text) {
  // Measured before anything is removed, so 65 bytes are refused even when dropping spaces would
  // make them fit.
  if (text.size() > kMaxCodeBytes) return std::nullopt;
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    // Spaces and dots go wherever they stand, so "e 11.9" becomes "E119". A tab between two
    // characters is kept and makes the token test below fail.
    if (c != ' ' && c != '.') kept.push_back(c);
  }
  std::string code = records::upper_case_full(records::trim_white_space(kept));
  // Tested last because the earlier steps change the text: ". ." ends up empty and is refused
  // here, and full upper-casing can alter the length.
  if (!is_code_token(code)) return std::nullopt;
  return code;
}

Result<void, EvidenceError> Evidence::check_bounds() const { return BoundsCheck(*this).run(); }

}  // namespace kavrin::evidence
