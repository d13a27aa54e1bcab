/*
 * Exercises the rules a catalogue bundle must meet, along with small text checks for codes, dates
 * and names. The shared fixture is valid, and rule cases alter a fresh copy, call validate and
 * compare the error with the expected one. validate returns a single error, so the order of the
 * rules is part of what the table fixes. Many limits are probed from both sides: the failing table
 * holds values just outside, and the boundary table holds values that still pass.
 */
#include "equipment/catalog_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "equipment/catalog_bundle.h"
#include "equipment/catalog_fixture.h"

namespace kavrin::equipment {
namespace {

using testing::row;
using testing::small_bundle;

// One edit to a valid bundle and the error it must produce. The label identifies the case when it
// fails, as the lambda itself can't be printed.
struct RuleCase {
  const char* label;
  std::function<void(CatalogBundle&)> change;
  CatalogError expected;
};

// Keeps the table short. The messages here are copies of those the rules give, so the two must be
// kept in step.
CatalogError inv(const char* m) { return CatalogError::invalid(m); }

// The other bundle tests rest on this one: if the fixture broke a rule itself, the failing cases
// could report that error instead of their own.
TEST(CatalogValidation, FixtureIsValid) { EXPECT_TRUE(small_bundle().validate().ok()); }

// Several cases break more than one rule to fix which is reported. Nine lists made from copies
// also repeat an id, yet the count wins. Two ids of ../x give the duplicate message, not the
// unsafe one. The operations adp-type2, zap, zap give unsupported zap, so support is checked
// before repetition. A schema of 65 bytes is too long, while 64 bytes of the wrong name is
// unsupported.
TEST(CatalogValidation, EveryRuleReportsItsMessage) {
  // The next double after 10, about 1.8e-15 higher, shows that the limit has no slack.
  const double above_ten = std::nextafter(10.0, 20.0);
  // Neighbouring doubles lie about 0.00012 apart here, so this is the smallest price over the cap.
  const double above_cap = std::nextafter(1e12, 2e12);
  // Date text is checked before its role: a first document dated 2025 fails as a date, while
  // 20250609 is a real date and fails because the first document must be undated. Strict order
  // covers duplicates too, as two undated rows with code 1000 are equal and so not ascending.
  // Pointing the third and fourth payers at uc leaves a list without a payer, which is refused.
  const RuleCase cases[] = {
      {"schema 65 bytes", [](auto& b) { b.schema = std::string(65, 's'); }, inv("schema name is too long")},
      {"schema 64 bytes other", [](auto& b) { b.schema = std::string(64, 's'); },
       CatalogError::unsupported_schema()},
      {"version unsafe", [](auto& b) { b.version = "../x"; }, inv("version is not a safe bundle name")},
      {"effective_from", [](auto& b) { b.effective_from = "2025-01-01"; },
       inv("effective_from is not a valid YYYYMMDD date")},
      {"operations empty", [](auto& b) { b.operations.clear(); },
       inv("operations must be a non-empty bounded list")},
      {"operations 33", [](auto& b) { b.operations.assign(33, "x"); },
       inv("operations must be a non-empty bounded list")},
      {"operation twice", [](auto& b) { b.operations = {"adp-type2", "adp-type2"}; },
       inv("operations contains a duplicate")},
      {"unknown twice", [](auto& b) { b.operations = {"adp-type2", "zap", "zap"}; },
       CatalogError::unsupported_operation("zap")},
      {"upper case name", [](auto& b) { b.operations = {"ADP-TYPE2"}; },
       CatalogError::unsupported_operation("ADP-TYPE2")},
      {"adp type 0", [](auto& b) { b.device_adp_type = 0; }, inv("device_adp_type is outside the permitted range")},
      {"adp type 1000", [](auto& b) { b.device_adp_type = 1000; },
       inv("device_adp_type is outside the permitted range")},
      {"tolerance above 10", [above_ten](auto& b) { b.price_tolerance = above_ten; },
       inv("price_tolerance must be finite and between 0 and 10")},
      {"tolerance NaN", [](auto& b) { b.price_tolerance = std::nan(""); },
       inv("price_tolerance must be finite and between 0 and 10")},
      {"tolerance negative", [](auto& b) { b.price_tolerance = -0.001; },
       inv("price_tolerance must be finite and between 0 and 10")},
      {"date_precedence empty", [](auto& b) { b.date_precedence.clear(); },
       inv("date_precedence must be a non-empty bounded list")},
      {"date_precedence 5",
       [](auto& b) { b.date_precedence.insert(b.date_precedence.begin(), DateSource::service); },
       inv("date_precedence must be a non-empty bounded list")},
      {"date source twice", [](auto& b) { b.date_precedence = {DateSource::service, DateSource::service, DateSource::latest}; },
       inv("date_precedence contains a duplicate")},
      {"latest not last", [](auto& b) { b.date_precedence = {DateSource::latest, DateSource::service}; },
       inv("date_precedence must end with latest as the terminal source")},
      {"lists empty", [](auto& b) { b.lists.clear(); }, inv("lists must be a non-empty bounded list")},
      {"lists 9", [](auto& b) { b.lists.resize(9, b.lists[0]); }, inv("lists must be a non-empty bounded list")},
      {"duplicate unsafe ids",
       [](auto& b) { b.lists[0].id = "../x"; b.lists[1].id = "../x"; },
       inv("lists contains a duplicate id")},
      {"list id unsafe", [](auto& b) { b.lists[0].id = ".uc"; }, inv("a list id is not a safe component")},
      {"source_label empty", [](auto& b) { b.lists[0].source_label.clear(); },
       inv("a list source_label is empty or too long")},
      {"source_label 513", [](auto& b) { b.lists[0].source_label.assign(513, 'L'); },
       inv("a list source_label is empty or too long")},
      {"coverage_start", [](auto& b) { b.lists[0].coverage_start = "20230229"; },
       inv("a list coverage_start is not a valid YYYYMMDD date")},
      {"cross-check self", [](auto& b) { b.lists[0].cross_check = "uc"; }, inv("a list cannot cross-check itself")},
      {"cross-check missing", [](auto& b) { b.lists[0].cross_check = "sss"; },
       inv("a cross_check names a list that does not exist")},
      {"documents empty", [](auto& b) { b.lists[0].documents.clear(); },
       inv("documents must be a non-empty bounded list")},
      {"documents 65", [](auto& b) { b.lists[0].documents.resize(65, {"", "t"}); },
       inv("documents must be a non-empty bounded list")},
      {"first document dated", [](auto& b) { b.lists[0].documents[0].from = "20250609"; },
       inv("the first document must be the base document")},
      {"first document year only", [](auto& b) { b.lists[0].documents[0].from = "2025"; },
       inv("a document effective date is not a valid YYYYMMDD date")},
      {"later document bad date", [](auto& b) { b.lists[0].documents[1].from = "20261301"; },
       inv("a document effective date is not a valid YYYYMMDD date")},
      {"document text empty", [](auto& b) { b.lists[0].documents[1].text.clear(); },
       inv("a document text is empty or too long")},
      {"document text 4097", [](auto& b) { b.lists[0].documents[0].text.assign(4097, 't'); },
       inv("a document text is empty or too long")},
      {"later document undated", [](auto& b) { b.lists[0].documents[1].from.clear(); },
       inv("documents are not strictly ordered by effective date")},
      {"documents out of order", [](auto& b) { std::swap(b.lists[0].documents[1], b.lists[0].documents[2]); },
       inv("documents are not strictly ordered by effective date")},
      {"rows empty", [](auto& b) { b.lists[1].rows.clear(); }, inv("rows must be a non-empty bounded list")},
      {"rows 100001", [](auto& b) { b.lists[1].rows.resize(100001, b.lists[1].rows[0]); },
       inv("rows must be a non-empty bounded list")},
      {"code lower case", [](auto& b) { b.lists[1].rows[0].code = "1000a"; },
       inv("a row code is not a normalized short code")},
      {"code hyphen", [](auto& b) { b.lists[1].rows[0].code = "10-00"; },
       inv("a row code is not a normalized short code")},
      {"code inner blank", [](auto& b) { b.lists[1].rows[0].code = "10 00"; },
       inv("a row code is not a normalized short code")},
      {"code Thai digit", [](auto& b) { b.lists[1].rows[0].code = "100\u0E52"; },
       inv("a row code is not a normalized short code")},
      {"code 17", [](auto& b) { b.lists[1].rows[0].code = "10000000000000000"; },
       inv("a row code is not a normalized short code")},
      {"code empty", [](auto& b) { b.lists[1].rows[0].code = ""; },
       inv("a row code is not a normalized short code")},
      {"name 1025", [](auto& b) { b.lists[1].rows[0].name.assign(1025, 'n'); }, inv("a row name is too long")},
      {"unit 257", [](auto& b) { b.lists[1].rows[0].unit.assign(257, 'u'); }, inv("a row unit is too long")},
      {"price 0", [](auto& b) { b.lists[1].rows[0].price = 0.0; },
       inv("a row price is not a positive bounded amount")},
      {"price -0", [](auto& b) { b.lists[1].rows[0].price = -0.0; },
       inv("a row price is not a positive bounded amount")},
      {"price negative", [](auto& b) { b.lists[1].rows[0].price = -5.0; },
       inv("a row price is not a positive bounded amount")},
      {"price inf", [](auto& b) { b.lists[1].rows[0].price = INFINITY; },
       inv("a row price is not a positive bounded amount")},
      {"price NaN", [](auto& b) { b.lists[1].rows[0].price = std::nan(""); },
       inv("a row price is not a positive bounded amount")},
      {"price above 1e12", [above_cap](auto& b) { b.lists[1].rows[0].price = above_cap; },
       inv("a row price is not a positive bounded amount")},
      {"row date invalid", [](auto& b) { b.lists[1].rows[2].from = "20260230"; },
       inv("a row effective date is not a valid YYYYMMDD date")},
      {"row before coverage", [](auto& b) { b.lists[1].rows[2].from = "20241215"; },
       inv("a row applies before the list coverage start")},
      {"duplicate undated", [](auto& b) { b.lists[1].rows[1].code = "1000"; },
       inv("rows are not strictly ordered, or contain a duplicate code and date")},
      {"dated before undated",
       [](auto& b) { std::swap(b.lists[0].rows[2], b.lists[0].rows[3]); },
       inv("rows are not strictly ordered, or contain a duplicate code and date")},
      {"payers empty", [](auto& b) { b.payers.clear(); }, inv("payers must be a non-empty bounded list")},
      {"payers 65", [](auto& b) { b.payers.resize(65, b.payers[0]); }, inv("payers must be a non-empty bounded list")},
      {"payer lower case", [](auto& b) { b.payers[0].inscl = "ucs"; }, inv("a payer code is not a normalized short code")},
      {"payer blank", [](auto& b) { b.payers[0].inscl = "U S"; }, inv("a payer code is not a normalized short code")},
      {"payer dot", [](auto& b) { b.payers[0].inscl = "U.S"; }, inv("a payer code is not a normalized short code")},
      {"payer 17", [](auto& b) { b.payers[0].inscl.assign(17, 'U'); }, inv("a payer code is not a normalized short code")},
      {"payer twice", [](auto& b) { b.payers[1].inscl = "UCS"; }, inv("payers contains a duplicate payer")},
      {"payer to missing list", [](auto& b) { b.payers[0].list = "sss"; }, inv("a payer names a list that does not exist")},
      {"list unreferenced", [](auto& b) { b.payers[2].list = "uc"; b.payers[3].list = "uc"; },
       inv("a list is not referenced by any payer")},
      {"sources empty", [](auto& b) { b.sources.clear(); }, inv("sources must be a non-empty bounded list")},
      {"sources 65", [](auto& b) { b.sources.resize(65, b.sources[0]); }, inv("sources must be a non-empty bounded list")},
      {"source name empty", [](auto& b) { b.sources[0].name.clear(); }, inv("a source name is empty or too long")},
      {"source name 257", [](auto& b) { b.sources[0].name.assign(257, 'n'); }, inv("a source name is empty or too long")},
      {"locator 513", [](auto& b) { b.sources[0].locator.assign(513, 'l'); }, inv("a source locator is too long")},
      {"digest upper case", [](auto& b) { b.sources[0].digest = std::string(64, 'A'); },
       inv("a source digest is not a lowercase sha256")},
      {"digest 63", [](auto& b) { b.sources[0].digest = std::string(63, 'a'); },
       inv("a source digest is not a lowercase sha256")},
      // Order of the rules: a bad list is reported before a bad payer.
      {"list before payer", [](auto& b) { b.payers[0].inscl = "ucs"; b.lists[1].rows.clear(); },
       inv("rows must be a non-empty bounded list")},
  };
  for (const auto& c : cases) {
    CatalogBundle b = small_bundle();
    c.change(b);
    auto r = b.validate();
    // ASSERT rather than EXPECT, since the next line asks for an error that a success doesn't
    // hold.
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error(), c.expected) << c.label << ": " << r.error().diagnostic();
  }
}

TEST(CatalogValidation, BoundaryValuesPass) {
  // Both ends of the ranges are included: 1 and 999 for device_adp_type, 10.0 for the tolerance
  // and 1e12 for a price. Negative zero passes as a tolerance because it compares equal to zero,
  // though as a price it fails for not being positive. The smallest subnormal double is still
  // above zero and passes. Payer codes may hold a hyphen or underscore, whereas a row code with a
  // hyphen is refused. The last code has exactly 16 characters.
  const std::function<void(CatalogBundle&)> passing[] = {
      [](auto& b) { b.device_adp_type = 1; },
      [](auto& b) { b.device_adp_type = 999; },
      [](auto& b) { b.price_tolerance = 10.0; },
      [](auto& b) { b.price_tolerance = -0.0; },
      [](auto& b) { b.date_precedence = {DateSource::latest}; },
      [](auto& b) { b.payers[0].inscl = "U-C_S"; },
      [](auto& b) { b.sources[0].digest.clear(); b.sources[0].locator.clear(); },
      [](auto& b) { b.lists[1].rows[0].price = 1e12; },
      [](auto& b) { b.lists[1].rows[0].price = std::numeric_limits<double>::denorm_min(); },
      [](auto& b) { b.lists[1].rows[0].price.reset(); },
      [](auto& b) { b.lists[1].cross_check.reset(); },
      [](auto& b) { b.lists[1].rows[0].code = "2202AB1234567890"; },
  };
  int i = 0;
  for (const auto& change : passing) {
    CatalogBundle b = small_bundle();
    change(b);
    auto r = b.validate();
    EXPECT_TRUE(r.ok()) << "case " << i << ": " << (r.ok() ? "" : r.error().diagnostic());
    ++i;
  }
}

TEST(CatalogValidation, ValidationNeverChangesTheBundle) {
  CatalogBundle b = small_bundle();
  // Puts the rows out of order, a fault that a validator could be tempted to sort away.
  std::swap(b.lists[0].rows[0], b.lists[0].rows[1]);
  const CatalogBundle before = b;
  // validate has to refuse the bundle without reordering it; sorting is left to sort_catalog_rows.
  EXPECT_FALSE(b.validate().ok());
  EXPECT_EQ(b, before);
}

// A name has to work as a single path component: 128 characters at most, and no slash, blank or
// Thai letter. A leading dot, hyphen or underscore is refused, and a..b fails for its double dot
// though it starts well.
TEST(CatalogPredicates, SafeComponent) {
  EXPECT_TRUE(is_safe_component("a"));
  EXPECT_TRUE(is_safe_component("catalog.json"));
  EXPECT_TRUE(is_safe_component("embedded-uc2569-cgd2567"));
  EXPECT_TRUE(is_safe_component(std::string(128, 'a')));
  EXPECT_FALSE(is_safe_component(std::string(129, 'a')));
  for (const char* bad : {"", ".", "..", ".hidden", "-x", "a..b", "a/b", "a b", "_a", "ก"}) {
    EXPECT_FALSE(is_safe_component(bad)) << bad;
  }
}

TEST(CatalogPredicates, CalendarDates) {
  // 2024 is a leap year, and 2000 is one as well because it divides by 400. The accepted years run
  // from 1900 to 2200, with the first and last day of that span in this list.
  for (const char* good : {"20240229", "20000229", "22001231", "19000101", "20250131"}) {
    EXPECT_TRUE(is_valid_yyyymmdd(good)) << good;
  }
  // 2100 divides by 100 but not by 400, so it has no 29 February. 2025-1-1 and the text with a
  // leading blank are eight characters long, so length alone wouldn't stop them; the digits have
  // to be checked.
  for (const char* bad : {"20230229", "21000229", "18991231", "22010101", "20251301", "20250100",
                          "20250431", "2025-1-1", " 2025010", "2025010", "202501011"}) {
    EXPECT_FALSE(is_valid_yyyymmdd(bad)) << bad;
  }
}

TEST(CatalogPredicates, NormalizeCatalogCode) {
  // Blanks go from inside the text as well as from its ends, including the no-break and
  // ideographic spaces, and ASCII letters become upper case. The dot and hyphen stay, so a
  // normalised code can still fail validation, which refuses a hyphen.
  EXPECT_EQ(normalize_catalog_code("\u00A0ab\u3000c.1-\t"), "ABC.1-");
  EXPECT_EQ(normalize_catalog_code("\u0E52\u0E500\u0E591"), "2009" "1");
  EXPECT_EQ(normalize_catalog_code("ก ข"), "กข");
  EXPECT_EQ(normalize_catalog_code("   "), "");
}

TEST(CatalogPredicates, TrimmedDate) {
  // Checks the shape and not the calendar: after trimming, eight digits are enough, so 30 February
  // comes back unchanged. is_valid_yyyymmdd is the check that refuses such a day.
  EXPECT_EQ(trimmed_yyyymmdd(std::string(" 20260230\u3000")), "20260230");
  // Seven digits or added hyphens give nullopt, the same answer as for an absent date, so callers
  // can't tell these apart.
  EXPECT_EQ(trimmed_yyyymmdd(std::string("2026023")), std::nullopt);
  EXPECT_EQ(trimmed_yyyymmdd(std::string("2026-02-03")), std::nullopt);
  EXPECT_EQ(trimmed_yyyymmdd(std::nullopt), std::nullopt);
}

TEST(CatalogPredicates, SupportedOperationsInOrder) {
  // Order counts in this comparison, so adding, removing or moving an operation needs a change
  // here. Names match by case as well: validation refuses ADP-TYPE2.
  EXPECT_EQ(supported_operations(),
            (std::vector<std::string>{"adp-type2", "payer-to-list", "date-precedence", "list-start",
                                      "historical-row-select", "no-price-parent", "cap-tolerance",
                                      "cross-list-context", "report-only"}));
}

}  // namespace
}  // namespace kavrin::equipment
