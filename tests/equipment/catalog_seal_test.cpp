/*
 * Pins the canonical text of an equipment catalogue, the SHA-256 digest over that text, and the
 * sealing and verifying that rest on the digest. A tiny bundle has its text spelled out in full,
 * while the other bundle cases copy the shared fixture and alter it. A change to the text layout
 * changes the digest as well, so pins sealed under the old layout would stop verifying.
 */
#include "equipment/catalog_seal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "equipment/catalog_fixture.h"
#include "json/parse.h"
#include "json/writer.h"
#include "platform/sha256.h"

namespace kavrin::equipment {
namespace {

using testing::row;
using testing::small_bundle;

// Holds one row with a price and one without, an unset cross_check and an empty source digest, so
// both null and empty strings show up in the expected text.
CatalogBundle tiny_bundle() {
  CatalogBundle b;
  b.schema = "equipment-catalog-v1";
  b.version = "v1";
  b.effective_from = "20260501";
  b.operations = {"adp-type2"};
  b.device_adp_type = 2;
  b.price_tolerance = 0.005;
  b.date_precedence = {DateSource::latest};
  b.payers = {{"UCS", "uc"}};
  ListCatalog l;
  l.id = "uc";
  l.source_label = "UC";
  l.coverage_start = "20250609";
  l.documents = {{"", "base"}};
  l.rows = {row("7020", 6000.0, "", "ข้อไหล่"), row("7021", std::nullopt, "20260101")};
  b.lists = {l};
  b.sources = {{"s", "x.bin", HashPolicy::raw_bytes, ""}};
  return b;
}

// Keys stand in a fixed order that isn't alphabetical, no blanks separate tokens, and Thai text
// stays as UTF-8. An unset cross_check or price gives null, while an empty unit or date gives an
// empty string.
TEST(CanonicalForm, IsByteExact) {
  EXPECT_EQ(canonical_form(tiny_bundle()),
            "{\"schema\":\"equipment-catalog-v1\",\"version\":\"v1\",\"effective_from\":\"20260501\","
            "\"operations\":[\"adp-type2\"],\"device_adp_type\":2,\"price_tolerance\":0.005,"
            "\"date_precedence\":[\"latest\"],\"payers\":[{\"inscl\":\"UCS\",\"list\":\"uc\"}],"
            "\"lists\":[{\"id\":\"uc\",\"cross_check\":null,\"source_label\":\"UC\","
            "\"coverage_start\":\"20250609\",\"documents\":[{\"from\":\"\",\"text\":\"base\"}],"
            "\"rows\":[{\"code\":\"7020\",\"name\":\"ข้อไหล่\",\"unit\":\"\",\"price\":6000.0,\"from\":\"\"},"
            "{\"code\":\"7021\",\"name\":\"\",\"unit\":\"\",\"price\":null,\"from\":\"20260101\"}]}],"
            "\"sources\":[{\"name\":\"s\",\"locator\":\"x.bin\",\"hash_policy\":\"raw_bytes\",\"digest\":\"\"}]}");
}

TEST(CanonicalForm, NumberLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep a trailing .0. Plain digits last up to 1e15 and down to 0.00001 here, while
  // 1e16 and 0.0000015 switch to an exponent. Negative zero loses its sign so that it hashes like
  // zero, and NaN, which JSON can't express, becomes null.
  const Case cases[] = {{6000, "6000.0"},     {12.5, "12.5"},   {1e12, "1000000000000.0"},
                        {0.0000015, "1.5e-6"}, {0.005, "0.005"}, {10, "10.0"},
                        {-0.0, "0.0"},         {0.0, "0.0"},     {1e15, "1000000000000000.0"},
                        {1e16, "1e+16"},       {0.00001, "0.00001"}, {-2.5, "-2.5"},
                        {NAN, "null"}};
  for (const auto& c : cases) {
    std::string out;
    append_catalog_f64(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

// The same bundle written with its keys in another order, with white space
// and with its numbers spelled differently reads back to the same canonical
// bytes and digest.
TEST(CanonicalForm, SpellingOfTheJsonDoesNotMatter) {
  CatalogBundle b = tiny_bundle();
  std::string canonical = canonical_form(b);
  // A value tree orders keys by name, and the pretty writer adds blanks and
  // line breaks.
  std::string reordered = json::write_pretty(*json::parse_value(canonical));
  // Without these two checks the loop below could pass on text whose keys never moved: sorted by
  // name, date_precedence comes before schema, the reverse of the canonical order.
  ASSERT_NE(reordered.find("\"date_precedence\""), std::string::npos);
  ASSERT_LT(reordered.find("\"date_precedence\""), reordered.find("\"schema\""));
  for (const char* spelling : {"6000", "6000.0", "6e3", "6.0E+3", "60000e-1"}) {
    std::string text = reordered;
    // Replaces the first 6000.0, the price of row 7020, with another spelling of the same double.
    // If the writer printed it differently, find would return npos and replace would throw.
    text.replace(text.find("6000.0"), 6, spelling);
    auto back = json::from_text<CatalogBundle>(text);
    ASSERT_TRUE(back.ok()) << spelling << ": " << back.error().to_string();
    EXPECT_EQ(canonical_form(*back), canonical) << spelling;
    EXPECT_EQ(*back->canonical_digest(), *b.canonical_digest()) << spelling;
  }
  EXPECT_EQ(*b.canonical_digest(), platform::sha256_hex(canonical));
}

TEST(CanonicalForm, EveryChangeChangesTheDigest) {
  // The first edit sets a price to the double just above 1000.0, about 1.1e-13 higher, a
  // difference that rounding in the number writer would lose. The swaps show that the order of
  // payers, lists, operations and date sources counts.
  const std::function<void(CatalogBundle&)> changes[] = {
      [](auto& b) { b.lists[0].rows[0].price = std::nextafter(1000.0, 2000.0); },
      [](auto& b) { b.lists[0].rows[0].price.reset(); },
      [](auto& b) { b.lists[0].rows[4].from = "20261002"; },
      [](auto& b) { b.lists[1].rows[1].code = "3004"; },
      [](auto& b) { b.lists[0].rows[0].name = "หนึ่งพันX"; },
      [](auto& b) { b.lists[0].documents[1].text += "."; },
      [](auto& b) { b.lists[0].coverage_start = "20250610"; },
      [](auto& b) { b.effective_from = "20250102"; },
      [](auto& b) { b.price_tolerance = 0.006; },
      [](auto& b) { std::swap(b.payers[0], b.payers[1]); },
      [](auto& b) { std::swap(b.lists[0], b.lists[1]); },
      [](auto& b) { std::swap(b.operations[0], b.operations[1]); },
      [](auto& b) { std::swap(b.date_precedence[0], b.date_precedence[1]); },
      [](auto& b) { b.sources[0].hash_policy = HashPolicy::raw_bytes; },
      [](auto& b) { b.lists[0].cross_check.reset(); },
  };
  std::set<std::string> digests{*small_bundle().canonical_digest()};
  int i = 0;
  for (const auto& change : changes) {
    CatalogBundle b = small_bundle();
    change(b);
    auto d = b.canonical_digest();
    ASSERT_TRUE(d.ok()) << "change " << i << ": " << d.error().diagnostic();
    // The set already holds the digest of the unedited fixture, so insert fails both when an edit
    // leaves the digest unchanged and when two edits collide.
    EXPECT_TRUE(digests.insert(*d).second) << "change " << i;
    ++i;
  }
}

TEST(CanonicalForm, SizeCapIsInclusive) {
  CatalogBundle b = small_bundle();
  // Pad with rows of distinct codes until the form is just below the cap,
  // then set the size exactly through the last row's name.
  std::string name(400, 'n');
  auto& rows = b.lists[1].rows;
  std::size_t base = canonical_form(b).size();
  rows.push_back(row("9100000", 1.0, "", name));
  std::size_t per_row = canonical_form(b).size() - base;
  std::size_t count = (kMaxCanonicalBytes - base - 20) / per_row;
  for (std::size_t i = 1; i < count; ++i) rows.push_back(row("9" + std::to_string(100000 + i), 1.0, "", name));
  // At least 20 bytes remain by the count above, and at most 480, since a padding row takes 461
  // with its comma. The last name thus grows from 400 to no more than 880 bytes, below the 1024
  // that validation permits.
  std::size_t missing = kMaxCanonicalBytes - canonical_form(b).size();
  rows.back().name += std::string(missing, 'x');
  ASSERT_LE(rows.back().name.size(), 1024u);
  ASSERT_EQ(canonical_form(b).size(), kMaxCanonicalBytes);
  EXPECT_TRUE(b.canonical_digest().ok());
  rows.back().name += "x";
  EXPECT_EQ(b.canonical_digest().error(), CatalogError::too_large());
}

TEST(SealAndVerify, SealedPinVerifies) {
  auto pin = seal_catalog(small_bundle(), CatalogOrigin::proxy_current);
  ASSERT_TRUE(pin.ok());
  EXPECT_EQ(pin->origin, CatalogOrigin::proxy_current);
  EXPECT_EQ(pin->version, "test-v1");
  EXPECT_EQ(pin->digest, *small_bundle().canonical_digest());
  EXPECT_TRUE(pin->verify().ok());
  // The origin is kept in the pin but isn't hashed, so both origins give one digest.
  EXPECT_EQ(seal_catalog(small_bundle(), CatalogOrigin::embedded)->digest, pin->digest);
}

TEST(SealAndVerify, SealRefusesAnInvalidBundle) {
  CatalogBundle b = small_bundle();
  b.schema = "equipment-catalog-v2";
  EXPECT_EQ(seal_catalog(std::move(b), CatalogOrigin::embedded).error(), CatalogError::unsupported_schema());
}

TEST(SealAndVerify, VerifyRefusesAChangedPin) {
  const CatalogPin good = *seal_catalog(small_bundle(), CatalogOrigin::embedded);
  struct Case {
    const char* label;
    std::function<void(CatalogPin&)> change;
    CatalogError expected;
  };
  // Clearing the rows makes the digest stale too, yet the rows message comes back, so validation
  // runs before the digest comparison. The edited price leaves a valid bundle, which is why the
  // digest has to catch it.
  const Case cases[] = {
      {"price edited", [](auto& p) { p.bundle.lists[0].rows[0].price = 999.0; }, CatalogError::digest_mismatch()},
      {"document edited", [](auto& p) { p.bundle.lists[1].documents[0].text = "x"; },
       CatalogError::digest_mismatch()},
      {"digest upper case",
       [](auto& p) { for (auto& c : p.digest) c = static_cast<char>(std::toupper(c)); },
       CatalogError::digest_mismatch()},
      {"version differs, digest right", [](auto& p) { p.version = "other"; },
       CatalogError::invalid("pinned version does not match its bundle")},
      {"bundle invalid", [](auto& p) { p.bundle.lists[0].rows.clear(); },
       CatalogError::invalid("rows must be a non-empty bounded list")},
  };
  for (const auto& c : cases) {
    CatalogPin p = good;
    c.change(p);
    auto r = p.verify();
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error(), c.expected) << c.label;
  }
  // An edit in the stored text is caught after reading it back.
  std::string text;
  good.serialize(text);
  text.replace(text.find("\"price\":4500.0"), 14, "\"price\":4600.0");
  // Reading a pin doesn't verify it: the edited price loads without an error, and callers learn of
  // the mismatch when they call verify.
  auto edited = json::from_text<CatalogPin>(text);
  ASSERT_TRUE(edited.ok());
  EXPECT_EQ(edited->verify().error(), CatalogError::digest_mismatch());
}

// A payload is printed in quotes with its own quotes escaped; an error without one prints its bare
// name.
TEST(CatalogErrorText, DiagnosticForm) {
  EXPECT_EQ(CatalogError::invalid("a \"b\"").diagnostic(), "Invalid(\"a \\\"b\\\"\")");
  EXPECT_EQ(CatalogError::unsupported_operation("zap").diagnostic(), "UnsupportedOperation(\"zap\")");
  EXPECT_EQ(CatalogError::digest_mismatch().diagnostic(), "DigestMismatch");
}

}  // namespace
}  // namespace kavrin::equipment
