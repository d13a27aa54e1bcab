// The bounds of the evidence record: every limit passes at its value and
// fails one past it with its sentence; row references; identifier patterns;
// the code classes and normalize_evidence_code.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "evidence/evidence.h"
#include "evidence/evidence_bounds.h"
#include "evidence_testutil.h"

namespace kavrin::evidence {
namespace {

using testing::ref;
using testing::sample_evidence;

// Gives "ok" or the diagnostic. A broken limit reads "Invalid: " and its sentence, while reference
// and identifier failures are a bare name such as DuplicateRowRef.
std::string check(const Evidence& e) {
  auto r = e.check_bounds();
  return r.ok() ? "ok" : r.error().diagnostic();
}

// `n` rows made by make(reference), references from 1000 upward, so they
// never clash with the sample's own.
template <class Row, class Make>
void fill(std::vector<Row>& rows, std::size_t n, Make make) {
  // The sample's own rows go first, so `n` is the whole length of the list and 513 really is one
  // past a limit of 512.
  rows.clear();
  for (std::size_t i = 0; i < n; ++i) rows.push_back(make(ref(1000 + i)));
}

// One setter serves both sides of a limit, so the passing and the failing value are sure to touch
// the same field. It changes a valid sample in place, and nothing else in that sample may break a
// rule, or the sentence could come from elsewhere.
struct BoundCase {
  const char* name;
  std::function<void(Evidence&, bool past)> set;  // at the limit, or one past it
  const char* sentence;
};

// Limits are inclusive. For los, 3650 passes and 3651 is refused; for the ladder there are two
// limits, 16 entries and a top digit of 9, which share one sentence.
TEST(EvidenceBounds, EachLimitPassesAndOnePastFailsWithItsSentence) {
  // The smallest double above 1e12, about 0.00012 higher, so the test would notice a limit that is
  // off by the least representable step. Drug amounts use it negated, because they may be negative
  // and are bounded on both sides. The lambdas that need it capture it by value.
  const double next_above_1e12 = std::nextafter(1e12, 2e12);
  const BoundCase cases[] = {
      {"los", [](Evidence& e, bool p) { e.los = p ? 3651 : 3650; },
       "Invalid: los is outside the permitted whole-day range"},
      {"disch_status", [](Evidence& e, bool p) { e.disch_status = p ? "12345" : "1234"; },
       "Invalid: disch_status is not a small discharge code"},
      {"disch_type", [](Evidence& e, bool p) { e.disch_type = p ? "abcde" : "ab12"; },
       "Invalid: disch_type is not a small discharge code"},
      {"drg", [](Evidence& e, bool p) { e.baseline.drg = std::string(p ? 65 : 64, 'A'); },
       "Invalid: baseline.drg is not a bounded code"},
      {"rw", [=](Evidence& e, bool p) { e.baseline.rw = p ? next_above_1e12 : 1e12; },
       "Invalid: baseline rw and adjrw must be finite, bounded and nonnegative"},
      {"adjrw", [=](Evidence& e, bool p) { e.baseline.adjrw = p ? next_above_1e12 : 1e12; },
       "Invalid: baseline rw and adjrw must be finite, bounded and nonnegative"},
      {"ladder length", [](Evidence& e, bool p) { e.baseline.ladder.assign(p ? 17 : 16, 9); },
       "Invalid: baseline.ladder must hold at most 16 severity digits"},
      {"ladder digit", [](Evidence& e, bool p) { e.baseline.ladder = {0, p ? 10 : 9}; },
       "Invalid: baseline.ladder must hold at most 16 severity digits"},
      {"diagnoses",
       [](Evidence& e, bool p) { fill(e.diagnoses, p ? 513 : 512, [](std::string r) { return DiagnosisRow{r, "A00", 1}; }); },
       "Invalid: too many diagnosis rows"},
      {"dtype", [](Evidence& e, bool p) { e.diagnoses[0].dtype = p ? 10 : 9; },
       "Invalid: a diagnosis dtype is outside 0..=9"},
      {"procedures",
       [](Evidence& e, bool p) { fill(e.procedures, p ? 513 : 512, [](std::string r) { return ProcedureRow{r, "9671"}; }); },
       "Invalid: too many procedure rows"},
      {"drugs",
       [](Evidence& e, bool p) { fill(e.drugs, p ? 513 : 512, [](std::string r) { return DrugRow{r, "D", "n", 1, {}}; }); },
       "Invalid: too many drug rows"},
      {"drug name", [](Evidence& e, bool p) { e.drugs[0].name = std::string(p ? 513 : 512, 'n'); },
       "Invalid: a typed drug row is outside its bounds"},
      {"drug amount", [=](Evidence& e, bool p) { e.drugs[0].amount = p ? -next_above_1e12 : -1e12; },
       "Invalid: a typed drug row is outside its bounds"},
      {"drug code", [](Evidence& e, bool p) { e.drugs[0].code = std::string(p ? 65 : 64, '9'); },
       "Invalid: a typed drug row is outside its bounds"},
      {"charges",
       [](Evidence& e, bool p) { fill(e.charges, p ? 1025 : 1024, [](std::string r) { return ChargeRow{r, "C", 1}; }); },
       "Invalid: too many charge rows"},
      {"charge amount", [=](Evidence& e, bool p) { e.charges[0].amount = p ? next_above_1e12 : 1e12; },
       "Invalid: a charge row is outside its bounds"},
      {"submitted procedures",
       [](Evidence& e, bool p) {
         // The code is left empty, which a submitted procedure may have, so the number of rows is
         // the one thing that can fail. Reaching through `claim` needs a sample that has a claim.
         fill(e.claim->procedures, p ? 1025 : 1024, [](std::string r) { return ClaimProcedureRow{r, "", true}; });
       },
       "Invalid: too many submitted procedure rows"},
      {"submitted procedure code", [](Evidence& e, bool p) { e.claim->procedures[0].code = std::string(p ? 65 : 64, 'x'); },
       "Invalid: a submitted procedure code is not a bounded code"},
      {"submitted drugs",
       [](Evidence& e, bool p) {
         // Empty code, empty name and a zero amount are all within bounds here, which leaves the
         // count as the only difference between 512 and 513 rows.
         fill(e.claim->drugs, p ? 513 : 512, [](std::string r) { return ClaimDrugRow{r, "", "", 0, {}}; });
       },
       "Invalid: too many submitted drug rows"},
      {"submitted drug name", [](Evidence& e, bool p) { e.claim->drugs[0].name = std::string(p ? 513 : 512, 'n'); },
       "Invalid: a submitted drug row is outside its bounds"},
      {"submitted services",
       [](Evidence& e, bool p) {
         // Services have the larger limit of 1024, like charges and submitted procedures, while
         // submitted drugs stop at 512.
         fill(e.claim->services, p ? 1025 : 1024, [](std::string r) { return ClaimServiceRow{r, "", "", 0}; });
       },
       "Invalid: too many submitted service rows"},
      {"service quantity", [=](Evidence& e, bool p) { e.claim->services[0].quantity = p ? next_above_1e12 : 1e12; },
       "Invalid: a submitted service row is outside its bounds"},
      {"service type", [](Evidence& e, bool p) { e.claim->services[0].type = std::string(p ? 65 : 64, 't'); },
       "Invalid: a submitted service row is outside its bounds"},
  };
  // Each side starts from a fresh sample, so a value set by one case cannot hide or cause the
  // failure of another. The passing side matters as much as the failing one: without it, a limit
  // set too low would go unnoticed.
  for (const auto& c : cases) {
    Evidence at = sample_evidence();
    c.set(at, false);
    EXPECT_EQ(check(at), "ok") << c.name;
    Evidence past = sample_evidence();
    c.set(past, true);
    EXPECT_EQ(check(past), c.sentence) << c.name;
  }
}

// These cases break a rule by kind and not by size: wrong characters, empty text, negative or
// non-finite numbers, and references that clash or are malformed. A reference must be unique
// across the whole record, so a claim row may not repeat one used by a drug row outside the claim.
TEST(EvidenceBounds, OtherRefusalsAndTheirSentences) {
  const struct {
    const char* name;
    std::function<void(Evidence&)> set;
    const char* expected;
  } cases[] = {
      {"schema", [](Evidence& e) { e.schema = "stage2-evidence-v2"; }, "Invalid: schema must be stage2-evidence-v1"},
      {"negative los", [](Evidence& e) { e.los = -1; }, "Invalid: los is outside the permitted whole-day range"},
      {"empty discharge", [](Evidence& e) { e.disch_status = ""; }, "Invalid: disch_status is not a small discharge code"},
      {"point in discharge", [](Evidence& e) { e.disch_type = "1.2"; }, "Invalid: disch_type is not a small discharge code"},
      {"drg with a space", [](Evidence& e) { e.baseline.drg = "041 3"; }, "Invalid: baseline.drg is not a bounded code"},
      {"empty drg", [](Evidence& e) { e.baseline.drg = ""; }, "Invalid: baseline.drg is not a bounded code"},
      {"drg of 13 digits", [](Evidence& e) { e.baseline.drg = "1234567890123"; }, "IdentifierPattern"},
      {"negative rw", [](Evidence& e) { e.baseline.rw = -0.001; },
       "Invalid: baseline rw and adjrw must be finite, bounded and nonnegative"},
      {"NaN adjrw", [](Evidence& e) { e.baseline.adjrw = std::nan(""); },
       "Invalid: baseline rw and adjrw must be finite, bounded and nonnegative"},
      {"infinite rw", [](Evidence& e) { e.baseline.rw = std::numeric_limits<double>::infinity(); },
       "Invalid: baseline rw and adjrw must be finite, bounded and nonnegative"},
      {"negative ladder digit", [](Evidence& e) { e.baseline.ladder = {-1}; },
       "Invalid: baseline.ladder must hold at most 16 severity digits"},
      {"empty diagnosis code", [](Evidence& e) { e.diagnoses[0].code = ""; },
       "Invalid: a diagnosis code is not a bounded code"},
      {"negative dtype", [](Evidence& e) { e.diagnoses[0].dtype = -1; }, "Invalid: a diagnosis dtype is outside 0..=9"},
      {"empty procedure code", [](Evidence& e) { e.procedures[0].code = ""; },
       "Invalid: a procedure code is not a bounded code"},
      {"NUL in a drug name", [](Evidence& e) { e.drugs[0].name = std::string("a\0b", 3); },
       "Invalid: a typed drug row is outside its bounds"},
      {"NaN drug amount", [](Evidence& e) { e.drugs[0].amount = std::nan(""); },
       "Invalid: a typed drug row is outside its bounds"},
      {"Thai submitted drug code", [](Evidence& e) { e.claim->drugs[0].code = "ยา"; },
       "Invalid: a submitted drug row is outside its bounds"},
      {"same reference twice", [](Evidence& e) { e.charges[0].row_ref = e.diagnoses[0].row_ref; }, "DuplicateRowRef"},
      {"same reference in the claim", [](Evidence& e) { e.claim->services[0].row_ref = e.drugs[0].row_ref; },
       "DuplicateRowRef"},
      {"first digit 8", [](Evidence& e) { e.procedures[0].row_ref = "row_8000000000000000000000000000"; },
       "MalformedRowRef"},
      {"upper-case reference", [](Evidence& e) { e.charges[0].row_ref = "row_000000000000000000000000000A"; },
       "MalformedRowRef"},
      // The first failure ends the check: the diagnosis comes before the
      // malformed reference of a later list.
      {"first failure wins",
       [](Evidence& e) {
         // Two faults are set at once to pin the order of the checks. If references were checked
         // before diagnosis values, the result would be MalformedRowRef instead of the dtype
         // sentence.
         e.diagnoses[0].dtype = 11;
         e.charges[0].row_ref = "bad";
       },
       "Invalid: a diagnosis dtype is outside 0..=9"},
  };
  for (const auto& c : cases) {
    Evidence e = sample_evidence();
    c.set(e);
    EXPECT_EQ(check(e), c.expected) << c.name;
  }
  // Empty codes are allowed in these fields, in contrast to diagnosis codes, procedure codes and
  // the drg, which are refused above when empty. All are set together because one "ok" then proves
  // every one of them.
  Evidence empty_codes = sample_evidence();
  empty_codes.drugs[0].code = "";
  empty_codes.charges[0].code = "";
  empty_codes.claim->procedures[0].code = "";
  empty_codes.claim->services[0].type = "";
  empty_codes.claim->services[0].code = "";
  // Negative zero compares equal to zero, so it counts as nonnegative, while -0.001 is refused. A
  // check of the sign bit would wrongly refuse it.
  empty_codes.baseline.rw = -0.0;
  EXPECT_EQ(check(empty_codes), "ok");
  // A record without a claim is valid, so the check must not read the claim's lists before it
  // knows that there is one.
  Evidence no_claim = sample_evidence();
  no_claim.claim.reset();
  EXPECT_EQ(check(no_claim), "ok");
}

// Two patterns count as identifiers. The first is a label in either case at the start of a word,
// then a sign, then at least three characters, with white space allowed around the sign: "an=abc"
// matches and "HN#12" does not. The second is a run of exactly thirteen digits with no word
// character on either side, so quotes and brackets may enclose it but a letter or underscore may
// not touch it.
TEST(IdentifierPatterns, LabelledValuesAndStandAloneThirteenDigitNumbers) {
  // Thirteen Thai digits take three bytes each in UTF-8, 39 bytes in all, so the run has to be
  // counted in characters and not in bytes.
  const std::string thai13 = "๑๒๓๔๕๖๗๘๙๐๑๒๓";
  const struct {
    std::string text;
    bool found;
  } cases[] = {
      {"Paracetamol HN: 12345", true},
      {"an=abc tablets", true},
      {"CID#1-2-3", true},
      {"pid :\t0a9", true},
      {"PLAN:12345", false},   // no word boundary before its AN
      {"HN#12", false},        // only two characters after the sign
      {"HN 12345", false},     // no sign
      {"id 1234567890123 x", true},
      {"\"1234567890123\"", true},
      {"(1234567890123)", true},
      {"1234567890123", true},
      {"123456789012", false},
      {"12345678901234", false},
      {"x1234567890123", false},
      {"1234567890123_", false},
      {" " + thai13 + " ", true},
      {"ยา" + std::string("1234567890123"), false},  // glued to Thai letters
      {"ยา\u200b1234567890123", true},               // a zero-width space separates words
      {"", false},
  };
  // The result is ok when nothing was found, hence the negation. The error is one fixed value with
  // no trace of the matched text.
  for (const auto& c : cases) {
    auto r = contains_identifier_pattern(c.text);
    EXPECT_EQ(!r.ok(), c.found) << c.text;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), EvidenceError::identifier_pattern());
    }
  }
  Evidence e = sample_evidence();
  e.drugs[0].name = "HN: 00123 paracetamol";
  EXPECT_EQ(check(e), "IdentifierPattern");
  // A new sample is needed here; the drug name set above would otherwise give the same error by
  // itself and the service code would prove nothing. Thirteen digits are an acceptable bounded
  // code, so the refusal can come only from the pattern search.
  e = sample_evidence();
  e.claim->services[0].code = "1234567890123";
  EXPECT_EQ(check(e), "IdentifierPattern");
}

// The classes differ in small ways that callers depend on. A bounded code takes hyphen, point,
// slash and underscore; a code token takes the point but no hyphen; a discharge code takes letters
// and digits alone. The second argument of is_bounded_code permits empty text and relaxes nothing
// else, as the refusal of "é" shows.
TEST(CodeClasses, BoundedCodesNamesTokensAndDischargeCodes) {
  EXPECT_TRUE(is_bounded_code("AZaz09-./_", false));
  EXPECT_FALSE(is_bounded_code("A B", false));
  EXPECT_FALSE(is_bounded_code("", false));
  EXPECT_TRUE(is_bounded_code("", true));
  EXPECT_FALSE(is_bounded_code("é", true));
  EXPECT_TRUE(is_small_discharge_code("a1Z9"));
  EXPECT_FALSE(is_small_discharge_code("1-2"));
  EXPECT_TRUE(is_bounded_name(""));
  EXPECT_TRUE(is_bounded_name("ยา 500 mg"));
  EXPECT_TRUE(is_code_token("E11.9"));
  EXPECT_FALSE(is_code_token("E11-9"));
  EXPECT_FALSE(is_code_token(""));
  EXPECT_FALSE(is_code_token(std::string(65, 'A')));
  EXPECT_TRUE(is_code_token(std::string(64, 'A')));
  const std::string good[] = {"E119", "J18.0"};
  const std::string bad[] = {"E119", "J18-0", "I10"};
  // One bad token is enough to make the whole list invalid, wherever it stands; here it is the
  // second of three.
  EXPECT_FALSE(any_invalid_code_token(good));
  EXPECT_TRUE(any_invalid_code_token(bad));
}

// The text " e11.9 " loses its outer spaces and its point and is raised to E119. Outer white space
// includes the tab and the no-break space, and plain spaces inside go too, so "i 10" becomes I10.
// If nothing is left, or a character that is not allowed remains, there is no code at all, never a
// partial one.
TEST(NormalizeEvidenceCode, SpacesAndPointsGoCaseIsRaised) {
  const struct {
    std::string text;
    std::optional<std::string> code;
  } cases[] = {
      {" e11.9 ", "E119"},
      {"j18.0", "J180"},
      {"\u00a0i 10\t", "I10"},
      {"", std::nullopt},
      {"...", std::nullopt},
      {"E1\t19", std::nullopt},     // an inner tab stays and is no code character
      {"É11", std::nullopt},         // a non-ASCII letter
      {std::string(64, 'a'), std::string(64, 'A')},
      // Over 64 bytes gives none even though removing the spaces would
      // shorten it.
      {std::string(60, 'a') + "     ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_evidence_code(c.text), c.code) << c.text;
}

}  // namespace
}  // namespace kavrin::evidence
