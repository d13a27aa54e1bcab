/*
 * Checks how catalogue records are read from and written to JSON, starting from the small bundle
 * sealed into a pin. Most tests take canonical text, change one detail and expect the strict
 * reader to refuse it; others compare what is read with the original record. Pins are read along
 * two paths, straight from text and from a parsed value, and both must agree. The last tests fix
 * the exact written forms and what makes two pins equal.
 */
#include "equipment/catalog_bundle.h"

#include <gtest/gtest.h>

#include <string>

#include "equipment/catalog_fixture.h"
#include "equipment/catalog_seal.h"
#include "json/parse.h"

namespace kavrin::equipment {
namespace {

using testing::small_bundle;

// Keeps only whether the text was accepted. T cannot be deduced from the argument, so callers name
// it.
template <class T>
bool reads(std::string_view text) {
  return json::from_text<T>(text).ok();
}

std::string pin_text(const CatalogPin& pin) {
  std::string out;
  pin.serialize(out);
  return out;
}

CatalogPin sealed(CatalogOrigin origin = CatalogOrigin::embedded) {
  auto pin = seal_catalog(small_bundle(), origin);
  EXPECT_TRUE(pin.ok());
  return std::move(pin).value();
}

TEST(CatalogRecords, PinRoundTripsThroughTextAndValue) {
  CatalogPin pin = sealed(CatalogOrigin::proxy_retained);
  std::string text = pin_text(pin);
  // The written form is compact: no line feed and no space after a colon or comma. These searches
  // cover the whole text, so the fixture's own strings must not contain such sequences either.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find("\": "), std::string::npos);
  EXPECT_EQ(text.find(", "), std::string::npos);
  json::TextReader r(text);
  auto from_text = CatalogPin::deserialize(r);
  ASSERT_TRUE(from_text.ok()) << from_text.error().to_string();
  EXPECT_EQ(*from_text, pin);
  auto doc = json::parse_json_strict(text);
  ASSERT_TRUE(doc.ok());
  auto from_value = CatalogPin::from_value(*doc);
  ASSERT_TRUE(from_value.ok());
  EXPECT_EQ(*from_value, pin);
  // Writing the pin that was read gives the same bytes, so nothing was lost or reordered on the
  // way.
  EXPECT_EQ(pin_text(*from_value), text);
}

TEST(CatalogRecords, PinArrayFormNeedsExactlyFourElements) {
  CatalogPin pin = sealed();
  std::string bundle = canonical_form(pin.bundle);
  // The array form has no keys, so position decides: origin, version, digest, then bundle.
  std::string head = "[\"embedded\",\"" + pin.version + "\",\"" + pin.digest + "\"";
  auto four = json::from_text<CatalogPin>(head + "," + bundle + "]");
  ASSERT_TRUE(four.ok()) << four.error().to_string();
  EXPECT_EQ(*four, pin);
  EXPECT_FALSE(reads<CatalogPin>(head + "]"));
  EXPECT_FALSE(reads<CatalogPin>(head + "," + bundle + ",1]"));
  // The five elements parse as plain JSON, so the refusal comes from the record reader on the
  // value path as well.
  auto doc = json::parse_value(head + "," + bundle + ",1]");
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(CatalogPin::from_value(*doc).ok());
}

TEST(CatalogRecords, UnknownRepeatedAndMissingKeysAreRefused) {
  std::string text = pin_text(sealed());
  EXPECT_TRUE(reads<CatalogPin>(text));
  // An extra key in the bundle.
  std::string extra = text;
  // The key schema belongs to the bundle, so the unknown key lands in the nested record and not in
  // the pin itself.
  extra.insert(extra.find("\"schema\""), "\"comment\":\"x\",");
  EXPECT_FALSE(reads<CatalogPin>(extra));
  // The key digest twice.
  std::string twice = text;
  // Repeating a key is refused outright; neither the first nor the last value wins.
  twice.insert(twice.find("\"bundle\""), "\"digest\":\"" + std::string(64, '0') + "\",");
  EXPECT_FALSE(reads<CatalogPin>(twice));
  // A key in another letter case is an unknown key.
  std::string upper = text;
  // Both spellings are six characters long with their quotes, so nothing else in the text shifts.
  upper.replace(upper.find("\"code\""), 6, "\"Code\"");
  EXPECT_FALSE(reads<CatalogPin>(upper));
  // A missing required key.
  EXPECT_FALSE(reads<PayerMapping>(R"({"inscl":"UCS"})"));
  EXPECT_FALSE(reads<SourceRef>(R"({"name":"n","locator":"l","hash_policy":"text_lf"})"));
  EXPECT_FALSE(reads<SourceRef>(R"({"name":"n","locator":"l","hash_policy":"text_lf","digest":"","x":1})"));
  // The array form works for this record too, and an empty digest reads, since reading checks the
  // shape and not the content.
  EXPECT_TRUE(reads<SourceRef>(R"(["n","l","raw_bytes",""])"));
}

TEST(CatalogRecords, EnumerationsReadByExactName) {
  // A name may also be written as an object with that single key and the value null; another
  // value, a second key or no key is refused.
  EXPECT_EQ(*json::from_text<CatalogOrigin>(R"({"embedded":null})"), CatalogOrigin::embedded);
  EXPECT_EQ(*json::from_text<CatalogOrigin>(R"("legacy_embedded")"), CatalogOrigin::legacy_embedded);
  EXPECT_FALSE(reads<CatalogOrigin>(R"("Embedded")"));
  EXPECT_FALSE(reads<CatalogOrigin>(R"({"embedded":1})"));
  EXPECT_FALSE(reads<CatalogOrigin>(R"({"embedded":null,"local_cached":null})"));
  EXPECT_FALSE(reads<CatalogOrigin>(R"({})"));
  EXPECT_FALSE(reads<HashPolicy>(R"("Text_LF")"));
  EXPECT_FALSE(reads<DateSource>(R"(3)"));
}

TEST(CatalogRecords, FieldTypesAreStrict) {
  // Rows: price null, absent or a number; never a string.
  auto no_price = json::from_text<CatalogRow>(R"({"code":"1","name":"","unit":"","from":""})");
  ASSERT_TRUE(no_price.ok());
  EXPECT_EQ(no_price->price, std::nullopt);
  // A price of null and a missing price give equal rows.
  EXPECT_EQ(*json::from_text<CatalogRow>(R"({"code":"1","name":"","unit":"","price":null,"from":""})"),
            *no_price);
  // The whole number 1500 is accepted for a price and becomes 1500.0.
  EXPECT_EQ(json::from_text<CatalogRow>(R"(["1","n","u",1500,""])")->price, 1500.0);
  // Leaving out the price works only in the object form; an array needs exactly five elements, so
  // four and six are refused.
  EXPECT_FALSE(reads<CatalogRow>(R"(["1","n","u",null])"));
  EXPECT_FALSE(reads<CatalogRow>(R"(["1","n","u",null,"",""])"));
  EXPECT_FALSE(reads<CatalogRow>(R"({"code":"1","name":"","unit":"","price":"1500","from":""})"));
  EXPECT_FALSE(reads<CatalogRow>(R"({"code":"1","name":"","unit":"","from":null})"));
  EXPECT_FALSE(reads<CatalogRow>(R"({"code":1,"name":"","unit":"","from":""})"));
  EXPECT_FALSE(reads<CatalogRow>(R"({"code":"1","code":"2","name":"","unit":"","from":""})"));
  // Lists: cross_check absent or null is none; rows must be an array.
  const char* list = R"({"id":"uc","source_label":"L","coverage_start":"","documents":[],"rows":%s})";
  char buf[256];
  // Only the value of rows changes between the two texts, so the second refusal comes from {}
  // standing where an array belongs.
  std::snprintf(buf, sizeof buf, list, "[]");
  auto l = json::from_text<ListCatalog>(buf);
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->cross_check, std::nullopt);
  std::snprintf(buf, sizeof buf, list, "{}");
  EXPECT_FALSE(reads<ListCatalog>(buf));
  // device_adp_type: an integer 0..4294967295 without fraction or exponent.
  std::string text = canonical_form(small_bundle());
  auto with_type = [&](const char* t) {
    std::string s = text;
    // The replaced text is 19 characters, the key with its quotes, the colon and the digit 2.
    s.replace(s.find("\"device_adp_type\":2"), 19, std::string("\"device_adp_type\":") + t);
    return s;
  };
  EXPECT_TRUE(reads<CatalogBundle>(with_type("4294967295")));
  // 4294967296 is one more than the largest 32-bit unsigned value; 2.0 and 2e0 equal 2 but are
  // refused for how they are written.
  for (const char* bad : {"2.0", "2e0", "-1", "4294967296", "\"2\""}) {
    EXPECT_FALSE(reads<CatalogBundle>(with_type(bad))) << bad;
  }
}

TEST(CatalogRecords, WriterFormsOfValues) {
  CatalogBundle b = small_bundle();
  // A whole number in a floating-point field is still written with a fraction, as 0.0.
  b.price_tolerance = 0;
  b.lists[1].cross_check.reset();
  b.lists[0].rows[0].name = "ชื่อ\tมี\nสอง\u0001";
  std::string text = canonical_form(b);
  EXPECT_NE(text.find("\"price_tolerance\":0.0,"), std::string::npos);
  EXPECT_NE(text.find("{\"id\":\"cgd\",\"cross_check\":null,"), std::string::npos);
  EXPECT_NE(text.find("\"name\":\"แว่นตา\",\"unit\":\"\",\"price\":null,\"from\":\"\""), std::string::npos);
  EXPECT_NE(text.find("\"ชื่อ\\tมี\\nสอง\\u0001\""), std::string::npos);
}

TEST(CatalogRecords, OriginMakesPinsUnequalWithEqualDigests) {
  CatalogPin a = sealed(CatalogOrigin::embedded);
  CatalogPin b = sealed(CatalogOrigin::legacy_embedded);
  EXPECT_EQ(a.version, b.version);
  // The digest does not cover the origin, so comparing digests alone would treat these two pins as
  // the same.
  EXPECT_EQ(a.digest, b.digest);
  EXPECT_NE(a, b);
  EXPECT_EQ(EquipmentRef::of(b), (EquipmentRef{CatalogOrigin::legacy_embedded, b.version, b.digest}));
  EXPECT_EQ(json::to_compact(EquipmentRef::of(a)),
            "{\"origin\":\"embedded\",\"version\":\"test-v1\",\"digest\":\"" + a.digest + "\"}");
}

}  // namespace
}  // namespace kavrin::equipment
