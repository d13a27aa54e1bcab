/*
 * Pins the built-in catalogue to exact baseline figures, then checks how a saved result gets its
 * catalogue back. Two embedded TSV texts are parsed into one shared bundle, with the UC list at
 * index 0 and the CGD list at index 1, and sealing adds an origin and a digest. A saved result
 * either brings its own pin, which must verify, or falls back on the built-in catalogue in one
 * narrow case. A deliberate change of the catalogue data needs new figures here.
 */
#include "equipment/embedded_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "equipment/catalog_fixture.h"
#include "equipment/catalog_seal.h"
#include "equipment/catalog_tsv.h"
#include "json/parse.h"

namespace kavrin::equipment {
namespace {

TEST(EmbeddedCatalog, BuildsValidatesAndSealsWithTheBaselineCounts) {
  const CatalogBundle& b = build_embedded_catalog();
  EXPECT_TRUE(b.validate().ok());
  EXPECT_EQ(b.version, "embedded-uc2569-cgd2567");
  EXPECT_EQ(b.effective_from, "20260501");
  EXPECT_EQ(b.operations, supported_operations());
  ASSERT_EQ(b.lists.size(), 2u);
  // Rows outnumber codes, 538 to 484, because one code can have several rows with different start
  // dates, as 5201 has below.
  EXPECT_EQ(b.lists[0].rows.size(), 538u);
  EXPECT_EQ(count_distinct_codes(b.lists[0].rows), 484u);
  EXPECT_EQ(b.lists[1].rows.size(), 563u);
  EXPECT_EQ(count_distinct_codes(b.lists[1].rows), 550u);
  EXPECT_EQ(b.lists[0].documents.size(), 4u);
  EXPECT_EQ(b.lists[1].documents.size(), 2u);
  ASSERT_EQ(b.sources.size(), 2u);
  EXPECT_EQ(b.sources[0].locator, "desktop/assets/equipment/uc_2569.tsv");
  EXPECT_EQ(b.sources[0].hash_policy, HashPolicy::text_lf);

  CatalogPin pin = embedded_catalog_pin();
  EXPECT_EQ(pin.origin, CatalogOrigin::embedded);
  EXPECT_EQ(pin.version, "embedded-uc2569-cgd2567");
  EXPECT_EQ(pin.digest, *b.canonical_digest());
  EXPECT_TRUE(pin.verify().ok());
  EXPECT_EQ(embedded_catalog_pin(), pin);
}

TEST(EmbeddedCatalog, TextsKeepTheirLineEnds) {
  std::string_view uc = embedded_uc_tsv(), cgd = embedded_cgd_tsv();
  // UC uses CRLF and CGD bare LF, so an editor or checkout that converts line ends fails here.
  EXPECT_NE(uc.find("\r\n"), std::string_view::npos);
  EXPECT_EQ(cgd.find('\r'), std::string_view::npos);
  EXPECT_EQ(uc.substr(uc.size() - 2), "\r\n");
  EXPECT_EQ(cgd.back(), '\n');
  EXPECT_EQ(uc.rfind("\xEF\xBB\xBF", 0), std::string_view::npos);
}

TEST(EmbeddedCatalog, QuotedRows) {
  const CatalogBundle& b = build_embedded_catalog();
  auto find = [](const ListCatalog& l, std::string_view code) {
    std::vector<CatalogRow> out;
    for (const auto& r : l.rows) {
      if (r.code == code) out.push_back(r);
    }
    return out;
  };
  auto r5201 = find(b.lists[0], "5201");
  ASSERT_EQ(r5201.size(), 3u);
  // Together the three rows make a gap: 4500 applies without a start date, the price is withdrawn
  // from 20260501 and comes back on 20261001.
  EXPECT_EQ(r5201[0].price, 4500.0);
  EXPECT_EQ(r5201[0].from, "");
  EXPECT_EQ(r5201[1].price, std::nullopt);
  EXPECT_EQ(r5201[1].from, "20260501");
  EXPECT_EQ(r5201[2].price, 4500.0);
  EXPECT_EQ(r5201[2].from, "20261001");
  EXPECT_EQ(r5201[2].unit, "ชุดละ");
  EXPECT_EQ(find(b.lists[0], "1002").at(0).from, "20261001");
  EXPECT_EQ(find(b.lists[0], "2202").at(0).price, std::nullopt);
  EXPECT_EQ(find(b.lists[1], "7020").at(0).price, 60000.0);
  EXPECT_EQ(find(b.lists[1], "2502A").at(0).price, std::nullopt);
}

TEST(EmbeddedCatalog, BaselineDriftStopsTheBuild) {
  std::string uc(embedded_uc_tsv());
  std::string cgd(embedded_cgd_tsv());
  // The unchanged texts must build, so that the errors below come from the dropped row alone.
  ASSERT_TRUE(build_catalog_from_tsv(uc, cgd).ok());
  // Drop the last row of each text in turn.
  auto drop_last_row = [](std::string text) {
    // The final line end goes first, or rfind would stop at it and cut nothing: "a\r\nb\r\n"
    // becomes "a\r\nb" and then "a\r\n".
    text.pop_back();
    if (text.back() == '\r') text.pop_back();
    return text.substr(0, text.rfind('\n') + 1);
  };
  EXPECT_EQ(build_catalog_from_tsv(drop_last_row(uc), cgd).error(),
            CatalogError::invalid("UC catalogue row or code count drifted from the adopted baseline"));
  EXPECT_EQ(build_catalog_from_tsv(uc, drop_last_row(cgd)).error(),
            CatalogError::invalid("CGD catalogue row or code count drifted from the adopted baseline"));
  EXPECT_EQ(build_catalog_from_tsv(uc, "").error(), CatalogError::invalid("catalogue TSV is empty"));
}

TEST(EmbeddedCatalog, ConcurrentFirstUseBuildsOnce) {
  // The eight slots exist before any thread starts, and each thread writes only its own, so the
  // vector needs no lock.
  std::vector<const CatalogBundle*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &build_embedded_catalog(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

json::Value pin_value(const CatalogPin& pin) {
  std::string text;
  pin.serialize(text);
  return *json::parse_json_strict(text);
}

TEST(SavedResultCatalog, ChoosesTheCatalogue) {
  CatalogPin stored = *seal_catalog(testing::small_bundle(), CatalogOrigin::proxy_current);
  CatalogPin edited = stored;
  // The price changes after sealing, so the digest no longer fits the bundle and only verification
  // can tell.
  edited.bundle.lists[0].rows[0].price = 1.0;

  // Legacy session of version 1 without a pin: the built-in catalogue.
  auto legacy = catalog_for_saved_result({1, std::nullopt, EquipmentFormat::legacy});
  ASSERT_TRUE(legacy.has_value());
  // Only the origin sets this pin apart from the embedded one, so digest and version are compared
  // singly.
  EXPECT_EQ(legacy->origin, CatalogOrigin::legacy_embedded);
  CatalogPin embedded = embedded_catalog_pin();
  EXPECT_EQ(legacy->digest, embedded.digest);
  EXPECT_EQ(legacy->version, embedded.version);
  // A default json::Value counts as no pin, just like nullopt.
  EXPECT_TRUE(catalog_for_saved_result({1, json::Value(), EquipmentFormat::legacy}).has_value());

  // The fallback needs both version 1 and the legacy format; changing either one gives nothing.
  EXPECT_FALSE(catalog_for_saved_result({1, std::nullopt, EquipmentFormat::pinned_v1}).has_value());
  EXPECT_FALSE(catalog_for_saved_result({2, std::nullopt, EquipmentFormat::legacy}).has_value());
  EXPECT_FALSE(catalog_for_saved_result({1, std::nullopt, EquipmentFormat::unrecognized}).has_value());
  EXPECT_FALSE(catalog_for_saved_result({1, pin_value(stored), EquipmentFormat::unrecognized}).has_value());

  // A stored pin is returned as stored, whatever the format says, if it verifies.
  auto kept = catalog_for_saved_result({3, pin_value(stored), EquipmentFormat::pinned_v1});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, stored);
  EXPECT_EQ(catalog_for_saved_result({1, pin_value(stored), EquipmentFormat::legacy}), stored);
  EXPECT_FALSE(catalog_for_saved_result({3, pin_value(edited), EquipmentFormat::pinned_v1}).has_value());
  // An unreadable or edited pin gives nothing and does not fall back on the built-in prices.
  EXPECT_FALSE(catalog_for_saved_result({3, json::Value("not a pin"), EquipmentFormat::pinned_v1}).has_value());
}

}  // namespace
}  // namespace kavrin::equipment
