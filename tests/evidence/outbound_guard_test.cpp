// The outbound text guard: the admission's own identifiers by byte-exact
// search, and stand-alone thirteen-digit numbers with Unicode digits and
// word boundaries.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "evidence/outbound_guard.h"

namespace kavrin::evidence {
namespace {

// Unlike the identifier refusals, which quote what they found, this expected text does not repeat
// the number.
constexpr const char* kNationalId = "13-digit national-ID-like number found in outbound prompt - refusing to send";

records::Record admission(std::string an, std::optional<std::string> hn) {
  records::Record r;
  r.an = std::move(an);
  r.hn = std::move(hn);
  return r;
}

// Folds the optional refusal into one string, so that a table row can state either outcome in the
// same column.
std::string guard(const records::Record& r, const std::string& text) {
  auto refusal = guard_outbound_text(r, text);
  return refusal ? *refusal : "pass";
}

// Identifiers are matched without regard to word boundaries, so the AN is found between the 9 and
// the 001 of 96700012345001. The number rule does look at its neighbours: a letter or a Thai tone
// mark next to the digits lets them pass, while a space, quotation mark, bracket, full stop or
// zero-width space does not. When both an AN and a thirteen-digit number are present, the refusal
// names the AN.
TEST(OutboundGuard, RefusesIdentifiersAndThirteenDigitNumbers) {
  // A Thai digit takes three bytes in UTF-8, so this string is 39 bytes long and substr(3) in the
  // twelve-digit row drops exactly one digit. Digits must therefore be counted as characters, not
  // as bytes.
  const std::string thai13 = "๑๒๓๔๕๖๗๘๙๐๑๒๓";
  const struct {
    const char* name;
    std::string an;
    std::optional<std::string> hn;
    std::string text;
    std::string expected;
  } cases[] = {
      {"AN inside a longer number", "6700012345", std::nullopt, R"({"amount":96700012345001.0})",
       "identifier '6700012345' found in outbound prompt - refusing to send"},
      {"two-byte AN never searched", "67", std::nullopt, "code 67 and 6767", "pass"},
      {"HN found", "6700012345", "HN001", "name HN001x", "identifier 'HN001' found in outbound prompt - refusing to send"},
      {"HN is case-sensitive", "6700012345", "hn001", "name HN001", "pass"},
      {"empty HN skipped", "6700012345", "", "anything", "pass"},
      {"two-byte HN skipped", "6700012345", "H1", "H1 H1", "pass"},
      {"13 digits between spaces", "AN1", std::nullopt, "id 1234567890123 here", kNationalId},
      {"13 digits between quotation marks", "AN1", std::nullopt, R"("1234567890123")", kNationalId},
      {"13 digits between punctuation", "AN1", std::nullopt, "(1234567890123).", kNationalId},
      {"13 digits alone", "AN1", std::nullopt, "1234567890123", kNationalId},
      {"12 digits", "AN1", std::nullopt, "id 123456789012 here", "pass"},
      {"14 digits", "AN1", std::nullopt, "id 12345678901234 here", "pass"},
      {"glued to a Latin letter before", "AN1", std::nullopt, "x1234567890123", "pass"},
      {"glued to a Latin letter after", "AN1", std::nullopt, "1234567890123x", "pass"},
      {"glued to Thai letters", "AN1", std::nullopt, "ยา1234567890123ยา", "pass"},
      {"glued to a Thai tone mark", "AN1", std::nullopt, "ก่1234567890123", "pass"},
      {"after a zero-width space", "AN1", std::nullopt, "ยา\u200b1234567890123", kNationalId},
      {"13 Thai digits alone", "AN1", std::nullopt, "เลข " + thai13 + " จบ", kNationalId},
      {"12 Thai digits", "AN1", std::nullopt, " " + thai13.substr(3) + " ", "pass"},
      {"ten to the twelve with a fraction", "AN1", std::nullopt, R"({"amount":1000000000000.0})", kNationalId},
      {"AN and a 13-digit number", "6700012345", std::nullopt, "6700012345 and 1234567890123",
       "identifier '6700012345' found in outbound prompt - refusing to send"},
      {"empty text", "6700012345", "HN001", "", "pass"},
  };
  for (const auto& c : cases) EXPECT_EQ(guard(admission(c.an, c.hn), c.text), c.expected) << c.name;
}

TEST(OutboundGuard, NeverChangesTheText) {
  const std::string text = R"({"name":"paracetamol 500 mg","amount":12.5})";
  const std::string before = text;
  // The text has digits of its own (500 and 12.5) but no identifier and no thirteen-digit run, so
  // it takes the passing path.
  EXPECT_EQ(guard(admission("6700012345", "HN001"), text), "pass");
  EXPECT_EQ(text, before);
}

}  // namespace
}  // namespace kavrin::evidence
