// A small valid catalogue bundle for the equipment tests: two lists that
// cross-check each other, four payers, one source.
#pragma once

#include <ostream>
#include <string>

#include "equipment/catalog_bundle.h"
#include "equipment/catalog_validation.h"

namespace kavrin::equipment {

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of CatalogError;
// failed comparisons then print the diagnostic.
inline void PrintTo(const CatalogError& e, std::ostream* os) { *os << e.diagnostic(); }

}  // namespace kavrin::equipment

namespace kavrin::equipment::testing {

// Takes price and start date before the name, unlike the field order of CatalogRow, so that short
// rows can leave out the rest. The unit is always empty.
inline CatalogRow row(std::string code, std::optional<double> price, std::string from = "",
                      std::string name = "") {
  return CatalogRow{std::move(code), std::move(name), "", price, std::move(from)};
}

// Tests rely on these exact values, such as the version test-v1, the price 4500.0 and the device
// type 2, which they find by text search and edit.
inline CatalogBundle small_bundle() {
  CatalogBundle b;
  b.schema = "equipment-catalog-v1";
  b.version = "test-v1";
  b.effective_from = "20250101";
  b.operations = supported_operations();
  b.device_adp_type = 2;
  b.price_tolerance = 0.005;
  b.date_precedence = {DateSource::service, DateSource::discharge, DateSource::admission,
                       DateSource::latest};
  // The second value of each pair is the id of one of the two lists below.
  b.payers = {{"UCS", "uc"}, {"WEL", "uc"}, {"OFC", "cgd"}, {"LGO", "cgd"}};
  ListCatalog uc;
  uc.id = "uc";
  uc.cross_check = "cgd";
  uc.source_label = "UC (UCS/WEL)";
  uc.coverage_start = "20250609";
  uc.documents = {{"", "uc base"}, {"20260101", "uc amendment 3"}, {"20260501", "uc amendment 4"}};
  // Code 5201 has three rows told apart by start date: 4500.0 from the beginning, no price from
  // 20260501, and 4500.0 again from 20261001.
  uc.rows = {row("1000", 1000.0, "", "หนึ่งพัน"), row("2202", std::nullopt, "", "แว่นตา"),
             row("5201", 4500.0, "", "ยางรัด"), row("5201", std::nullopt, "20260501"),
             row("5201", 4500.0, "20261001", "ยางรัดใหม่"), row("7000", 2000.0, "", "")};
  ListCatalog cgd;
  cgd.id = "cgd";
  cgd.cross_check = "uc";
  cgd.source_label = "CGD (OFC/LGO)";
  cgd.coverage_start = "20241216";
  cgd.documents = {{"", "cgd base"}, {"20261001", "cgd fy2570"}};
  // Codes 1000 and 7000 are in both lists at different prices, 1000.0 against 900.0 and 2000.0
  // against 2100.0, while 3003 is in this one alone.
  cgd.rows = {row("1000", 900.0, "", "cgd หนึ่งพัน"), row("3003", 300.0, "", "cgd only"),
              row("7000", 2100.0)};
  b.lists = {std::move(uc), std::move(cgd)};
  b.sources = {SourceRef{"UC source", "a/uc.tsv", HashPolicy::text_lf, std::string(64, 'a')}};
  return b;
}

}  // namespace kavrin::equipment::testing
